#pragma once
// The HVAC client CEM on the JSON API ("hvacTransformer"), one template over
// the CEM's variant (pavlon/usecase/hvac/client_cem.h): per kind the variant
// hosts, in the order HeatPump, HvacRoom, DhwCircuit,
// OutdoorTemperatureSensor, Compressor, ElectricalImmersionHeater, a JSON
// container whose bundles carry the JSON use case of every hosted use case
// (JsonOf below); a kind the variant lacks has a placeholder and no
// requests.  In the full and generic-only variants the CEM itself takes
// "generic.heartbeat" and "generic.errorState" (its heartbeat sender).
//
// A remote actor is announced with "actorAdded" {"actorType", "node"} and
// "actorRemoved" {"actorType"} ("HeatPump", "Compressor",
// "ElectricalImmersionHeater", ...); every notification carries "actorId"
// and, for compressors and immersion heaters, "parentId" (their heat pump).
// Their use cases' values come as the notifications of their listeners;
// heat pumps and compressors with LPC take the three LPC requests by
// "actorId", heat pumps with the smart-grid-ready condition
// "hvac.mcsgrc.smartGridReadyCondition" (json_api/hvac/mcsgrc.h), heat
// pumps with incentive tables the four "hvac.itpcm." writes
// (json_api/hvac/itpcm.h); rooms and hot-water circuits report their system
// functions and take the mode and overrun requests
// (json_api/hvac/system_functions.h); rooms, hot-water circuits and outdoor
// sensors report their temperatures (json_api/hvac/temperatures.h), rooms
// and hot-water circuits their setpoints, and take the setpoint requests
// (json_api/hvac/setpoints.h).  A
// discovery of an id the CEM does not hold logs "<Kind> with id '<id>' was
// just discovered but is unknown: map::at" and sends nothing.
//
// Start-up (one thread, before the transport starts): construction (the
// discovery listener is handed to the CEM's stores), setDiscoveryListener,
// connecting the CEM to the HVAC domain, addBindings.  Tear-down: the
// messenger, then in reverse member order the CEM (and its remote actors)
// before the containers' bundles; no "actorRemoved" then.
#include <memory>
#include <string>
#include <type_traits>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/generic/client/lpc.h"
#include "pavlon/json_api/generic/client/mpc.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/json_api/hvac/itpcm.h"
#include "pavlon/json_api/hvac/mcsgrc.h"
#include "pavlon/json_api/hvac/setpoints.h"
#include "pavlon/json_api/hvac/system_functions.h"
#include "pavlon/json_api/hvac/temperatures.h"
#include "pavlon/usecase/hvac/client_cem.h"

namespace dorv::json_api::hvac::client {

// The JSON use case of each use case a remote HVAC kind may host.
template <template <class> class UC>
struct JsonOf;
template <>
struct JsonOf<usecase::hvac::client::Mcsgrc> {
  template <class H>
  using type = detail::Mcsgrc<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Itpcm> {
  template <class H>
  using type = detail::Itpcm<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mrcsf> {
  template <class H>
  using type = detail::Mrcsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mrhsf> {
  template <class H>
  using type = detail::Mrhsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mdsf> {
  template <class H>
  using type = detail::Mdsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Crcsf> {
  template <class H>
  using type = detail::Crcsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Crhsf> {
  template <class H>
  using type = detail::Crhsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Cdsf> {
  template <class H>
  using type = detail::Cdsf<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mrt> {
  template <class H>
  using type = detail::Mrt<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mdt> {
  template <class H>
  using type = detail::Mdt<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Crht> {
  template <class H>
  using type = detail::Crht<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Crct> {
  template <class H>
  using type = detail::Crct<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Cdt> {
  template <class H>
  using type = detail::Cdt<H>;
};
template <>
struct JsonOf<usecase::hvac::client::Mot> {
  template <class H>
  using type = detail::Mot<H>;
};
template <>
struct JsonOf<usecase::generic::client::Mpc> {
  template <class H>
  using type = generic::client::Mpc<H>;
};
template <>
struct JsonOf<usecase::generic::client::Lpc> {
  template <class H>
  using type = generic::client::detail::Lpc<H>;
};
template <>
struct JsonOf<usecase::generic::server::HeartbeatReceiver> {
  template <class H>
  using type = generic::server::Heartbeat<H>;
};

template <class Actor, class List>
struct ContainerOf;
template <class Actor, template <class> class... UCs>
struct ContainerOf<Actor, usecase::hvac::client::Hosted<UCs...>> {
  using type = ActorContainer<Actor, JsonOf<UCs>::template type...>;
};

inline constexpr const char* kHvacSource = "hvacTransformer";
inline constexpr KindWords kHeatPumpWords{"HeatPump", "HeatPump"};
inline constexpr KindWords kHvacRoomWords{"HvacRoom", "HvacRoom"};
inline constexpr KindWords kDhwCircuitWords{"DhwCircuit", "DhwCircuit"};
inline constexpr KindWords kOutdoorTemperatureSensorWords{"OutdoorTemperatureSensor", "OutdoorTemperatureSensor"};
inline constexpr KindWords kCompressorWords{"Compressor", "Compressor"};
inline constexpr KindWords kElectricalImmersionHeaterWords{"ElectricalImmersionHeater", "ElectricalImmersionHeater"};

namespace detail {

// The listener's slot of a kind the variant lacks (one type per position).
template <int Position>
class AbsentKind {};

// What the transformer holds of one kind: its JSON container (or the
// placeholder), the listener's part for it, and its wiring.
template <class Cem, class Registry, class Actor, class List, const KindWords& Words, bool Child, int Position>
struct KindSlot {
  static constexpr bool present = List::present;
  using RegistryType = Registry;
  using Element = json_api::detail::ClientElement<Cem, Registry, typename ContainerOf<Actor, List>::type>;
  using Discovery = std::conditional_t<Child, ChildContainerDiscovery<Cem, Registry, Element, Words>,
                                       ContainerDiscovery<Cem, Registry, Element, Words>>;
  using Container = std::conditional_t<present, Element, json_api::detail::DummyContainer>;
  using ListenerBase = std::conditional_t<present, Discovery, AbsentKind<Position>>;
};

// The wiring of a kind the variant lacks: nothing.
struct NoHook {
  template <class Listener, class Notify>
  void attach(Listener&, const Notify&) const {}
  template <class C, class Listener>
  void listen(C&, Listener&) const {}
};

template <class Slot>
auto hookOf(typename Slot::Container& container) {
  if constexpr (Slot::present)
    return json_api::detail::hook<typename Slot::Discovery, typename Slot::RegistryType>(container);
  else
    return NoHook{};
}

template <class V>
class Transformer : public core::client::TransformerBase {
 public:
  using Cem = usecase::hvac::client::Cem<V>;
  using CemPart = std::conditional_t<V::heartbeatSender, core::client::CemActor<Cem, generic::client::Heartbeat>,
                                     json_api::detail::DummyContainer>;
  using CemListenerBase =
      std::conditional_t<V::heartbeatSender, typename core::client::CemActor<Cem, generic::client::Heartbeat>::DiscoveryListener,
                         AbsentKind<6>>;

  using HeatPumpSlot = KindSlot<Cem, typename Cem::HeatPumps, usecase::hvac::client::HeatPumpOf<V>,
                                typename V::HeatPump, kHeatPumpWords, false, 0>;
  using HvacRoomSlot = KindSlot<Cem, typename Cem::HvacRooms, usecase::hvac::client::HvacRoomOf<V>,
                                typename V::HvacRoom, kHvacRoomWords, false, 1>;
  using DhwCircuitSlot = KindSlot<Cem, typename Cem::DhwCircuits, usecase::hvac::client::DhwCircuitOf<V>,
                                  typename V::DhwCircuit, kDhwCircuitWords, false, 2>;
  using OutdoorTemperatureSensorSlot =
      KindSlot<Cem, typename Cem::OutdoorTemperatureSensors, usecase::hvac::client::OutdoorTemperatureSensorOf<V>,
               typename V::OutdoorTemperatureSensor, kOutdoorTemperatureSensorWords, false, 3>;
  using CompressorSlot = KindSlot<Cem, typename Cem::Compressors, usecase::hvac::client::CompressorOf<V>,
                                  typename V::Compressor, kCompressorWords, true, 4>;
  using ElectricalImmersionHeaterSlot =
      KindSlot<Cem, typename Cem::ElectricalImmersionHeaters, usecase::hvac::client::ElectricalImmersionHeaterOf<V>,
               typename V::ElectricalImmersionHeater, kElectricalImmersionHeaterWords, true, 5>;

  using DiscoveryListener =
      core::client::DiscoveryListenerOf<Cem, typename HeatPumpSlot::ListenerBase, typename HvacRoomSlot::ListenerBase,
                                        typename DhwCircuitSlot::ListenerBase,
                                        typename OutdoorTemperatureSensorSlot::ListenerBase,
                                        typename CompressorSlot::ListenerBase,
                                        typename ElectricalImmersionHeaterSlot::ListenerBase, CemListenerBase>;

  Transformer() : TransformerBase(kHvacSource) {
    json_api::detail::wireClient(listener, cem, cemActor, bound(), hookOf<HeatPumpSlot>(heatPumps),
                                 hookOf<HvacRoomSlot>(hvacRooms), hookOf<DhwCircuitSlot>(dhwCircuits),
                                 hookOf<OutdoorTemperatureSensorSlot>(outdoorTemperatureSensors),
                                 hookOf<CompressorSlot>(compressors),
                                 hookOf<ElectricalImmersionHeaterSlot>(electricalImmersionHeaters));
  }
  ~Transformer() { messenger.reset(); }

  // The containers' request types in kind order, then the CEM's own (none
  // without a heartbeat sender).
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    bindRequests(m, heatPumps, hvacRooms, dhwCircuits, outdoorTemperatureSensors, compressors,
                 electricalImmersionHeaters, cemActor);
  }

  typename HeatPumpSlot::Container heatPumps;
  typename HvacRoomSlot::Container hvacRooms;
  typename DhwCircuitSlot::Container dhwCircuits;
  typename OutdoorTemperatureSensorSlot::Container outdoorTemperatureSensors;
  typename CompressorSlot::Container compressors;
  typename ElectricalImmersionHeaterSlot::Container electricalImmersionHeaters;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

}  // namespace detail

using FullTransformer = detail::Transformer<usecase::hvac::client::FullVariant>;
using HvacOnlyTransformer = detail::Transformer<usecase::hvac::client::HvacOnlyVariant>;
using GenericOnlyTransformer = detail::Transformer<usecase::hvac::client::GenericOnlyVariant>;

}  // namespace dorv::json_api::hvac::client
