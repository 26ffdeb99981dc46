#pragma once
// The scenarios of the system-function use cases of rooms and hot-water
// circuits (operation modes and the hot-water overrun), and the selector ids
// under which the framework keeps their data.
//
// The stand-in makes the selectors from the entity's cached data, per
// system-function type (heating, cooling, dhw), so a room's heating and
// cooling data never cross: the system functions whose description has the
// type give
//   system functions     HvacSystemFunctionListDataSelectors {systemFunctionId}
//   mode relations       HvacSystemFunctionOperationModeRelationListDataSelectors
//                        {systemFunctionId}
//   mode descriptions    HvacOperationModeDescriptionListDataSelectors
//                        {operationModeId} of every mode their relations list
//   overruns             HvacOverrunListDataSelectors {overrunId} of every
//                        overrun description that affects one of them
// Ids (descriptions, system functions, relations, overruns):
//   room cooling configuration 15, 17, 18; room heating configuration 25,
//   27, 28; hot-water configuration 1, 3, 4, 6; hot-water monitoring 62,
//   64 and 69, -, 67.
#include <cstdint>
#include <string>

#include "platform/dorv/framework/scenario_base.h"

namespace dorv::usecase::hvac::client {

namespace system_function_ids {
inline constexpr int kCdsfDescriptions = 1;
inline constexpr int kCdsfSystemFunctions = 3;
inline constexpr int kCdsfRelations = 4;
inline constexpr int kCdsfOverruns = 6;
inline constexpr int kCrcsfDescriptions = 15;
inline constexpr int kCrcsfSystemFunctions = 17;
inline constexpr int kCrcsfRelations = 18;
inline constexpr int kCrhsfDescriptions = 25;
inline constexpr int kCrhsfSystemFunctions = 27;
inline constexpr int kCrhsfRelations = 28;
inline constexpr int kMdsfDescriptions = 62;
inline constexpr int kMdsfModeSystemFunctions = 64;
inline constexpr int kMdsfOverruns = 67;
inline constexpr int kMdsfOverrunSystemFunctions = 69;
}  // namespace system_function_ids

// One scenario (mandatory) over the system functions of one type: the ids it
// fills (a negative id is not filled).
class SystemFunctionSpecialization : public core::client::ScenarioBase {
 public:
  struct Ids {
    int descriptions = -1;
    int systemFunctions = -1;
    int relations = -1;
    int overruns = -1;
    int moreSystemFunctions = -1;
  };

  SystemFunctionSpecialization(std::string identifier, std::string name, std::uint32_t systemFunctionType, Ids ids,
                               bool overrun);
  // Takes the data of all six system-function, mode and overrun functions,
  // whichever of them the scenario needs.
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;
  void makeSelectors(core::client::SpineDataGetter& getter) const override;

 private:
  std::uint32_t type_;
  Ids ids_;
};

class ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode : public SystemFunctionSpecialization {
 public:
  ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode();
};
class ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode : public SystemFunctionSpecialization {
 public:
  ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode();
};
class MonitoringOfDhwSystemFunctionOperationMode : public SystemFunctionSpecialization {
 public:
  MonitoringOfDhwSystemFunctionOperationMode();
};
class MonitoringOfDhwSystemFunctionOverrun : public SystemFunctionSpecialization {
 public:
  MonitoringOfDhwSystemFunctionOverrun();
};
class ConfigurationOfDhwSystemFunctionOperationMode : public SystemFunctionSpecialization {
 public:
  ConfigurationOfDhwSystemFunctionOperationMode();
};
class ConfigurationOfDhwSystemFunctionOverrun : public SystemFunctionSpecialization {
 public:
  ConfigurationOfDhwSystemFunctionOverrun();
};

}  // namespace dorv::usecase::hvac::client
