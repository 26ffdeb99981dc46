/*
 * Keeps one clock for the whole process behind a mutex; callers get a shared pointer of their own,
 * so a clock that setEngineClock replaces stays alive while they still use it.
 */
#include "platform/dorv/spine/engine_clock.h"

#include <mutex>

namespace dorv_datagram {
namespace {

std::mutex& clockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const hesk::clock::Clock>& current() {
  static std::shared_ptr<const hesk::clock::Clock> clock = hesk::clock::NewSystemClock();
  return clock;
}

}  // namespace

std::shared_ptr<const hesk::clock::Clock> engineClock() {
  std::lock_guard lock(clockMutex());
  return current();
}

void setEngineClock(std::shared_ptr<const hesk::clock::Clock> clock) {
  std::lock_guard lock(clockMutex());
  current() = clock ? std::move(clock) : hesk::clock::NewSystemClock();
}

}  // namespace dorv_datagram
