/*
 * Builds the entity on which server use cases place their features, and decides whether remote
 * clients may subscribe or bind to those features. An Actor creates its entity at construction,
 * but the device learns of it only through addToDevice. A feature's subscription and binding
 * checks go to its listener if one is set and to the base class otherwise. Listener and extender
 * are plain pointers, guarded by a mutex but not owned, so they must stay valid while in use.
 */
#include "platform/dorv/framework/server_actor.h"

#include <stdexcept>
#include <utility>

namespace dorv::usecase::core::server {
namespace {

std::shared_ptr<dorv_spine::Entity> makeEntity(const dorv_datagram::EntityAddress& address,
                                               const dorv_datagram::EntityType& type) {
  dorv_datagram::NetworkManagementEntityDescriptionData description;
  description.setEntityAddress(address);
  description.setEntityType(type);
  return std::make_shared<dorv_spine::Entity>(description);
}

}  // namespace

// The default for listeners that do not override it: every subscription is accepted, whatever the
// feature type or client.
bool ClientRequestInterface::allowSubscription(dorv_datagram::FeatureType::Value,
                                               const dorv_datagram::FeatureAddress&) {
  return true;
}

namespace {
dorv_datagram::FeatureType::Value typeOf(const dorv_spine::Feature& feature) {
  const auto description = feature.getFeatureDescription();
  return static_cast<dorv_datagram::FeatureType::Value>(description.getFeatureType().getValue());
}
}  // namespace

// A listener's answer is final, and the base class is asked only when there is none. The pointer
// is fetched under the lock but called after its release, so a listener may replace itself from
// within the call.
bool ProviderServerFeature::allowSubscription(const dorv_datagram::FeatureAddress& client) {
  if (ClientRequestInterface* listener = getClientRequestListener())
    return listener->allowSubscription(typeOf(*this), client);
  return ServerFeature::allowSubscription(client);
}

bool ProviderServerFeature::allowBinding(const dorv_datagram::FeatureAddress& client) {
  if (ClientRequestInterface* listener = getClientRequestListener()) return listener->allowBinding(typeOf(*this), client);
  return ServerFeature::allowBinding(client);
}

// Null restores the base class's decisions. A check that has already fetched the old pointer can
// still call it after this returns.
void ProviderServerFeature::setClientRequestListener(ClientRequestInterface* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

ClientRequestInterface* ProviderServerFeature::getClientRequestListener() const {
  std::lock_guard lock(listenerMutex_);
  return listener_;
}

Actor::Actor(std::shared_ptr<dorv_spine::SmartDevice> device, const dorv_datagram::EntityAddress& address,
             const dorv_datagram::EntityType& type)
    : device_(std::move(device)), address_(address), entity_(makeEntity(address, type)) {}

void Actor::addToDevice() {
  // A null device and a device that refuses the entity end in the same exception, so a normal
  // return means that the entity was added.
  if (!device_ || !device_->addEntity(entity_)) throw std::runtime_error("Could not add entity to device");
}

// Stores the pointer on the actor only; a ProviderServerFeature consults its own listener, which
// this does not change.
void Actor::setClientRequestListener(ClientRequestInterface* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

ClientRequestInterface* Actor::getClientRequestListener() const {
  std::lock_guard lock(listenerMutex_);
  return listener_;
}

void Actor::setActorExtender(ActorExtender* extender) {
  std::lock_guard lock(listenerMutex_);
  extender_ = extender;
}

ActorExtender* Actor::getActorExtender() const {
  std::lock_guard lock(listenerMutex_);
  return extender_;
}

void ElectricalConnectionPhaseNameExtender::setElectricalConnectionPhaseNames(
    std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value>
ElectricalConnectionPhaseNameExtender::getElectricalConnectionPhaseNames() const {
  // Returns a copy made under the lock, so a caller can go through the names while another thread
  // sets new ones.
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace dorv::usecase::core::server
