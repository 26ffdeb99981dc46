#pragma once
// How a remote room or hot-water circuit's HVAC data become operation modes:
// the operation-mode descriptions (id and type), the system functions (id,
// current mode id), which modes a system function offers, and which
// setpoint belongs to which mode.  The use cases never hand these ids to the
// JSON API; they work with OperationMode values.
//
// Description rule: a description is the OperationMode of its type.  A
// description whose type has no mode (or that has no type, or no id) is
// skipped with the level-5 line "Ignoring invalid operation mode description
// (<reason>)" on "dorv_uc_api"; the next one is looked at.
//
// supportedModes: the modes of the selected descriptions (a later
// description of the same id replaces an earlier one) that the mode
// relations list, in ascending order; an id no description has is skipped
// with "System function <sf> is mapped to unknown operation mode <id>.
// Ignoring..." (level 5).  No relations, no modes.
//
// readSetpointRelations: every described mode of the entity by id, and the
// two directions setpoint <-> mode for the modes related to exactly one
// setpoint.  A relation of an undescribed mode is skipped ("Encountered
// unknown operation mode ID in system function setpoint relations", level
// 5); auto with several setpoints cycles between them ("Operation mode auto
// cycles between <n> modes", level 5), any other mode with several is
// ambiguous ("Operation mode "<mode>" is mapped to multiple setpoints",
// level 2): neither is resolvable in either direction.
//
// currentMode: the mode of the first description whose id is the system
// function's current mode id.  modeIdOf: the id of the first description
// whose mode is the requested one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/hvac.h"

namespace dorv::usecase::hvac::client::operation_modes {

using Description = dorv_datagram::HvacOperationModeDescriptionData;
using SystemFunction = dorv_datagram::HvacSystemFunctionData;
using ModeRelation = dorv_datagram::HvacSystemFunctionOperationModeRelationData;
using SetpointRelation = dorv_datagram::HvacSystemFunctionSetpointRelationData;

inline constexpr const char* kLogger = "dorv_uc_api";

// The mode of a description's type; std::invalid_argument for a description
// without type or with a type that has no mode.
inline OperationMode modeOf(const Description& description) {
  if (!description.getOperationModeTypeIsSet()) throw std::invalid_argument("no operation mode type");
  return OperationMode(description.getOperationModeType());
}

// The description rule: the mode, or nothing (logged) for a description
// that has none.
inline std::optional<OperationMode> describedMode(const Description& description) {
  try {
    return modeOf(description);
  } catch (const std::invalid_argument& e) {
    dorv_logging::log(kLogger, dorv_logging::Level::Debug, "Ignoring invalid operation mode description (", e.what(),
                      ")");
    return std::nullopt;
  }
}

// Every described mode by operation-mode id (later descriptions replace
// earlier ones; a description without id names no mode).
inline std::map<std::uint32_t, OperationMode> catalogue(const std::vector<Description>& descriptions) {
  std::map<std::uint32_t, OperationMode> modes;
  for (const auto& description : descriptions) {
    if (!description.getOperationModeIdIsSet()) {
      dorv_logging::log(kLogger, dorv_logging::Level::Debug,
                        "Ignoring invalid operation mode description (no operation mode id)");
      continue;
    }
    if (auto mode = describedMode(description)) modes.insert_or_assign(description.getOperationModeId(), *mode);
  }
  return modes;
}

inline std::set<OperationMode> supportedModes(const std::vector<Description>& descriptions,
                                              const std::vector<ModeRelation>& relations) {
  std::set<OperationMode> supported;
  const auto modes = catalogue(descriptions);
  for (const auto& relation : relations)
    for (const std::uint32_t id : relation.getOperationModeId()) {
      const auto found = modes.find(id);
      if (found == modes.end()) {
        dorv_logging::log(kLogger, dorv_logging::Level::Debug, "System function ", relation.getSystemFunctionId(),
                          " is mapped to unknown operation mode ", id, ". Ignoring...");
        continue;
      }
      supported.insert(found->second);
    }
  return supported;
}

// The three maps of a setpoint use case, built together.
struct SetpointRelations {
  std::map<std::uint32_t, OperationMode> operationModesById;
  std::map<std::uint32_t, OperationMode> operationModesBySetpoint;
  std::map<OperationMode, std::uint32_t> setpointsByOperationMode;
};

// `descriptions` is the entity's whole cached description list (null when
// none is cached), `relations` the selected setpoint relations.
inline SetpointRelations setpointRelations(const std::shared_ptr<const dorv_datagram::HvacOperationModeDescriptionListData>& descriptions,
                                           const std::vector<SetpointRelation>& relations) {
  SetpointRelations maps;
  if (!descriptions || relations.empty()) return maps;
  maps.operationModesById = catalogue(descriptions->getList());
  std::map<OperationMode, std::set<std::uint32_t>> setpointsOf;
  for (const auto& relation : relations) {
    const auto found = relation.getOperationModeIdIsSet() ? maps.operationModesById.find(relation.getOperationModeId())
                                                          : maps.operationModesById.end();
    if (found == maps.operationModesById.end()) {
      dorv_logging::log(kLogger, dorv_logging::Level::Debug,
                        "Encountered unknown operation mode ID in system function setpoint relations");
      continue;
    }
    for (const std::uint32_t setpoint : relation.getSetpointId()) setpointsOf[found->second].insert(setpoint);
  }
  for (const auto& [mode, setpoints] : setpointsOf) {
    if (setpoints.size() == 1) {
      maps.operationModesBySetpoint.insert_or_assign(*setpoints.begin(), mode);
      maps.setpointsByOperationMode.insert_or_assign(mode, *setpoints.begin());
    } else if (mode == OperationMode(OperationMode::Value::auto_)) {
      dorv_logging::log(kLogger, dorv_logging::Level::Debug, "Operation mode auto cycles between ", setpoints.size(),
                        " modes");
    } else {
      dorv_logging::log(kLogger, dorv_logging::Level::Warning, "Operation mode \"", mode.toString(),
                        "\" is mapped to multiple setpoints");
    }
  }
  return maps;
}

// The maps of the getter's cache: the setpoint relations selected under
// `relationId` and the entity's whole description list.
inline SetpointRelations readSetpointRelations(const core::client::SpineDataGetter& getter, int relationId) {
  const auto relations = getter.getData<dorv_datagram::HvacSystemFunctionSetpointRelationListData>(relationId);
  const auto descriptions = std::dynamic_pointer_cast<const dorv_datagram::HvacOperationModeDescriptionListData>(
      getter.getCachedDataByFunction(dorv_datagram::Function::hvacOperationModeDescriptionListData));
  return setpointRelations(descriptions, relations);
}

// The system function's current mode; nothing when it has no current mode
// id or no description with that id has a mode.
inline std::optional<OperationMode> currentMode(const std::vector<Description>& descriptions,
                                                const SystemFunction& function) {
  if (!function.getCurrentOperationModeIdIsSet()) return std::nullopt;
  for (const auto& description : descriptions) {
    if (!description.getOperationModeIdIsSet() ||
        description.getOperationModeId() != function.getCurrentOperationModeId())
      continue;
    if (auto mode = describedMode(description)) return mode;
  }
  return std::nullopt;
}

// The id of the first description (with an id) of the requested mode;
// `refused` hears of every description whose mode cannot be built.
inline std::optional<std::uint32_t> modeIdOf(const OperationMode& requested,
                                             const std::vector<Description>& descriptions,
                                             const std::function<void(const std::invalid_argument&)>& refused) {
  for (const auto& description : descriptions) {
    try {
      if (modeOf(description) == requested && description.getOperationModeIdIsSet())
        return description.getOperationModeId();
    } catch (const std::invalid_argument& e) {
      if (refused) refused(e);
    }
  }
  return std::nullopt;
}

}  // namespace dorv::usecase::hvac::client::operation_modes
