#pragma once
// The inverter client CEM on the JSON API ("inverterTransformer"), in the
// three compositions of pavlon/usecase/inverter/client_cem.h:
//
//   composition       actors (actorType)                          requests by "actorId"
//   Full              "Inverter", "Battery", "BatterySystem",     the twelve "inverter.cob."
//                     "PVString", "PVSystem"
//   FullWithGeneric   the same                                    the twelve and the three
//                                                                 "generic.lpc." (inverters)
//   GenericOnly       "Inverter"                                  the three "generic.lpc."
//
// An actor is announced with "actorAdded" {"actorType", "node"} and
// "actorRemoved" {"actorType"}; its values come as the notifications of its
// use cases' listeners ("inverter.cob.", "inverter.moi.", "inverter.mob.",
// "inverter.mps.", "inverter.vabd.", "inverter.vapd.", with generic use
// cases "generic.mpc." and "generic.lpc."), its heartbeat and its scenario
// support, all with "actorId"; those of batteries and PV strings also with
// "parentId", the text address of their inverter.  The client CEM itself
// takes "generic.heartbeat" and "generic.errorState".
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's registries), connecting the CEM
// to the inverter domain, addBindings.  Tear-down: the messenger, the CEM
// (and its remote actors), then the containers' bundles.
#include <memory>
#include <string>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/generic/client/lpc.h"
#include "pavlon/json_api/generic/client/mpc.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/json_api/inverter/cob.h"
#include "pavlon/json_api/inverter/monitoring.h"
#include "pavlon/usecase/inverter/client_cem.h"

namespace dorv::json_api::inverter::client {

using usecase::inverter::client::Composition;

inline constexpr const char* kInverterSource = "inverterTransformer";
inline constexpr KindWords kInverterWords{"Inverter", "Inverter"};
inline constexpr KindWords kBatteryWords{"Battery", "Battery"};
inline constexpr KindWords kBatterySystemWords{"BatterySystem", "BatterySystem"};
inline constexpr KindWords kPvStringWords{"PVString", "PVString"};
inline constexpr KindWords kPvSystemWords{"PVSystem", "PVSystem"};

namespace detail {

namespace uc = usecase::inverter::client;
namespace ij = ::dorv::json_api::inverter::client;

template <Composition C>
struct InverterJson;
template <>
struct InverterJson<Composition::Full> {
  using type = ActorContainer<uc::InverterFull, ij::Cob, ij::Moi, generic::server::Heartbeat>;
};
template <>
struct InverterJson<Composition::FullWithGeneric> {
  using type = ActorContainer<uc::InverterWithGeneric, ij::Cob, ij::Moi, generic::client::Mpc, generic::client::detail::Lpc,
                              generic::server::Heartbeat>;
};
template <>
struct InverterJson<Composition::GenericOnly> {
  using type =
      ActorContainer<uc::InverterGenericOnly, generic::client::Mpc, generic::client::detail::Lpc, generic::server::Heartbeat>;
};

using BatteryJson = ActorContainer<uc::Battery, ij::Mob, generic::server::Heartbeat>;
using BatterySystemJson = ActorContainer<uc::BatterySystem, ij::Vabd, generic::server::Heartbeat>;
using PvStringJson = ActorContainer<uc::PvString, ij::Mps, generic::server::Heartbeat>;
using PvSystemJson = ActorContainer<uc::PvSystem, ij::Vapd, generic::server::Heartbeat>;

// The parts every composition has: the inverters and the CEM part.
template <Composition C>
class TransformerParts : public core::client::TransformerBase {
 public:
  using Cem = uc::Cem<C>;
  using CemPart = core::client::CemActor<Cem, generic::client::Heartbeat>;
  using InverterRegistry = typename Cem::InverterRegistry;
  using Inverters = json_api::detail::ClientElement<Cem, InverterRegistry, typename InverterJson<C>::type>;
  using InverterDiscovery = ContainerDiscovery<Cem, InverterRegistry, Inverters, kInverterWords>;

 protected:
  TransformerParts() : TransformerBase(kInverterSource) {}
};

// With batteries, battery systems, PV strings and PV systems.
template <Composition C>
class FullTransformer : public TransformerParts<C> {
 public:
  using Base = TransformerParts<C>;
  using typename Base::Cem;
  using typename Base::CemPart;
  using typename Base::InverterDiscovery;
  using typename Base::InverterRegistry;
  using typename Base::Inverters;
  using BatteryRegistry = usecase::inverter::client::detail::BatteryContainer;
  using BatterySystemRegistry = usecase::inverter::client::detail::BatterySystemContainer;
  using PvStringRegistry = usecase::inverter::client::detail::PvStringContainer;
  using PvSystemRegistry = usecase::inverter::client::detail::PvSystemContainer;
  using Batteries = json_api::detail::ClientElement<Cem, BatteryRegistry, BatteryJson>;
  using BatterySystems = json_api::detail::ClientElement<Cem, BatterySystemRegistry, BatterySystemJson>;
  using PvStrings = json_api::detail::ClientElement<Cem, PvStringRegistry, PvStringJson>;
  using PvSystems = json_api::detail::ClientElement<Cem, PvSystemRegistry, PvSystemJson>;
  using BatteryDiscovery = ChildContainerDiscovery<Cem, BatteryRegistry, Batteries, kBatteryWords>;
  using BatterySystemDiscovery = ContainerDiscovery<Cem, BatterySystemRegistry, BatterySystems, kBatterySystemWords>;
  using PvStringDiscovery = ChildContainerDiscovery<Cem, PvStringRegistry, PvStrings, kPvStringWords>;
  using PvSystemDiscovery = ContainerDiscovery<Cem, PvSystemRegistry, PvSystems, kPvSystemWords>;
  using DiscoveryListener =
      core::client::DiscoveryListenerOf<Cem, InverterDiscovery, BatteryDiscovery, BatterySystemDiscovery,
                                        PvStringDiscovery, PvSystemDiscovery, typename CemPart::DiscoveryListener>;

  FullTransformer() {
    json_api::detail::wireClient(listener, cem, cemActor, this->bound(),
                                 json_api::detail::hook<InverterDiscovery, InverterRegistry>(inverters),
                                 json_api::detail::hook<BatteryDiscovery, BatteryRegistry>(batteries),
                                 json_api::detail::hook<BatterySystemDiscovery, BatterySystemRegistry>(batterySystems),
                                 json_api::detail::hook<PvStringDiscovery, PvStringRegistry>(pvStrings),
                                 json_api::detail::hook<PvSystemDiscovery, PvSystemRegistry>(pvSystems));
  }
  ~FullTransformer() { this->messenger.reset(); }

  // The inverters' request types, then the CEM's own (the other kinds take
  // none).
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    this->bindRequests(m, inverters, batteries, batterySystems, pvStrings, pvSystems, cemActor);
  }

  Inverters inverters;
  Batteries batteries;
  BatterySystems batterySystems;
  PvStrings pvStrings;
  PvSystems pvSystems;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

// Inverters with the generic use cases alone.
class GenericOnlyTransformer : public TransformerParts<Composition::GenericOnly> {
 public:
  using DiscoveryListener = core::client::DiscoveryListenerOf<Cem, InverterDiscovery, CemPart::DiscoveryListener>;

  GenericOnlyTransformer() {
    json_api::detail::wireClient(listener, cem, cemActor, bound(),
                                 json_api::detail::hook<InverterDiscovery, InverterRegistry>(inverters));
  }
  ~GenericOnlyTransformer() { messenger.reset(); }

  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) { bindRequests(m, inverters, cemActor); }

  Inverters inverters;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

template <Composition C>
struct TransformerOf {
  using type = FullTransformer<C>;
};
template <>
struct TransformerOf<Composition::GenericOnly> {
  using type = GenericOnlyTransformer;
};

template <Composition C>
using Transformer = typename TransformerOf<C>::type;

}  // namespace detail

}  // namespace dorv::json_api::inverter::client
