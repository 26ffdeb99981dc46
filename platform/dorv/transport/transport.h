#pragma once
// What the JSON messenger needs of a transport: start and stop, requests as
// they arrive, and publication of replies and notifications by message type.
#include <functional>
#include <string>

namespace dorv_json_api::transport {

// State of the transport's connection as reported to its owner.
enum class ConnectionState : int { Connected = 0, Disconnected = 1 };

class Transport {
 public:
  // Text of one received message; called on the transport's own thread, one
  // message at a time.
  using ReceiveCallback = std::function<void(const std::string& payload)>;

  virtual ~Transport() = default;

  virtual bool start() = 0;
  virtual bool isStarted() const = 0;
  // Idempotent.  No receive callback runs once stop has returned.
  virtual void stop() = 0;

  // Replaces the receive callback; waits for a callback that is running.
  virtual void setReceiveCallback(ReceiveCallback callback) = 0;

  // Publishes a reply or notification of the given full message type; false
  // when the transport refused it.  Safe from any thread.
  virtual bool send(const std::string& messageType, const std::string& payload) = 0;
};

}  // namespace dorv_json_api::transport
