#pragma once
// The grid client CEM: the engine's local CEM actor of the grid domain as the
// client of remote entities, in three kinds (FullKind, GenericOnlyKind,
// GcpOnlyKind below say what each serves):
// - grid connection points ("Gcp", entity type GridConnectionPointOfPremises):
//   the MGCP client and the heartbeat receiver (the GCP-only kind: the MGCP
//   client alone);
// - submeters ("Submeter", entity type SubMeterElectricity): the MPC client,
//   the LPC client and the heartbeat receiver;
// - remote CEMs ("RemoteCem", entity type CEM), which the engine limits as
//   energy guard (the LPC client) and whose heartbeat it watches.
// It offers its own heartbeat through a heartbeat sender on its client
// entity.
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and grid client; per served entity type the
// scenarios of its use cases and the heartbeat's (grid connection point:
// MGCP; submeter: MPC, then the LPC scenarios; CEM: the LPC scenarios); the
// heartbeat sender's DeviceDiagnosis server on the client entity; the device
// model; the devices the domain already knows go to the grid client.
// Stop: the sender detaches (its subscribers get subscription deletes), the
// entity goes, the device model follows.
//
// Discovery (the framework's thread, one report at a time): a remote entity
// is matched with the scenarios registered for its type (its engine actor
// makes their selectors), built with its node information, stored in the
// container of its kind (replacing one of the same id) and told to the
// discovery listener, or logged when none is set.  Removal erases and tells
// the listener.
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
#include "pavlon/usecase/generic/client/mgcp.h"
#include "pavlon/usecase/generic/client/mpc.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"

namespace dorv::usecase::grid::client {

// The remote kinds, each with its use cases in the order they hear a
// datagram (the adapters' use cases first, the heartbeat receiver last).
using Gcp = remote::Gcp<generic::client::Mgcp, generic::server::HeartbeatReceiver>;
using Submeter = remote::Submeter<generic::client::Mpc, generic::client::Lpc, generic::server::HeartbeatReceiver>;
using RemoteCem = remote::Cem<generic::client::Lpc, generic::server::HeartbeatReceiver>;

namespace detail {
class GcpContainer : public usecase::detail::ActorContainer<Gcp, GcpUsecase> {};
class SubmeterContainer : public usecase::detail::ActorContainer<Submeter, SubmeterUsecase> {};
class RemoteCemContainer : public usecase::detail::ActorContainer<RemoteCem, DsoUsecase> {};
}  // namespace detail

namespace detail {

// The start's last step: the devices the domain already knows go to the
// grid client with their detailed discovery.
inline void handKnownDevices(Domain* domain, GridClient& client) {
  if (domain == nullptr || domain->remoteInfos() == nullptr) return;
  auto* infos = domain->remoteInfos();
  for (const auto& remoteDevice : infos->getRemoteDevices()) {
    try {
      client.onDetailedDiscovery(remoteDevice, infos->getDetailedDiscovery(remoteDevice));
    } catch (const std::out_of_range&) {
      // Known by its identity only: nothing to hand on.
    }
  }
}

// The domain's record of a remote device; std::runtime_error without a domain.
inline dorv_datagram::NodeManagementDetailedDiscoveryData detailedDiscoveryOf(Domain* domain,
                                                                             const std::string& remoteDevice) {
  if (domain == nullptr || domain->remoteInfos() == nullptr)
    throw std::runtime_error("Cem needs to be attached to a domain");
  return domain->remoteInfos()->getDetailedDiscovery(remoteDevice);
}

}  // namespace detail

// The kinds of grid client CEM, one per way the grid and generic use cases
// are switched on:
//   full:         grid connection points with the MGCP client and the
//                 heartbeat receiver; submeters and remote CEMs; heartbeat
//                 sender
//   generic-only: as full without grid connection points (their reports
//                 change nothing)
//   GCP-only:     grid connection points with the MGCP client alone; no
//                 heartbeat on either side, no submeters or remote CEMs
//                 (their reports change nothing)
struct FullKind {
  static constexpr bool gridConnectionPoints = true;
  static constexpr bool generic = true;
};
struct GenericOnlyKind {
  static constexpr bool gridConnectionPoints = false;
  static constexpr bool generic = true;
};
struct GcpOnlyKind {
  static constexpr bool gridConnectionPoints = true;
  static constexpr bool generic = false;
};

// The grid connection point of the GCP-only kind: no heartbeat.
using GcpWithoutHeartbeat = remote::Gcp<generic::client::Mgcp>;

namespace detail {
class GcpOnlyContainer : public usecase::detail::ActorContainer<GcpWithoutHeartbeat, GcpUsecase> {};
}  // namespace detail

template <class K>
class Cem;

template <class K>
using GcpOf = std::conditional_t<K::generic, Gcp, GcpWithoutHeartbeat>;

namespace detail {
template <class K>
using GcpContainerOf = std::conditional_t<K::generic, GcpContainer, GcpOnlyContainer>;
// The kinds with the generic use cases offer their own heartbeat.
template <class K>
using CemSenderPart = std::conditional_t<K::generic,
                                         usecase::detail::CemContainer<Cem<K>, generic::client::HeartbeatSender>,
                                         usecase::detail::CemContainer<Cem<K>>>;
}  // namespace detail

template <class K>
class Cem : public usecase::detail::ClientElement<detail::GcpContainerOf<K>>,
            public usecase::detail::ClientElement<detail::SubmeterContainer, K::generic>,
            public usecase::detail::ClientElement<detail::RemoteCemContainer, K::generic>,
            public detail::CemSenderPart<K>,
            public Actor,
            public GridClientInterface {
 public:
  using Kind = K;
  using Sender = generic::client::HeartbeatSender<Cem>;
  using Gcps = usecase::detail::ClientElement<detail::GcpContainerOf<K>>;
  using Submeters = usecase::detail::ClientElement<detail::SubmeterContainer, K::generic>;
  using RemoteCems = usecase::detail::ClientElement<detail::RemoteCemContainer, K::generic>;

  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  Sender& sender()
    requires K::generic
  {
    return *this;
  }
  Gcps& gcps() { return *this; }
  Submeters& submeters() { return *this; }
  RemoteCems& remoteCems() { return *this; }

  void disconnect() override {
    this->stop();
    owner = nullptr;
  }

  // The announced client use cases, kind by kind (grid connection point,
  // submeter, remote CEM; the heartbeat announces nothing), with the
  // scenario overrides applied.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    auto append = [&infos](std::vector<dorv_datagram::UseCaseInformationData> more) {
      infos.insert(infos.end(), more.begin(), more.end());
    };
    if constexpr (K::gridConnectionPoints) append(GcpOf<K>(nullptr).getUseCaseInformation());
    if constexpr (K::generic) {
      append(Submeter(nullptr).getUseCaseInformation());
      append(RemoteCem(nullptr).getUseCaseInformation());
    }
    this->applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory =
        createClientEntity(clientEntity, this->entityId, this->device, static_cast<GridClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    if constexpr (K::gridConnectionPoints) {
      generic::client::MgcpAdapter::appendScenarios(dorv_datagram::EntityType::GridConnectionPointOfPremises, *factory);
      if constexpr (K::generic)
        factory->addUsecaseScenario(dorv_datagram::EntityType(kGcpEntityType),
                                    std::make_shared<generic::server::HeartbeatReceiver<Gcp>::HeartbeatSpecialization>());
    }
    if constexpr (K::generic) {
      generic::client::MpcAdapter::appendScenarios(dorv_datagram::EntityType::SubMeterElectricity, *factory);
      generic::client::Lpc<Submeter>::appendScenarios(dorv_datagram::EntityType::SubMeterElectricity, *factory);
      factory->addUsecaseScenario(
          dorv_datagram::EntityType(kSubmeterEntityType),
          std::make_shared<generic::server::HeartbeatReceiver<Submeter>::HeartbeatSpecialization>());
      generic::client::Lpc<RemoteCem>::appendScenarios(dorv_datagram::EntityType::CEM, *factory);
      factory->addUsecaseScenario(
          dorv_datagram::EntityType(kRemoteCemEntityType),
          std::make_shared<generic::server::HeartbeatReceiver<RemoteCem>::HeartbeatSpecialization>());
      buildDeviceDiagnosisServerFeatureDescription(sender(), clientEntity.entity);
    }
    if (owner != nullptr) owner->updateDeviceModel();
    clientEntity.client->watch(remoteEntities);
    detail::handKnownDevices(owner, *clientEntity.client);
  }

  void onStop() override {
    if (clientEntity.client) clientEntity.client->stopWatching();
    if constexpr (K::generic) sender().detach();
    stopClientCem(clientEntity, this->entityId, this->device, owner);
  }

  // The grid client reports a remote entity of a kind found (with the
  // domain's remote infos) or gone; a kind the CEM does not serve changes
  // nothing.
  void gcpDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    gcpDiscovered(actorId, engine, infos());
  }
  void submeterDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    submeterDiscovered(actorId, engine, infos());
  }
  void remoteCemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    remoteCemDiscovered(actorId, engine, infos());
  }

  // The same with the node information from the given source.
  template <class Infos>
  void gcpDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if constexpr (K::gridConnectionPoints) {
      if (clientEntity.client) engine->setSpecializations(scenariosOf(kGcpEntityType));
      gcps().discover(actorId, engine, infos);
    }
  }
  void gcpRemoved(const std::string& actorId) override {
    if constexpr (K::gridConnectionPoints) gcps().remove(actorId);
  }
  template <class Infos>
  void submeterDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if constexpr (K::generic) {
      if (clientEntity.client) engine->setSpecializations(scenariosOf(kSubmeterEntityType));
      submeters().discover(actorId, engine, infos);
    }
  }
  void submeterRemoved(const std::string& actorId) override {
    if constexpr (K::generic) submeters().remove(actorId);
  }
  template <class Infos>
  void remoteCemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if constexpr (K::generic) {
      if (clientEntity.client) engine->setSpecializations(scenariosOf(kRemoteCemEntityType));
      remoteCems().discover(actorId, engine, infos);
    }
  }
  void remoteCemRemoved(const std::string& actorId) override {
    if constexpr (K::generic) remoteCems().remove(actorId);
  }

  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) override {
    return detail::detailedDiscoveryOf(owner, remoteDevice);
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
  ClientEntityParts<GridClient> clientEntity;

 private:
  const dorv::util::RemoteInfos* infos() const { return owner != nullptr ? owner->remoteInfos() : nullptr; }
};

using FullCem = Cem<FullKind>;
using GenericOnlyCem = Cem<GenericOnlyKind>;
using GcpOnlyCem = Cem<GcpOnlyKind>;

}  // namespace dorv::usecase::grid::client
