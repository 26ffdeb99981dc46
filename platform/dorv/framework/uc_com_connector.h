#pragma once
// Stand-in of the framework's SHIP connector.  It opens no socket and
// announces nothing: it takes the security handler and the configuration,
// reads the own identity from the handler when it is initialised, and hands
// status events to its status interface when a test drives them
// (reportStatus).  Every call is journalled; initialize can be made to fail.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/framework/security_interface.h"
#include "platform/dorv/framework/ship_network.h"
#include "platform/dorv/framework/uc_com_configuration.h"

namespace dorv_spine {
class SmartDevice;
}

namespace dorv_uc_com_connector {

// One status event of the connector: what happened and to which remote node.
struct StatusEvent {
  std::string event;  // e.g. "connected", "disconnected", "pairingRequest"
  std::string shipId;
  std::string ski;
  std::string text;
};

class StatusInterface {
 public:
  virtual ~StatusInterface() = default;
  virtual void onStatus(const StatusEvent& event) = 0;
};

class UcComConnector {
 public:
  explicit UcComConnector(std::shared_ptr<dorv_spine::SmartDevice> device = nullptr);
  UcComConnector(const UcComConnector&) = delete;
  UcComConnector& operator=(const UcComConnector&) = delete;

  void setSecurityHandler(std::shared_ptr<SecurityInterface> handler);
  std::shared_ptr<SecurityInterface> getSecurityHandler() const;
  // Takes the configuration and reads the own certificate, key and SKI from
  // the security handler.  False without a handler, without an own
  // certificate, without a private key (unless the key lies in a hardware
  // key engine) or when the failure hook is set.
  bool initialize(const Configuration& configuration);
  bool isInitialized() const;
  Configuration getConfiguration() const;
  // The SKI read from the security handler at initialisation.
  std::string getOwnSki() const;
  void setStatusInterface(StatusInterface* statusInterface);
  StatusInterface* getStatusInterface() const;
  void shutdown();
  bool isShutDown() const;
  std::shared_ptr<dorv_spine::SmartDevice> getSpineDevice() const { return device_; }
  // The remote SHIP nodes the connector reaches.
  void setShipNetwork(std::shared_ptr<ShipNetwork> network);

  // Hands one status event to the status interface (nothing when none is set).
  void reportStatus(const StatusEvent& event);

  // Test hooks and journal: "setSecurityHandler", "initialize", "setStatusInterface", "shutdown".
  void failInitialize(bool fail);
  std::vector<std::string> journal() const;

 private:
  const std::shared_ptr<dorv_spine::SmartDevice> device_;
  mutable std::mutex mutex_;
  std::shared_ptr<SecurityInterface> securityHandler_;
  std::shared_ptr<ShipNetwork> network_;
  Configuration configuration_;
  StatusInterface* statusInterface_ = nullptr;
  std::string ownSki_;
  bool initialized_ = false;
  bool shutDown_ = false;
  bool failInitialize_ = false;
  std::vector<std::string> journal_;
};

}  // namespace dorv_uc_com_connector
