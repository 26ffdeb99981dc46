#include "platform/dorv/framework/uc_com_connector.h"

#include <utility>

namespace dorv_uc_com_connector {

UcComConnector::UcComConnector(std::shared_ptr<dorv_spine::SmartDevice> device) : device_(std::move(device)) {}

void UcComConnector::setSecurityHandler(std::shared_ptr<SecurityInterface> handler) {
  std::lock_guard lock(mutex_);
  journal_.push_back("setSecurityHandler");
  securityHandler_ = std::move(handler);
}

std::shared_ptr<SecurityInterface> UcComConnector::getSecurityHandler() const {
  std::lock_guard lock(mutex_);
  return securityHandler_;
}

void UcComConnector::setShipNetwork(std::shared_ptr<ShipNetwork> network) {
  std::lock_guard lock(mutex_);
  network_ = std::move(network);
}

bool UcComConnector::initialize(const Configuration& configuration) {
  std::shared_ptr<SecurityInterface> handler;
  {
    std::lock_guard lock(mutex_);
    journal_.push_back("initialize");
    if (failInitialize_ || !securityHandler_) return false;
    handler = securityHandler_;
  }
  // The handler is called outside the connector's lock: it may take its own.
  // Without its own certificate and key SHIP cannot open a TLS connection.
  if (handler->getOwnCertificate().empty()) return false;
  if (!handler->useTPM2Engine() && handler->getOwnPrivateKey().empty()) return false;
  auto ski = handler->getOwnSki();
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
  ownSki_ = std::move(ski);
  initialized_ = true;
  shutDown_ = false;
  return true;
}

bool UcComConnector::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

Configuration UcComConnector::getConfiguration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::string UcComConnector::getOwnSki() const {
  std::lock_guard lock(mutex_);
  return ownSki_;
}

void UcComConnector::setStatusInterface(StatusInterface* statusInterface) {
  std::lock_guard lock(mutex_);
  journal_.push_back("setStatusInterface");
  statusInterface_ = statusInterface;
}

StatusInterface* UcComConnector::getStatusInterface() const {
  std::lock_guard lock(mutex_);
  return statusInterface_;
}

void UcComConnector::shutdown() {
  std::lock_guard lock(mutex_);
  journal_.push_back("shutdown");
  initialized_ = false;
  shutDown_ = true;
}

bool UcComConnector::isShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

void UcComConnector::reportStatus(const StatusEvent& event) {
  StatusInterface* target = getStatusInterface();
  if (target) target->onStatus(event);
}

void UcComConnector::failInitialize(bool fail) {
  std::lock_guard lock(mutex_);
  failInitialize_ = fail;
}

std::vector<std::string> UcComConnector::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

}  // namespace dorv_uc_com_connector
