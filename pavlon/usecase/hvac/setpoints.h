#pragma once
// The temperature setpoints of remote HVAC entities, one per operation
// mode: a room's heating setpoints (Crht, "configurationOfRoomHeatingTemperature"),
// its cooling setpoints (Crct, "configurationOfRoomCoolingTemperature") and
// a hot-water circuit's setpoints (Cdt, "configurationOfDhwTemperature").
// Each reports the setpoints it can relate to an operation mode and their
// constraints, and writes a new setpoint value for a mode.
//
// Data ids (platform/dorv/framework/temperature_scenarios.h): setpoints,
// constraints and setpoint relations, room heating 34, 32, 31, room cooling
// 24, 22, 21, hot water 14, 12, 11; the operation-mode descriptions are the
// entity's whole cached list.  The relation maps (mode by id, mode by
// setpoint, setpoint by mode) are rebuilt together from the cache
// (operation_modes.h) on a datagram of descriptions (29) or setpoint
// relations (36), and at once when a scenario-support change leaves new
// scenarios pending; a mode related to several setpoints is in neither
// direction.
//
// Per datagram (receivedData, on the delivery thread):
//   - scenario 1 newly announced (pending): every cached setpoint, then
//     every cached constraints record, instead of the datagram; the pending
//     scenarios are forgotten;
//   - otherwise by type: 102 setpoints, 100 constraints (each picked one),
//     29 and 36 rebuild the maps.
// A setpoint (constraints) is reported with the mode of its setpoint id, as
// the entity sent it (no unit applied); one whose setpoint id has no mode is
// dropped ("Cannot determine operation mode for setpoint <id>"), one whose
// value the framework refuses too ("Ignoring invalid setpoint <id>",
// "Ignoring invalid setpoint constraint <id>"), all at level 5 on
// "dorv_uc_api".  Without a listener nothing is looked at.  Rebuilding the
// maps reports nothing by itself.
//
// Write (the JSON request's thread): one partial setpointListData write
// (function 80, one PARTIAL filter without selectors) of one element with
// only the mode's setpoint id and the value, through the setpoints' data id.
// Refused (false Result, nothing sent) for auto (silently) and for a mode
// without its one setpoint ("Cannot determine setpoint for operation mode
// <mode>", level 2).
//
// The three maps are read by writes on the JSON request's thread while the
// delivery thread rebuilds them: each use case keeps them behind its own
// mutex, held only to swap them in or to look one entry up.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/hvac/operation_modes.h"
#include "pavlon/usecase/hvac/scenario_usecase.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/temperature_scenarios.h"
#include "platform/dorv/framework/temperature_values.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/setpoint.h"

namespace dorv::usecase::hvac::client {

namespace detail {

// What tells the three setpoint use cases apart: their description and
// the data ids of their setpoints, constraints and setpoint relations.
struct SetpointUsecase : UsecaseDescription {
  int setpoints;
  int constraints;
  int relations;
};

inline constexpr SetpointUsecase kCrht{
    {"configurationOfRoomHeatingTemperature", "RC1", "ConfigurationAppliance", "HVACRoom",
     &makeScenario<ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint>},
    setpoint_ids::kHeatingSetpoints,
    setpoint_ids::kHeatingConstraints,
    setpoint_ids::kHeatingRelations};
inline constexpr SetpointUsecase kCrct{
    {"configurationOfRoomCoolingTemperature", "RC1", "ConfigurationAppliance", "HVACRoom",
     &makeScenario<ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint>},
    setpoint_ids::kCoolingSetpoints,
    setpoint_ids::kCoolingConstraints,
    setpoint_ids::kCoolingRelations};
inline constexpr SetpointUsecase kCdt{
    {"configurationOfDhwTemperature", "RC1-public", "ConfigurationAppliance", "DHWCircuit",
     &makeScenario<ConfigurationOfDhwTemperatureTemperatureSetpoint>},
    setpoint_ids::kDhwSetpoints,
    setpoint_ids::kDhwConstraints,
    setpoint_ids::kDhwRelations};

// The shared design of Crht, Crct and Cdt; Self is the use-case template
// itself, which holds the listener and names its two events (report).
template <class Host, template <class> class Self, class Kind, const SetpointUsecase& C>
class TemperatureSetpoints : public CachedDataUsecase<Kind, C>, public Crtp<Host, Self> {
  using Base = CachedDataUsecase<Kind, C>;

 public:
  using Base::dataGetter;
  using Base::pendingScenarios;

  // The use case's step of each datagram of the entity.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    using Type = dorv_datagram::CmdData::Type;
    if (pendingScenarios.count(1) != 0) {
      if (dataGetter) {
        for (const auto& s : dataGetter->template getData<dorv_datagram::SetpointListData>(C.setpoints))
          setpointStep(s);
        for (const auto& c :
             dataGetter->template getData<dorv_datagram::SetpointConstraintsListData>(C.constraints))
          constraintStep(c);
      }
      pendingScenarios.clear();
      return;
    }
    switch (type) {
      case Type::setpointConstraintsListData:
        core::client::handleListData<dorv_datagram::SetpointConstraintsListData>(
            dataGetter, data, C.constraints,
            [this](const dorv_datagram::SetpointConstraintsData& c) { constraintStep(c); });
        break;
      case Type::setpointListData:
        core::client::handleListData<dorv_datagram::SetpointListData>(
            dataGetter, data, C.setpoints, [this](const dorv_datagram::SetpointData& s) { setpointStep(s); });
        break;
      case Type::hvacOperationModeDescriptionListData:
      case Type::hvacSystemFunctionSetpointRelationListData:
        updateSetpointRelations();
        break;
      default:
        break;
    }
  }

  // Scenarios the entity announces now and did not before become pending;
  // with any pending the maps are rebuilt at once.
  void updateScenarioSupport(const core::client::ScenarioSupport& support) {
    this->takeScenarioSupport(support, [this] { updateSetpointRelations(); });
  }

  // Rebuilds the three maps from the cache (built aside, swapped in under
  // the mutex).
  void updateSetpointRelations() {
    operation_modes::SetpointRelations fresh;
    if (dataGetter) fresh = operation_modes::readSetpointRelations(*dataGetter, C.relations);
    std::lock_guard lock(relationsMutex);
    operationModesById = std::move(fresh.operationModesById);
    operationModesBySetpoint = std::move(fresh.operationModesBySetpoint);
    setpointsByOperationMode = std::move(fresh.setpointsByOperationMode);
  }

  void setpointStep(const dorv_datagram::SetpointData& element) {
    auto* l = self().listener;
    if (l == nullptr) return;
    try {
      const auto mode = modeOfSetpoint(element.getSetpointId());
      if (!mode) return;
      Self<Host>::reportSetpoint(*l, *mode, Number(element.getValue()));
    } catch (const std::invalid_argument&) {
      dorv_logging::log(kLogger, dorv_logging::Level::Debug, "Ignoring invalid setpoint ", element.getSetpointId());
    }
  }

  void constraintStep(const dorv_datagram::SetpointConstraintsData& element) {
    auto* l = self().listener;
    if (l == nullptr) return;
    try {
      if (!modeOfSetpoint(element.getSetpointId())) return;
      Self<Host>::reportConstraints(*l, SetpointConstraints(element));
    } catch (const std::invalid_argument&) {
      dorv_logging::log(kLogger, dorv_logging::Level::Debug, "Ignoring invalid setpoint constraint ",
                        element.getSetpointId());
    }
  }

  // The write of the mode's setpoint (see above).
  core::client::Result writeSetpoint(const OperationMode& mode, const Number& value) {
    if (mode == OperationMode(OperationMode::Value::auto_)) return core::client::Result(false);
    std::optional<std::uint32_t> setpoint;
    {
      std::lock_guard lock(relationsMutex);
      const auto found = setpointsByOperationMode.find(mode);
      if (found != setpointsByOperationMode.end()) setpoint = found->second;
    }
    if (!setpoint) {
      dorv_logging::log(kLogger, dorv_logging::Level::Warning, "Cannot determine setpoint for operation mode ",
                        mode.toString());
      return core::client::Result(false);
    }
    dorv_datagram::SetpointData element;
    element.setSetpointId(*setpoint);
    element.setValue(value.toScaledNumber());
    auto list = std::make_shared<dorv_datagram::SetpointListData>();
    list->setSetpointData({element});
    dorv_datagram::Cmd cmd(list);
    cmd.setFunction(dorv_datagram::Function::setpointListData);
    cmd.setFilter({dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {})});
    core::client::RemoteEngineActor* remote = this->host().getRemoteAccess();
    if (remote == nullptr) return core::client::Result(false);
    return remote->sendWrite(C.setpoints, cmd, dorv_datagram::Header());
  }

  // Copies of the maps, taken under the mutex.
  std::map<OperationMode, std::uint32_t> setpointsByMode() const {
    std::lock_guard lock(relationsMutex);
    return setpointsByOperationMode;
  }
  std::map<std::uint32_t, OperationMode> modesBySetpoint() const {
    std::lock_guard lock(relationsMutex);
    return operationModesBySetpoint;
  }

 private:
  static constexpr const char* kLogger = "dorv_uc_api";

  Self<Host>& self() { return static_cast<Self<Host>&>(*this); }

  // The mode of a setpoint id; nothing (logged) when it has none.
  std::optional<OperationMode> modeOfSetpoint(std::uint32_t setpoint) const {
    {
      std::lock_guard lock(relationsMutex);
      const auto found = operationModesBySetpoint.find(setpoint);
      if (found != operationModesBySetpoint.end()) return found->second;
    }
    dorv_logging::log(kLogger, dorv_logging::Level::Debug, "Cannot determine operation mode for setpoint ", setpoint);
    return std::nullopt;
  }

  // Guards the three maps below.
  mutable std::mutex relationsMutex;
  std::map<OperationMode, std::uint32_t> setpointsByOperationMode;
  std::map<std::uint32_t, OperationMode> operationModesById;
  std::map<std::uint32_t, OperationMode> operationModesBySetpoint;
};

}  // namespace detail

template <class Host>
class Crht : public detail::TemperatureSetpoints<Host, Crht, HvacRoomUsecase, detail::kCrht> {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    virtual void onHeatingTemperatureSetpoint(const OperationMode& mode, const Number& value) = 0;
    virtual void onHeatingTemperatureSetpointConstraints(const SetpointConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  core::client::Result setHeatingTemperatureSetpoint(const OperationMode& mode, const Number& value) {
    return this->writeSetpoint(mode, value);
  }

  static void reportSetpoint(EventListener& l, const OperationMode& mode, const Number& value) {
    l.onHeatingTemperatureSetpoint(mode, value);
  }
  static void reportConstraints(EventListener& l, const SetpointConstraints& c) {
    l.onHeatingTemperatureSetpointConstraints(c);
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
};

template <class Host>
class Crct : public detail::TemperatureSetpoints<Host, Crct, HvacRoomUsecase, detail::kCrct> {
 public:
  class EventListener {
   public:
    virtual void onCoolingTemperatureSetpoint(const OperationMode& mode, const Number& value) = 0;
    virtual void onCoolingTemperatureSetpointConstraints(const SetpointConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  core::client::Result setCoolingTemperatureSetpoint(const OperationMode& mode, const Number& value) {
    return this->writeSetpoint(mode, value);
  }

  static void reportSetpoint(EventListener& l, const OperationMode& mode, const Number& value) {
    l.onCoolingTemperatureSetpoint(mode, value);
  }
  static void reportConstraints(EventListener& l, const SetpointConstraints& c) {
    l.onCoolingTemperatureSetpointConstraints(c);
  }

  EventListener* listener = nullptr;
};

template <class Host>
class Cdt : public detail::TemperatureSetpoints<Host, Cdt, DhwCircuitUsecase, detail::kCdt> {
 public:
  class EventListener {
   public:
    virtual void onTemperatureSetpoint(const OperationMode& mode, const Number& value) = 0;
    virtual void onTemperatureSetpointConstraints(const SetpointConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  core::client::Result setTemperatureSetpoint(const OperationMode& mode, const Number& value) {
    return this->writeSetpoint(mode, value);
  }

  static void reportSetpoint(EventListener& l, const OperationMode& mode, const Number& value) {
    l.onTemperatureSetpoint(mode, value);
  }
  static void reportConstraints(EventListener& l, const SetpointConstraints& c) {
    l.onTemperatureSetpointConstraints(c);
  }

  EventListener* listener = nullptr;
};

}  // namespace dorv::usecase::hvac::client
