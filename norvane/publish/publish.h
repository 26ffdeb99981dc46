#pragma once
// Service announcement: keeps the device's mDNS announcements in step with
// the configuration of its Modbus TCP server, which another application
// publishes on "json/local/config/modbus/tcp".  The announcements are made by
// two scripts of the device's presets: "publish-http-service" (run once at
// start) and "publish-modbus-service" (run with "none", "http" or "https"
// whenever the Modbus announcement has to change).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::mqtt {
class Client;
}

namespace hesk::norvane::publish {

inline constexpr const char* kPresetDir = "/apps/installed/presets/apps/norvane/avahi";
inline constexpr const char* kTopic = "json/local/config/modbus/tcp";
inline constexpr const char* kHttpScript = "publish-http-service";
inline constexpr const char* kModbusScript = "publish-modbus-service";

// The Modbus TCP configuration record; only what the announcement needs is
// kept, the other known keys are checked for their types.
struct TCP {
  bool slaveEnable = false;  // "slave"."enable"
  bool enableTLS = false;    // "enabletls"
};
Result<TCP> DecodeTCP(const std::string& payload);

// "https", "http" or "none".
std::string ModbusArgument(const TCP& tcp);

class Handler {
 public:
  virtual ~Handler() = default;
  // The message handler of the topic.
  virtual void OnMessage(const std::string& topic, const std::string& payload) = 0;
  // Withdraws the Modbus announcement and closes the MQTT client.
  virtual void Destructor() = 0;
  // The argument the Modbus script last ran with ("none" at start).
  virtual std::string LastArgument() = 0;
};

// dir: the presets' avahi folder (kPresetDir under the path root).  Runs the
// http script; when the modbus script exists, keeps the client and subscribes
// to kTopic (a client may be absent only while that script is missing).
std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client, const std::string& dir);

}  // namespace hesk::norvane::publish
