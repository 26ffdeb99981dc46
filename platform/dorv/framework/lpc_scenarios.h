#pragma once
// The five scenarios of the limitation of power consumption that a client CEM
// registers for each entity type whose devices take such limits, and the
// data ids under which the framework keeps the selectors of their data.
//
// The stand-in makes those selectors from the entity's cached data
// (makeSelectors, run before each datagram of the entity reaches its remote
// actor):
//   10003  LoadControlLimitListDataSelectors {limitId} of every limit
//          description with scope activePowerLimit (73) and direction consume
//   10005  DeviceConfigurationKeyValueDescriptionListDataSelectors {keyId} and
//   10006  DeviceConfigurationKeyValueListDataSelectors {keyId} of every key
//          description named failsafeConsumptionActivePowerLimit (14)
//   10007, 10008  the same for failsafeDurationMinimum (31)
//   10009  ElectricalConnectionCharacteristicListDataSelectors {context entity,
//          type powerConsumptionNominalMax (3)} when the entity has such a
//          characteristic
//   10004  the same for contractualConsumptionNominalMax (9)
// 10002 carries the writes of the limit (no selectors).
#include <string>

#include "platform/dorv/framework/client_feature.h"

namespace dorv::usecase::generic::client {

namespace lpc_ids {
inline constexpr int kLimitWrite = 10002;
inline constexpr int kLimit = 10003;
inline constexpr int kContractualNominalMax = 10004;
inline constexpr int kFailsafeLimitDescription = 10005;
inline constexpr int kFailsafeLimit = 10006;
inline constexpr int kFailsafeDurationDescription = 10007;
inline constexpr int kFailsafeDuration = 10008;
inline constexpr int kNominalMax = 10009;
}  // namespace lpc_ids

class LimitationOfPowerConsumptionConsumptionPowerLimit : public core::client::Specialization {
 public:
  LimitationOfPowerConsumptionConsumptionPowerLimit();
  std::string getIdentifier() const override { return "lpcConsumptionPowerLimit"; }
  std::string getName() const override { return "Consumption power limit"; }
  bool isMandatory() const override { return true; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class LimitationOfPowerConsumptionPowerConsumptionNominalMax : public core::client::Specialization {
 public:
  LimitationOfPowerConsumptionPowerConsumptionNominalMax();
  std::string getIdentifier() const override { return "lpcPowerConsumptionNominalMax"; }
  std::string getName() const override { return "Power consumption nominal maximum"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class LimitationOfPowerConsumptionFailsafeDurationMinimum : public core::client::Specialization {
 public:
  LimitationOfPowerConsumptionFailsafeDurationMinimum();
  std::string getIdentifier() const override { return "lpcFailsafeDurationMinimum"; }
  std::string getName() const override { return "Failsafe duration minimum"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit : public core::client::Specialization {
 public:
  LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit();
  std::string getIdentifier() const override { return "lpcFailsafeConsumptionPowerLimit"; }
  std::string getName() const override { return "Failsafe consumption power limit"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class LimitationOfPowerConsumptionContractualConsumptionNominalMax : public core::client::Specialization {
 public:
  LimitationOfPowerConsumptionContractualConsumptionNominalMax();
  std::string getIdentifier() const override { return "lpcContractualConsumptionNominalMax"; }
  std::string getName() const override { return "Contractual consumption nominal maximum"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

}  // namespace dorv::usecase::generic::client
