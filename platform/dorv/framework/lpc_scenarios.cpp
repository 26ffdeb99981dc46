#include "platform/dorv/framework/lpc_scenarios.h"

#include <memory>
#include <vector>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::generic::client {
namespace {

using core::client::SpineDataGetter;
using core::client::Specialization;
using dorv_datagram::CmdData;
using dorv_datagram::Function;
using SelectorList = SpineDataGetter::SelectorList;

constexpr std::uint32_t kLoadControl = 10;
constexpr std::uint32_t kElectricalConnection = 7;
constexpr std::uint32_t kDeviceConfiguration = 24;
constexpr std::uint32_t kActivePowerLimitScope = 73;
constexpr std::uint32_t kFailsafeLimitKey = 14;
constexpr std::uint32_t kFailsafeDurationKey = 31;
constexpr std::uint32_t kNominalMaxType = 3;
constexpr std::uint32_t kContractualMaxType = 9;
constexpr std::uint32_t kEntityContext = 1;

Specialization::Property property(std::uint32_t featureType, Function function, bool mandatory, bool writable) {
  return Specialization::Property{dorv_datagram::FeatureType(featureType), function, mandatory, writable};
}

template <class T>
std::shared_ptr<const T> cached(const SpineDataGetter& getter) {
  return std::dynamic_pointer_cast<const T>(getter.getCachedDataByFunction(dorv_datagram::functionOfType(T::kDataType)));
}

// Key descriptions of one key name: the description and the value selectors
// of their keyIds.
void keySelectors(SpineDataGetter& getter, std::uint32_t keyName, int descriptionId, int valueId) {
  SelectorList descriptions, values;
  if (auto list = cached<dorv_datagram::DeviceConfigurationKeyValueDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      if (!d.getKeyIdIsSet() || !d.getKeyNameIsSet() || d.getKeyName().getValue() != keyName) continue;
      auto description = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueDescriptionListDataSelectors>();
      description->setKeyId(d.getKeyId());
      descriptions.push_back(description);
      auto value = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListDataSelectors>();
      value->setKeyId(d.getKeyId());
      values.push_back(value);
    }
  }
  getter.replaceSelectors(descriptionId, Function::deviceConfigurationKeyValueDescriptionListData,
                          std::move(descriptions));
  getter.replaceSelectors(valueId, Function::deviceConfigurationKeyValueListData, std::move(values));
}

// One selector of the entity's characteristic of that type, when it has one.
void characteristicSelector(SpineDataGetter& getter, std::uint32_t type, int id) {
  SelectorList selectors;
  if (auto list = cached<dorv_datagram::ElectricalConnectionCharacteristicListData>(getter)) {
    for (const auto& c : list->getList()) {
      if (!c.getCharacteristicTypeIsSet() || c.getCharacteristicType().getValue() != type) continue;
      if (!c.getCharacteristicContextIsSet() || c.getCharacteristicContext().getValue() != kEntityContext) continue;
      auto selector = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListDataSelectors>();
      selector->setCharacteristicContext(dorv_datagram::ElectricalConnectionCharacteristicContext(kEntityContext));
      selector->setCharacteristicType(dorv_datagram::ElectricalConnectionCharacteristicType(type));
      selectors.push_back(selector);
      break;
    }
  }
  getter.replaceSelectors(id, Function::electricalConnectionCharacteristicListData, std::move(selectors));
}

bool isKeyData(CmdData::Type type) {
  return type == CmdData::Type::deviceConfigurationKeyValueDescriptionListData ||
         type == CmdData::Type::deviceConfigurationKeyValueListData;
}

}  // namespace

LimitationOfPowerConsumptionConsumptionPowerLimit::LimitationOfPowerConsumptionConsumptionPowerLimit()
    : Specialization({property(kLoadControl, Function::loadControlLimitDescriptionListData, true, false),
                      property(kLoadControl, Function::loadControlLimitListData, true, true)}) {}

bool LimitationOfPowerConsumptionConsumptionPowerLimit::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::loadControlLimitDescriptionListData || type == CmdData::Type::loadControlLimitListData;
}

void LimitationOfPowerConsumptionConsumptionPowerLimit::makeSelectors(SpineDataGetter& getter) const {
  SelectorList selectors;
  if (auto list = cached<dorv_datagram::LoadControlLimitDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      if (!d.getLimitIdIsSet() || !d.getScopeTypeIsSet() || d.getScopeType().getValue() != kActivePowerLimitScope)
        continue;
      if (!d.getLimitDirectionIsSet() || !(d.getLimitDirection() == dorv_datagram::EnergyDirection::consume)) continue;
      auto selector = std::make_shared<dorv_datagram::LoadControlLimitListDataSelectors>();
      selector->setLimitId(d.getLimitId());
      selectors.push_back(selector);
    }
  }
  getter.replaceSelectors(lpc_ids::kLimit, Function::loadControlLimitListData, std::move(selectors));
}

LimitationOfPowerConsumptionPowerConsumptionNominalMax::LimitationOfPowerConsumptionPowerConsumptionNominalMax()
    : Specialization({property(kElectricalConnection, Function::electricalConnectionCharacteristicListData, false,
                               false)}) {}

bool LimitationOfPowerConsumptionPowerConsumptionNominalMax::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::electricalConnectionCharacteristicListData;
}

void LimitationOfPowerConsumptionPowerConsumptionNominalMax::makeSelectors(SpineDataGetter& getter) const {
  characteristicSelector(getter, kNominalMaxType, lpc_ids::kNominalMax);
}

LimitationOfPowerConsumptionFailsafeDurationMinimum::LimitationOfPowerConsumptionFailsafeDurationMinimum()
    : Specialization({property(kDeviceConfiguration, Function::deviceConfigurationKeyValueDescriptionListData, false,
                               false),
                      property(kDeviceConfiguration, Function::deviceConfigurationKeyValueListData, false, true)}) {}

bool LimitationOfPowerConsumptionFailsafeDurationMinimum::handlesDataType(CmdData::Type type) const {
  return isKeyData(type);
}

void LimitationOfPowerConsumptionFailsafeDurationMinimum::makeSelectors(SpineDataGetter& getter) const {
  keySelectors(getter, kFailsafeDurationKey, lpc_ids::kFailsafeDurationDescription, lpc_ids::kFailsafeDuration);
}

LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit::LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit()
    : Specialization({property(kDeviceConfiguration, Function::deviceConfigurationKeyValueDescriptionListData, false,
                               false),
                      property(kDeviceConfiguration, Function::deviceConfigurationKeyValueListData, false, true)}) {}

bool LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit::handlesDataType(CmdData::Type type) const {
  return isKeyData(type);
}

void LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit::makeSelectors(SpineDataGetter& getter) const {
  keySelectors(getter, kFailsafeLimitKey, lpc_ids::kFailsafeLimitDescription, lpc_ids::kFailsafeLimit);
}

LimitationOfPowerConsumptionContractualConsumptionNominalMax::
    LimitationOfPowerConsumptionContractualConsumptionNominalMax()
    : Specialization({property(kElectricalConnection, Function::electricalConnectionCharacteristicListData, false,
                               false)}) {}

bool LimitationOfPowerConsumptionContractualConsumptionNominalMax::handlesDataType(CmdData::Type type) const {
  return type == CmdData::Type::electricalConnectionCharacteristicListData;
}

void LimitationOfPowerConsumptionContractualConsumptionNominalMax::makeSelectors(SpineDataGetter& getter) const {
  characteristicSelector(getter, kContractualMaxType, lpc_ids::kContractualNominalMax);
}

}  // namespace dorv::usecase::generic::client
