// The HVAC domain client of platform/dorv/framework/client_feature.h.  It
// lives beside the engine actors it hands out, which it matches with the
// registered scenarios.
#include <utility>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::hvac::client {
namespace {

constexpr std::uint32_t kServedTypes[] = {kHeatPumpEntityType,   kHvacRoomEntityType,
                                          kDhwCircuitEntityType, kOutdoorTemperatureSensorEntityType,
                                          kCompressorEntityType, kElectricalImmersionHeaterEntityType};

bool served(std::uint32_t type) {
  for (std::uint32_t t : kServedTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

HvacClient::~HvacClient() { stopWatching(); }

void HvacClient::watch(core::client::RemoteEntitySource* source) {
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

void HvacClient::stopWatching() {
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

void HvacClient::onDetailedDiscovery(const std::string& remoteDevice,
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

void HvacClient::found(const std::string& actorId, std::uint32_t type, core::client::RemoteEngineActor* engine) {
  auto scenarios = getFactory()->getUsecaseScenarios(dorv_datagram::EntityType(type));
  if (scenarios.empty()) return;  // nothing registered for the type
  std::lock_guard lock(reportMutex_);
  engine->setSpecializations(std::move(scenarios));
  reported_[actorId] = type;
  HvacClientInterface* cem = getClientInterface();
  switch (type) {
    case kHeatPumpEntityType:
      cem->heatPumpAdded(actorId, engine);
      break;
    case kHvacRoomEntityType:
      cem->hvacRoomAdded(actorId, engine);
      break;
    case kDhwCircuitEntityType:
      cem->dhwCircuitAdded(actorId, engine);
      break;
    case kOutdoorTemperatureSensorEntityType:
      cem->outdoorTemperatureSensorAdded(actorId, engine);
      break;
    case kCompressorEntityType:
      cem->compressorAdded(actorId, engine);
      break;
    case kElectricalImmersionHeaterEntityType:
      cem->electricalImmersionHeaterAdded(actorId, engine);
      break;
    default:
      break;
  }
}

void HvacClient::gone(const std::string& actorId, std::uint32_t type) {
  std::lock_guard lock(reportMutex_);
  if (reported_.erase(actorId) == 0) return;
  HvacClientInterface* cem = getClientInterface();
  switch (type) {
    case kHeatPumpEntityType:
      cem->heatPumpRemoved(actorId);
      break;
    case kHvacRoomEntityType:
      cem->hvacRoomRemoved(actorId);
      break;
    case kDhwCircuitEntityType:
      cem->dhwCircuitRemoved(actorId);
      break;
    case kOutdoorTemperatureSensorEntityType:
      cem->outdoorTemperatureSensorRemoved(actorId);
      break;
    case kCompressorEntityType:
      cem->compressorRemoved(actorId);
      break;
    case kElectricalImmersionHeaterEntityType:
      cem->electricalImmersionHeaterRemoved(actorId);
      break;
    default:
      break;
  }
}

}  // namespace dorv::usecase::hvac::client
