#pragma once
// The engine's own EEBUS device: the SPINE device with its device-information
// entity (node management and device classification), the five domains to
// which the local actors are connected, the SHIP connector, and the use-case
// discovery that it builds from the actors of all domains and publishes
// through node management.
//
// Life: configure → setSecurityHandler → start → getConnector → stop (start
// again reuses the SPINE device and makes entity, node management and
// connector anew).  The device takes no lock of its own: the application
// configures, starts and stops it on its start-up thread; the framework
// calls initialize, updateUseCaseData and propagateUseCaseDiscovery under its
// own synchronisation.
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pavlon/usecase/device/device_interface.h"
#include "platform/dorv/framework/device_configuration.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/security_interface.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/framework/uc_com_connector.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::eebus {

namespace detail {

inline void logUcApi(dorv_logging::Level level, const char* text) {
  if (dorv_logging::Logger::isLevelActive("dorv_uc_api", level)) dorv_logging::Logger("dorv_uc_api") << level << text;
}

// The device's use-case discovery: every record that names no address gets
// the device's own (device only), a record whose address names no device
// gets the device; the records are changed in place.
dorv_datagram::NodeManagementUseCaseData buildNodeManagementUseCaseData(
    const std::string& spineAddress, std::vector<dorv_datagram::UseCaseInformationData>& useCaseInformation);

// Description of the device itself: its address, type Generic, feature set
// smart, just added.
dorv_datagram::NetworkManagementDeviceDescriptionData buildDeviceDescription(const std::string& spineAddress);

}  // namespace detail

// Holds one object of each domain type, in the order of the arguments.
template <class... Domains>
class DomainHost;

template <class D>
class DomainHost<D> {
 public:
  D& get() { return domain_; }
  const D& get() const { return domain_; }

 private:
  D domain_;
};

template <class D, class D2, class... Rest>
class DomainHost<D, D2, Rest...> : public DomainHost<D>, public DomainHost<D2, Rest...> {};

template <class... Domains>
class Device : public DomainHost<Domains...>, public DeviceInterface {
 public:
  Device() { (getDomain<Domains>().connect(this), ...); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  Device(Device&&) = delete;
  Device& operator=(Device&&) = delete;

  virtual ~Device() {
    if (!started) return;
    started = false;
    try {
      stopParts();
    } catch (...) {
      // Nothing may leave the destructor; the device is going anyway.
    }
  }

  // The domain object of one type, for connecting actors to it.
  template <class D>
  D& getDomain() {
    return static_cast<DomainHost<D>&>(*this).get();
  }

  void configure(const DeviceConfiguration& configuration) {
    manufacturerData = configuration.getManufacturerData();
    spineAddress = configuration.getSpineAddress();
    ucComConfiguration = configuration.getUcComConfiguration();
    configured = true;
  }

  // An empty handle is allowed: the device then starts without SHIP.
  void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) {
    securityHandler = std::move(handler);
    securityHandlerSet = true;
    if (started) {
      stop();
      start();
    }
  }

  void start() {
    if (started) {
      detail::logUcApi(dorv_logging::Level::Notice, "Device already started, doing nothing");
      return;
    }
    if (!configured) throw std::runtime_error("Configure your device before starting it");
    if (!smartDevice) smartDevice = std::make_shared<dorv_spine::SmartDevice>();
    createDeviceInformationEntity();
    (getDomain<Domains>().start(smartDevice), ...);
    smartDevice->setDeviceCallbackListener(&remoteInfos);
    useCaseInformation.clear();
    (getDomain<Domains>().fillUseCaseDiscovery(useCaseInformation), ...);
    nodeManagementFeature->setUseCaseData(detail::buildNodeManagementUseCaseData(spineAddress, useCaseInformation));
    deviceImpl.createConnector(smartDevice);
    auto connector = deviceImpl.getConnector();
    if (securityHandler) {
      connector->setSecurityHandler(securityHandler);
      if (!connector->initialize(ucComConfiguration)) throw std::runtime_error("Cannot initialize SHIP");
    } else if (!securityHandlerSet) {
      throw std::runtime_error("Security handler was not set");
    } else {
      detail::logUcApi(dorv_logging::Level::Warning, "Security handler was set to nullptr, proceeding without SHIP");
    }
    remoteInfos.setSpineDevice(smartDevice);
    remoteInfos.setConnector(connector);
    started = true;
    initialize();
  }

  void stop() {
    if (!started) return;
    started = false;
    stopParts();
  }

  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const {
    if (!started) throw std::runtime_error("You must start the device before you can obtain a connector");
    return deviceImpl.getConnector();
  }

  void initialize() override {
    if (!started) return;
    if (!smartDevice->initialize()) throw std::runtime_error("Could not initialize SmartDevice");
  }

  void updateUseCaseData() override {
    if (!started) return;
    useCaseInformation.clear();
    (getDomain<Domains>().fillUseCaseDiscovery(useCaseInformation), ...);
    nodeManagementFeature->setUseCaseData(detail::buildNodeManagementUseCaseData(spineAddress, useCaseInformation));
  }

  void propagateUseCaseDiscovery(const std::string& remoteDevice,
                                 const dorv_datagram::UseCaseDiscovery& discovery) override {
    (getDomain<Domains>().propagateUseCaseDiscovery(remoteDevice, discovery), ...);
    if (useCaseDiscoveryListener)
      useCaseDiscoveryListener->onRemoteUseCaseInformation(
          remoteDevice, discovery.getRemoteUseCaseData().getUseCaseInformation());
  }

  void setUseCaseDiscoveryListener(UseCaseDiscoveryListener* listener) override {
    useCaseDiscoveryListener = listener;
  }

  // Read-only views for the application and for tests.
  bool isConfigured() const { return configured; }
  bool isStarted() const { return started; }
  const std::shared_ptr<dorv_spine::SmartDevice>& getSmartDevice() const { return smartDevice; }
  const std::shared_ptr<dorv_spine::PrimaryDeviceInformationEntity>& getDeviceInformationEntity() const {
    return deviceInformationEntity;
  }
  const std::shared_ptr<dorv_spine::PrimaryNodeManagementFeature>& getNodeManagementFeature() const {
    return nodeManagementFeature;
  }
  const std::vector<dorv_datagram::UseCaseInformationData>& getUseCaseInformation() const {
    return useCaseInformation;
  }
  const std::string& getSpineAddress() const { return spineAddress; }

 private:
  void stopParts() {
    (getDomain<Domains>().stop(), ...);
    smartDevice->close();
    remoteInfos.clear();
  }

  void createDeviceInformationEntity() {
    smartDevice->setDeviceDescription(detail::buildDeviceDescription(spineAddress));
    deviceInformationEntity = dorv_spine::PrimaryDeviceInformationEntity::createBasicDeviceInformationEntity();
    nodeManagementFeature = std::make_shared<dorv_spine::PrimaryNodeManagementFeature>(false);
    deviceInformationEntity->setNodeManagementFeature(nodeManagementFeature);
    auto classification = std::make_shared<dorv_spine::DeviceClassificationFeature>();
    classification->setDeviceClassificationManufacturerData(manufacturerData);
    deviceInformationEntity->setDeviceClassificationFeature(classification);
    smartDevice->setPrimaryDeviceInformationEntity(deviceInformationEntity);
  }

  std::shared_ptr<dorv_spine::PrimaryDeviceInformationEntity> deviceInformationEntity;
  bool configured = false;
  bool started = false;
  bool securityHandlerSet = false;
  dorv_datagram::DeviceClassificationManufacturerData manufacturerData;
  dorv_uc_com_connector::Configuration ucComConfiguration;
  std::string spineAddress;
  std::shared_ptr<dorv_uc_com_connector::SecurityInterface> securityHandler;
  std::shared_ptr<dorv_spine::PrimaryNodeManagementFeature> nodeManagementFeature;
  std::shared_ptr<dorv_spine::SmartDevice> smartDevice;
  std::vector<dorv_datagram::UseCaseInformationData> useCaseInformation;
  DeviceImpl deviceImpl;
  UseCaseDiscoveryListener* useCaseDiscoveryListener = nullptr;
};

// The engine's device: its only instance.
using EebusDevice = Device<dorv::usecase::Emobility, dorv::usecase::Grid, dorv::usecase::Whitegoods,
                           dorv::usecase::InverterDomain, dorv::usecase::Hvac>;
extern template class Device<dorv::usecase::Emobility, dorv::usecase::Grid, dorv::usecase::Whitegoods,
                             dorv::usecase::InverterDomain, dorv::usecase::Hvac>;

}  // namespace dorv::eebus
