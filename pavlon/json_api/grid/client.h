#pragma once
// The grid client CEM on the JSON API ("gridTransformer"): its grid
// connection points ("GridConnectionPoint"), submeters ("Submeter") and
// remote CEMs ("RemoteCem"), and its own heartbeat.
//
// A remote actor is announced with "actorAdded" {"actorType", "node"} and
// "actorRemoved" {"actorType"}; its values come as the notifications of its
// use cases' listeners, with "actorId": a grid connection point's MGCP
// values and heartbeat; a submeter's MPC values, LPC values and heartbeat; a
// remote CEM's LPC values and heartbeat.  Submeters and remote CEMs take the
// three LPC requests (pavlon/json_api/generic/client/lpc.h) by "actorId".
// The client CEM itself takes "generic.heartbeat" and "generic.errorState".
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's registries), connecting the CEM
// to the grid domain, addBindings.  Tear-down: the messenger, then in
// reverse member order the CEM (and its remote actors) before the
// containers' bundles (pavlon/json_api/core/client_transformer.h).
#include <memory>
#include <string>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/generic/client/lpc.h"
#include "pavlon/json_api/generic/client/mgcp.h"
#include "pavlon/json_api/generic/client/mpc.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/usecase/grid/client_cem.h"

namespace dorv::json_api::grid::client {

using usecase::grid::client::Gcp;
using usecase::grid::client::RemoteCem;
using usecase::grid::client::Submeter;
using GcpRegistry = usecase::grid::client::detail::GcpContainer;
using SubmeterRegistry = usecase::grid::client::detail::SubmeterContainer;
using RemoteCemRegistry = usecase::grid::client::detail::RemoteCemContainer;
using GcpContainer = ActorContainer<Gcp, generic::client::Mgcp, generic::server::Heartbeat>;
using SubmeterContainer =
    ActorContainer<Submeter, generic::client::Mpc, generic::client::detail::Lpc, generic::server::Heartbeat>;
using RemoteCemContainer = ActorContainer<RemoteCem, generic::client::detail::Lpc, generic::server::Heartbeat>;

inline constexpr const char* kGridSource = "gridTransformer";
inline constexpr KindWords kGcpWords{"Gcp", "GridConnectionPoint"};
inline constexpr KindWords kSubmeterWords{"Submeter", "Submeter"};
inline constexpr KindWords kRemoteCemWords{"RemoteCem", "RemoteCem"};

namespace detail {

// The full and the generic-only kinds (the latter serves no grid
// connection point; its container stays empty).
template <class K>
class KindTransformer : public core::client::TransformerBase {
 public:
  using Cem = usecase::grid::client::Cem<K>;
  using CemPart = core::client::CemActor<Cem, generic::client::Heartbeat>;
  using Gcps = json_api::detail::ClientElement<Cem, GcpRegistry, GcpContainer>;
  using Submeters = json_api::detail::ClientElement<Cem, SubmeterRegistry, SubmeterContainer>;
  using RemoteCems = json_api::detail::ClientElement<Cem, RemoteCemRegistry, RemoteCemContainer>;
  using GcpDiscovery = ContainerDiscovery<Cem, GcpRegistry, Gcps, kGcpWords>;
  using SubmeterDiscovery = ContainerDiscovery<Cem, SubmeterRegistry, Submeters, kSubmeterWords>;
  using RemoteCemDiscovery = ContainerDiscovery<Cem, RemoteCemRegistry, RemoteCems, kRemoteCemWords>;
  using DiscoveryListener = core::client::DiscoveryListenerOf<Cem, GcpDiscovery, SubmeterDiscovery, RemoteCemDiscovery,
                                                              typename CemPart::DiscoveryListener>;

  KindTransformer() : TransformerBase(kGridSource) {
    json_api::detail::wireClient(listener, cem, cemActor, bound(),
                                 json_api::detail::hook<GcpDiscovery, GcpRegistry>(gcps),
                                 json_api::detail::hook<SubmeterDiscovery, SubmeterRegistry>(submeters),
                                 json_api::detail::hook<RemoteCemDiscovery, RemoteCemRegistry>(remoteCems));
  }
  ~KindTransformer() { messenger.reset(); }

  // The containers' request types, then the CEM's own.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    bindRequests(m, gcps, submeters, remoteCems, cemActor);
  }

  Gcps gcps;
  Submeters submeters;
  RemoteCems remoteCems;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

using Transformer = KindTransformer<usecase::grid::client::FullKind>;
using GenericOnlyTransformer = KindTransformer<usecase::grid::client::GenericOnlyKind>;

}  // namespace detail

// The grid client CEM of grid connection points alone on the JSON API: their
// announcement and MGCP values; no request type (the grid connection point
// container only keeps the messenger), no heartbeat.
using usecase::grid::client::GcpOnlyCem;
using usecase::grid::client::GcpWithoutHeartbeat;
using GcpOnlyRegistry = usecase::grid::client::detail::GcpOnlyContainer;
using GcpOnlyContainer = ActorContainer<GcpWithoutHeartbeat, generic::client::Mgcp>;

namespace detail {

class GcpOnlyTransformer : public core::client::TransformerBase {
 public:
  using Gcps = json_api::detail::ClientElement<GcpOnlyCem, GcpOnlyRegistry, GcpOnlyContainer>;
  using GcpDiscovery = ContainerDiscovery<GcpOnlyCem, GcpOnlyRegistry, Gcps, kGcpWords>;
  using DiscoveryListener = core::client::DiscoveryListenerOf<GcpOnlyCem, GcpDiscovery>;

  GcpOnlyTransformer() : TransformerBase(kGridSource) {
    json_api::detail::DummyContainer noCemPart;
    json_api::detail::wireClient(listener, cem, noCemPart, bound(),
                                 json_api::detail::hook<GcpDiscovery, GcpOnlyRegistry>(gcps));
  }
  ~GcpOnlyTransformer() { messenger.reset(); }

  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) { bindRequests(m, gcps); }

  Gcps gcps;
  GcpOnlyCem cem;
  DiscoveryListener listener;
};

}  // namespace detail

}  // namespace dorv::json_api::grid::client
