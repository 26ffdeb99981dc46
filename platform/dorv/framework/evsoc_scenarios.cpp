#include "platform/dorv/framework/evsoc_scenarios.h"

#include <memory>
#include <utility>

#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::emobility::client {
namespace {

using core::client::SpineDataGetter;
using core::client::Specialization;
using dorv_datagram::CmdData;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

template <class T>
std::shared_ptr<const T> cached(const SpineDataGetter& getter) {
  return std::dynamic_pointer_cast<const T>(getter.getCachedDataByFunction(dorv_datagram::functionOfType(T::kDataType)));
}

std::vector<Specialization::Property> measurementProperties() {
  return {{FeatureType(FeatureType::Measurement), Function(Function::measurementDescriptionListData), true, false},
          {FeatureType(FeatureType::Measurement), Function(Function::measurementListData), true, false}};
}

}  // namespace

EvStateOfChargeMeasurement::EvStateOfChargeMeasurement(std::string identifier, std::uint32_t scope, int id)
    : Specialization(measurementProperties()), identifier_(std::move(identifier)), scope_(scope), id_(id) {}

bool EvStateOfChargeMeasurement::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::measurementDescriptionListData || type == CmdData::Type::measurementListData;
}

void EvStateOfChargeMeasurement::makeSelectors(SpineDataGetter& getter) const {
  SpineDataGetter::SelectorList selectors;
  if (auto list = cached<dorv_datagram::MeasurementDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      if (!d.getMeasurementIdIsSet() || !d.getScopeTypeIsSet() || d.getScopeType().getValue() != scope_) continue;
      auto selector = std::make_shared<dorv_datagram::MeasurementListDataSelectors>();
      selector->setMeasurementId(d.getMeasurementId());
      selectors.push_back(selector);
    }
  }
  getter.replaceSelectors(id_, Function::measurementListData, std::move(selectors));
}

EvStateOfChargeStateOfCharge::EvStateOfChargeStateOfCharge()
    : EvStateOfChargeMeasurement("evsocStateOfCharge", dorv_datagram::ScopeType::stateOfCharge,
                                 evsoc_ids::kStateOfCharge) {}
EvStateOfChargeStateOfHealth::EvStateOfChargeStateOfHealth()
    : EvStateOfChargeMeasurement("evsocStateOfHealth", dorv_datagram::ScopeType::stateOfHealth,
                                 evsoc_ids::kStateOfHealth) {}
EvStateOfChargeTravelRange::EvStateOfChargeTravelRange()
    : EvStateOfChargeMeasurement("evsocTravelRange", dorv_datagram::ScopeType::travelRange, evsoc_ids::kTravelRange) {}

EvStateOfChargeNominalCapacity::EvStateOfChargeNominalCapacity()
    : Specialization({{FeatureType(FeatureType::ElectricalConnection),
                       Function(Function::electricalConnectionCharacteristicListData), false, false}}) {}

bool EvStateOfChargeNominalCapacity::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::electricalConnectionCharacteristicListData;
}

void EvStateOfChargeNominalCapacity::makeSelectors(SpineDataGetter& getter) const {
  using Type = dorv_datagram::ElectricalConnectionCharacteristicType;
  using Context = dorv_datagram::ElectricalConnectionCharacteristicContext;
  SpineDataGetter::SelectorList selectors;
  if (auto list = cached<dorv_datagram::ElectricalConnectionCharacteristicListData>(getter)) {
    for (const auto& c : list->getList()) {
      if (!c.getCharacteristicTypeIsSet() || c.getCharacteristicType().getValue() != Type::energyCapacityNominalMax)
        continue;
      if (!c.getCharacteristicContextIsSet() || c.getCharacteristicContext().getValue() != Context::entity) continue;
      auto selector = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListDataSelectors>();
      selector->setCharacteristicContext(Context(Context::entity));
      selector->setCharacteristicType(Type(Type::energyCapacityNominalMax));
      selectors.push_back(selector);
      break;
    }
  }
  getter.replaceSelectors(evsoc_ids::kNominalCapacity, Function::electricalConnectionCharacteristicListData,
                          std::move(selectors));
}

}  // namespace dorv::usecase::emobility::client
