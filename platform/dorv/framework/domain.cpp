/*
 * Keeps the local actor tree running and remembers what remote devices have announced. Start, stop
 * and use case queries enter at a domain, go to its registered actors and pass from each
 * extendable actor to its extensions. Remote use case data takes the same way down: RemoteInfos
 * stores it and hands it to the device, which passes it on to the domains. Lists and remote data
 * are guarded by mutexes, and loops over actors work on copies of the lists.
 */
#include "platform/dorv/framework/domain.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pavlon/usecase/device/device_interface.h"

namespace dorv::util {

// Hands out the lowest free id by counting up from 1: with 1, 2 and 4 taken, the result is 3. A
// remitted id is therefore used again, and 0 is never given out.
std::uint32_t Addressor::get() {
  std::lock_guard lock(mutex_);
  std::uint32_t id = 1;
  while (taken_.count(id)) ++id;
  taken_.insert(id);
  return id;
}

// Remitting an id that is not taken, 0 included, changes nothing.
void Addressor::remit(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  taken_.erase(id);
}

std::set<std::uint32_t> Addressor::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void RemoteInfos::setEebusDevice(dorv::eebus::DeviceInterface* device) {
  std::lock_guard lock(mutex_);
  eebusDevice_ = device;
}

void RemoteInfos::setSpineDevice(std::shared_ptr<dorv_spine::SmartDevice> device) {
  std::lock_guard lock(mutex_);
  spineDevice_ = std::move(device);
}

void RemoteInfos::setConnector(std::shared_ptr<dorv_uc_com_connector::UcComConnector> connector) {
  std::lock_guard lock(mutex_);
  connector_ = std::move(connector);
}

std::shared_ptr<dorv_spine::SmartDevice> RemoteInfos::getSpineDevice() const {
  std::lock_guard lock(mutex_);
  return spineDevice_;
}

std::shared_ptr<dorv_uc_com_connector::UcComConnector> RemoteInfos::getConnector() const {
  std::lock_guard lock(mutex_);
  return connector_;
}

// Drops the nodes, the SPINE device and the connector but keeps eebusDevice_, so use case data
// that arrives later is still forwarded.
void RemoteInfos::clear() {
  std::lock_guard lock(mutex_);
  nodes_.clear();
  spineDevice_.reset();
  connector_.reset();
}

// Creates the node if needed, so an identity may be stored before any discovery has arrived.
void RemoteInfos::setNodeIdentity(const std::string& remoteDevice, const std::string& shipId, const std::string& ski) {
  std::lock_guard lock(mutex_);
  auto& node = nodes_[remoteDevice];
  node.shipId = shipId;
  node.ski = ski;
}

std::string RemoteInfos::getShipId(const std::string& remoteDevice) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(remoteDevice);
  return it == nodes_.end() ? std::string() : it->second.shipId;
}

std::string RemoteInfos::getSki(const std::string& remoteDevice) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(remoteDevice);
  return it == nodes_.end() ? std::string() : it->second.ski;
}

// Throws for an unknown device, whereas the other per-device getters return an empty value. The
// hasDiscovery check is needed because identity or use case data alone can also create a node.
dorv_datagram::NodeManagementDetailedDiscoveryData RemoteInfos::getDetailedDiscovery(
    const std::string& remoteDevice) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(remoteDevice);
  if (it == nodes_.end() || !it->second.hasDiscovery)
    throw std::out_of_range("No detailed discovery known for " + remoteDevice);
  return it->second.discovery;
}

std::vector<std::string> RemoteInfos::getRemoteDevices() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> devices;
  for (const auto& [address, node] : nodes_)
    if (node.hasDiscovery) devices.push_back(address);
  return devices;
}

dorv_datagram::NodeManagementUseCaseData RemoteInfos::getUseCaseData(const std::string& remoteDevice) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(remoteDevice);
  return it == nodes_.end() ? dorv_datagram::NodeManagementUseCaseData() : it->second.useCaseData;
}

void RemoteInfos::onRemoteDetailedDiscovery(const std::string& remoteDevice,
                                            const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) {
  std::lock_guard lock(mutex_);
  auto& node = nodes_[remoteDevice];
  node.discovery = discovery;
  node.hasDiscovery = true;
}

// The data is stored before it is forwarded, so an actor that calls getUseCaseData during the
// callback already sees the new state.
void RemoteInfos::onRemoteUseCaseData(const std::string& remoteDevice,
                                      const dorv_datagram::NodeManagementUseCaseData& data) {
  dorv::eebus::DeviceInterface* device = nullptr;
  {
    std::lock_guard lock(mutex_);
    nodes_[remoteDevice].useCaseData = data;
    device = eebusDevice_;
  }
  // The device is called without the lock: it reaches the domains and their
  // actors, which may ask the remote infos again.
  if (!device) return;
  dorv_datagram::UseCaseDiscovery discovery;
  discovery.setRemoteUseCaseData(data);
  device->propagateUseCaseDiscovery(remoteDevice, discovery);
}

// Forgets the whole node, including its SHIP id and SKI, and does not notify the device.
void RemoteInfos::onRemoteDeviceRemoved(const std::string& remoteDevice) {
  std::lock_guard lock(mutex_);
  nodes_.erase(remoteDevice);
}

}  // namespace dorv::util

namespace dorv::eebus {

void DeviceImpl::createConnector(std::shared_ptr<dorv_spine::SmartDevice> device) {
  connector_ = std::make_shared<dorv_uc_com_connector::UcComConnector>(std::move(device));
}

std::shared_ptr<dorv_uc_com_connector::UcComConnector> DeviceImpl::getConnector() const { return connector_; }

}  // namespace dorv::eebus

namespace dorv::usecase {

// ---- actors ---------------------------------------------------------------

void Actor::fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos) {
  auto own = getUseCaseInformation();
  infos.insert(infos.end(), own.begin(), own.end());
}

void Actor::stop() {
  // The exchange lets only one caller see true, so onStop runs once per start even if stop is
  // called repeatedly or from several threads.
  if (!started.exchange(false, std::memory_order_acq_rel)) return;
  onStop();
}

void Actor::propagateUseCaseDiscovery(const std::string&, const dorv_datagram::UseCaseDiscovery&) {}

// The device is set before the release store, so a thread that reads started as true with acquire
// also sees the device. The actor's own onStart runs before its extensions start.
void Actor::start(std::shared_ptr<dorv_spine::SmartDevice> spineDevice) {
  device = std::move(spineDevice);
  started.store(true, std::memory_order_release);
  onStart();
  startExtensions();
}

void Actor::clearAssociations(const std::shared_ptr<dorv_spine::Entity>& entity) {
  if (!entity) return;
  std::lock_guard lock(associationsMutex_);
  clearedAssociations_.push_back(entity->getEntity());
}

std::vector<std::vector<std::uint32_t>> Actor::clearedAssociations() const {
  std::lock_guard lock(associationsMutex_);
  return clearedAssociations_;
}

// The id must go back to the parent's addressor before it is zeroed, because remit needs the old
// value. From then on another actor may receive that id.
void Actor::disconnectFrom(ExtendableActor& parent) {
  parent.removeActor(this);
  parent.entityAddress().remit(entityId);
  entityId = 0;
}

// Builds the address from the root down: an actor with id 3 under a parent with path [1] gets [1,
// 3].
std::vector<std::uint32_t> Actor::getEntityPath() const {
  std::vector<std::uint32_t> path;
  if (parentActor_) path = parentActor_->getEntityPath();
  path.push_back(entityId);
  return path;
}

void ExtendableActor::fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos) {
  Actor::fillUseCaseDiscovery(infos);
  for (Actor* actor : getExtensionActors()) actor->fillUseCaseDiscovery(infos);
}

// Extensions stop before their parent, the reverse of the start order, so they can still rely on
// the parent while stopping.
void ExtendableActor::stop() {
  for (Actor* actor : getExtensionActors()) actor->stop();
  Actor::stop();
}

void ExtendableActor::propagateUseCaseDiscovery(const std::string& remoteDevice,
                                                const dorv_datagram::UseCaseDiscovery& discovery) {
  Actor::propagateUseCaseDiscovery(remoteDevice, discovery);
  for (Actor* actor : getExtensionActors()) actor->propagateUseCaseDiscovery(remoteDevice, discovery);
}

void ExtendableActor::insertActor(Actor* actor) {
  if (!actor) return;
  std::lock_guard lock(actorsMutex_);
  actors_.push_back(actor);
  actor->parentActor_ = this;
}

// An actor that is not in this list is left alone, so its link to a different parent survives.
void ExtendableActor::removeActor(Actor* actor) {
  std::lock_guard lock(actorsMutex_);
  auto it = std::find(actors_.begin(), actors_.end(), actor);
  if (it == actors_.end()) return;
  actors_.erase(it);
  actor->parentActor_ = nullptr;
}

// Returns a copy so that callers can loop without holding actorsMutex_; an actor called in the
// loop may then insert or remove extensions without invalidating the iteration.
std::vector<Actor*> ExtendableActor::getExtensionActors() const {
  std::lock_guard lock(actorsMutex_);
  return actors_;
}

// Skips running actors, so it can be called again after a late insertActor and starts just the new
// ones, on this actor's device.
void ExtendableActor::startActors() {
  for (Actor* actor : getExtensionActors())
    if (!actor->started.load(std::memory_order_acquire)) actor->start(device);
}

void ExtendableActor::startExtensions() { startActors(); }

// ---- domains --------------------------------------------------------------

void Domain::connect(dorv::eebus::DeviceInterface* deviceInterface) {
  deviceInterface_ = deviceInterface;
  addressor_ = deviceInterface ? &deviceInterface->entityIds : &ownAddressor_;
}

void Domain::start(std::shared_ptr<dorv_spine::SmartDevice> spineDevice) {
  device = std::move(spineDevice);
  started.store(true, std::memory_order_release);
  for (Actor* actor : getActors()) actor->start(device);
}

void Domain::stop() {
  started.store(false, std::memory_order_release);
  for (Actor* actor : getActors()) actor->stop();
}

void Domain::fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos) {
  for (Actor* actor : getActors()) actor->fillUseCaseDiscovery(infos);
}

void Domain::propagateUseCaseDiscovery(const std::string& remoteDevice,
                                       const dorv_datagram::UseCaseDiscovery& discovery) {
  for (Actor* actor : getActors()) actor->propagateUseCaseDiscovery(remoteDevice, discovery);
}

// Ignores null and duplicates; an actor listed twice would be started twice and report its use
// cases twice.
void Domain::registerActor(Actor* actor) {
  if (!actor) return;
  std::lock_guard lock(actorsMutex_);
  if (std::find(actors_.begin(), actors_.end(), actor) == actors_.end()) actors_.push_back(actor);
}

void Domain::unregisterActor(Actor* actor) {
  std::lock_guard lock(actorsMutex_);
  std::erase(actors_, actor);
}

// Counts every request, even while no device is connected and nothing can be forwarded.
void Domain::updateUsecaseInfos() {
  ++useCaseInfoUpdates_;
  if (deviceInterface_) deviceInterface_->updateUseCaseData();
}

void Domain::updateDeviceModel() { ++deviceModelUpdates_; }

// Null until a device is connected, so callers must check the result.
dorv::util::RemoteInfos* Domain::remoteInfos() {
  return deviceInterface_ ? &deviceInterface_->remoteInfos : nullptr;
}

std::vector<Actor*> Domain::getActors() const {
  std::lock_guard lock(actorsMutex_);
  return actors_;
}

// Compares addresses only and never dereferences the actor.
bool Domain::isRegistered(const Actor* actor) const {
  std::lock_guard lock(actorsMutex_);
  return std::find(actors_.begin(), actors_.end(), actor) != actors_.end();
}

}  // namespace dorv::usecase
