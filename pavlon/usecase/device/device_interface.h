#pragma once
// The side of the engine's EEBUS device that the framework calls back into:
// it initialises the SPINE device, republishes the use-case discovery when
// actors come or go, and passes remote use-case discoveries to the domains.
#include <set>
#include <string>
#include <vector>

#include "platform/dorv/framework/domain.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::eebus {

// Hears the use-case discoveries of remote devices.
class UseCaseDiscoveryListener {
 public:
  virtual void onRemoteDeviceAdded(const std::string& remoteDevice) = 0;
  virtual void onRemoteDeviceRemoved(const std::string& remoteDevice) = 0;
  virtual void onRemoteUseCaseInformation(const std::string& remoteDevice,
                                          const std::vector<dorv_datagram::UseCaseInformationData>& infos) = 0;

 protected:
  ~UseCaseDiscoveryListener() = default;
};

class DeviceInterface {
 public:
  DeviceInterface() { remoteInfos.setEebusDevice(this); }
  DeviceInterface(const DeviceInterface&) = delete;
  DeviceInterface& operator=(const DeviceInterface&) = delete;

  virtual void initialize() = 0;
  virtual void updateUseCaseData() = 0;
  virtual void propagateUseCaseDiscovery(const std::string& remoteDevice,
                                         const dorv_datagram::UseCaseDiscovery& discovery) = 0;
  virtual void setUseCaseDiscoveryListener(UseCaseDiscoveryListener* listener) = 0;

  dorv::util::RemoteInfos remoteInfos;
  // Entity ids of the whole device: the domains connected to it hand out
  // their actors' ids from here, so ids stay unique across domains.
  dorv::util::Addressor entityIds;

 protected:
  // Destroyed only as a base of the device.
  ~DeviceInterface() = default;

 private:
  // Unused by the device's operations.
  std::set<int> reserved_;
};

}  // namespace dorv::eebus
