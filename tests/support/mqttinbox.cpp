/*
 * Collects a broker's messages through a client whose callback appends to a list under a mutex and
 * wakes the waiting threads. Both waits look at the stored list, so a message that arrived before
 * the wait began can satisfy them.
 */
#include "tests/support/mqttinbox.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace hesk::testing {

MqttInbox::MqttInbox(const std::string& host, std::uint16_t port, const std::string& filter) {
  static std::atomic<int> counter{0};
  // The process id and the counter keep client ids distinct, as a broker drops a client when
  // another connects with its id.
  auto c = mqtt::NewClient(host, port, "test-inbox-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  if (!c) throw std::runtime_error("inbox: " + c.error().message);
  client_ = std::move(*c);
  auto s = client_->Subscribe(filter, [this](const std::string& topic, const std::string& payload) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back({topic, payload, std::chrono::steady_clock::now()});
    }
    cond_.notify_all();
  });
  if (!s) throw std::runtime_error("inbox: " + s.error().message);
}

MqttInbox::~MqttInbox() {
  if (client_) client_->Close();
}

bool MqttInbox::WaitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cond_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

bool MqttInbox::WaitUntil(const std::function<bool(const MqttMessage&)>& pred, std::chrono::milliseconds timeout,
                          size_t from) {
  std::unique_lock lock(mutex_);
  // Kept across wake-ups, so each message is tested once. pred runs with mutex_ held and must not
  // call Messages or Size.
  size_t seen = from;
  return cond_.wait_for(lock, timeout, [&] {
    for (; seen < messages_.size(); ++seen) {
      if (pred(messages_[seen])) return true;
    }
    return false;
  });
}

std::vector<MqttMessage> MqttInbox::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

size_t MqttInbox::Size() {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace hesk::testing
