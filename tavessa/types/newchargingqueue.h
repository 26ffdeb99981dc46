#pragma once
// The new-charging-process queue: ids of wallboxes whose charging process
// starts, written by the wallbox registry and read by the supervisor.  Bounded
// (capacity 10 in the program): a writer waits while it is full.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace hesk::tavessa::types {

class NewChargingProcessQueue {
 public:
  static constexpr std::size_t kCapacity = 10;

  explicit NewChargingProcessQueue(std::size_t capacity = kCapacity) : capacity_(capacity ? capacity : 1) {}

  // Appends the id, waiting while the queue is full; false (nothing queued)
  // when stop is requested first.
  bool Push(std::string id, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return items_.size() < capacity_; })) return false;
    items_.push_back(std::move(id));
    changed_.notify_all();
    return true;
  }

  std::optional<std::string> TryPop() {
    std::lock_guard lock(mutex_);
    return TakeLocked();
  }

  // Waits until an id is there, the deadline passes or stop is requested.
  template <class Clock, class Dur>
  std::optional<std::string> PopUntil(std::chrono::time_point<Clock, Dur> deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, stop, deadline, [&] { return !items_.empty(); });
    return TakeLocked();
  }

  std::optional<std::string> PopFor(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    return PopUntil(std::chrono::steady_clock::now() + timeout, std::move(stop));
  }

  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  std::optional<std::string> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    std::string id = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return id;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::string> items_;
};

}  // namespace hesk::tavessa::types
