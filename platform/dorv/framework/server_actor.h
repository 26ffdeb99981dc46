#pragma once
// Stand-in of the framework's server side: the SPINE entity of a local
// server actor and the server features that hear client requests.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/electricalconnection.h"

namespace dorv::usecase::core::server {

// Hears the binding and subscription requests of remote clients that reach
// an actor or its provider server features; it answers whether they are
// granted.  Called on the thread that delivers the request.
class ClientRequestInterface {
 public:
  virtual ~ClientRequestInterface() = default;
  // A remote client feature asks to bind to a server feature of this type.
  virtual bool allowBinding(dorv_datagram::FeatureType::Value type, const dorv_datagram::FeatureAddress& client) = 0;
  // A remote client feature asks to subscribe; granted by default.
  virtual bool allowSubscription(dorv_datagram::FeatureType::Value type, const dorv_datagram::FeatureAddress& client);
};

// A server feature that lets its client-request listener, when one is set,
// answer binding and subscription requests (the feature's own rule answers
// otherwise).
class ProviderServerFeature : public dorv_spine::ServerFeature {
 public:
  void setClientRequestListener(ClientRequestInterface* listener);
  ClientRequestInterface* getClientRequestListener() const;

  bool allowSubscription(const dorv_datagram::FeatureAddress& client) override;
  bool allowBinding(const dorv_datagram::FeatureAddress& client) override;

 private:
  mutable std::mutex listenerMutex_;
  ClientRequestInterface* listener_ = nullptr;
};

// What a hosting actor tells the framework's server use cases about its
// entity beyond the entity itself.  Kept by the actor as a plain pointer;
// the hosting actor owns it and outlives the binding.
class ActorExtender {
 public:
  virtual ~ActorExtender() = default;
};

// The phase names of the entity's electrical connection (a, b, c ...), in
// the order set; names may repeat.  Guarded by its own mutex.
class ElectricalConnectionPhaseNameExtender : public ActorExtender {
 public:
  void setElectricalConnectionPhaseNames(std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> names);
  std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> getElectricalConnectionPhaseNames() const;

 private:
  mutable std::mutex mutex_;
  std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> names_;
};

// The SPINE entity of a local server actor on the device.
class Actor {
 public:
  Actor(std::shared_ptr<dorv_spine::SmartDevice> device, const dorv_datagram::EntityAddress& address,
        const dorv_datagram::EntityType& type);
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  std::shared_ptr<dorv_spine::Entity> getEntity() const { return entity_; }
  dorv_datagram::EntityAddress getEntityAddress() const { return address_; }
  std::shared_ptr<dorv_spine::SmartDevice> getDevice() const { return device_; }
  // The entity and its features join the SPINE device; std::runtime_error
  // when the device refuses the entity.
  void addToDevice();
  void setClientRequestListener(ClientRequestInterface* listener);
  ClientRequestInterface* getClientRequestListener() const;
  // The hosting actor's extender; null until set.
  void setActorExtender(ActorExtender* extender);
  ActorExtender* getActorExtender() const;

 private:
  const std::shared_ptr<dorv_spine::SmartDevice> device_;
  const dorv_datagram::EntityAddress address_;
  const std::shared_ptr<dorv_spine::Entity> entity_;
  mutable std::mutex listenerMutex_;
  ClientRequestInterface* listener_ = nullptr;
  ActorExtender* extender_ = nullptr;
};

}  // namespace dorv::usecase::core::server
