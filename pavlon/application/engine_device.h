#pragma once
// What the application start needs of the engine's EEBUS device: configure,
// take the SHIP security handler, start (domains, actors, SHIP connector),
// hand out the connector, shut the connector down and stop; and the remote
// devices that the framework's stand-in meets (the remote-device simulator,
// which a run fills from its scenario file).
//
// makeEngineDevice gives the engine's EEBUS device over its five domains
// (Emobility, Grid, Whitegoods, InverterDomain, Hvac); tests of the start
// order put a recording device in its place.
#include <memory>

#include "pavlon/usecase/device/device.h"
#include "platform/dorv/framework/device_configuration.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/security_interface.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv_application {

using EebusDevice = dorv::eebus::Device<dorv::usecase::Emobility, dorv::usecase::Grid, dorv::usecase::Whitegoods,
                                        dorv::usecase::InverterDomain, dorv::usecase::Hvac>;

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
  virtual std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const = 0;
  virtual void shutdownConnector() = 0;
  // Stops the domains and closes the SPINE device; nothing when not started.
  virtual void stop() = 0;
  // The EEBUS device whose domains the actors are connected to; null for a
  // device that has none (tests).
  virtual EebusDevice* eebusDevice() { return nullptr; }
  // The remote devices around the engine: client CEMs serve their entity
  // types on it, and its SHIP nodes are the connector's network.  Null for
  // a device that has none (tests).
  virtual dorv::remote_sim::Simulator* remoteDevices() { return nullptr; }
};

std::unique_ptr<EngineDevice> makeEngineDevice();

}  // namespace dorv_application
