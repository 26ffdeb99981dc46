#include "platform/dorv/framework/server_actor.h"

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

void Actor::setClientRequestListener(ClientRequestInterface* listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = listener;
}

ClientRequestInterface* Actor::getClientRequestListener() const {
  std::lock_guard lock(listenerMutex_);
  return listener_;
}

}  // namespace dorv::usecase::core::server
