#include "platform/dorv/framework/temperature_scenarios.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/hvac.h"
#include "platform/dorv/spine/measurement.h"
#include "platform/dorv/spine/setpoint.h"

namespace dorv::usecase::hvac::client {
namespace {

using core::client::SpineDataGetter;
using core::client::Specialization;
using dorv_datagram::CmdData;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;
using SelectorList = SpineDataGetter::SelectorList;

template <class T>
std::shared_ptr<const T> cached(const SpineDataGetter& getter) {
  return std::dynamic_pointer_cast<const T>(getter.getCachedDataByFunction(dorv_datagram::functionOfType(T::kDataType)));
}

Specialization::Property property(FeatureType::Value feature, Function::Value function, bool mandatory,
                                  bool writable) {
  return Specialization::Property{FeatureType(feature), Function(function), mandatory, writable};
}

constexpr std::uint32_t kHeating = 0;
constexpr std::uint32_t kCooling = 1;
constexpr std::uint32_t kDhw = 3;

}  // namespace

std::set<std::uint32_t> systemFunctionsOfType(const SpineDataGetter& getter, std::uint32_t type) {
  std::set<std::uint32_t> ids;
  if (auto list = cached<dorv_datagram::HvacSystemFunctionDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getSystemFunctionIdIsSet() && d.getSystemFunctionTypeIsSet() && d.getSystemFunctionType().getValue() == type)
        ids.insert(d.getSystemFunctionId());
  return ids;
}

TemperatureMeasurement::TemperatureMeasurement(std::string identifier, std::uint32_t scope, int constraintsId,
                                               int descriptionsId, int measurementsId)
    : Specialization({property(FeatureType::Measurement, Function::measurementDescriptionListData, true, false),
                      property(FeatureType::Measurement, Function::measurementListData, true, false),
                      property(FeatureType::Measurement, Function::measurementConstraintsListData, false, false)}),
      identifier_(std::move(identifier)),
      scope_(scope),
      constraintsId_(constraintsId),
      descriptionsId_(descriptionsId),
      measurementsId_(measurementsId) {}

bool TemperatureMeasurement::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::measurementDescriptionListData || type == CmdData::Type::measurementListData ||
         type == CmdData::Type::measurementConstraintsListData;
}

void TemperatureMeasurement::makeSelectors(SpineDataGetter& getter) const {
  SelectorList constraints, descriptions, measurements;
  if (auto list = cached<dorv_datagram::MeasurementDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      if (!d.getMeasurementIdIsSet() || !d.getScopeTypeIsSet() || d.getScopeType().getValue() != scope_) continue;
      auto c = std::make_shared<dorv_datagram::MeasurementConstraintsListDataSelectors>();
      c->setMeasurementId(d.getMeasurementId());
      constraints.push_back(c);
      auto s = std::make_shared<dorv_datagram::MeasurementDescriptionListDataSelectors>();
      s->setMeasurementId(d.getMeasurementId());
      descriptions.push_back(s);
      auto m = std::make_shared<dorv_datagram::MeasurementListDataSelectors>();
      m->setMeasurementId(d.getMeasurementId());
      measurements.push_back(m);
    }
  }
  getter.replaceSelectors(constraintsId_, Function::measurementConstraintsListData, std::move(constraints));
  getter.replaceSelectors(descriptionsId_, Function::measurementDescriptionListData, std::move(descriptions));
  getter.replaceSelectors(measurementsId_, Function::measurementListData, std::move(measurements));
}

MonitoringOfRoomTemperatureTemperature::MonitoringOfRoomTemperatureTemperature()
    : TemperatureMeasurement("mrtTemperature", dorv_datagram::ScopeType::roomAirTemperature,
                             temperature_ids::kRoomConstraints, temperature_ids::kRoomDescriptions,
                             temperature_ids::kRoomMeasurements) {}

MonitoringOfDhwTemperatureTemperature::MonitoringOfDhwTemperatureTemperature()
    : TemperatureMeasurement("mdtTemperature", dorv_datagram::ScopeType::dhwTemperature,
                             temperature_ids::kDhwConstraints, temperature_ids::kDhwDescriptions,
                             temperature_ids::kDhwMeasurements) {}

TemperatureSetpoint::TemperatureSetpoint(std::string identifier, std::uint32_t systemFunctionType, int relationsId,
                                         int constraintsId, int setpointsId)
    : Specialization({property(FeatureType::HVAC, Function::hvacSystemFunctionDescriptionListData, true, false),
                      property(FeatureType::HVAC, Function::hvacOperationModeDescriptionListData, true, false),
                      property(FeatureType::HVAC, Function::hvacSystemFunctionSetpointRelationListData, true, false),
                      property(FeatureType::Setpoint, Function::setpointListData, true, true),
                      property(FeatureType::Setpoint, Function::setpointConstraintsListData, false, false)}),
      identifier_(std::move(identifier)),
      type_(systemFunctionType),
      relationsId_(relationsId),
      constraintsId_(constraintsId),
      setpointsId_(setpointsId) {}

bool TemperatureSetpoint::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::hvacSystemFunctionDescriptionListData ||
         type == CmdData::Type::hvacOperationModeDescriptionListData ||
         type == CmdData::Type::hvacSystemFunctionSetpointRelationListData ||
         type == CmdData::Type::setpointListData || type == CmdData::Type::setpointConstraintsListData;
}

void TemperatureSetpoint::makeSelectors(SpineDataGetter& getter) const {
  const std::set<std::uint32_t> functions = systemFunctionsOfType(getter, type_);
  SelectorList relations, constraints, setpoints;
  for (std::uint32_t id : functions) {
    auto r = std::make_shared<dorv_datagram::HvacSystemFunctionSetpointRelationListDataSelectors>();
    r->setSystemFunctionId(id);
    relations.push_back(r);
  }
  std::set<std::uint32_t> seen;
  if (auto list = cached<dorv_datagram::HvacSystemFunctionSetpointRelationListData>(getter)) {
    for (const auto& r : list->getList()) {
      if (!r.getSystemFunctionIdIsSet() || functions.count(r.getSystemFunctionId()) == 0) continue;
      for (std::uint32_t setpoint : r.getSetpointId()) {
        if (!seen.insert(setpoint).second) continue;
        auto c = std::make_shared<dorv_datagram::SetpointConstraintsListDataSelectors>();
        c->setSetpointId(setpoint);
        constraints.push_back(c);
        auto s = std::make_shared<dorv_datagram::SetpointListDataSelectors>();
        s->setSetpointId(setpoint);
        setpoints.push_back(s);
      }
    }
  }
  getter.replaceSelectors(relationsId_, Function::hvacSystemFunctionSetpointRelationListData, std::move(relations));
  getter.replaceSelectors(constraintsId_, Function::setpointConstraintsListData, std::move(constraints));
  getter.replaceSelectors(setpointsId_, Function::setpointListData, std::move(setpoints));
}

ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint::
    ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint()
    : TemperatureSetpoint("crhtHeatingTemperatureSetpoint", kHeating, setpoint_ids::kHeatingRelations,
                          setpoint_ids::kHeatingConstraints, setpoint_ids::kHeatingSetpoints) {}

ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint::
    ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint()
    : TemperatureSetpoint("crctCoolingTemperatureSetpoint", kCooling, setpoint_ids::kCoolingRelations,
                          setpoint_ids::kCoolingConstraints, setpoint_ids::kCoolingSetpoints) {}

ConfigurationOfDhwTemperatureTemperatureSetpoint::ConfigurationOfDhwTemperatureTemperatureSetpoint()
    : TemperatureSetpoint("cdtTemperatureSetpoint", kDhw, setpoint_ids::kDhwRelations, setpoint_ids::kDhwConstraints,
                          setpoint_ids::kDhwSetpoints) {}

}  // namespace dorv::usecase::hvac::client
