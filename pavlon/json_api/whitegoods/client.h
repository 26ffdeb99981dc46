#pragma once
// The white-goods client CEM on the JSON API ("whitegoodsTransformer"): its
// washers ("Washer"), dryers ("Dryer") and dishwashers ("Dishwasher").
//
// An appliance is announced with "actorAdded" {"actorType", "node"} and
// "actorRemoved" {"actorType"}; its power sequences and scenario support
// come as "whitegoods.fswg.powerSequences" and "discovery.scenarioSupport",
// with "actorId" and never "parentId".  Each kind's container takes the five
// Fswg requests (fswg.h) by "actorId"; a request whose id no container
// holds gets "actor not found:<id>".
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's registries), connecting the CEM
// to the white-goods domain, addBindings.  Tear-down in reverse member
// order: the messenger, the CEM (and its appliances), then the containers'
// bundles.
#include <memory>
#include <string>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/whitegoods/fswg.h"
#include "pavlon/usecase/whitegoods/client_cem.h"

namespace dorv::json_api::whitegoods::client {

using usecase::whitegoods::client::Cem;
using usecase::whitegoods::client::Dishwasher;
using usecase::whitegoods::client::Dryer;
using usecase::whitegoods::client::Washer;
using WasherRegistry = usecase::whitegoods::client::detail::WasherContainer;
using DryerRegistry = usecase::whitegoods::client::detail::DryerContainer;
using DishwasherRegistry = usecase::whitegoods::client::detail::DishwasherContainer;
using WasherContainer = ActorContainer<Washer, detail::Fswg>;
using DryerContainer = ActorContainer<Dryer, detail::Fswg>;
using DishwasherContainer = ActorContainer<Dishwasher, detail::Fswg>;

inline constexpr const char* kWhitegoodsSource = "whitegoodsTransformer";
inline constexpr KindWords kWasherWords{"Washer", "Washer"};
inline constexpr KindWords kDryerWords{"Dryer", "Dryer"};
inline constexpr KindWords kDishwasherWords{"Dishwasher", "Dishwasher"};

namespace detail {

class Transformer : public core::client::TransformerBase {
 public:
  using Washers = json_api::detail::ClientElement<Cem, WasherRegistry, WasherContainer>;
  using Dryers = json_api::detail::ClientElement<Cem, DryerRegistry, DryerContainer>;
  using Dishwashers = json_api::detail::ClientElement<Cem, DishwasherRegistry, DishwasherContainer>;
  using WasherDiscovery = ContainerDiscovery<Cem, WasherRegistry, Washers, kWasherWords>;
  using DryerDiscovery = ContainerDiscovery<Cem, DryerRegistry, Dryers, kDryerWords>;
  using DishwasherDiscovery = ContainerDiscovery<Cem, DishwasherRegistry, Dishwashers, kDishwasherWords>;
  using DiscoveryListener = core::client::DiscoveryListenerOf<Cem, WasherDiscovery, DryerDiscovery, DishwasherDiscovery>;

  Transformer() : TransformerBase(kWhitegoodsSource) {
    json_api::detail::DummyContainer noCemPart;
    json_api::detail::wireClient(listener, cem, noCemPart, bound(),
                                 json_api::detail::hook<WasherDiscovery, WasherRegistry>(washers),
                                 json_api::detail::hook<DryerDiscovery, DryerRegistry>(dryers),
                                 json_api::detail::hook<DishwasherDiscovery, DishwasherRegistry>(dishwashers));
  }
  // The messenger first; the CEM then goes before the containers.
  ~Transformer() { messenger.reset(); }

  // The five request types of each kind, in the order washer, dryer,
  // dishwasher.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) { bindRequests(m, washers, dryers, dishwashers); }

  Washers washers;
  Dryers dryers;
  Dishwashers dishwashers;
  Cem cem;
  DiscoveryListener listener;
};

}  // namespace detail

}  // namespace dorv::json_api::whitegoods::client
