#pragma once
// Publishes the pairing manager's JSON values ("eebus/local/values/...") as
// compact JSON with QoS 0.  Holds no state; any thread may call it (the MQTT
// client serialises its publishes).
#include <memory>
#include <string>

#include "foundation/error/error.h"
#include "foundation/mqtt/mqtt.h"
#include "lumora/msghandler/msghandler.h"

namespace hesk::lumora::localmqttpublish {

inline constexpr const char* kShipIdTopic = "eebus/local/values/shipID";
inline constexpr const char* kSkiTopic = "eebus/local/values/ski";
inline constexpr const char* kConnectedDevicesTopic = "eebus/local/values/connectedDevices";
inline constexpr const char* kDiscoveredDevicesTopic = "eebus/local/values/discoveredDevices";

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> PublishLocalMessage(const std::string& topic, const msghandler::Json& value, bool retain) = 0;
  virtual void Destructor() = 0;

  // A record with a JSON form; one without fails and nothing is published.
  template <class T>
  Result<void> Publish(const std::string& topic, const T& value, bool retain) {
    msghandler::Json j;
    try {
      j = value;
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return PublishLocalMessage(topic, j, retain);
  }
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client);

}  // namespace hesk::lumora::localmqttpublish
