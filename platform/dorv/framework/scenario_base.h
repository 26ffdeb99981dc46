#pragma once
// What the stand-in's use-case scenarios share: the scenario that is
// subscribed and read with fixed answers and takes the data of the functions
// it needs, the scenarios over configuration keys, electrical
// characteristics and the measurements of one scope, and the lookups in an
// entity's cached data from which scenarios make their selectors.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/spine/functions.h"

namespace dorv::usecase::core::client {

// The list data of class T that the entity's cache holds, or null.
template <class T>
std::shared_ptr<const T> cachedList(const SpineDataGetter& getter) {
  return std::dynamic_pointer_cast<const T>(getter.getCachedDataByFunction(dorv_datagram::functionOfType(T::kDataType)));
}

// One selector of class S per id, in the order of the ids, each with the id
// put in by `set`.
template <class S, class Ids>
SpineDataGetter::SelectorList selectorsOf(const Ids& ids, void (S::*set)(std::uint32_t)) {
  SpineDataGetter::SelectorList selectors;
  for (const std::uint32_t id : ids) {
    auto selector = std::make_shared<S>();
    (selector.get()->*set)(id);
    selectors.push_back(std::move(selector));
  }
  return selectors;
}

// The measurementIds of the entity's cached measurement descriptions of one
// scope, in the order of the descriptions.
std::vector<std::uint32_t> measurementsOfScope(const SpineDataGetter& getter, std::uint32_t scope);

// The ids of the entity's cached HVAC system-function descriptions of one
// type (HvacSystemFunctionType: 0 heating, 1 cooling, 3 dhw).
std::set<std::uint32_t> systemFunctionsOfType(const SpineDataGetter& getter, std::uint32_t type);

// One function of a feature type that a scenario needs.
Specialization::Property scenarioProperty(dorv_datagram::FeatureType::Value featureType,
                                          const dorv_datagram::Function& function, bool mandatory, bool writable);

// A scenario that the factory subscribes to and reads, with a fixed
// identifier, name and mandatory flag, and that takes the data of the
// functions it needs (none without properties).
class ScenarioBase : public Specialization {
 public:
  ScenarioBase(std::string identifier, std::string name, bool mandatory, std::vector<Property> properties = {});
  std::string getIdentifier() const override { return identifier_; }
  std::string getName() const override { return name_; }
  bool isMandatory() const override { return mandatory_; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;

 private:
  std::string identifier_;
  std::string name_;
  bool mandatory_;
};

// A scenario over the measurements of one scope, named by its identifier:
// a selector {measurementId} per measurement description of the scope, of
// the constraints, the descriptions and the measurements under the ids it
// keeps (a negative id is not filled).  It needs the descriptions and the
// measurements, and the constraints (optionally) when it keeps them.
class MeasurementScopeScenario : public ScenarioBase {
 public:
  struct Ids {
    int constraints = -1;
    int descriptions = -1;
    int measurements = -1;
  };

  MeasurementScopeScenario(std::string identifier, bool mandatory, std::uint32_t scope, Ids ids);
  void makeSelectors(SpineDataGetter& getter) const override;

 private:
  std::uint32_t scope_;
  Ids ids_;
};

// A scenario over the device-configuration keys of one name, never
// mandatory: the description and value selectors {keyId} of the key
// descriptions with the name.
class KeyScenario : public ScenarioBase {
 public:
  // Whether the entity must offer the key functions, and whether the scenario
  // writes the values.
  struct Access {
    bool required = false;
    bool writable = false;
  };

  KeyScenario(std::string identifier, std::string name, std::uint32_t keyName, int descriptionId, int valueId,
              Access access);
  void makeSelectors(SpineDataGetter& getter) const override;

 private:
  std::uint32_t keyName_;
  int descriptionId_;
  int valueId_;
};

// A scenario over the entity's electrical characteristic of one type, never
// mandatory and needing the characteristics optionally: one selector
// {context entity, type} when the entity has that characteristic.
class CharacteristicScenario : public ScenarioBase {
 public:
  CharacteristicScenario(std::string identifier, std::string name, std::uint32_t type, int id);
  void makeSelectors(SpineDataGetter& getter) const override;

 private:
  std::uint32_t type_;
  int id_;
};

}  // namespace dorv::usecase::core::client
