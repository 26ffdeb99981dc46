/*
 * Blocks callers until a deadline, on the system clock or on a time that moves only through
 * Advance and Set. In the manual clock one mutex guards the time and the sleeper count, and one
 * condition variable announces changes to either, hence notify_all.
 */
#include "foundation/clock/clock.h"

namespace hesk::clock {

bool SystemClock::SleepUntil(TimePoint deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // Nothing else wakes this wait: it ends at the deadline or on a stop request.
  cv_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::SleepUntil(TimePoint deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // Counted before the wait gives up the mutex, so whoever sees this sleeper in the count finds it
  // already waiting or done.
  ++sleepers_;
  cv_.notify_all();
  bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  return reached;
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lock(mutex_);
  now_ += std::chrono::duration_cast<TimePoint::duration>(d);
  cv_.notify_all();
}

void ManualClock::Set(TimePoint t) {
  std::lock_guard lock(mutex_);
  now_ = t;
  cv_.notify_all();
}

int ManualClock::Sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::shared_ptr<Clock> NewSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace hesk::clock
