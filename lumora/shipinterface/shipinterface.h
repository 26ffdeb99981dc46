#pragma once
// The pairing handler as the D-Bus and REST faces see it: the remote SHIP
// devices around the device (discovered, pre-trusted or trusted, connected)
// and the pairing operations on them.  Every operation goes through the
// engine's SHIP requests; errors come back as texts for the faces.
#include <memory>
#include <string>

#include "foundation/error/error.h"
#include "lumora/heartbeat/heartbeat.h"
#include "lumora/msgtypes/msgtypes.h"

namespace hesk::lumora::shipinterface {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> AddPreTrust(const msgtypes::RemoteDevice& device) = 0;
  virtual Result<void> Connect(const msgtypes::RemoteDevice& device) = 0;
  virtual void Destructor() = 0;
  virtual Result<void> Disconnect(const msgtypes::RemoteDevice& device) = 0;
  virtual std::shared_ptr<heartbeat::Handler> GetHeartbeatHandler() = 0;
  virtual std::string GetLocalDeviceIdentifier() = 0;
  virtual std::string GetLocalSKI() = 0;
  // Copies, keyed by the SKI in lower case.
  virtual msgtypes::DeviceTable GetRemoteDevices() = 0;
  virtual msgtypes::DeviceTable GetTrustedDevices() = 0;
  virtual Result<void> InitializeExternally(const std::string& shipID, const std::string& instanceName,
                                            const std::string& brand, const std::string& modelName,
                                            const std::string& deviceType) = 0;
  virtual bool IsDeviceTrusted(const std::string& ski) = 0;
  virtual void PublishConnectedDevices() = 0;
  virtual Result<void> RevokeTrusts(const std::string& ski) = 0;
  virtual Result<void> ScanDiscoveredDevices() = 0;
  virtual Result<void> SetTrustedState() = 0;
};

}  // namespace hesk::lumora::shipinterface
