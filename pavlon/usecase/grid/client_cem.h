#pragma once
// The grid client CEM: the engine's local CEM actor of the grid domain as the
// client of remote entities.  So far it serves remote CEMs ("RemoteCem",
// entity type CEM), which the engine limits as energy guard (the LPC client)
// and whose heartbeat it watches, and it offers its own heartbeat through a
// heartbeat sender on its client entity.  Grid connection points and
// submeters are placeholders until their clients join (the containers
// GcpContainer and SubmeterContainer).
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and grid client; for entity type CEM the five LPC
// scenarios and the heartbeat's; the heartbeat sender's DeviceDiagnosis
// server on the client entity; the device model.  Stop: the sender detaches
// (its subscribers get subscription deletes), the entity goes, the device
// model follows.
//
// Discovery (the framework's thread, one report at a time): a remote CEM is
// matched with the scenarios registered for its type (its engine actor makes
// their selectors), built with its node information, stored (replacing one
// of the same id) and told to the discovery listener, or logged when none is
// set.  Removal erases and tells the listener.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/client/lpc.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"

namespace dorv::usecase::grid::client {

// A remote CEM: the LPC client, then the heartbeat receiver.
using RemoteCem = remote::Cem<generic::client::Lpc, generic::server::HeartbeatReceiver>;

namespace detail {
class GcpContainer;
class SubmeterContainer;
class RemoteCemContainer : public usecase::detail::ActorContainer<RemoteCem, DsoUsecase> {};
}  // namespace detail

inline constexpr std::uint32_t kRemoteCemEntityType = 41;

class Cem : public usecase::detail::ClientElement<detail::GcpContainer, false>,
            public usecase::detail::ClientElement<detail::SubmeterContainer, false>,
            public usecase::detail::ClientElement<detail::RemoteCemContainer>,
            public usecase::detail::CemContainer<Cem, generic::client::HeartbeatSender>,
            public Actor,
            public GridClientInterface {
 public:
  using Sender = generic::client::HeartbeatSender<Cem>;

  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  Sender& sender() { return *this; }
  detail::RemoteCemContainer& remoteCems() { return *this; }

  void disconnect() override {
    stop();
    owner = nullptr;
  }

  // The announced client use cases: the LPC client of remote CEMs (the
  // heartbeat announces nothing), with the scenario overrides applied.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos = RemoteCem(nullptr).getUseCaseInformation();
    applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory = createClientEntity(clientEntity, entityId, device, static_cast<GridClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    generic::client::Lpc<RemoteCem>::appendScenarios(dorv_datagram::EntityType::CEM, *factory);
    factory->addUsecaseScenario(dorv_datagram::EntityType(kRemoteCemEntityType),
                                std::make_shared<generic::server::HeartbeatReceiver<RemoteCem>::HeartbeatSpecialization>());
    buildDeviceDiagnosisServerFeatureDescription(sender(), clientEntity.entity);
    if (owner != nullptr) owner->updateDeviceModel();
  }

  void onStop() override {
    sender().detach();
    stopClientCem(clientEntity, entityId, device, owner);
  }

  // The framework reports a remote CEM found or gone.
  template <class Infos>
  void remoteCemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if (clientEntity.client) engine->setSpecializations(scenariosOf(kRemoteCemEntityType));
    remoteCems().discover(actorId, engine, infos);
  }
  void remoteCemRemoved(const std::string& actorId) { remoteCems().remove(actorId); }

  // The scenarios registered for an entity type (none before the start).
  std::vector<std::shared_ptr<core::client::Specialization>> scenariosOf(std::uint32_t entityType) const {
    if (!clientEntity.client) return {};
    return clientEntity.client->getFactory()->getUsecaseScenarios(dorv_datagram::EntityType(entityType));
  }

  Domain* owner = nullptr;
  ClientEntityParts<GridClient> clientEntity;
};

}  // namespace dorv::usecase::grid::client
