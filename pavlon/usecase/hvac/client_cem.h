#pragma once
// The HVAC client CEM: the engine's local actor through which it is the
// EEBUS client of remote heat pumps, compressors and electrical immersion
// heaters (and of the room, hot-water and outdoor-sensor kinds, which a
// variant serves once it hosts use cases on them).
//
// A variant lists, per remote kind, the use cases that kind hosts in
// declaration order (`Hosted<...>`); a kind without use cases is absent: its
// store is a placeholder, its reports are ignored and it registers nothing.
// `heartbeatSender` says whether the CEM offers its own heartbeat.
//   full:         heat pump: smart-grid-ready condition (Mcsgrc), incentive
//                 tables (Itpcm), MPC, LPC, heartbeat receiver; HVAC room:
//                 room temperature (Mrt), heating and cooling setpoints
//                 (Crht, Crct), system-function monitoring and configuration
//                 of cooling and heating (Mrcsf, Mrhsf, Crcsf, Crhsf),
//                 heartbeat receiver; hot-water circuit: system-function
//                 monitoring and configuration (Mdsf, Cdsf), hot-water
//                 temperature and setpoints (Mdt, Cdt), heartbeat receiver;
//                 outdoor sensor: outdoor temperature (Mot), heartbeat
//                 receiver;
//                 compressor: MPC, LPC, heartbeat receiver; immersion
//                 heater: MPC, heartbeat receiver; heartbeat sender
//   hvac-only:    heat pump: Mcsgrc, Itpcm, MPC; room, hot-water circuit and
//                 outdoor sensor as full without heartbeat receiver; no
//                 compressor or immersion heater, no heartbeat
//   generic-only: heat pump: MPC, LPC, heartbeat receiver; compressor and
//                 immersion heater as full; no room, hot-water circuit or
//                 outdoor sensor; heartbeat sender
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and HVAC client; per present kind, in the order
// heat pump (15), HVAC room (20), hot-water circuit (3), outdoor sensor (30),
// compressor (1), immersion heater (7), the scenarios of its use cases in
// hosting order (the heartbeat receiver's last); the heartbeat sender's
// DeviceDiagnosis server on the client entity; the device model; then the
// remote devices the domain already knows are handed to the HVAC client
// (their entities reach the add operations like later ones).  "Could not add
// client to device" when the device refuses the entity (nothing registered).
// Stop: the HVAC client stops reporting, the sender detaches, the entity
// goes, the device model follows; the remote actors stay.
//
// Add: the actor is built from its engine actor (node information with the
// SHIP id and SKI of its device, the actor names of its use cases), started,
// made the engine actor's listener and stored (replacing one of the same
// id); then the kind's listener hears of it (compressor and immersion
// heater with their heat pump's id first), or a level-2 line says none is
// set.  Remove: erased, then the listener hears of it (a heat pump id that
// was not stored too; a compressor or immersion heater that was not stored
// changes nothing and is not reported).  Reports come one at a time from the
// framework; look-ups by id come from the JSON API under the store's mutex.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/client/lpc.h"
#include "pavlon/usecase/generic/client/mpc.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/hvac/itpcm.h"
#include "pavlon/usecase/hvac/mcsgrc.h"
#include "pavlon/usecase/hvac/remote_kinds.h"
#include "pavlon/usecase/hvac/setpoints.h"
#include "pavlon/usecase/hvac/system_function_configuration.h"
#include "pavlon/usecase/hvac/system_function_monitoring.h"
#include "pavlon/usecase/hvac/temperatures.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"

namespace dorv::usecase::hvac::client {

// The use cases one remote kind hosts, in declaration order.
template <template <class> class... UCs>
struct Hosted {
  static constexpr bool present = sizeof...(UCs) > 0;
};

struct FullVariant {
  using HeatPump =
      Hosted<Mcsgrc, Itpcm, generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
  using HvacRoom = Hosted<Mrt, Crht, Crct, Mrcsf, Mrhsf, Crcsf, Crhsf, generic::server::HeartbeatReceiver>;
  using DhwCircuit = Hosted<Mdsf, Cdsf, Mdt, Cdt, generic::server::HeartbeatReceiver>;
  using OutdoorTemperatureSensor = Hosted<Mot, generic::server::HeartbeatReceiver>;
  using Compressor = Hosted<generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
  using ElectricalImmersionHeater = Hosted<generic::client::Mpc, generic::server::HeartbeatReceiver>;
  static constexpr bool heartbeatSender = true;
};

struct HvacOnlyVariant {
  using HeatPump = Hosted<Mcsgrc, Itpcm, generic::client::Mpc>;
  using HvacRoom = Hosted<Mrt, Crht, Crct, Mrcsf, Mrhsf, Crcsf, Crhsf>;
  using DhwCircuit = Hosted<Mdsf, Cdsf, Mdt, Cdt>;
  using OutdoorTemperatureSensor = Hosted<Mot>;
  using Compressor = Hosted<>;
  using ElectricalImmersionHeater = Hosted<>;
  static constexpr bool heartbeatSender = false;
};

struct GenericOnlyVariant {
  using HeatPump = Hosted<generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
  using HvacRoom = Hosted<>;
  using DhwCircuit = Hosted<>;
  using OutdoorTemperatureSensor = Hosted<>;
  using Compressor = Hosted<generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
  using ElectricalImmersionHeater = Hosted<generic::client::Mpc, generic::server::HeartbeatReceiver>;
  static constexpr bool heartbeatSender = true;
};

namespace detail {

template <template <template <class> class...> class Kind, class List>
struct Instantiate;
template <template <template <class> class...> class Kind, template <class> class... UCs>
struct Instantiate<Kind, Hosted<UCs...>> {
  using type = Kind<UCs...>;
};

// Registers the scenarios of one hosted use case for the entity type: its
// own, its adapter's, or the heartbeat receiver's specialisation.
template <class Actor, template <class> class UC>
void appendScenariosOf(std::uint32_t type, core::client::RemoteActorFactory& factory) {
  const auto value = static_cast<dorv_datagram::EntityType::Value>(type);
  if constexpr (requires { UC<Actor>::appendScenarios(value, factory); })
    UC<Actor>::appendScenarios(value, factory);
  else if constexpr (requires { std::remove_cvref_t<decltype(UC<Actor>::adapter)>::appendScenarios(value, factory); })
    std::remove_cvref_t<decltype(UC<Actor>::adapter)>::appendScenarios(value, factory);
  else if constexpr (requires { typename UC<Actor>::HeartbeatSpecialization; })
    factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                               std::make_shared<typename UC<Actor>::HeartbeatSpecialization>());
}

template <class Actor, class List>
struct Registration;
template <class Actor, template <class> class... UCs>
struct Registration<Actor, Hosted<UCs...>> {
  static void run(std::uint32_t type, core::client::RemoteActorFactory& factory) {
    (appendScenariosOf<Actor, UCs>(type, factory), ...);
  }
};

}  // namespace detail

template <class V>
using HeatPumpOf = typename detail::Instantiate<remote::HeatPump, typename V::HeatPump>::type;
template <class V>
using HvacRoomOf = typename detail::Instantiate<remote::HvacRoom, typename V::HvacRoom>::type;
template <class V>
using DhwCircuitOf = typename detail::Instantiate<remote::DhwCircuit, typename V::DhwCircuit>::type;
template <class V>
using OutdoorTemperatureSensorOf =
    typename detail::Instantiate<remote::OutdoorTemperatureSensor, typename V::OutdoorTemperatureSensor>::type;
template <class V>
using CompressorOf = typename detail::Instantiate<remote::Compressor, typename V::Compressor>::type;
template <class V>
using ElectricalImmersionHeaterOf =
    typename detail::Instantiate<remote::ElectricalImmersionHeater, typename V::ElectricalImmersionHeater>::type;

namespace detail {
template <class V>
class HeatPumpContainer : public usecase::detail::ActorContainer<HeatPumpOf<V>, HeatPumpUsecase> {};
template <class V>
class HvacRoomContainer : public usecase::detail::ActorContainer<HvacRoomOf<V>, HvacRoomUsecase> {};
template <class V>
class DhwCircuitContainer : public usecase::detail::ActorContainer<DhwCircuitOf<V>, DhwCircuitUsecase> {};
template <class V>
class OutdoorTemperatureSensorContainer
    : public usecase::detail::ActorContainer<OutdoorTemperatureSensorOf<V>, OutdoorTemperatureSensorUsecase> {};
template <class V>
class CompressorContainer : public usecase::detail::ChildActorContainer<CompressorOf<V>, CompressorUsecase> {};
template <class V>
class ElectricalImmersionHeaterContainer
    : public usecase::detail::ChildActorContainer<ElectricalImmersionHeaterOf<V>, ElectricalImmersionHeaterUsecase> {};
}  // namespace detail

template <class V>
class Cem;

template <class V>
using CemSenderPart = std::conditional_t<V::heartbeatSender,
                                         usecase::detail::CemContainer<Cem<V>, generic::client::HeartbeatSender>,
                                         usecase::detail::CemContainer<Cem<V>>>;

template <class V>
class Cem : public Actor,
            public HvacClientInterface,
            public usecase::detail::ClientElement<detail::HeatPumpContainer<V>, V::HeatPump::present>,
            public usecase::detail::ClientElement<detail::HvacRoomContainer<V>, V::HvacRoom::present>,
            public usecase::detail::ClientElement<detail::DhwCircuitContainer<V>, V::DhwCircuit::present>,
            public usecase::detail::ClientElement<detail::OutdoorTemperatureSensorContainer<V>,
                                                  V::OutdoorTemperatureSensor::present>,
            public usecase::detail::ClientElement<detail::CompressorContainer<V>, V::Compressor::present>,
            public usecase::detail::ClientElement<detail::ElectricalImmersionHeaterContainer<V>,
                                                  V::ElectricalImmersionHeater::present>,
            public CemSenderPart<V> {
 public:
  using Variant = V;
  using HeatPumps = usecase::detail::ClientElement<detail::HeatPumpContainer<V>, V::HeatPump::present>;
  using HvacRooms = usecase::detail::ClientElement<detail::HvacRoomContainer<V>, V::HvacRoom::present>;
  using DhwCircuits = usecase::detail::ClientElement<detail::DhwCircuitContainer<V>, V::DhwCircuit::present>;
  using OutdoorTemperatureSensors =
      usecase::detail::ClientElement<detail::OutdoorTemperatureSensorContainer<V>, V::OutdoorTemperatureSensor::present>;
  using Compressors = usecase::detail::ClientElement<detail::CompressorContainer<V>, V::Compressor::present>;
  using ElectricalImmersionHeaters =
      usecase::detail::ClientElement<detail::ElectricalImmersionHeaterContainer<V>,
                                     V::ElectricalImmersionHeater::present>;

  // The CEM's listener: one base per kind (an empty one for an absent kind).
  class DiscoveryListener : public HeatPumps::DiscoveryListener,
                            public HvacRooms::DiscoveryListener,
                            public DhwCircuits::DiscoveryListener,
                            public OutdoorTemperatureSensors::DiscoveryListener,
                            public Compressors::DiscoveryListener,
                            public ElectricalImmersionHeaters::DiscoveryListener {};

  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  HeatPumps& heatPumps() { return *this; }
  HvacRooms& hvacRooms() { return *this; }
  DhwCircuits& dhwCircuits() { return *this; }
  OutdoorTemperatureSensors& outdoorTemperatureSensors() { return *this; }
  Compressors& compressors() { return *this; }
  ElectricalImmersionHeaters& electricalImmersionHeaters() { return *this; }

  // Hands every present kind's store the listener's part for the kind (any
  // listener that derives them; null empties the callbacks).  Called before
  // the CEM joins its domain.
  template <class Listener>
  void setDiscoveryListener(Listener* listener) {
    listenOn<HeatPumps, V::HeatPump::present>(listener);
    listenOn<HvacRooms, V::HvacRoom::present>(listener);
    listenOn<DhwCircuits, V::DhwCircuit::present>(listener);
    listenOn<OutdoorTemperatureSensors, V::OutdoorTemperatureSensor::present>(listener);
    listenOn<Compressors, V::Compressor::present>(listener);
    listenOn<ElectricalImmersionHeaters, V::ElectricalImmersionHeater::present>(listener);
  }
  void setDiscoveryListener(std::nullptr_t) { setDiscoveryListener(static_cast<DiscoveryListener*>(nullptr)); }

  void disconnect() override {
    stop();
    owner = nullptr;
  }

  // One entry per hosted use case (the heartbeat receiver announces
  // nothing), kind by kind in kind order; taken from throw-away actors.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    auto append = [&infos](std::vector<dorv_datagram::UseCaseInformationData> more) {
      infos.insert(infos.end(), more.begin(), more.end());
    };
    if constexpr (V::HeatPump::present) append(HeatPumpOf<V>(nullptr).getUseCaseInformation());
    if constexpr (V::HvacRoom::present) append(HvacRoomOf<V>(nullptr).getUseCaseInformation());
    if constexpr (V::DhwCircuit::present) append(DhwCircuitOf<V>(nullptr).getUseCaseInformation());
    if constexpr (V::OutdoorTemperatureSensor::present)
      append(OutdoorTemperatureSensorOf<V>(nullptr).getUseCaseInformation());
    if constexpr (V::Compressor::present) append(CompressorOf<V>(nullptr, std::string()).getUseCaseInformation());
    if constexpr (V::ElectricalImmersionHeater::present)
      append(ElectricalImmersionHeaterOf<V>(nullptr, std::string()).getUseCaseInformation());
    this->applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory = createClientEntity(clientEntity, entityId, device, static_cast<HvacClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    registerScenarios(*factory);
    if constexpr (V::heartbeatSender) buildDeviceDiagnosisServerFeatureDescription(sender(), clientEntity.entity);
    if (owner != nullptr) owner->updateDeviceModel();
    clientEntity.client->watch(remoteEntities);
    replayKnownDevices();
  }

  void onStop() override {
    if (clientEntity.client) clientEntity.client->stopWatching();
    if constexpr (V::heartbeatSender) sender().detach();
    stopClientCem(clientEntity, entityId, device, owner);
  }

  // The scenarios of the variant, per present kind (see above).
  static void registerScenarios(core::client::RemoteActorFactory& factory) {
    if constexpr (V::HeatPump::present)
      detail::Registration<HeatPumpOf<V>, typename V::HeatPump>::run(kHeatPumpEntityType, factory);
    if constexpr (V::HvacRoom::present)
      detail::Registration<HvacRoomOf<V>, typename V::HvacRoom>::run(kHvacRoomEntityType, factory);
    if constexpr (V::DhwCircuit::present)
      detail::Registration<DhwCircuitOf<V>, typename V::DhwCircuit>::run(kDhwCircuitEntityType, factory);
    if constexpr (V::OutdoorTemperatureSensor::present)
      detail::Registration<OutdoorTemperatureSensorOf<V>, typename V::OutdoorTemperatureSensor>::run(
          kOutdoorTemperatureSensorEntityType, factory);
    if constexpr (V::Compressor::present)
      detail::Registration<CompressorOf<V>, typename V::Compressor>::run(kCompressorEntityType, factory);
    if constexpr (V::ElectricalImmersionHeater::present)
      detail::Registration<ElectricalImmersionHeaterOf<V>, typename V::ElectricalImmersionHeater>::run(
          kElectricalImmersionHeaterEntityType, factory);
  }

  void heatPumpAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    heatPumps().discover(id, engine, infos());
  }
  void heatPumpRemoved(const std::string& id) override { heatPumps().remove(id); }
  void hvacRoomAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    hvacRooms().discover(id, engine, infos());
  }
  void hvacRoomRemoved(const std::string& id) override { hvacRooms().remove(id); }
  void dhwCircuitAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    dhwCircuits().discover(id, engine, infos());
  }
  void dhwCircuitRemoved(const std::string& id) override { dhwCircuits().remove(id); }
  void outdoorTemperatureSensorAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    outdoorTemperatureSensors().discover(id, engine, infos());
  }
  void outdoorTemperatureSensorRemoved(const std::string& id) override { outdoorTemperatureSensors().remove(id); }
  void compressorAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    compressors().discover(id, engine, infos());
  }
  void compressorRemoved(const std::string& id) override { compressors().remove(id); }
  void electricalImmersionHeaterAdded(const std::string& id, core::client::RemoteEngineActor* engine) override {
    electricalImmersionHeaters().discover(id, engine, infos());
  }
  void electricalImmersionHeaterRemoved(const std::string& id) override { electricalImmersionHeaters().remove(id); }

  // The domain's detailed discovery of a remote device; std::runtime_error
  // "CEM needs to be attached to a domain" without a domain, std::out_of_range
  // for a device the domain does not know.
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) override {
    const dorv::util::RemoteInfos* registry = owner != nullptr ? owner->remoteInfos() : nullptr;
    if (registry == nullptr) throw std::runtime_error("CEM needs to be attached to a domain");
    return registry->getDetailedDiscovery(remoteDevice);
  }

  // The heartbeat sender (full and generic-only variants).
  auto& sender()
    requires(V::heartbeatSender)
  {
    return static_cast<generic::client::HeartbeatSender<Cem>&>(*this);
  }

  // Where the framework's stand-in finds remote entities (the run's remote
  // devices); set before the CEM joins its domain, may stay null.
  core::client::RemoteEntitySource* remoteEntities = nullptr;
  Domain* owner = nullptr;
  ClientEntityParts<HvacClient> clientEntity;

 private:
  template <class Element, bool Present, class Listener>
  void listenOn(Listener* listener) {
    if constexpr (Present) {
      using Base = typename Element::DiscoveryListener;
      Element& element = *this;
      element.setListener(listener != nullptr ? static_cast<Base*>(listener) : static_cast<Base*>(nullptr));
    }
  }

  const dorv::util::RemoteInfos* infos() const { return owner != nullptr ? owner->remoteInfos() : nullptr; }

  // Devices the domain knew before the start reach the client as detailed
  // discoveries; one without a discovery yet is left to its own report.
  void replayKnownDevices() {
    dorv::util::RemoteInfos* registry = owner != nullptr ? owner->remoteInfos() : nullptr;
    if (registry == nullptr || !clientEntity.client) return;
    for (const auto& remoteDevice : registry->getRemoteDevices()) {
      dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
      try {
        discovery = registry->getDetailedDiscovery(remoteDevice);
      } catch (const std::out_of_range&) {
        continue;
      }
      clientEntity.client->onDetailedDiscovery(remoteDevice, discovery);
    }
  }
};

}  // namespace dorv::usecase::hvac::client
