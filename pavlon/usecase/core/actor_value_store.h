// Values that a local actor's server use cases keep between SPINE writes and
// JSON requests: any copyable type under signed 32-bit keys, one type per key
// for the life of the store, safe to use from several threads.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace dorv::usecase {

class ActorValueStore {
 public:
  ActorValueStore() = default;
  ActorValueStore(const ActorValueStore&) = delete;
  ActorValueStore& operator=(const ActorValueStore&) = delete;

  // Stores a copy under `key`.  A key that holds a value of another type
  // refuses with std::invalid_argument and keeps its value.
  template <class T>
  void put(std::int32_t key, const T& value) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
      values_.emplace(key, std::any(value));
      return;
    }
    if (it->second.type() != typeid(T)) {
      throw std::invalid_argument(std::string("Value store refuses to put ") + typeid(T).name() +
                                  " where previously was " + it->second.type().name());
    }
    it->second = value;
  }

  // Puts back what get<T>(key) gave before a change that failed: that value,
  // or, when there was none, an empty key again.  Only for undoing a change.
  template <class T>
  void restore(std::int32_t key, const std::optional<T>& earlier) {
    std::lock_guard lock(mutex_);
    if (earlier)
      values_[key] = *earlier;
    else
      values_.erase(key);
  }

  // A copy of the value under `key`, or nothing when the key is absent.  A
  // value of another type raises std::bad_cast.
  template <class T>
  std::optional<T> get(std::int32_t key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    const T* held = std::any_cast<T>(&it->second);
    if (held == nullptr) throw std::bad_cast();
    return *held;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, std::any> values_;
};

}  // namespace dorv::usecase
