#pragma once
// The SPINE entity of a domain's client CEM: one entity of type CEM at the
// CEM's entity id with the use-case client feature at index 1, a fresh
// remote-actor factory whose send service is that feature, and the domain
// client that handles the remote actors found through it.  Made in the CEM's
// onStart, taken down in its onStop.
#include <cstdint>
#include <memory>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase {

inline constexpr std::uint32_t kCemEntityType = 41;
inline constexpr std::uint32_t kUseCaseClientFeatureIndex = 1;

// What a client CEM keeps of its entity; all empty before the first start
// and after a stop.  `Client` is the domain's client class (GridClient, ...).
template <class Client>
struct ClientEntityParts {
  std::shared_ptr<core::client::UseCaseClientFeature> feature;
  std::shared_ptr<Client> client;
  std::shared_ptr<dorv_spine::Entity> entity;
};

// Creates the CEM's entity, feature, factory and domain client.  Returns the
// factory, or an empty one when the device refuses the entity (the parts
// then keep the new entity; feature and client stay as they were).
template <class Client, class Interface>
std::shared_ptr<core::client::RemoteActorFactory> createClientEntity(ClientEntityParts<Client>& parts,
                                                                     std::uint32_t entityId,
                                                                     const std::shared_ptr<dorv_spine::SmartDevice>& device,
                                                                     Interface* clientInterface) {
  const dorv_datagram::EntityAddress entityAddress(entityId);
  dorv_datagram::NetworkManagementEntityDescriptionData description;
  description.setEntityAddress(entityAddress);
  description.setEntityType(dorv_datagram::EntityType(kCemEntityType));
  parts.entity = std::make_shared<dorv_spine::Entity>(description);
  if (!device->addEntity(parts.entity)) return nullptr;

  dorv_datagram::FeatureAddress featureAddress;
  featureAddress.setEntity(entityAddress.getEntity());
  featureAddress.setFeature(kUseCaseClientFeatureIndex);
  parts.feature = std::make_shared<core::client::UseCaseClientFeature>();
  parts.feature->setFeatureSpineAddress(featureAddress);

  auto factory = std::make_shared<core::client::RemoteActorFactory>();
  factory->setSendService(parts.feature.get());
  parts.client = std::make_shared<Client>(factory, clientInterface);
  parts.feature->setRemoteActorHandler(parts.client);
  parts.entity->addFeature(parts.feature);
  return factory;
}

// Ends the feature's subscriptions, then its bindings, removes the entity
// from the device and empties the parts.  Without a feature (the device had
// refused the entity) only the entity is removed.
template <class Client>
void removeClientEntity(ClientEntityParts<Client>& parts, std::uint32_t entityId,
                        const std::shared_ptr<dorv_spine::SmartDevice>& device) {
  if (parts.feature) {
    for (const auto& address : parts.feature->getSubscriptions()) parts.feature->unsubscribe(address);
    for (const auto& address : parts.feature->getBindings()) parts.feature->unbind(address);
  }
  dorv_datagram::EntityAddress entityAddress;
  entityAddress.setDevice("");
  entityAddress.setEntity({entityId});
  if (device) device->removeEntity(entityAddress.getEntity());
  parts.entity.reset();
  parts.client.reset();
  parts.feature.reset();
}

// onStop of the client CEMs without a heartbeat sender: the entity goes,
// then the domain's device model is brought up to date.
template <class Client>
void stopClientCem(ClientEntityParts<Client>& parts, std::uint32_t entityId,
                   const std::shared_ptr<dorv_spine::SmartDevice>& device, Domain* domain) {
  removeClientEntity(parts, entityId, device);
  if (domain != nullptr) domain->updateDeviceModel();
}

}  // namespace dorv::usecase
