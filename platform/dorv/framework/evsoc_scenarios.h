#pragma once
// The four scenarios of a vehicle's state of charge ("evStateOfCharge") that
// the EV charging client CEM registers for EV entities, and the data ids
// under which the stand-in makes their selectors from the entity's cached
// data (before each datagram of the entity reaches its remote actor):
//   44  MeasurementListDataSelectors {measurementId} of every measurement
//       description with scope stateOfCharge
//   47  the same for scope stateOfHealth
//   50  the same for scope travelRange
//   41  ElectricalConnectionCharacteristicListDataSelectors {context entity,
//       type energyCapacityNominalMax} when the entity has that
//       characteristic
#include <string>

#include "platform/dorv/framework/client_feature.h"

namespace dorv::usecase::emobility::client {

namespace evsoc_ids {
inline constexpr int kStateOfCharge = 44;
inline constexpr int kStateOfHealth = 47;
inline constexpr int kTravelRange = 50;
inline constexpr int kNominalCapacity = 41;
}  // namespace evsoc_ids

// A measurement scenario: the selectors of the measurements of one scope.
class EvStateOfChargeMeasurement : public core::client::Specialization {
 public:
  EvStateOfChargeMeasurement(std::string identifier, std::uint32_t scope, int id);
  std::string getIdentifier() const override { return identifier_; }
  std::string getName() const override { return identifier_; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;

 private:
  std::string identifier_;
  std::uint32_t scope_;
  int id_;
};

class EvStateOfChargeStateOfCharge : public EvStateOfChargeMeasurement {
 public:
  EvStateOfChargeStateOfCharge();
  bool isMandatory() const override { return true; }
};

class EvStateOfChargeStateOfHealth : public EvStateOfChargeMeasurement {
 public:
  EvStateOfChargeStateOfHealth();
};

class EvStateOfChargeTravelRange : public EvStateOfChargeMeasurement {
 public:
  EvStateOfChargeTravelRange();
};

class EvStateOfChargeNominalCapacity : public core::client::Specialization {
 public:
  EvStateOfChargeNominalCapacity();
  std::string getIdentifier() const override { return "evsocNominalCapacity"; }
  std::string getName() const override { return "evsocNominalCapacity"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

}  // namespace dorv::usecase::emobility::client
