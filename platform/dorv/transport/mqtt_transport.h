#pragma once
// The JSON API's MQTT transport on libmosquitto.  It subscribes the
// configured request topics and publishes each reply or notification below
// the configured publish topic, a slash and the message type with its dots as
// slashes ("org.hesk.ship.result" -> "<topic>/org/hesk/ship/result"), with
// the configured QoS and retain flag.
//
// The connection is made in the background: start succeeds when the
// configuration is usable, and the transport connects, and reconnects after a
// loss, on its network thread.  The connection-state callback runs on that
// thread with Connected (0) on every new connection and Disconnected (1) when
// that connection ends; failed attempts in between are not reported.
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/dorv/transport/mqtt_configuration.h"
#include "platform/dorv/transport/transport.h"

struct mosquitto;
struct mosquitto_message;

namespace dorv_json_api::transport {

// The topic below which a message of this type is published; empty when the
// type would not make a plain topic (empty, or holding a wildcard or NUL).
std::string publishTopic(const std::string& baseTopic, const std::string& messageType);

class MqttTransport : public Transport {
 public:
  using ConnectionStateCallback = std::function<void(const ConnectionState&)>;

  explicit MqttTransport(MqttConfiguration configuration);
  ~MqttTransport() override;
  MqttTransport(const MqttTransport&) = delete;
  MqttTransport& operator=(const MqttTransport&) = delete;

  bool start() override;
  bool isStarted() const override;
  void stop() override;

  void setReceiveCallback(ReceiveCallback callback) override;
  // Replaces the connection-state callback; waits for one that is running.
  void setConnectionStateCallback(ConnectionStateCallback callback);

  bool send(const std::string& messageType, const std::string& payload) override;

  const MqttConfiguration& configuration() const { return configuration_; }

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  void reportState(ConnectionState state);

  const MqttConfiguration configuration_;
  std::mutex lifecycleMutex_;      // start and stop
  std::atomic<bool> started_{false};
  std::shared_mutex handleMutex_;  // the handle against its destruction
  mosquitto* handle_ = nullptr;
  std::mutex receiveMutex_;        // held while the receive callback runs
  ReceiveCallback receive_;
  // Whether a connection stands (written on the network thread, read by
  // stop), and whether a failed attempt was logged since the last connection.
  std::atomic<bool> connected_{false};
  bool unreachableLogged_ = false;
  std::mutex stateMutex_;          // held while the state callback runs
  ConnectionStateCallback stateCallback_;
};

}  // namespace dorv_json_api::transport
