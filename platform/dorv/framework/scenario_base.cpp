/*
 * Implements scenarios that state which SPINE functions they need and which entries of an entity's
 * data they ask for. The constructors fix the needed functions as properties, and handlesDataType
 * later matches arriving data against them. Each makeSelectors looks in the entity's cached data
 * for entries of its scope, key name or characteristic type and replaces the selectors stored
 * under its ids. Its result is only as good as the cache at that moment, so it has to run again
 * once the descriptions or characteristics have arrived or changed.
 */
#include "platform/dorv/framework/scenario_base.h"

#include <utility>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/hvac.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::core::client {

using dorv_datagram::CmdData;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

// Gives an empty list when no descriptions are cached. An entry counts only if both its id and its
// scope are set, so a field left unset is never compared. An id described twice appears twice
// here, unlike in systemFunctionsOfType.
std::vector<std::uint32_t> measurementsOfScope(const SpineDataGetter& getter, std::uint32_t scope) {
  std::vector<std::uint32_t> ids;
  if (auto list = cachedList<dorv_datagram::MeasurementDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getMeasurementIdIsSet() && d.getScopeTypeIsSet() && d.getScopeType().getValue() == scope)
        ids.push_back(d.getMeasurementId());
  return ids;
}

// The set drops repeated ids and orders them by number, not by their place in the descriptions.
std::set<std::uint32_t> systemFunctionsOfType(const SpineDataGetter& getter, std::uint32_t type) {
  std::set<std::uint32_t> ids;
  if (auto list = cachedList<dorv_datagram::HvacSystemFunctionDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getSystemFunctionIdIsSet() && d.getSystemFunctionTypeIsSet() && d.getSystemFunctionType().getValue() == type)
        ids.insert(d.getSystemFunctionId());
  return ids;
}

Specialization::Property scenarioProperty(FeatureType::Value featureType, const Function& function, bool mandatory,
                                          bool writable) {
  return Specialization::Property{FeatureType(featureType), function, mandatory, writable};
}

ScenarioBase::ScenarioBase(std::string identifier, std::string name, bool mandatory, std::vector<Property> properties)
    : Specialization(std::move(properties)),
      identifier_(std::move(identifier)),
      name_(std::move(name)),
      mandatory_(mandatory) {}

// Properties name functions, not data types, so the type is first mapped to its function. The
// feature type and the mandatory flag of a property play no part in the match.
bool ScenarioBase::handlesDataType(CmdData::Type type) const {
  for (const auto& p : getProperties())
    if (dorv_datagram::functionOfType(type) == p.function) return true;
  return false;
}

// The identifier is copied twice instead of moved, because it serves as the name too.
MeasurementScopeScenario::MeasurementScopeScenario(std::string identifier, bool mandatory, std::uint32_t scope,
                                                   Ids ids)
    : ScenarioBase(identifier, identifier, mandatory, [&ids] {
        std::vector<Property> properties{
            scenarioProperty(FeatureType::Measurement, Function::measurementDescriptionListData, true, false),
            scenarioProperty(FeatureType::Measurement, Function::measurementListData, true, false)};
        // This lambda runs while the base class is being built, before ids_ exists, so it reads
        // the constructor's parameter. Ids of {-1, 0, 1} give two properties, {2, 0, 1} give
        // three. The first two are needed even if their own ids are negative.
        if (ids.constraints >= 0)
          properties.push_back(
              scenarioProperty(FeatureType::Measurement, Function::measurementConstraintsListData, false, false));
        return properties;
      }()),
      scope_(scope),
      ids_(ids) {}

// All three selector lists come from one lookup, so they name the same measurements in the same
// order. If the scope has measurements 4 and 7 and the ids are {-1, 0, 1}, then ids 0 and 1 each
// get the selectors {4} and {7}, and the constraints are left alone.
void MeasurementScopeScenario::makeSelectors(SpineDataGetter& getter) const {
  const auto measurements = measurementsOfScope(getter, scope_);
  if (ids_.constraints >= 0)
    getter.replaceSelectors(
        ids_.constraints, Function::measurementConstraintsListData,
        selectorsOf(measurements, &dorv_datagram::MeasurementConstraintsListDataSelectors::setMeasurementId));
  if (ids_.descriptions >= 0)
    getter.replaceSelectors(
        ids_.descriptions, Function::measurementDescriptionListData,
        selectorsOf(measurements, &dorv_datagram::MeasurementDescriptionListDataSelectors::setMeasurementId));
  if (ids_.measurements >= 0)
    getter.replaceSelectors(ids_.measurements, Function::measurementListData,
                            selectorsOf(measurements, &dorv_datagram::MeasurementListDataSelectors::setMeasurementId));
}

// The required flag applies to both functions, but writable only to the values, since descriptions
// are just read. The scenario as a whole stays optional even when its functions are required.
KeyScenario::KeyScenario(std::string identifier, std::string name, std::uint32_t keyName, int descriptionId,
                         int valueId, Access access)
    : ScenarioBase(std::move(identifier), std::move(name), false,
                   {scenarioProperty(FeatureType::DeviceConfiguration,
                                     Function::deviceConfigurationKeyValueDescriptionListData, access.required, false),
                    scenarioProperty(FeatureType::DeviceConfiguration, Function::deviceConfigurationKeyValueListData,
                                     access.required, access.writable)}),
      keyName_(keyName),
      descriptionId_(descriptionId),
      valueId_(valueId) {}

// Selectors carry a keyId, while the scenario knows only the key's name, so the cached
// descriptions supply the translation. With no match, both lists are replaced by empty ones.
// Neither id is tested for being negative, unlike in MeasurementScopeScenario.
void KeyScenario::makeSelectors(SpineDataGetter& getter) const {
  std::vector<std::uint32_t> keys;
  if (auto list = cachedList<dorv_datagram::DeviceConfigurationKeyValueDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getKeyIdIsSet() && d.getKeyNameIsSet() && d.getKeyName().getValue() == keyName_)
        keys.push_back(d.getKeyId());
  getter.replaceSelectors(
      descriptionId_, Function::deviceConfigurationKeyValueDescriptionListData,
      selectorsOf(keys, &dorv_datagram::DeviceConfigurationKeyValueDescriptionListDataSelectors::setKeyId));
  getter.replaceSelectors(valueId_, Function::deviceConfigurationKeyValueListData,
                          selectorsOf(keys, &dorv_datagram::DeviceConfigurationKeyValueListDataSelectors::setKeyId));
}

CharacteristicScenario::CharacteristicScenario(std::string identifier, std::string name, std::uint32_t type, int id)
    : ScenarioBase(std::move(identifier), std::move(name), false,
                   {scenarioProperty(FeatureType::ElectricalConnection,
                                     Function::electricalConnectionCharacteristicListData, false, false)}),
      type_(type),
      id_(id) {}

void CharacteristicScenario::makeSelectors(SpineDataGetter& getter) const {
  using Type = dorv_datagram::ElectricalConnectionCharacteristicType;
  using Context = dorv_datagram::ElectricalConnectionCharacteristicContext;
  SpineDataGetter::SelectorList selectors;
  if (auto list = cachedList<dorv_datagram::ElectricalConnectionCharacteristicListData>(getter)) {
    for (const auto& c : list->getList()) {
      if (!c.getCharacteristicTypeIsSet() || c.getCharacteristicType().getValue() != type_) continue;
      // A characteristic of the right type in another context is passed over, because the selector
      // built below asks for the entity context.
      if (!c.getCharacteristicContextIsSet() || c.getCharacteristicContext().getValue() != Context::entity) continue;
      auto selector = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListDataSelectors>();
      selector->setCharacteristicContext(Context(Context::entity));
      selector->setCharacteristicType(Type(type_));
      selectors.push_back(selector);
      // One match is enough: the selector holds only context and type, so a second match would add
      // an identical one.
      break;
    }
  }
  // Stands outside the cache check, so an entity without the characteristic gets an empty list in
  // place of the earlier selectors.
  getter.replaceSelectors(id_, Function::electricalConnectionCharacteristicListData, std::move(selectors));
}

}  // namespace dorv::usecase::core::client
