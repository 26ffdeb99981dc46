#pragma once
// Configuration of the system functions of remote rooms and hot-water
// circuits:
//   Crcsf  "configurationOfRoomCoolingSystemFunction"   (room cooling)
//   Crhsf  "configurationOfRoomHeatingSystemFunction"   (room heating)
//   Cdsf   "configurationOfDhwSystemFunction"           (hot water; also
//          starts and stops the hot-water overrun)
//
// Supported modes: the modes the selected mode relations list (as the
// operation-mode model derives them, operation_modes.h) go to the listener,
// never an empty set: each time scenario 1 of the use case becomes
// supported, and for a received description list (type 29) of which one
// description has the id of a selected description, while descriptions and
// system functions are selected.
//
// Mode write: the first selected description of the requested mode gives
// the operation-mode id; one partial write of hvacSystemFunctionListData
// (function 23) with the first selected system function's id and that id
// goes out through the system-function write id (17, 27, 3).  A false
// Result, nothing sent, without selected descriptions or system functions,
// without a system function id, or for a mode the remote does not describe
// ("Device does not support <what> operation mode "<mode>"", level 3 on
// "dorv_uc_api"); a description whose type has no mode is logged at level 2
// ("Cannot set invalid <what> operation mode "<mode>"") and skipped.
//
// Overrun write (Cdsf): one partial write of hvacOverrunListData (function
// 21) with the first selected overrun's id and the status (active to start,
// inactive to stop) through id 6; a false Result, nothing sent, without a
// selected overrun or without its id.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/hvac/operation_modes.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/system_function_scenarios.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac::client {

namespace detail {

// What tells the three configuration use cases apart.
struct ModeConfiguration {
  const char* useCase;
  int descriptions;
  int systemFunctions;
  int relations;
  // Names the system function in log lines ("room cooling").
  const char* what;
};

inline constexpr ModeConfiguration kCrcsf{"configurationOfRoomCoolingSystemFunction",
                                          system_function_ids::kCrcsfDescriptions,
                                          system_function_ids::kCrcsfSystemFunctions,
                                          system_function_ids::kCrcsfRelations, "room cooling"};
inline constexpr ModeConfiguration kCrhsf{"configurationOfRoomHeatingSystemFunction",
                                          system_function_ids::kCrhsfDescriptions,
                                          system_function_ids::kCrhsfSystemFunctions,
                                          system_function_ids::kCrhsfRelations, "room heating"};
inline constexpr ModeConfiguration kCdsf{"configurationOfDhwSystemFunction", system_function_ids::kCdsfDescriptions,
                                         system_function_ids::kCdsfSystemFunctions, system_function_ids::kCdsfRelations,
                                         "DHW"};

inline std::set<OperationMode> supportedModesOf(const core::client::SpineDataGetter* getter,
                                                const ModeConfiguration& c) {
  if (getter == nullptr) return {};
  return operation_modes::supportedModes(
      getter->getData<dorv_datagram::HvacOperationModeDescriptionListData>(c.descriptions),
      getter->getData<dorv_datagram::HvacSystemFunctionOperationModeRelationListData>(c.relations));
}

// Whether a received description list names a selected description.
inline bool namesSelectedDescription(const core::client::SpineDataGetter* getter, const ModeConfiguration& c,
                                     dorv_datagram::CmdData::Type type,
                                     const std::shared_ptr<const dorv_datagram::CmdData>& data) {
  if (getter == nullptr || type != dorv_datagram::CmdData::Type::hvacOperationModeDescriptionListData) return false;
  const auto received = std::dynamic_pointer_cast<const dorv_datagram::HvacOperationModeDescriptionListData>(data);
  if (!received) return false;
  const auto descriptions = getter->getData<dorv_datagram::HvacOperationModeDescriptionListData>(c.descriptions);
  const auto functions = getter->getData<dorv_datagram::HvacSystemFunctionListData>(c.systemFunctions);
  if (descriptions.empty() || functions.empty()) return false;
  std::set<std::uint32_t> ids;
  for (const auto& d : descriptions)
    if (d.getOperationModeIdIsSet()) ids.insert(d.getOperationModeId());
  for (const auto& d : received->getList())
    if (d.getOperationModeIdIsSet() && ids.count(d.getOperationModeId())) return true;
  return false;
}

inline core::client::Result writeMode(const core::client::SpineDataGetter* getter,
                                      core::client::RemoteEngineActor* remote, const ModeConfiguration& c,
                                      const OperationMode& mode) {
  if (getter == nullptr) return core::client::Result(false);
  const auto descriptions = getter->getData<dorv_datagram::HvacOperationModeDescriptionListData>(c.descriptions);
  const auto functions = getter->getData<dorv_datagram::HvacSystemFunctionListData>(c.systemFunctions);
  if (descriptions.empty() || functions.empty()) return core::client::Result(false);
  const auto id = operation_modes::modeIdOf(mode, descriptions, [&](const std::invalid_argument&) {
    dorv_logging::log(operation_modes::kLogger, dorv_logging::Level::Warning, "Cannot set invalid ", c.what,
                      " operation mode \"", mode.toString(), "\"");
  });
  if (!id) {
    dorv_logging::log(operation_modes::kLogger, dorv_logging::Level::Notice, "Device does not support ", c.what,
                      " operation mode \"", mode.toString(), "\"");
    return core::client::Result(false);
  }
  if (!functions.front().getSystemFunctionIdIsSet() || remote == nullptr) return core::client::Result(false);
  dorv_datagram::HvacSystemFunctionData record;
  record.setSystemFunctionId(functions.front().getSystemFunctionId());
  record.setCurrentOperationModeId(*id);
  auto list = std::make_shared<dorv_datagram::HvacSystemFunctionListData>();
  list->setHvacSystemFunctionData({record});
  dorv_datagram::Cmd cmd(list);
  cmd.setFunction(dorv_datagram::Function::hvacSystemFunctionListData);
  cmd.setFilter({dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {})});
  return remote->sendWrite(c.systemFunctions, cmd, dorv_datagram::Header());
}

// The use cases' shared parts: scenario flag, getter, supported-mode report.
template <class Self, const ModeConfiguration& C>
class ModeConfigurationBase {
 public:
  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> g) { getter = std::move(g); }

  // The host's scenario-support step.
  void updateScenarioSupport(const core::client::ScenarioSupport& support) {
    const bool supported = support.getScenarioNumbers(C.useCase).count(1) > 0;
    if (supported && !scenario1Supported) updateSupportedOperationModes();
    scenario1Supported = supported;
  }

  // The host's datagram step (only description lists count).
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    if (namesSelectedDescription(getter.get(), C, type, data)) updateSupportedOperationModes();
  }

  void updateSupportedOperationModes() {
    const auto modes = supportedModesOf(getter.get(), C);
    auto* listener = static_cast<Self&>(*this).listener;
    if (!modes.empty() && listener != nullptr) Self::report(*listener, modes);
  }

  bool scenario1Supported = false;
  std::shared_ptr<core::client::SpineDataGetter> getter;

 protected:
  core::client::Result write(core::client::RemoteEngineActor* remote, const OperationMode& mode) {
    return writeMode(getter.get(), remote, C, mode);
  }
};

// What Crcsf and Crhsf share: a room's configuration appliance with one
// scenario, its use case named by C.
template <class Self, const ModeConfiguration& C>
class RoomModeConfiguration : public Usecase, HvacRoomUsecase, public ModeConfigurationBase<Self, C> {
 public:
  std::string getUseCaseName() const override { return C.useCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1"; }
  std::string getUseCaseActor() const override { return "ConfigurationAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }
  std::string getRemoteActorName() const { return "HVACRoom"; }
};

}  // namespace detail

template <class Host>
class Crcsf : public detail::RoomModeConfiguration<Crcsf<Host>, detail::kCrcsf>, public Crtp<Host, Crcsf> {
 public:
  class EventListener {
   public:
    virtual void onSupportedCoolingOperationModes(const std::set<OperationMode>& modes) = 0;

   protected:
    ~EventListener() = default;
  };

  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                               std::make_shared<ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode>());
  }
  static void report(EventListener& l, const std::set<OperationMode>& modes) {
    l.onSupportedCoolingOperationModes(modes);
  }

  core::client::Result setCoolingOperationMode(const OperationMode& mode) {
    return this->write(this->host().getRemoteAccess(), mode);
  }

  EventListener* listener = nullptr;
};

template <class Host>
class Crhsf : public detail::RoomModeConfiguration<Crhsf<Host>, detail::kCrhsf>, public Crtp<Host, Crhsf> {
 public:
  class EventListener {
   public:
    virtual void onSupportedHeatingOperationModes(const std::set<OperationMode>& modes) = 0;

   protected:
    ~EventListener() = default;
  };

  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                               std::make_shared<ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode>());
  }
  static void report(EventListener& l, const std::set<OperationMode>& modes) {
    l.onSupportedHeatingOperationModes(modes);
  }

  core::client::Result setHeatingOperationMode(const OperationMode& mode) {
    return this->write(this->host().getRemoteAccess(), mode);
  }

  EventListener* listener = nullptr;
};

template <class Host>
class Cdsf : public Usecase,
             DhwCircuitUsecase,
             public Crtp<Host, Cdsf>,
             public detail::ModeConfigurationBase<Cdsf<Host>, detail::kCdsf> {
 public:
  class EventListener {
   public:
    virtual void onSupportedOperationModes(const std::set<OperationMode>& modes) = 0;

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return detail::kCdsf.useCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1-public"; }
  std::string getUseCaseActor() const override { return "ConfigurationAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3}; }
  std::string getRemoteActorName() const { return "DHWCircuit"; }

  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    const dorv_datagram::EntityType entityType(type);
    factory.addUsecaseScenario(entityType, std::make_shared<ConfigurationOfDhwSystemFunctionOperationMode>());
    factory.addUsecaseScenario(entityType, std::make_shared<ConfigurationOfDhwSystemFunctionOverrun>());
  }
  static void report(EventListener& l, const std::set<OperationMode>& modes) { l.onSupportedOperationModes(modes); }

  core::client::Result setOperationMode(const OperationMode& mode) {
    return this->write(this->host().getRemoteAccess(), mode);
  }

  core::client::Result setOverrun(const dorv_datagram::HvacOverrunStatus& status) {
    if (!this->getter) return core::client::Result(false);
    const auto overruns =
        this->getter->template getData<dorv_datagram::HvacOverrunListData>(system_function_ids::kCdsfOverruns);
    if (overruns.empty() || !overruns.front().getOverrunIdIsSet()) return core::client::Result(false);
    core::client::RemoteEngineActor* remote = this->host().getRemoteAccess();
    if (remote == nullptr) return core::client::Result(false);
    dorv_datagram::HvacOverrunData record;
    record.setOverrunId(overruns.front().getOverrunId());
    record.setOverrunStatus(status);
    auto list = std::make_shared<dorv_datagram::HvacOverrunListData>();
    list->setHvacOverrunData({record});
    dorv_datagram::Cmd cmd(list);
    cmd.setFunction(dorv_datagram::Function::hvacOverrunListData);
    cmd.setFilter({dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {})});
    return remote->sendWrite(system_function_ids::kCdsfOverruns, cmd, dorv_datagram::Header());
  }

  EventListener* listener = nullptr;
};

}  // namespace dorv::usecase::hvac::client
