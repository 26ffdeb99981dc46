/*
 * Defines the temperature scenarios: two measurement ones, which only hand a scope and three ids
 * to their base class, and three setpoint ones, which share TemperatureSetpoint. The setpoint path
 * goes from the cached descriptions of a function type to its system functions, then through the
 * cached setpoint relations to setpoint ids, and these select both the constraints and the values.
 * Results are rebuilt from the cache on each call, so setpoints appear once both descriptions and
 * relations are cached.
 */
#include "platform/dorv/framework/temperature_scenarios.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/dorv/spine/hvac.h"
#include "platform/dorv/spine/measurement.h"
#include "platform/dorv/spine/setpoint.h"

namespace dorv::usecase::hvac::client {
namespace {

using core::client::cachedList;
using core::client::scenarioProperty;
using core::client::selectorsOf;
using core::client::SpineDataGetter;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;
using Type = dorv_datagram::HvacSystemFunctionType;

}  // namespace

MonitoringOfRoomTemperatureTemperature::MonitoringOfRoomTemperatureTemperature()
    : MeasurementScopeScenario("mrtTemperature", true, dorv_datagram::ScopeType::roomAirTemperature,
                               {temperature_ids::kRoomConstraints, temperature_ids::kRoomDescriptions,
                                temperature_ids::kRoomMeasurements}) {}

MonitoringOfDhwTemperatureTemperature::MonitoringOfDhwTemperatureTemperature()
    : MeasurementScopeScenario("mdtTemperature", true, dorv_datagram::ScopeType::dhwTemperature,
                               {temperature_ids::kDhwConstraints, temperature_ids::kDhwDescriptions,
                                temperature_ids::kDhwMeasurements}) {}

// The identifier also serves as the name, so it is passed twice and must not be moved from. Only
// the setpoint list is writable, and only the constraints are optional.
TemperatureSetpoint::TemperatureSetpoint(std::string identifier, std::uint32_t systemFunctionType, int relationsId,
                                         int constraintsId, int setpointsId)
    : ScenarioBase(identifier, identifier, true,
                   {scenarioProperty(FeatureType::HVAC, Function::hvacSystemFunctionDescriptionListData, true, false),
                    scenarioProperty(FeatureType::HVAC, Function::hvacOperationModeDescriptionListData, true, false),
                    scenarioProperty(FeatureType::HVAC, Function::hvacSystemFunctionSetpointRelationListData, true,
                                     false),
                    scenarioProperty(FeatureType::Setpoint, Function::setpointListData, true, true),
                    scenarioProperty(FeatureType::Setpoint, Function::setpointConstraintsListData, false, false)}),
      type_(systemFunctionType),
      relationsId_(relationsId),
      constraintsId_(constraintsId),
      setpointsId_(setpointsId) {}

// All three ids are filled unconditionally, with no negative value to skip one, so a subclass has
// to supply three real ids.
void TemperatureSetpoint::makeSelectors(SpineDataGetter& getter) const {
  const std::set<std::uint32_t> functions = systemFunctionsOfType(getter, type_);
  std::vector<std::uint32_t> setpoints;
  // The set rejects repeats while the vector keeps the order of first appearance. If functions 1
  // and 2 both match, relations 1 -> [5, 6] and 2 -> [6, 7] give 5, 6, 7.
  std::set<std::uint32_t> seen;
  if (auto list = cachedList<dorv_datagram::HvacSystemFunctionSetpointRelationListData>(getter))
    for (const auto& r : list->getList())
      if (r.getSystemFunctionIdIsSet() && functions.count(r.getSystemFunctionId()) != 0)
        for (std::uint32_t setpoint : r.getSetpointId())
          if (seen.insert(setpoint).second) setpoints.push_back(setpoint);
  // These selectors need just the descriptions, not the relations, so they can be made before any
  // relation is cached.
  getter.replaceSelectors(
      relationsId_, Function::hvacSystemFunctionSetpointRelationListData,
      selectorsOf(functions, &dorv_datagram::HvacSystemFunctionSetpointRelationListDataSelectors::setSystemFunctionId));
  // Constraints and values are selected from the same setpoint list, which keeps the two ids in
  // step.
  getter.replaceSelectors(constraintsId_, Function::setpointConstraintsListData,
                          selectorsOf(setpoints, &dorv_datagram::SetpointConstraintsListDataSelectors::setSetpointId));
  getter.replaceSelectors(setpointsId_, Function::setpointListData,
                          selectorsOf(setpoints, &dorv_datagram::SetpointListDataSelectors::setSetpointId));
}

// The three ids go in the order relations, constraints, setpoints, here 31, 32 and 34; being plain
// ints, they would compile in any order.
ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint::
    ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint()
    : TemperatureSetpoint("crhtHeatingTemperatureSetpoint", Type::heating, setpoint_ids::kHeatingRelations,
                          setpoint_ids::kHeatingConstraints, setpoint_ids::kHeatingSetpoints) {}

ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint::
    ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint()
    : TemperatureSetpoint("crctCoolingTemperatureSetpoint", Type::cooling, setpoint_ids::kCoolingRelations,
                          setpoint_ids::kCoolingConstraints, setpoint_ids::kCoolingSetpoints) {}

ConfigurationOfDhwTemperatureTemperatureSetpoint::ConfigurationOfDhwTemperatureTemperatureSetpoint()
    : TemperatureSetpoint("cdtTemperatureSetpoint", Type::dhw, setpoint_ids::kDhwRelations,
                          setpoint_ids::kDhwConstraints, setpoint_ids::kDhwSetpoints) {}

}  // namespace dorv::usecase::hvac::client
