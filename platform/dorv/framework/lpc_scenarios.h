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

#include "platform/dorv/framework/scenario_base.h"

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

// The limit itself (mandatory): the limits of the active power consumed.
class LimitationOfPowerConsumptionConsumptionPowerLimit : public core::client::ScenarioBase {
 public:
  LimitationOfPowerConsumptionConsumptionPowerLimit();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class LimitationOfPowerConsumptionPowerConsumptionNominalMax : public core::client::CharacteristicScenario {
 public:
  LimitationOfPowerConsumptionPowerConsumptionNominalMax();
};

// The failsafe keys, optional; the scenarios write their values.
class LimitationOfPowerConsumptionFailsafeDurationMinimum : public core::client::KeyScenario {
 public:
  LimitationOfPowerConsumptionFailsafeDurationMinimum();
};

class LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit : public core::client::KeyScenario {
 public:
  LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit();
};

class LimitationOfPowerConsumptionContractualConsumptionNominalMax : public core::client::CharacteristicScenario {
 public:
  LimitationOfPowerConsumptionContractualConsumptionNominalMax();
};

}  // namespace dorv::usecase::generic::client
