#pragma once
// The JSON API's MQTT transport on Paho's asynchronous C library: the copy
// linked into the program for plain MQTT, Debian's shared library with TLS
// (opened only then) for a configuration with a CA file.  It subscribes the
// configured request topics and publishes each reply or notification below
// the configured publish topic, a slash and the message type with its dots as
// slashes ("org.hesk.ship.result" -> "<topic>/org/hesk/ship/result"), with
// the configured QoS and retain flag.
//
// The connection is made in the background: start succeeds when the
// configuration is usable, and the transport connects, and reconnects after a
// loss, on the library's threads.  The connection-state and receive
// callbacks run on its receiving thread, under the library's own lock, with
// Connected (0) on every new connection and Disconnected (1) when that
// connection is lost; failed attempts in between are not reported.  A reply
// at QoS 0 is refused while the connection is down; one at QoS 1/2 goes out
// on the next connection.
//
// Every publish waits for the library's lock, which a callback holds while
// it runs.  A thread that sent while holding a lock that a callback waits
// for would stop both, so only the callbacks' thread publishes itself; what
// other threads send waits in a queue for a sending thread of the
// transport's own, which holds no other lock.  What a callback sends on the
// linked library goes out when its thread has let go of the library's lock
// (foundation/mqtt/paho_socket.h), which spares the library's sending
// thread a wait for it on every reply.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dorv/transport/mqtt_configuration.h"
#include "platform/dorv/transport/transport.h"


namespace dorv_json_api::transport {

struct PahoCalls;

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
  // The library's callbacks (in the .cpp, where its types are known).
  friend struct MqttCallbacks;
  void reportState(ConnectionState state);
  // The sending thread: what other threads sent, in the order they sent it.
  struct Outgoing {
    std::string topic;
    std::string payload;
  };
  bool queueSend(std::string topic, const std::string& payload);
  void sendLoop();
  void endSending();
  // Publishes with the configured QoS and retain flag; a failure is logged.
  void publishNow(const std::string& topic, const std::string& payload);
  // What the callbacks sent, published once the library's lock is free;
  // false once a stop has begun.
  bool deferSend(std::string topic, const std::string& payload);
  void publishDeferred();
  // What a deferred publish finds of its transport: nothing once stopped.
  struct Alive {
    std::mutex mutex;
    MqttTransport* transport = nullptr;
  };

  const MqttConfiguration configuration_;
  std::mutex lifecycleMutex_;      // start and stop
  std::atomic<bool> started_{false};
  std::shared_mutex handleMutex_;  // the handle against its destruction
  void* handle_ = nullptr;         // MQTTAsync
  // The library that made the handle: the linked one or the one with TLS.
  std::atomic<const PahoCalls*> paho_{nullptr};
  std::mutex receiveMutex_;        // held while the receive callback runs
  ReceiveCallback receive_;
  // Whether a connection stands (written on the library's thread, read by
  // send and stop).
  std::atomic<bool> connected_{false};
  std::mutex stateMutex_;          // held while the state callback runs
  ConnectionStateCallback stateCallback_;

  std::mutex outgoingMutex_;  // the queue below
  std::condition_variable outgoingCond_;
  std::deque<Outgoing> outgoing_;
  bool sendingEnds_ = false;
  std::thread sender_;
  std::shared_ptr<Alive> alive_;  // replaced at each start
  std::mutex deferredMutex_;       // the two below
  std::vector<Outgoing> deferred_;
  bool deferring_ = false;         // from start until a stop begins
};

}  // namespace dorv_json_api::transport
