#pragma once
// Stand-in of the framework's server side: the SPINE entity of a local
// server actor and the server features that hear client requests.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::core::server {

// Hears the requests of remote clients that reach an actor or a feature.
class ClientRequestInterface {
 public:
  virtual ~ClientRequestInterface() = default;
  // True when the request was handled.
  virtual bool onClientRequest(const dorv_datagram::Datagram& request) = 0;
};

// A server feature that passes client requests to a listener.
class ProviderServerFeature : public dorv_spine::ServerFeature {
 public:
  void setClientRequestListener(ClientRequestInterface* listener);
  ClientRequestInterface* getClientRequestListener() const;

 private:
  mutable std::mutex listenerMutex_;
  ClientRequestInterface* listener_ = nullptr;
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
  void setClientRequestListener(ClientRequestInterface* listener);
  ClientRequestInterface* getClientRequestListener() const;

 private:
  const std::shared_ptr<dorv_spine::SmartDevice> device_;
  const dorv_datagram::EntityAddress address_;
  const std::shared_ptr<dorv_spine::Entity> entity_;
  mutable std::mutex listenerMutex_;
  ClientRequestInterface* listener_ = nullptr;
};

}  // namespace dorv::usecase::core::server
