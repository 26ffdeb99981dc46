#pragma once
// The scenarios of the HVAC temperature use cases that the HVAC client CEM
// registers for rooms (20) and hot-water circuits (3), and the data ids
// under which the stand-in makes their selectors from the entity's cached
// data (before each datagram of the entity reaches its remote actor).
//
// Temperatures, per measurement scope (the entity's measurement descriptions
// whose scopeType is the use case's and whose measurementId is set):
//   room air temperature (roomAirTemperature): 84 constraints, 85
//     descriptions, 86 measurements
//   hot-water temperature (dhwTemperature): 70, 71, 72
//   each a selector {measurementId} per such description.
//
// Setpoints, per system-function type (the entity's system-function
// descriptions of the type, heating, cooling or dhw):
//   the setpoint relations of those system functions: a
//     HvacSystemFunctionSetpointRelationListDataSelectors {systemFunctionId}
//     per function, under 31 (heating), 21 (cooling), 11 (dhw);
//   every setpointId that the entity's cached setpoint relations of those
//     functions name: a SetpointConstraintsListDataSelectors and a
//     SetpointListDataSelectors {setpointId} each, under 32 and 34 (heating),
//     22 and 24 (cooling), 12 and 14 (dhw).
// So a room's heating and cooling setpoints never cross.
#include <cstdint>
#include <string>

#include "platform/dorv/framework/scenario_base.h"

namespace dorv::usecase::hvac::client {

namespace temperature_ids {
inline constexpr int kRoomConstraints = 84;
inline constexpr int kRoomDescriptions = 85;
inline constexpr int kRoomMeasurements = 86;
inline constexpr int kDhwConstraints = 70;
inline constexpr int kDhwDescriptions = 71;
inline constexpr int kDhwMeasurements = 72;
}  // namespace temperature_ids

namespace setpoint_ids {
inline constexpr int kHeatingRelations = 31;
inline constexpr int kHeatingConstraints = 32;
inline constexpr int kHeatingSetpoints = 34;
inline constexpr int kCoolingRelations = 21;
inline constexpr int kCoolingConstraints = 22;
inline constexpr int kCoolingSetpoints = 24;
inline constexpr int kDhwRelations = 11;
inline constexpr int kDhwConstraints = 12;
inline constexpr int kDhwSetpoints = 14;
}  // namespace setpoint_ids

// The ids of the entity's cached system-function descriptions of one type.
using core::client::systemFunctionsOfType;

// The temperature scenarios: the selectors of the measurements of one scope
// (mandatory).
class MonitoringOfRoomTemperatureTemperature : public core::client::MeasurementScopeScenario {
 public:
  MonitoringOfRoomTemperatureTemperature();
};

class MonitoringOfDhwTemperatureTemperature : public core::client::MeasurementScopeScenario {
 public:
  MonitoringOfDhwTemperatureTemperature();
};

// A setpoint scenario (mandatory): the setpoints of the system functions of
// one type.
class TemperatureSetpoint : public core::client::ScenarioBase {
 public:
  TemperatureSetpoint(std::string identifier, std::uint32_t systemFunctionType, int relationsId, int constraintsId,
                      int setpointsId);
  void makeSelectors(core::client::SpineDataGetter& getter) const override;

 private:
  std::uint32_t type_;
  int relationsId_;
  int constraintsId_;
  int setpointsId_;
};

class ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint : public TemperatureSetpoint {
 public:
  ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint();
};

class ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint : public TemperatureSetpoint {
 public:
  ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint();
};

class ConfigurationOfDhwTemperatureTemperatureSetpoint : public TemperatureSetpoint {
 public:
  ConfigurationOfDhwTemperatureTemperatureSetpoint();
};

}  // namespace dorv::usecase::hvac::client
