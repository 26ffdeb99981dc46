#pragma once
// Stand-ins of the framework's MrcsfAdapter ("monitoringOfRoomCoolingSystemFunction")
// and MrhsfAdapter ("monitoringOfRoomHeatingSystemFunction"): the protocol
// side of a room's current cooling and heating operation mode.  A client use
// case owns one adapter and is its Callback; the remote room that hosts the
// use case appends the adapter to its SPINE data getter and hands it every
// datagram of its entity.
//
// Receiving: the stand-in decodes no SPINE records; the room's current mode
// reaches it as an adapter report (adapter_report.h; the scenario run's
// "report" command, operation "onCoolingOperationMode" or
// "onHeatingOperationMode" with the mode's text "auto", "on", "off" or
// "eco"), which becomes one call of the Callback, synchronously on the
// delivering thread.  Every other datagram is passed by.
#include <memory>
#include <utility>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/report_scenario.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac::client {
namespace detail {

// The mode of a report of `operation` of `useCase`; null for anything else.
const OperationMode* reportedMode(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data, const char* useCase,
                                  const char* operation);

// The names of a room-mode use case: the adapter's use case, the Callback
// operation its reports name, and the identifier and name of its scenario.
struct RoomModeNames {
  const char* useCase;
  const char* operation;
  const char* identifier;
  const char* scenario;
};

// One adapter of a room's current operation mode: Names names the use case,
// Operation is the Callback operation a report of it calls.
template <class CallbackType, void (CallbackType::*Operation)(const OperationMode&), const RoomModeNames& Names>
class RoomModeAdapter {
 public:
  static constexpr const char* kUseCase = Names.useCase;
  static constexpr const char* kOperation = Names.operation;
  using Callback = CallbackType;

  explicit RoomModeAdapter(Callback* callback) : callback_(callback) {}
  RoomModeAdapter(const RoomModeAdapter&) = delete;
  RoomModeAdapter& operator=(const RoomModeAdapter&) = delete;

  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  // Serves remote entities of the type with the use case's scenario.
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) {
    factory.addUsecaseScenario(type, std::make_shared<core::client::ReportScenario>(Names.identifier, Names.scenario));
  }
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>&) {
    if (callback_ == nullptr) return;
    if (const OperationMode* mode = reportedMode(type, data, kUseCase, kOperation)) (callback_->*Operation)(*mode);
  }

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

class RoomCoolingModeCallback {
 public:
  virtual void onCoolingOperationMode(const OperationMode& mode) = 0;

 protected:
  ~RoomCoolingModeCallback() = default;
};

class RoomHeatingModeCallback {
 public:
  virtual void onHeatingOperationMode(const OperationMode& mode) = 0;

 protected:
  ~RoomHeatingModeCallback() = default;
};

inline constexpr RoomModeNames kRoomCoolingMode{"monitoringOfRoomCoolingSystemFunction", "onCoolingOperationMode",
                                                "mrcsf", "MonitoringOfRoomCoolingSystemFunctionOperationMode"};
inline constexpr RoomModeNames kRoomHeatingMode{"monitoringOfRoomHeatingSystemFunction", "onHeatingOperationMode",
                                                "mrhsf", "MonitoringOfRoomHeatingSystemFunctionOperationMode"};

}  // namespace detail

using MrcsfAdapter = detail::RoomModeAdapter<detail::RoomCoolingModeCallback,
                                             &detail::RoomCoolingModeCallback::onCoolingOperationMode,
                                             detail::kRoomCoolingMode>;
using MrhsfAdapter = detail::RoomModeAdapter<detail::RoomHeatingModeCallback,
                                             &detail::RoomHeatingModeCallback::onHeatingOperationMode,
                                             detail::kRoomHeatingMode>;

}  // namespace dorv::usecase::hvac::client
