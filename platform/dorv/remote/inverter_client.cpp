// The inverter domain client of platform/dorv/framework/client_feature.h.  It
// lives beside the engine actors it hands out, which it matches with the
// registered scenarios.
#include <utility>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::inverter::client {
namespace {

constexpr std::uint32_t kServedTypes[] = {kInverterEntityType, kBatteryEntityType, kBatterySystemEntityType,
                                          kPvStringEntityType, kPvSystemEntityType};

bool served(std::uint32_t type) {
  for (std::uint32_t t : kServedTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

InverterClient::~InverterClient() { stopWatching(); }

void InverterClient::watch(core::client::RemoteEntitySource* source) {
  stopWatching();
  if (source == nullptr) return;
  std::vector<int> clients;
  for (std::uint32_t type : kServedTypes)
    clients.push_back(source->serve(
        dorv_datagram::EntityType(type),
        [this, type](const std::string& id, core::client::RemoteEngineActor* engine) { found(id, type, engine); },
        [this, type](const std::string& id) { gone(id, type); }));
  std::lock_guard lock(watchMutex_);
  source_ = source;
  served_ = std::move(clients);
}

void InverterClient::stopWatching() {
  core::client::RemoteEntitySource* source = nullptr;
  std::vector<int> clients;
  {
    std::lock_guard lock(watchMutex_);
    source = std::exchange(source_, nullptr);
    clients = std::exchange(served_, {});
  }
  if (source == nullptr) return;
  for (int client : clients) source->unserve(client);
}

void InverterClient::onDetailedDiscovery(const std::string& remoteDevice,
                                     const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) {
  DomainClient::onDetailedDiscovery(remoteDevice, discovery);
  core::client::RemoteEntitySource* source = nullptr;
  {
    std::lock_guard lock(watchMutex_);
    source = source_;
  }
  if (source == nullptr) return;
  for (const auto& entity : source->entitiesOf(remoteDevice)) {
    if (!served(entity.type) || entity.engine == nullptr) continue;
    {
      std::lock_guard lock(reportMutex_);
      if (reported_.count(entity.actorId) != 0) continue;
    }
    found(entity.actorId, entity.type, entity.engine);
  }
}

void InverterClient::found(const std::string& actorId, std::uint32_t type, core::client::RemoteEngineActor* engine) {
  auto scenarios = getFactory()->getUsecaseScenarios(dorv_datagram::EntityType(type));
  if (scenarios.empty()) return;  // nothing registered for the type
  std::lock_guard lock(reportMutex_);
  engine->setSpecializations(std::move(scenarios));
  reported_[actorId] = type;
  InverterClientInterface* cem = getClientInterface();
  switch (type) {
    case kInverterEntityType:
      cem->inverterDiscovered(actorId, engine);
      break;
    case kBatteryEntityType:
      cem->batteryDiscovered(actorId, engine);
      break;
    case kBatterySystemEntityType:
      cem->batterySystemDiscovered(actorId, engine);
      break;
    case kPvStringEntityType:
      cem->pvStringDiscovered(actorId, engine);
      break;
    case kPvSystemEntityType:
      cem->pvSystemDiscovered(actorId, engine);
      break;
    default:
      break;
  }
}

void InverterClient::gone(const std::string& actorId, std::uint32_t type) {
  std::lock_guard lock(reportMutex_);
  if (reported_.erase(actorId) == 0) return;
  InverterClientInterface* cem = getClientInterface();
  switch (type) {
    case kInverterEntityType:
      cem->inverterRemoved(actorId);
      break;
    case kBatteryEntityType:
      cem->batteryRemoved(actorId);
      break;
    case kBatterySystemEntityType:
      cem->batterySystemRemoved(actorId);
      break;
    case kPvStringEntityType:
      cem->pvStringRemoved(actorId);
      break;
    case kPvSystemEntityType:
      cem->pvSystemRemoved(actorId);
      break;
    default:
      break;
  }
}

}  // namespace dorv::usecase::inverter::client
