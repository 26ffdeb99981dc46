#pragma once
// The inverter client CEM: the engine's local CEM actor of the inverter
// domain, in one of three compositions (chosen at start-up):
//
//   composition        inverter (Inverter, 22) hosts         other kinds
//   Full               Cob, Moi, heartbeat                   all four
//   FullWithGeneric    Cob, Moi, Mpc, Lpc, heartbeat         all four
//   GenericOnly        Mpc, Lpc, heartbeat                   none
//
// The other kinds: PV strings (PVString, 45; Mps; children of an
// inverter), PV systems (PVSystem, 37; Vapd), batteries (Battery, 0; Mob;
// children) and battery systems (BatterySystem, 32; Vabd), each with the
// heartbeat receiver.  The CEM offers its own heartbeat through a heartbeat
// sender on its client entity.
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and inverter client; per served entity type, in
// the order inverter, battery, battery system, PV string, PV system, the
// scenarios of its use cases in declaration order and then the heartbeat's;
// the heartbeat sender's DeviceDiagnosis server on the client entity; the
// device model; the inverter client watches `remoteEntities`, and the
// devices the domain already knows are handed to it.  Stop: the client stops
// watching, the sender detaches, the entity goes, the device model follows.
//
// Discovery (the inverter client, one report at a time): an entity of a
// type with registered scenarios is matched with them, built with its node
// information, stored in the container of its kind (replacing one of the
// same id) and told to the discovery listener (children with the text
// address of their parent), or logged when none is set.  Removal of an
// inverter, PV system or battery system erases and tells the listener, also
// for an id that was not stored; removal of a battery or PV string takes it
// out under the container's mutex in one step and tells the listener with
// the parent it was made with; an id that is not stored changes nothing and
// tells nobody.  The kinds that a composition does not serve are
// placeholders: their reports change nothing.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/client/lpc.h"
#include "pavlon/usecase/generic/client/mpc.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/inverter/usecases.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"

namespace dorv::usecase::inverter::client {


// The remote kinds, each with its use cases in the order they hear a
// datagram (the heartbeat receiver last).
using InverterFull = remote::Inverter<Cob, Moi, generic::server::HeartbeatReceiver>;
using InverterWithGeneric =
    remote::Inverter<Cob, Moi, generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
using InverterGenericOnly = remote::Inverter<generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
using Battery = remote::Battery<Mob, generic::server::HeartbeatReceiver>;
using BatterySystem = remote::BatterySystem<Vabd, generic::server::HeartbeatReceiver>;
using PvString = remote::PvString<Mps, generic::server::HeartbeatReceiver>;
using PvSystem = remote::PvSystem<Vapd, generic::server::HeartbeatReceiver>;

enum class Composition { Full, FullWithGeneric, GenericOnly };

namespace detail {
template <class InverterActor>
class InverterContainer : public usecase::detail::ActorContainer<InverterActor, InverterUsecase> {};
class PvStringContainer : public usecase::detail::ChildActorContainer<PvString, PvStringUsecase> {};
class PvSystemContainer : public usecase::detail::ActorContainer<PvSystem, PvSystemUsecase> {};
class BatteryContainer : public usecase::detail::ChildActorContainer<Battery, BatteryUsecase> {};
class BatterySystemContainer : public usecase::detail::ActorContainer<BatterySystem, BatterySystemUsecase> {};

template <Composition C>
struct InverterOf;
template <>
struct InverterOf<Composition::Full> {
  using type = InverterFull;
};
template <>
struct InverterOf<Composition::FullWithGeneric> {
  using type = InverterWithGeneric;
};
template <>
struct InverterOf<Composition::GenericOnly> {
  using type = InverterGenericOnly;
};
}  // namespace detail

template <Composition C>
class Cem : public usecase::detail::ClientElement<detail::InverterContainer<typename detail::InverterOf<C>::type>>,
            public usecase::detail::ClientElement<detail::PvStringContainer, C != Composition::GenericOnly>,
            public usecase::detail::ClientElement<detail::PvSystemContainer, C != Composition::GenericOnly>,
            public usecase::detail::ClientElement<detail::BatteryContainer, C != Composition::GenericOnly>,
            public usecase::detail::ClientElement<detail::BatterySystemContainer, C != Composition::GenericOnly>,
            public usecase::detail::CemContainer<Cem<C>, generic::client::HeartbeatSender>,
            public Actor,
            public InverterClientInterface {
 public:
  static constexpr bool kMonitoring = C != Composition::GenericOnly;
  using Inverter = typename detail::InverterOf<C>::type;
  using InverterRegistry = detail::InverterContainer<Inverter>;
  using PvStrings = usecase::detail::ClientElement<detail::PvStringContainer, kMonitoring>;
  using PvSystems = usecase::detail::ClientElement<detail::PvSystemContainer, kMonitoring>;
  using Batteries = usecase::detail::ClientElement<detail::BatteryContainer, kMonitoring>;
  using BatterySystems = usecase::detail::ClientElement<detail::BatterySystemContainer, kMonitoring>;
  using Sender = generic::client::HeartbeatSender<Cem>;

  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  Sender& sender() { return *this; }
  InverterRegistry& inverters() { return *this; }
  PvStrings& pvStrings() { return *this; }
  PvSystems& pvSystems() { return *this; }
  Batteries& batteries() { return *this; }
  BatterySystems& batterySystems() { return *this; }

  void disconnect() override {
    stop();
    owner = nullptr;
  }

  // The announced client use cases, kind by kind (inverter, battery,
  // battery system, PV string, PV system; the heartbeat announces nothing),
  // with the scenario overrides applied.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    auto append = [&infos](std::vector<dorv_datagram::UseCaseInformationData> more) {
      infos.insert(infos.end(), more.begin(), more.end());
    };
    append(Inverter(nullptr).getUseCaseInformation());
    if constexpr (kMonitoring) {
      append(Battery(nullptr, std::string()).getUseCaseInformation());
      append(BatterySystem(nullptr).getUseCaseInformation());
      append(PvString(nullptr, std::string()).getUseCaseInformation());
      append(PvSystem(nullptr).getUseCaseInformation());
    }
    this->applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory = createClientEntity(clientEntity, entityId, device, static_cast<InverterClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    const dorv_datagram::EntityType inverterType(kInverterEntityType);
    if constexpr (C != Composition::GenericOnly) {
      CobAdapter::appendScenarios(inverterType, *factory);
      MoiAdapter::appendScenarios(inverterType, *factory);
    }
    if constexpr (C != Composition::Full) {
      generic::client::MpcAdapter::appendScenarios(dorv_datagram::EntityType::Inverter, *factory);
      generic::client::Lpc<Inverter>::appendScenarios(dorv_datagram::EntityType::Inverter, *factory);
    }
    factory->addUsecaseScenario(
        inverterType, std::make_shared<typename generic::server::HeartbeatReceiver<Inverter>::HeartbeatSpecialization>());
    if constexpr (kMonitoring) {
      const dorv_datagram::EntityType battery(kBatteryEntityType), batterySystem(kBatterySystemEntityType),
          pvString(kPvStringEntityType), pvSystem(kPvSystemEntityType);
      MobAdapter::appendScenarios(battery, *factory);
      factory->addUsecaseScenario(battery,
                                  std::make_shared<generic::server::HeartbeatReceiver<Battery>::HeartbeatSpecialization>());
      VabdAdapter::appendScenarios(batterySystem, *factory);
      factory->addUsecaseScenario(
          batterySystem, std::make_shared<generic::server::HeartbeatReceiver<BatterySystem>::HeartbeatSpecialization>());
      MpsAdapter::appendScenarios(pvString, *factory);
      factory->addUsecaseScenario(pvString,
                                  std::make_shared<generic::server::HeartbeatReceiver<PvString>::HeartbeatSpecialization>());
      VapdAdapter::appendScenarios(pvSystem, *factory);
      factory->addUsecaseScenario(pvSystem,
                                  std::make_shared<generic::server::HeartbeatReceiver<PvSystem>::HeartbeatSpecialization>());
    }
    buildDeviceDiagnosisServerFeatureDescription(sender(), clientEntity.entity);
    if (owner != nullptr) owner->updateDeviceModel();
    clientEntity.client->watch(remoteEntities);
    replayKnownDevices();
  }

  void onStop() override {
    if (clientEntity.client) clientEntity.client->stopWatching();
    sender().detach();
    stopClientCem(clientEntity, entityId, device, owner);
  }

  // The framework reports an entity of a kind found or gone (only kinds
  // whose scenarios the composition registered).
  void inverterDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    inverters().discover(actorId, engine, infos());
  }
  void inverterRemoved(const std::string& actorId) override { inverters().remove(actorId); }
  void batteryDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    if constexpr (kMonitoring) batteries().discover(actorId, engine, infos());
  }
  void batteryRemoved(const std::string& actorId) override { batteries().remove(actorId); }
  void batterySystemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    if constexpr (kMonitoring) batterySystems().discover(actorId, engine, infos());
  }
  void batterySystemRemoved(const std::string& actorId) override { batterySystems().remove(actorId); }
  void pvStringDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    if constexpr (kMonitoring) pvStrings().discover(actorId, engine, infos());
  }
  void pvStringRemoved(const std::string& actorId) override { pvStrings().remove(actorId); }
  void pvSystemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    if constexpr (kMonitoring) pvSystems().discover(actorId, engine, infos());
  }
  void pvSystemRemoved(const std::string& actorId) override { pvSystems().remove(actorId); }

  // The domain's record of a remote device; std::runtime_error while the
  // CEM is not attached to a domain.
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) override {
    if (owner == nullptr || owner->remoteInfos() == nullptr)
      throw std::runtime_error("Cem needs to be attached to a domain");
    return owner->remoteInfos()->getDetailedDiscovery(remoteDevice);
  }

  // The scenarios registered for an entity type (none before the start).
  std::vector<std::shared_ptr<core::client::Specialization>> scenariosOf(std::uint32_t entityType) const {
    if (!clientEntity.client) return {};
    return clientEntity.client->getFactory()->getUsecaseScenarios(dorv_datagram::EntityType(entityType));
  }

  // Where the framework's stand-in finds remote entities (the run's remote
  // devices); set before the CEM joins its domain, may stay null.
  core::client::RemoteEntitySource* remoteEntities = nullptr;
  Domain* owner = nullptr;
  ClientEntityParts<InverterClient> clientEntity;

 private:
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

}  // namespace dorv::usecase::inverter::client
