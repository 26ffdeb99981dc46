/*
 * Passes the comings and goings of wallboxes and vehicles on to the CEM, setting up each engine
 * actor before it is announced. Entities arrive on two routes, the callbacks served to the
 * simulator and the replay of a device's detailed discovery, and both consult reported_ so that an
 * engine actor already announced is not announced twice. reports_ puts the calls to the CEM in
 * single file, while mutex_ guards the simulator pointer, the serve handles and the device list.
 */
#include "platform/dorv/remote/emobility_client.h"

#include <algorithm>
#include <utility>

#include "platform/dorv/remote/simulator.h"

namespace dorv::usecase::emobility::client {

EMobilityClient::EMobilityClient(std::shared_ptr<core::client::RemoteActorFactory> factory,
                                 EMobilityClientInterface* cem)
    : factory_(std::move(factory)), cem_(cem) {}

EMobilityClient::~EMobilityClient() { detach(); }

// The pointer is claimed under mutex_ first, so a second call finds it set and returns. serve runs
// without the lock, because a callback that reached the CEM could otherwise block on
// getDiscoveredDevices.
void EMobilityClient::attach(remote_sim::Simulator* simulator) {
  if (simulator == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (simulator_ != nullptr) return;
    simulator_ = simulator;
  }
  std::vector<int> served;
  for (std::uint32_t type : {kEvseEntityType, kEvEntityType})
    served.push_back(simulator->serve(
        dorv_datagram::EntityType(type),
        [this, type](const std::string& id, core::client::RemoteEngineActor* engine) { discovered(type, id, engine); },
        [this, type](const std::string& id) { removed(type, id); }));
  std::lock_guard lock(mutex_);
  served_ = std::move(served);
}

void EMobilityClient::detach() {
  remote_sim::Simulator* simulator = nullptr;
  std::vector<int> served;
  {
    // Taking the handles out leaves served_ empty, so the destructor's detach after an explicit
    // one unserves nothing twice.
    std::lock_guard lock(mutex_);
    simulator = simulator_;
    served = std::exchange(served_, {});
  }
  // unserve waits for a report that runs on the simulator's side.
  if (simulator != nullptr)
    for (int client : served) simulator->unserve(client);
  // Taken after unserve has returned: a report that unserve waits for needs reports_ itself, so
  // holding it earlier would deadlock.
  std::lock_guard reports(reports_);
  detached_ = true;
}

void EMobilityClient::discovered(std::uint32_t type, const std::string& actorId,
                                 core::client::RemoteEngineActor* engine) {
  std::lock_guard reports(reports_);
  if (detached_ || engine == nullptr) return;
  auto it = reported_.find(actorId);
  if (it != reported_.end() && it->second == engine) return;  // the replay came first
  engine->setSpecializations(factory_->getUsecaseScenarios(dorv_datagram::EntityType(type)));
  reported_[actorId] = engine;
  if (type == kEvseEntityType)
    cem_->onEvseDiscovered(actorId, engine);
  else
    cem_->onEvDiscovered(actorId, engine);
}

void EMobilityClient::removed(std::uint32_t type, const std::string& actorId) {
  std::lock_guard reports(reports_);
  if (detached_) return;
  // Forgetting the id lets the entity be announced again when it returns, even with the same
  // engine pointer.
  reported_.erase(actorId);
  if (type == kEvseEntityType)
    cem_->onEvseRemoved(actorId);
  else
    cem_->onEvRemoved(actorId);
}

void EMobilityClient::onDetailedDiscovery(const std::string& remoteDevice,
                                          const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) {
  remote_sim::Simulator* simulator = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (std::find(devices_.begin(), devices_.end(), remoteDevice) == devices_.end()) devices_.push_back(remoteDevice);
    simulator = simulator_;
  }
  if (simulator == nullptr) return;
  // EVSEs first, so that a vehicle follows its wallbox.
  for (std::uint32_t type : {kEvseEntityType, kEvEntityType})
    for (const auto& entity : discovery.getEntityInformation()) {
      if (!entity.getEntityTypeIsSet() || entity.getEntityType().getValue() != type) continue;
      const std::string actorId = entity.getEntityAddress().toString();
      core::client::RemoteEngineActor* engine = simulator->engine(actorId);
      if (engine == nullptr) continue;
      // Locked per entity, so the check, the entry in reported_ and the CEM call form one step
      // against a simulator report for the same id.
      std::lock_guard reports(reports_);
      if (detached_) return;
      auto it = reported_.find(actorId);
      if (it != reported_.end() && it->second == engine) continue;
      engine->setSpecializations(factory_->getUsecaseScenarios(dorv_datagram::EntityType(type)));
      reported_[actorId] = engine;
      if (type == kEvseEntityType)
        cem_->onEvseDiscovered(actorId, engine);
      else
        cem_->onEvDiscovered(actorId, engine);
    }
}

void EMobilityClient::onRemoteDeviceRemoved(const std::string& remoteDevice) {
  std::lock_guard lock(mutex_);
  // Leaves reported_ alone; its entries go when removed is called for the entity.
  std::erase(devices_, remoteDevice);
}

std::vector<std::string> EMobilityClient::getDiscoveredDevices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace dorv::usecase::emobility::client
