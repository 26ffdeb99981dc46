#pragma once
// Monitoring of the system functions of remote rooms and hot-water circuits:
//   Mrcsf, Mrhsf  "monitoringOfRoomCoolingSystemFunction" /
//                 "monitoringOfRoomHeatingSystemFunction": the room's current
//                 cooling (heating) operation mode as the framework's adapter
//                 decodes it, handed on unchanged to the listener (dropped
//                 while none is attached);
//   Mdsf          "monitoringOfDhwSystemFunction": the current operation
//                 mode of the hot-water system function and the state of its
//                 overrun, read from the entity's cached HVAC data.
//
// Mdsf works on the first selected system function (selector 64 for the
// mode, 69 for the overrun) and the first selected overrun (67).  A datagram
// counts only when it concerns them:
//   mode:    29 a received description of a selected mode id (62); 32 a
//            description of the system function; 33 the system function with
//            its current mode id; 34 a relation of the system function that
//            lists a selected mode id.  Then the current mode (the first
//            description of its current mode id) goes to onOperationMode.
//   overrun: 30 a description of the overrun that affects the system
//            function; 31 the overrun; 32 a description of the system
//            function; 33 the system function with its overrun flag.  Then
//            the overrun status is reported once per change: running "on";
//            finished "off"; inactive "off" as the first status seen,
//            "unexpectedOff" after anything but finished; active nothing.
// A system function without id or current mode id, or an overrun without id
// or status, reports nothing and changes nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/hvac/operation_modes.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/system_function_scenarios.h"
#include "platform/dorv/remote/system_function_adapters.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac::client {

namespace detail {

// What Mrcsf and Mrhsf share: the use case's description, its adapter,
// which the room feeds and which calls the use case back, and the listener,
// which takes the adapter's calls as they come (the JSON API implements the
// adapter's Callback for it).
template <class Adapter>
class RoomModeMonitoring : public Usecase, HvacRoomUsecase, public Adapter::Callback {
 public:
  using EventListener = typename Adapter::Callback;

  RoomModeMonitoring() : adapter(this) {}

  std::string getUseCaseName() const override { return Adapter::kUseCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1-public"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }
  std::string getRemoteActorName() const { return "HVACRoom"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  Adapter adapter;
  // Set by the JSON side while no delivery runs; not owned.  Without one the
  // adapter's calls are dropped.
  EventListener* listener = nullptr;
};

}  // namespace detail

template <class Host>
class Mrcsf : public detail::RoomModeMonitoring<MrcsfAdapter>, public Crtp<Host, Mrcsf> {
 public:
  void onCoolingOperationMode(const OperationMode& mode) override {
    if (EventListener* l = listener) l->onCoolingOperationMode(mode);
  }
};

template <class Host>
class Mrhsf : public detail::RoomModeMonitoring<MrhsfAdapter>, public Crtp<Host, Mrhsf> {
 public:
  void onHeatingOperationMode(const OperationMode& mode) override {
    if (EventListener* l = listener) l->onHeatingOperationMode(mode);
  }
};

template <class Host>
class Mdsf : public Usecase, DhwCircuitUsecase, public Crtp<Host, Mdsf> {
 public:
  class EventListener {
   public:
    virtual void onOperationMode(const OperationMode& mode) = 0;
    virtual void onOverrun(const OverrunStatus& status) = 0;

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return "monitoringOfDhwSystemFunction"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1-public"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  std::string getRemoteActorName() const { return "DHWCircuit"; }

  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    const dorv_datagram::EntityType entityType(type);
    factory.addUsecaseScenario(entityType, std::make_shared<MonitoringOfDhwSystemFunctionOperationMode>());
    factory.addUsecaseScenario(entityType, std::make_shared<MonitoringOfDhwSystemFunctionOverrun>());
  }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> g) { getter = std::move(g); }
  // The host's step of every datagram: the mode, then the overrun.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    updateOperationMode(type, data);
    updateOverrun(type, data);
  }

  void updateOperationMode(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    namespace ids = system_function_ids;
    if (!getter || !data) return;
    const auto descriptions = getter->template getData<dorv_datagram::HvacOperationModeDescriptionListData>(
        ids::kMdsfDescriptions);
    const auto functions =
        getter->template getData<dorv_datagram::HvacSystemFunctionListData>(ids::kMdsfModeSystemFunctions);
    if (descriptions.empty() || functions.empty()) return;
    const auto& function = functions.front();
    if (!function.getSystemFunctionIdIsSet() || !function.getCurrentOperationModeIdIsSet()) return;
    const std::uint32_t id = function.getSystemFunctionId();
    auto known = [&descriptions](std::uint32_t mode) {
      for (const auto& d : descriptions)
        if (d.getOperationModeIdIsSet() && d.getOperationModeId() == mode) return true;
      return false;
    };
    bool relevant = false;
    using Type = dorv_datagram::CmdData::Type;
    switch (type) {
      case Type::hvacOperationModeDescriptionListData:
        relevant = any<dorv_datagram::HvacOperationModeDescriptionListData>(data, [&](const auto& d) {
          return d.getOperationModeIdIsSet() && known(d.getOperationModeId());
        });
        break;
      case Type::hvacSystemFunctionDescriptionListData:
        relevant = describesFunction(data, id);
        break;
      case Type::hvacSystemFunctionListData:
        relevant = carriesFunction(data, id, [](const auto& f) { return f.getCurrentOperationModeIdIsSet(); });
        break;
      case Type::hvacSystemFunctionOperationModeRelationListData:
        relevant = any<dorv_datagram::HvacSystemFunctionOperationModeRelationListData>(data, [&](const auto& r) {
          if (!r.getSystemFunctionIdIsSet() || r.getSystemFunctionId() != id) return false;
          for (const std::uint32_t mode : r.getOperationModeId())
            if (known(mode)) return true;
          return false;
        });
        break;
      default:
        return;
    }
    if (!relevant || listener == nullptr) return;
    if (const auto mode = operation_modes::currentMode(descriptions, function)) {
      try {
        listener->onOperationMode(*mode);
      } catch (const std::invalid_argument& e) {
        dorv_logging::log(operation_modes::kLogger, dorv_logging::Level::Debug,
                          "Ignoring invalid operation mode description (", e.what(), ")");
      }
    }
  }

  void updateOverrun(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    namespace ids = system_function_ids;
    if (!getter || !data) return;
    const auto overruns = getter->template getData<dorv_datagram::HvacOverrunListData>(ids::kMdsfOverruns);
    const auto functions =
        getter->template getData<dorv_datagram::HvacSystemFunctionListData>(ids::kMdsfOverrunSystemFunctions);
    if (overruns.empty() || functions.empty()) return;
    const auto& function = functions.front();
    const auto& overrun = overruns.front();
    if (!function.getSystemFunctionIdIsSet() || !overrun.getOverrunIdIsSet() || !overrun.getOverrunStatusIsSet()) return;
    const std::uint32_t id = function.getSystemFunctionId();
    const std::uint32_t overrunId = overrun.getOverrunId();
    bool relevant = false;
    using Type = dorv_datagram::CmdData::Type;
    switch (type) {
      case Type::hvacOverrunDescriptionListData:
        relevant = any<dorv_datagram::HvacOverrunDescriptionListData>(data, [&](const auto& d) {
          bool affects = false;
          for (const std::uint32_t f : d.getAffectedSystemFunctionId()) affects = affects || f == id;
          return affects && d.getOverrunIdIsSet() && d.getOverrunId() == overrunId;
        });
        break;
      case Type::hvacOverrunListData:
        relevant = any<dorv_datagram::HvacOverrunListData>(
            data, [&](const auto& o) { return o.getOverrunIdIsSet() && o.getOverrunId() == overrunId; });
        break;
      case Type::hvacSystemFunctionDescriptionListData:
        relevant = describesFunction(data, id);
        break;
      case Type::hvacSystemFunctionListData:
        relevant = carriesFunction(data, id, [](const auto& f) { return f.getIsOverrunActiveIsSet(); });
        break;
      default:
        return;
    }
    if (!relevant || listener == nullptr) return;
    using Status = dorv_datagram::HvacOverrunStatus;
    const std::uint32_t status = overrun.getOverrunStatus().getValue();
    const std::optional<std::uint32_t> last = lastOverrunStatus;
    lastOverrunStatus = status;
    if (last == status) return;
    switch (status) {
      case Status::running:
        listener->onOverrun(OverrunStatus(OverrunStatus::Value::on));
        break;
      case Status::finished:
        listener->onOverrun(OverrunStatus(OverrunStatus::Value::off));
        break;
      case Status::inactive:
        if (!last)
          listener->onOverrun(OverrunStatus(OverrunStatus::Value::off));
        else if (*last != Status::finished)
          listener->onOverrun(OverrunStatus(OverrunStatus::Value::unexpectedOff));
        break;
      default:
        break;
    }
  }

  // The overrun status (its SPINE number) at the last evaluation that reached
  // the report; empty at start.
  std::optional<std::uint32_t> lastOverrunStatus;
  std::shared_ptr<core::client::SpineDataGetter> getter;
  EventListener* listener = nullptr;

 private:
  template <class List, class Pred>
  static bool any(const std::shared_ptr<const dorv_datagram::CmdData>& data, Pred&& pred) {
    const auto list = std::dynamic_pointer_cast<const List>(data);
    if (!list) return false;
    for (const auto& element : list->getList())
      if (pred(element)) return true;
    return false;
  }

  // Whether a received description list describes the system function.
  static bool describesFunction(const std::shared_ptr<const dorv_datagram::CmdData>& data, std::uint32_t id) {
    return any<dorv_datagram::HvacSystemFunctionDescriptionListData>(
        data, [&](const auto& d) { return d.getSystemFunctionIdIsSet() && d.getSystemFunctionId() == id; });
  }

  // Whether a received system-function list holds the system function with
  // what `has` asks of it.
  template <class Has>
  static bool carriesFunction(const std::shared_ptr<const dorv_datagram::CmdData>& data, std::uint32_t id, Has&& has) {
    return any<dorv_datagram::HvacSystemFunctionListData>(
        data, [&](const auto& f) { return f.getSystemFunctionIdIsSet() && f.getSystemFunctionId() == id && has(f); });
  }
};

}  // namespace dorv::usecase::hvac::client
