#pragma once
// Waiting for a condition that another thread or process makes true: the
// condition is polled until it holds or the time-out passes, and asked once
// more at the end, so a slow machine that wakes late still sees the outcome.
#include <chrono>
#include <functional>
#include <thread>

namespace hesk::testing {

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace hesk::testing
