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
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac::client {

class MrcsfAdapter {
 public:
  static constexpr const char* kUseCase = "monitoringOfRoomCoolingSystemFunction";
  static constexpr const char* kOperation = "onCoolingOperationMode";

  class Callback {
   public:
    virtual void onCoolingOperationMode(const OperationMode& mode) = 0;

   protected:
    ~Callback() = default;
  };

  explicit MrcsfAdapter(Callback* callback) : callback_(callback) {}
  MrcsfAdapter(const MrcsfAdapter&) = delete;
  MrcsfAdapter& operator=(const MrcsfAdapter&) = delete;

  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  // Serves remote entities of the type with the use case's scenario.
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory);
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

class MrhsfAdapter {
 public:
  static constexpr const char* kUseCase = "monitoringOfRoomHeatingSystemFunction";
  static constexpr const char* kOperation = "onHeatingOperationMode";

  class Callback {
   public:
    virtual void onHeatingOperationMode(const OperationMode& mode) = 0;

   protected:
    ~Callback() = default;
  };

  explicit MrhsfAdapter(Callback* callback) : callback_(callback) {}
  MrhsfAdapter(const MrhsfAdapter&) = delete;
  MrhsfAdapter& operator=(const MrhsfAdapter&) = delete;

  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory);
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

}  // namespace dorv::usecase::hvac::client
