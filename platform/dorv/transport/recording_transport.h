#pragma once
// A transport that publishes nothing: it records what the messenger sends,
// can refuse it, and delivers messages to the messenger as the broker would.
// For tests of the engine's senders and handlers without a broker.
//
// send may be called from any thread; deliver runs the messenger's receive
// callback on the caller's thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/transport/transport.h"

namespace dorv_json_api::transport {

class RecordingTransport : public Transport {
 public:
  struct Sent {
    std::string type;
    std::string payload;
  };

  bool start() override {
    std::lock_guard lock(mutex_);
    started_ = true;
    return true;
  }
  bool isStarted() const override {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    started_ = false;
  }
  void setReceiveCallback(ReceiveCallback callback) override {
    std::lock_guard delivering(deliveryMutex_);
    receive_ = std::move(callback);
  }
  bool send(const std::string& messageType, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return false;
    sent_.push_back({messageType, payload});
    cond_.notify_all();
    return true;
  }

  // Hands one message text to the messenger.
  void deliver(const std::string& payload) {
    std::lock_guard delivering(deliveryMutex_);
    if (receive_) receive_(payload);
  }
  void refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // Waits until `count` messages of the type were sent; true when they were.
  bool waitFor(const std::string& messageType, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& s : sent_) n += s.type == messageType;
      return n >= count;
    });
  }

 private:
  // One delivery at a time, as on the broker's thread; a new callback waits
  // for a delivery that runs.
  std::mutex deliveryMutex_;
  ReceiveCallback receive_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  bool started_ = false;
  bool refuse_ = false;
  std::vector<Sent> sent_;
};

}  // namespace dorv_json_api::transport
