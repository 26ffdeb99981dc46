#pragma once
// The grid client CEM on the JSON API ("gridTransformer"): so far its remote
// CEMs ("RemoteCem") and its own heartbeat.
//
// A remote CEM is announced with "actorAdded" {"actorType": "RemoteCem",
// "node"} and "actorRemoved" {"actorType": "RemoteCem"}; its LPC values and
// heartbeat come as the notifications of the LPC client and the heartbeat
// listener, with "actorId"; it takes the three LPC requests
// (pavlon/json_api/generic/client/lpc.h) by "actorId".  The client CEM
// itself takes "generic.heartbeat" and "generic.errorState".
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's registries), connecting the CEM
// to the grid domain, addBindings.  Tear-down in reverse member order: the
// CEM (and its remote actors) before the containers' bundles.
#include <memory>
#include <string>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/generic/client/lpc.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/usecase/grid/client_cem.h"

namespace dorv::json_api::grid::client {

using usecase::grid::client::Cem;
using usecase::grid::client::RemoteCem;
using RemoteCemRegistry = usecase::grid::client::detail::RemoteCemContainer;
using RemoteCemContainer = ActorContainer<RemoteCem, generic::client::detail::Lpc, generic::server::Heartbeat>;

inline constexpr const char* kGridSource = "gridTransformer";
inline constexpr KindWords kRemoteCemWords{"RemoteCem", "RemoteCem"};

namespace detail {

class Transformer {
 public:
  using CemPart = core::client::CemActor<Cem, generic::client::Heartbeat>;
  using RemoteCems = json_api::detail::ClientElement<Cem, RemoteCemRegistry, RemoteCemContainer>;
  using RemoteCemDiscovery = ContainerDiscovery<Cem, RemoteCemRegistry, RemoteCems, kRemoteCemWords>;

  class DiscoveryListener : public RemoteCemDiscovery, public CemPart::DiscoveryListener {
   public:
    Cem* getCem() override { return cem; }
    bool notify(const std::string& actorId, const std::string& parentId, const std::string& name,
                const jsoncpp::Value& data) override {
      return notifyFn(actorId, parentId, name, data);
    }

    Cem* cem = nullptr;
    ContainerNotify notifyFn;
  };

  Transformer() {
    ContainerNotify bound = [this](const std::string& actorId, const std::string& parentId, const std::string& name,
                                   const jsoncpp::Value& data) { return notify(actorId, parentId, name, data); };
    listener.cem = &cem;
    listener.notifyFn = bound;
    static_cast<RemoteCemDiscovery&>(listener).container = &remoteCems;
    remoteCems.discovery = &listener;
    remoteCems.setNotify(bound);
    cemActor.prepareListeners(&listener, bound);
    static_cast<RemoteCemRegistry&>(cem).setListener(&listener);
  }
  Transformer(const Transformer&) = delete;
  Transformer& operator=(const Transformer&) = delete;

  // The containers' request types, then the CEM's own.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    messenger = m;
    remoteCems.addBindings(m);
    cemActor.addBindings(m);
  }

  bool notify(const std::string& actorId, const std::string& parentId, const std::string& name,
              const jsoncpp::Value& data) {
    return core::notifyFromActor(messenger, kGridSource, actorId, parentId, name, data);
  }

  RemoteCems remoteCems;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
  std::shared_ptr<messenger::JsonMessenger> messenger;
};

}  // namespace detail

}  // namespace dorv::json_api::grid::client
