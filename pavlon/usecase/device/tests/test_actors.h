#pragma once
// Local actors for the device tests: a server actor with one use case, an
// extendable heat pump with a compressor below it, and a client CEM with its
// client entity.  Each can be made to fail its start after it has already
// put its entity on the device.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/server_actor.h"

namespace dorv::usecase::testing {

struct StartFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A server use case named by its host.
template <class Host>
class NamedUsecase : public ServerUsecase, public Crtp<Host, NamedUsecase> {
 public:
  std::string getUseCaseName() const override { return this->host().useCaseName; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "ControllableSystem"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  void detach() override { ++this->host().detaches; }
};

inline dorv_datagram::EntityAddress pathAddress(const std::vector<std::uint32_t>& path) {
  dorv_datagram::EntityAddress address;
  address.setEntity(path);
  return address;
}

// Shared parts of the test server actors.
template <class Self, class Base, class Owner>
class ServerActorBase : public UsecaseHost<Self, NamedUsecase>, public Base {
 public:
  explicit ServerActorBase(std::string name, std::uint32_t entityType = 29)
      : useCaseName(std::move(name)), entityType_(entityType) {}

  void disconnect() override {
    this->stop();
    owner = nullptr;
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }
  void onStart() override {
    ++starts;
    serverActor = std::make_shared<core::server::Actor>(this->device, pathAddress(this->getEntityPath()),
                                                         dorv_datagram::EntityType(entityType_));
    this->device->addEntity(serverActor->getEntity());
    if (failStart) throw StartFailure("start of " + useCaseName + " failed");
  }

  void propagateUseCaseDiscovery(const std::string& remoteDevice,
                                 const dorv_datagram::UseCaseDiscovery& discovery) override {
    Base::propagateUseCaseDiscovery(remoteDevice, discovery);
    heardDiscoveries.push_back(remoteDevice);
  }

  Owner* owner = nullptr;
  std::string useCaseName;
  std::vector<std::string> heardDiscoveries;
  bool failStart = false;
  int starts = 0;
  int stops = 0;
  int detaches = 0;
  std::shared_ptr<core::server::Actor> serverActor;

 private:
  std::uint32_t entityType_;
};

// Server actor of a domain with one use case (like the grid connection point).
class ServerActor : public ServerActorBase<ServerActor, Actor, Domain> {
 public:
  using ServerActorBase::ServerActorBase;
  ~ServerActor() override { releaseFromDomain(*this); }
  void onStop() override {
    ++stops;
    stopSingleUseCaseServerActor(*this, serverActor, static_cast<NamedUsecase<ServerActor>&>(*this), owner);
  }
};

// Extension actor (like the compressor): no domain of its own.
class ExtensionActor : public ServerActorBase<ExtensionActor, Actor, ExtendableActor> {
 public:
  explicit ExtensionActor(std::string name) : ServerActorBase(std::move(name), 1) {}
  ~ExtensionActor() override { releaseFromParent(*this); }
  void onStop() override {
    ++stops;
    stopSingleUseCaseServerActor(*this, serverActor, static_cast<NamedUsecase<ExtensionActor>&>(*this), nullptr);
  }
};

// Extendable actor (like the heat pump).
class ParentActor : public ServerActorBase<ParentActor, ExtendableActor, Domain> {
 public:
  explicit ParentActor(std::string name) : ServerActorBase(std::move(name), 15) {}
  ~ParentActor() override { releaseFromDomain(*this); }
  void disconnect() override {
    for (Actor* child : getExtensionActors()) child->stop();
    ServerActorBase::disconnect();
  }
  void onStop() override {
    ++stops;
    stopSingleUseCaseServerActor(*this, serverActor, static_cast<NamedUsecase<ParentActor>&>(*this), owner);
  }
  util::RemoteInfos* remoteInfos() override { return owner ? owner->remoteInfos() : nullptr; }
  void updateUsecaseInfos() override {
    if (owner) owner->updateUsecaseInfos();
  }
};

// A grid client interface that no remote entity reaches.
struct SilentGridClientInterface : grid::client::GridClientInterface {
  void gcpDiscovered(const std::string&, core::client::RemoteEngineActor*) override {}
  void gcpRemoved(const std::string&) override {}
  void submeterDiscovered(const std::string&, core::client::RemoteEngineActor*) override {}
  void submeterRemoved(const std::string&) override {}
  void remoteCemDiscovered(const std::string&, core::client::RemoteEngineActor*) override {}
  void remoteCemRemoved(const std::string&) override {}
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& device) override {
    throw std::out_of_range(device);
  }
};

// Client CEM of the grid domain without heartbeat: its entity is its client entity.
class ClientCem : public UsecaseHost<ClientCem, NamedUsecase>, public Actor, public SilentGridClientInterface {
 public:
  explicit ClientCem(std::string name) : useCaseName(std::move(name)) {}
  ~ClientCem() override { releaseFromDomain(*this); }

  void disconnect() override {
    stop();
    owner = nullptr;
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return collectUseCaseInformation();
  }
  void onStart() override {
    ++starts;
    factory = createClientEntity(parts, entityId, device, static_cast<grid::client::GridClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    if (owner) owner->updateDeviceModel();
  }
  void onStop() override {
    ++stops;
    stopClientCem(parts, entityId, device, owner);
  }

  Domain* owner = nullptr;
  std::string useCaseName;
  int starts = 0;
  int stops = 0;
  int detaches = 0;
  ClientEntityParts<grid::client::GridClient> parts;
  std::shared_ptr<core::client::RemoteActorFactory> factory;
};

}  // namespace dorv::usecase::testing
