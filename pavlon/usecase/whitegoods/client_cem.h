#pragma once
// The white-goods client CEM: the engine's local CEM actor of the
// white-goods domain as the client of the flexible start for white goods
// (fswg.h) towards washers (entity type Washer), dryers (Dryer) and
// dishwashers (Dishwasher).  It has no heartbeat sender.
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and white-goods client; the Fswg scenario for the
// three appliance types, in the order washer, dryer, dishwasher; the device
// model; then the devices the domain already knows are handed to the
// white-goods client.  Stop: the entity goes, the device model follows.
//
// Discovery (the framework's thread, one report at a time): an appliance is
// matched with the scenarios registered for its type, built with its node
// information (actor names {"SmartAppliance"}), stored in the container of
// its kind (replacing one of the same id) and told to the discovery
// listener, or logged when none is set.  Removal erases and tells the
// listener, also for an id that was not stored.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "pavlon/usecase/whitegoods/fswg.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"

namespace dorv::usecase::whitegoods::client {

using Washer = remote::Washer<Fswg>;
using Dryer = remote::Dryer<Fswg>;
using Dishwasher = remote::Dishwasher<Fswg>;

namespace detail {
class WasherContainer : public usecase::detail::ActorContainer<Washer, WasherUsecase> {};
class DryerContainer : public usecase::detail::ActorContainer<Dryer, DryerUsecase> {};
class DishwasherContainer : public usecase::detail::ActorContainer<Dishwasher, DishwasherUsecase> {};
}  // namespace detail

class Cem : public usecase::detail::ClientElement<detail::WasherContainer>,
            public usecase::detail::ClientElement<detail::DryerContainer>,
            public usecase::detail::ClientElement<detail::DishwasherContainer>,
            public usecase::detail::ScenarioOverrides,
            public Actor,
            public WhitegoodsClientInterface {
 public:
  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  detail::WasherContainer& washers() { return *this; }
  detail::DryerContainer& dryers() { return *this; }
  detail::DishwasherContainer& dishwashers() { return *this; }

  void disconnect() override {
    stop();
    owner = nullptr;
  }

  // One entry per kind (washer, dryer, dishwasher), with the overrides.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    auto append = [&infos](std::vector<dorv_datagram::UseCaseInformationData> more) {
      infos.insert(infos.end(), more.begin(), more.end());
    };
    append(Washer(nullptr).getUseCaseInformation());
    append(Dryer(nullptr).getUseCaseInformation());
    append(Dishwasher(nullptr).getUseCaseInformation());
    applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory = createClientEntity(clientEntity, entityId, device, static_cast<WhitegoodsClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    for (std::uint32_t type : {kWasherEntityType, kDryerEntityType, kDishwasherEntityType})
      FswgAdapter::appendScenarios(dorv_datagram::EntityType(type), *factory);
    clientEntity.client->watch(remoteEntities);
    if (owner == nullptr) return;
    owner->updateDeviceModel();
    if (auto* infos = owner->remoteInfos())
      for (const auto& remoteDevice : infos->getRemoteDevices()) {
        try {
          clientEntity.client->onDetailedDiscovery(remoteDevice, infos->getDetailedDiscovery(remoteDevice));
        } catch (const std::out_of_range&) {
          // Known by its identity only: nothing to hand on.
        }
      }
  }

  void onStop() override {
    if (clientEntity.client) clientEntity.client->stopWatching();
    stopClientCem(clientEntity, entityId, device, owner);
  }

  // The white-goods client reports an appliance of a kind found (with the
  // domain's remote infos) or gone.
  void washerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    washerDiscovered(actorId, engine, infos());
  }
  void dryerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    dryerDiscovered(actorId, engine, infos());
  }
  void dishwasherDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    dishwasherDiscovered(actorId, engine, infos());
  }

  // The same with the node information from the given source.
  template <class Infos>
  void washerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if (clientEntity.client) engine->setSpecializations(scenariosOf(kWasherEntityType));
    washers().discover(actorId, engine, infos);
  }
  void washerRemoved(const std::string& actorId) override { washers().remove(actorId); }
  template <class Infos>
  void dryerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if (clientEntity.client) engine->setSpecializations(scenariosOf(kDryerEntityType));
    dryers().discover(actorId, engine, infos);
  }
  void dryerRemoved(const std::string& actorId) override { dryers().remove(actorId); }
  template <class Infos>
  void dishwasherDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if (clientEntity.client) engine->setSpecializations(scenariosOf(kDishwasherEntityType));
    dishwashers().discover(actorId, engine, infos);
  }
  void dishwasherRemoved(const std::string& actorId) override { dishwashers().remove(actorId); }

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
  ClientEntityParts<WhitegoodsClient> clientEntity;

 private:
  const dorv::util::RemoteInfos* infos() const { return owner != nullptr ? owner->remoteInfos() : nullptr; }
};

}  // namespace dorv::usecase::whitegoods::client
