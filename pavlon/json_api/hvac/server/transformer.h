#pragma once
// The HVAC server transformer: the local HVAC server actors of the hvac
// domain by kind (HeatPump, HvacRoom, DhwCircuit, OutdoorTemperatureSensor,
// Compressor, ElectricalImmersionHeater; a NoActor slot stores and binds
// nothing), the requests of their use cases, and "hvac.addHeatPump" /
// "hvac.removeHeatPump" {"actorId": string} that add and remove heat pumps
// at run time.  Both answer null on success; a refused add or remove (id
// taken, id unknown) and an "actorId" that is not a string are answered with
// the nack ("HvacTransformer", 1, text), the refusals also logged at error
// level, and change nothing.
//
// With compressors (kept under "<heat pump id>.<compressor id>"), removing a
// heat pump first takes out the compressors whose parent id is that heat
// pump's id (only those: removing "A" leaves the compressor of "A.B"): each
// is stopped, erased from its heat pump, its entity number given back to the
// heat pump, and dropped.  Compressors are added only at start-up
// (addSubActor); a request to a compressor that is not there is answered by
// the messenger ("actor not found:<actorId>").
//
// Start-up (one thread, before the transport starts): bind, addActor for
// the configured heat pump (addSubActor for its compressor), attach (domain
// and discoverer, then the heat pumps are connected, each starting its
// compressor).  Afterwards only the two request handlers change the maps,
// on the messenger's handler thread.
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/server_transformer.h"
#include "pavlon/json_api/hvac/server/compressor.h"
#include "pavlon/json_api/hvac/server/heat_pump.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::server {

inline constexpr const char* kHvacTransformerSource = "HvacTransformer";

template <class HeatPumpKind, class HvacRoomKind, class DhwCircuitKind, class OutdoorTemperatureSensorKind,
          class CompressorKind, class ElectricalImmersionHeaterKind>
class Transformer : public core::server::TransformerBase<usecase::Hvac> {
  static constexpr bool kWithCompressors = !std::is_same_v<CompressorKind, core::server::NoActor>;

 public:
  void bind(std::shared_ptr<messenger::JsonMessenger> m) {
    messenger = m;
    discoverer.bind(m);
    addActorBindings(type<HeatPumpKind>(), "HeatPump", &heatPumps);
    addActorBindings(type<CompressorKind>(), "Compressor", &compressors);
    messenger->addPayloadHandler(prefixedMessageType("hvac.addHeatPump"),
                                 [this](const jsoncpp::Value& request) { return addHeatPump(request); });
    messenger->addPayloadHandler(prefixedMessageType("hvac.removeHeatPump"),
                                 [this](const jsoncpp::Value& request) { return removeHeatPump(request); });
  }
  void attach(usecase::Hvac& hvac) {
    setDomain(hvac);
    connectAll(&heatPumps);
  }

  jsoncpp::Value addHeatPump(const jsoncpp::Value& request) {
    return change(request, "add", [this](const std::string& id) { addActor(id, &heatPumps); });
  }
  jsoncpp::Value removeHeatPump(const jsoncpp::Value& request) {
    return change(request, "remove", [this](const std::string& id) {
      if constexpr (kWithCompressors) removeCompressorsOf(id);
      removeActor(id, &heatPumps);
    });
  }

  ActorMap<HeatPumpKind> heatPumps;
  // After the heat pumps: destroyed first, while their heat pumps live.
  ActorMap<CompressorKind> compressors;

 private:
  // The compressors whose parent is the heat pump `id`, in key order.
  void removeCompressorsOf(const std::string& id) {
    auto parent = heatPumps.find(id);
    for (auto it = compressors.begin(); it != compressors.end();) {
      if (it->second->parentId != id) {
        ++it;
        continue;
      }
      if (parent != heatPumps.end()) {
        auto& heatPump = parent->second->usecaseActor();
        auto& compressor = it->second->usecaseActor();
        usecase::ExtendableActor& host = heatPump;
        compressor.disconnect();
        host.eraseActor(&compressor);
        if (host.started.load(std::memory_order_acquire) && heatPump.owner != nullptr) {
          heatPump.owner->updateUsecaseInfos();
          heatPump.owner->updateDeviceModel();
        }
        host.entityAddress().remit(compressor.entityId);
        compressor.entityId = 0;
      }
      it = compressors.erase(it);
    }
  }

  template <class F>
  jsoncpp::Value change(const jsoncpp::Value& request, const char* verb, F&& f) {
    const jsoncpp::Value& actorId = json_api::detail::member(json_api::detail::member(request, "data"), "actorId");
    if (!actorId.isNull() && !actorId.isString())
      return messenger::MessageHelper::createNack(kHvacTransformerSource, messenger::ErrorNumber::GeneralError,
                                                  "Invalid 'actorId'.");
    const std::string id = actorId.isString() ? actorId.asString() : std::string();
    try {
      f(id);
    } catch (const std::runtime_error& e) {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Error, "Error while attempting to ",
                            verb, " HeatPump (id: ", json_api::detail::loggable(id), ")\nCaught exception: ",
                            e.what());
      return messenger::MessageHelper::createNack(kHvacTransformerSource, messenger::ErrorNumber::GeneralError,
                                                  e.what());
    }
    return jsoncpp::Value();
  }
};

using HeatPumpTransformer = Transformer<HeatPump, core::server::NoActor, core::server::NoActor,
                                        core::server::NoActor, core::server::NoActor, core::server::NoActor>;
using HeatPumpWithCompressorTransformer = Transformer<HeatPump, core::server::NoActor, core::server::NoActor,
                                                      core::server::NoActor, Compressor, core::server::NoActor>;

}  // namespace dorv::json_api::hvac::server
