#pragma once
// What the application start needs of the engine's EEBUS device: configure,
// take the SHIP security handler, start (domains, actors, SHIP connector),
// hand out the connector, shut the connector down and stop.
//
// The device of the use-case layer sits behind this seam; until that device
// is wired in, makeEngineDevice gives a minimal stand-in that keeps the
// device's states and failures (not configured, no security handler,
// connector before start) so that the program starts and stops in order.
#include <memory>

#include "platform/dorv/framework/device_configuration.h"
#include "platform/dorv/framework/security_interface.h"

namespace dorv_application {

class EngineDevice {
 public:
  virtual ~EngineDevice() = default;

  virtual void configure(const dorv::eebus::DeviceConfiguration& configuration) = 0;
  virtual void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) = 0;
  // Throws std::runtime_error on failure.
  virtual void start() = 0;
  virtual bool isStarted() const = 0;
  // Throws std::runtime_error "You must start the device before you can
  // obtain a connector" when not started.
  virtual void requireConnector() const = 0;
  virtual void shutdownConnector() = 0;
  // Stops the domains and closes the device; nothing when not started.
  virtual void stop() = 0;
};

std::unique_ptr<EngineDevice> makeEngineDevice();

}  // namespace dorv_application
