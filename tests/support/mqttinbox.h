#pragma once
// What a test hears on the broker: a client of its own subscribed to one
// topic filter, collecting every message (topic, raw payload, arrival time)
// and waiting for them with a bound.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/mqtt/mqtt.h"

namespace hesk::testing {

struct MqttMessage {
  std::string topic;
  std::string payload;
  std::chrono::steady_clock::time_point at;
};

class MqttInbox {
 public:
  // Connects to the broker and subscribes; throws std::runtime_error on failure.
  MqttInbox(const std::string& host, std::uint16_t port, const std::string& filter);
  ~MqttInbox();

  // Waits until at least n messages arrived; false on time-out.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout);
  // Waits until a message arrives (after `from` messages) that satisfies the predicate.
  bool WaitUntil(const std::function<bool(const MqttMessage&)>& pred, std::chrono::milliseconds timeout,
                 size_t from = 0);
  std::vector<MqttMessage> Messages();
  size_t Size();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<MqttMessage> messages_;
  std::unique_ptr<mqtt::Client> client_;
};

}  // namespace hesk::testing
