#pragma once
// The EV charging client CEM on the JSON API ("emobilityTransformer"), in its
// three kinds (pavlon/usecase/emobility/client_cem.h):
//   FullTransformer       EVSEs with Evsecc, Evcs, MPC, LPC and heartbeat; EVs
//   EmobilityTransformer  EVSEs with Evsecc, Evcs and heartbeat; EVs
//   GenericTransformer    EVSEs with MPC, LPC and heartbeat; no EVs
//
// An EVSE is announced with "actorAdded" {"actorType": "EVSE", "node"} (no
// "parentId"), an EV with {"actorType": "EV", "node"} and its EVSE's id as
// "parentId"; "actorRemoved" {"actorType"} (with the EV's "parentId") when
// it goes.  Every notification carries "actorId" and the source
// "emobilityTransformer".  EVs take "emobility.opev.chargingCurrentLimits",
// "emobility.oscev.selfProducedCurrent" and the three "emobility.cevc."
// writes; EVSEs "emobility.evcs.chargingSessionSummary" (not in the generic
// kind) and, in the full and the generic kind, the three "generic.lpc."
// requests; the CEM itself "generic.heartbeat" and "generic.errorState";
// "discovery.announceActors" announces every EVSE and then every EV again,
// each followed by its last notification of each kind.
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's containers), connecting the CEM
// to the emobility domain, addBindings.  Tear-down: the CEM stops, the
// messenger goes, then in reverse member order the CEM (its remote actors
// unhooked from their engine actors, destroyed outside the containers'
// mutexes) before the containers' bundles.
#include <memory>
#include <string>
#include <type_traits>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/emobility/usecases.h"
#include "pavlon/json_api/generic/client/lpc.h"
#include "pavlon/json_api/generic/client/mpc.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/usecase/emobility/client_cem.h"

namespace dorv::json_api::emobility::client {

inline constexpr const char* kEmobilitySourceWord = "emobilityTransformer";
inline constexpr KindWords kEvseWords{"EVSE", "EVSE"};
inline constexpr KindWords kEvWords{"EV", "EV"};

namespace detail {

// The JSON use cases of an EVSE and an EV, by kind.
template <class Evse>
using FullEvseContainer = ActorContainer<Evse, Evsecc, Evcs, generic::client::Mpc, generic::client::detail::Lpc,
                                         generic::server::Heartbeat>;
template <class Evse>
using EmobilityEvseContainer = ActorContainer<Evse, Evsecc, Evcs, generic::server::Heartbeat>;
template <class Evse>
using GenericEvseContainer =
    ActorContainer<Evse, generic::client::Mpc, generic::client::detail::Lpc, generic::server::Heartbeat>;
template <class Ev>
using EvContainerOf = ActorContainer<Ev, Evcc, Evcem, Opev, Oscev, Cevc, Evsoc, generic::server::Heartbeat>;

template <class CemT, template <class> class EvseJson>
class Transformer : public core::client::TransformerBase {
 public:
  using Cem = CemT;
  static constexpr bool kHasEv = Cem::kHasEv;
  using EvseRegistry = typename Cem::EvseRegistry;
  using EvRegistry = typename Cem::EvRegistry;
  using CemPart = core::client::CemActor<Cem, generic::client::Heartbeat>;
  using Evses = json_api::detail::ClientElement<Cem, EvseRegistry, EvseJson<typename Cem::Evse>>;
  using Evs = std::conditional_t<kHasEv, json_api::detail::ClientElement<Cem, EvRegistry, EvContainerOf<typename Cem::Ev>>,
                                 json_api::detail::DummyContainer>;
  using EvseDiscovery = ContainerDiscovery<Cem, EvseRegistry, Evses, kEvseWords>;
  struct NoEvDiscovery {};
  using EvDiscovery =
      std::conditional_t<kHasEv, ChildContainerDiscovery<Cem, EvRegistry, Evs, kEvWords>, NoEvDiscovery>;
  using DiscoveryListener =
      core::client::DiscoveryListenerOf<Cem, EvseDiscovery, EvDiscovery, typename CemPart::DiscoveryListener>;

  Transformer() : TransformerBase(kEmobilitySourceWord) {
    // A request for an id that no EV charging container holds is left to
    // the messenger as a failed request; only an actor that is held but
    // gone gets the containers' answer.
    evseContainer.answerUnheldIds(false);
    if constexpr (kHasEv) evContainer.answerUnheldIds(false);
    if constexpr (kHasEv)
      json_api::detail::wireClient(listener, cem, cemActor, bound(),
                                   json_api::detail::hook<EvseDiscovery, EvseRegistry>(evseContainer),
                                   json_api::detail::hook<EvDiscovery, EvRegistry>(evContainer));
    else
      json_api::detail::wireClient(listener, cem, cemActor, bound(),
                                   json_api::detail::hook<EvseDiscovery, EvseRegistry>(evseContainer));
  }
  // The CEM stops first: no discovery reaches the listener or the containers
  // while they go.  Then the messenger: nothing is sent while they go.
  ~Transformer() {
    cem.stop();
    messenger.reset();
  }

  // The containers' request types, then the CEM's own.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    bindRequests(m, evseContainer, evContainer, cemActor);
    // Wallboxes before their vehicles.
    addAnnounceBinding(m, [this] {
      static_cast<EvseDiscovery&>(listener).announceAgain();
      if constexpr (kHasEv) static_cast<EvDiscovery&>(listener).announceAgain();
    });
  }

  Evses evseContainer;
  Evs evContainer;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

}  // namespace detail

using FullTransformer = detail::Transformer<usecase::emobility::client::CombinedCem, detail::FullEvseContainer>;
using EmobilityTransformer =
    detail::Transformer<usecase::emobility::client::EmobilityCem, detail::EmobilityEvseContainer>;
using GenericTransformer = detail::Transformer<usecase::emobility::client::GenericCem, detail::GenericEvseContainer>;

}  // namespace dorv::json_api::emobility::client
