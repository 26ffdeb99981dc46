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
#include "platform/dorv/framework/scenario_base.h"

namespace dorv::usecase::emobility::client {

namespace evsoc_ids {
inline constexpr int kStateOfCharge = 44;
inline constexpr int kStateOfHealth = 47;
inline constexpr int kTravelRange = 50;
inline constexpr int kNominalCapacity = 41;
}  // namespace evsoc_ids

// The measurement scenarios: the selectors of the measurements of one scope
// (only the state of charge is mandatory).
class EvStateOfChargeStateOfCharge : public core::client::MeasurementScopeScenario {
 public:
  EvStateOfChargeStateOfCharge();
};

class EvStateOfChargeStateOfHealth : public core::client::MeasurementScopeScenario {
 public:
  EvStateOfChargeStateOfHealth();
};

class EvStateOfChargeTravelRange : public core::client::MeasurementScopeScenario {
 public:
  EvStateOfChargeTravelRange();
};

class EvStateOfChargeNominalCapacity : public core::client::CharacteristicScenario {
 public:
  EvStateOfChargeNominalCapacity();
};

}  // namespace dorv::usecase::emobility::client
