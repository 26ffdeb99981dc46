/*
 * Builds HVAC scenarios for heating, cooling and hot water from one shared class, where a subclass
 * supplies just its names, function type, selector ids and an overrun flag. The flag picks the
 * property list handed to the base class, while the ids decide what makeSelectors fills. Selectors
 * come from cached data in two stages: descriptions give the system functions of the type, then
 * relations or overrun descriptions that refer to those functions give the mode or overrun ids.
 * Nothing derived is kept in the object, so a call reflects just what the getter has cached at
 * that moment.
 */
#include "platform/dorv/framework/system_function_scenarios.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/dorv/spine/hvac.h"

namespace dorv::usecase::hvac::client {
namespace {

using core::client::cachedList;
using core::client::selectorsOf;
using core::client::Specialization;
using core::client::SpineDataGetter;
using dorv_datagram::CmdData;
using dorv_datagram::Function;
namespace ids = system_function_ids;

Specialization::Property property(const Function& function, bool mandatory, bool writable) {
  return core::client::scenarioProperty(dorv_datagram::FeatureType::HVAC, function, mandatory, writable);
}

// The two lists differ in what is writable as well as in what is read: an overrun scenario writes
// the overrun list and only reads the system functions, while a mode scenario writes the system
// function list. All entries are mandatory.
std::vector<Specialization::Property> propertiesOf(bool overrun) {
  if (overrun)
    return {property(Function::hvacSystemFunctionDescriptionListData, true, false),
            property(Function::hvacSystemFunctionListData, true, false),
            property(Function::hvacOverrunDescriptionListData, true, false),
            property(Function::hvacOverrunListData, true, true)};
  return {property(Function::hvacSystemFunctionDescriptionListData, true, false),
          property(Function::hvacSystemFunctionListData, true, true),
          property(Function::hvacSystemFunctionOperationModeRelationListData, true, false),
          property(Function::hvacOperationModeDescriptionListData, true, false)};
}

}  // namespace

// The flag is used here for the properties and is not stored. makeSelectors looks at the ids
// alone, so a subclass must pass a flag and a set of ids that belong together.
SystemFunctionSpecialization::SystemFunctionSpecialization(std::string identifier, std::string name,
                                                           std::uint32_t systemFunctionType, Ids ids, bool overrun)
    : ScenarioBase(std::move(identifier), std::move(name), true, propertiesOf(overrun)),
      type_(systemFunctionType),
      ids_(ids) {}

bool SystemFunctionSpecialization::handlesDataType(CmdData::Type type) const {
  switch (type) {
    case CmdData::Type::hvacOperationModeDescriptionListData:
    case CmdData::Type::hvacOverrunDescriptionListData:
    case CmdData::Type::hvacOverrunListData:
    case CmdData::Type::hvacSystemFunctionDescriptionListData:
    case CmdData::Type::hvacSystemFunctionListData:
    case CmdData::Type::hvacSystemFunctionOperationModeRelationListData:
      return true;
    default:
      return false;
  }
}

// Finds the functions of the type first, because all the later steps filter by that set. If no
// cached description has the type, the set is empty and no mode or overrun can match.
void SystemFunctionSpecialization::makeSelectors(SpineDataGetter& getter) const {
  const std::set<std::uint32_t> functions = core::client::systemFunctionsOfType(getter, type_);

  // Both ids receive identical selectors. The test is against zero because -1 marks an unused
  // slot; passing it on would register selectors under a meaningless id.
  for (const int id : {ids_.systemFunctions, ids_.moreSystemFunctions})
    if (id >= 0)
      getter.replaceSelectors(
          id, Function::hvacSystemFunctionListData,
          selectorsOf(functions, &dorv_datagram::HvacSystemFunctionListDataSelectors::setSystemFunctionId));

  if (ids_.relations >= 0)
    getter.replaceSelectors(
        ids_.relations, Function::hvacSystemFunctionOperationModeRelationListData,
        selectorsOf(functions,
                    &dorv_datagram::HvacSystemFunctionOperationModeRelationListDataSelectors::setSystemFunctionId));

  // Mode ids are reached through the relations, since the type is known per system function. For
  // example, with functions {1}, relations 1 -> [10, 11] and 2 -> [12] give modes 10 and 11. Modes
  // shared by several functions are added once, in order of first appearance.
  if (ids_.descriptions >= 0) {
    std::vector<std::uint32_t> modes;
    if (auto list = cachedList<dorv_datagram::HvacSystemFunctionOperationModeRelationListData>(getter))
      for (const auto& r : list->getList())
        if (r.getSystemFunctionIdIsSet() && functions.count(r.getSystemFunctionId()))
          for (const std::uint32_t mode : r.getOperationModeId())
            if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    // Runs even when no relations are cached and modes is empty, so what is stored under this id
    // follows the current cache instead of an earlier result.
    getter.replaceSelectors(
        ids_.descriptions, Function::hvacOperationModeDescriptionListData,
        selectorsOf(modes, &dorv_datagram::HvacOperationModeDescriptionListDataSelectors::setOperationModeId));
  }

  if (ids_.overruns >= 0) {
    std::vector<std::uint32_t> overruns;
    if (auto list = cachedList<dorv_datagram::HvacOverrunDescriptionListData>(getter))
      for (const auto& d : list->getList()) {
        // Without an id there is nothing to select by, so the entry is passed over before its
        // affected functions are examined.
        if (!d.getOverrunIdIsSet()) continue;
        const auto& affected = d.getAffectedSystemFunctionId();
        // One match is enough: with functions {1}, an overrun affecting [1, 5] is taken and one
        // affecting [5] is not. An empty affected list gives false, so an overrun that names no
        // function is left out.
        const bool affects = std::any_of(affected.begin(), affected.end(),
                                         [&functions](std::uint32_t id) { return functions.count(id) > 0; });
        if (affects && std::find(overruns.begin(), overruns.end(), d.getOverrunId()) == overruns.end())
          overruns.push_back(d.getOverrunId());
      }
    getter.replaceSelectors(ids_.overruns, Function::hvacOverrunListData,
                            selectorsOf(overruns, &dorv_datagram::HvacOverrunListDataSelectors::setOverrunId));
  }
}

using Type = dorv_datagram::HvacSystemFunctionType;

// The ids are positional, in the order descriptions, system functions, relations, overruns, more
// system functions. All are plain ints, so swapped values would still compile and put selectors
// under the wrong id.
ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode::ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode()
    : SystemFunctionSpecialization("crcsfOperationMode", "Cooling operation mode", Type::cooling,
                                   {ids::kCrcsfDescriptions, ids::kCrcsfSystemFunctions, ids::kCrcsfRelations, -1, -1},
                                   false) {}

ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode::ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode()
    : SystemFunctionSpecialization("crhsfOperationMode", "Heating operation mode", Type::heating,
                                   {ids::kCrhsfDescriptions, ids::kCrhsfSystemFunctions, ids::kCrhsfRelations, -1, -1},
                                   false) {}

// No relations id is filled here, yet the mode descriptions are still worked out from the cached
// relations, which therefore have to be in the cache for id 62 to get any modes.
MonitoringOfDhwSystemFunctionOperationMode::MonitoringOfDhwSystemFunctionOperationMode()
    : SystemFunctionSpecialization("mdsfOperationMode", "DHW operation mode", Type::dhw,
                                   {ids::kMdsfDescriptions, ids::kMdsfModeSystemFunctions, -1, -1, -1}, false) {}

// The system function id sits in the last slot, which makeSelectors treats just like the second
// one, so 69 gets the same kind of selectors as 64 does in the mode scenario.
MonitoringOfDhwSystemFunctionOverrun::MonitoringOfDhwSystemFunctionOverrun()
    : SystemFunctionSpecialization("mdsfOverrun", "DHW overrun", Type::dhw,
                                   {-1, -1, -1, ids::kMdsfOverruns, ids::kMdsfOverrunSystemFunctions}, true) {}

ConfigurationOfDhwSystemFunctionOperationMode::ConfigurationOfDhwSystemFunctionOperationMode()
    : SystemFunctionSpecialization("cdsfOperationMode", "DHW operation mode", Type::dhw,
                                   {ids::kCdsfDescriptions, ids::kCdsfSystemFunctions, ids::kCdsfRelations, -1, -1},
                                   false) {}

// Fills id 6 alone. The hot-water system functions are still looked up, because they decide which
// overruns count, but their selectors are left to the mode scenario under id 3.
ConfigurationOfDhwSystemFunctionOverrun::ConfigurationOfDhwSystemFunctionOverrun()
    : SystemFunctionSpecialization("cdsfOverrun", "DHW overrun", Type::dhw, {-1, -1, -1, ids::kCdsfOverruns, -1}, true) {}

}  // namespace dorv::usecase::hvac::client
