#pragma once
// The grid server actors on the JSON API.  So far the CEM ("cemActor"): its
// power-limitation server (the six "generic.lpc.*" setters and the approval
// of remote writes, json_api/generic/lpc_server.h), its remote devices'
// heartbeats and error states as notifications, and the requests
// "generic.heartbeat" and "generic.errorState" for its own heartbeat sender.
//
// One grid server transformer per configured actor, each with the kind slots
// "Gcp", "Submeter", "Cem" of which one holds a JSON actor class and the
// others NoActor.  Start-up (one thread, before the transport starts): bind
// (the discoverer and each slot's request types), addActor, attach (domain,
// discoverer, then the actors are connected).  Tear-down releases the CEM
// slot, the submeter slot and the grid-connection-point slot, then the
// discoverer and the messenger.
#include <memory>
#include <string>
#include <type_traits>

#include "pavlon/json_api/core/server_actor.h"
#include "pavlon/json_api/core/server_transformer.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/json_api/generic/server/lpc.h"
#include "pavlon/usecase/grid/server_cem.h"

namespace dorv::json_api::grid::server {

class Cem : public json_api::Actor<usecase::grid::server::Cem, generic::server::Lpc, generic::server::Heartbeat,
                                   generic::client::Heartbeat> {
 public:
  std::string sourceName() const override { return "cemActor"; }
};

template <class GcpKind, class SubmeterKind, class CemKind>
class Transformer : public core::server::TransformerBase<usecase::Grid> {
 public:
  void bind(std::shared_ptr<messenger::JsonMessenger> m) {
    messenger = m;
    discoverer.bind(m);
    addActorBindings(type<GcpKind>(), "Gcp", &gcps);
    addActorBindings(type<SubmeterKind>(), "Submeter", &submeters);
    addActorBindings(type<CemKind>(), "Cem", &cems);
  }
  void attach(usecase::Grid& grid) {
    setDomain(grid);
    connect(&gcps);
    connect(&submeters);
    connect(&cems);
  }

  ActorMap<GcpKind> gcps;
  ActorMap<SubmeterKind> submeters;
  ActorMap<CemKind> cems;

 private:
  template <class Kind>
  void connect(ActorMap<Kind>* map) {
    if constexpr (!std::is_same_v<Kind, core::server::NoActor>) connectAll(map);
  }
};

using CemTransformer = Transformer<core::server::NoActor, core::server::NoActor, Cem>;

}  // namespace dorv::json_api::grid::server
