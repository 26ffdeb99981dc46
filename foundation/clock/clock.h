#pragma once
// The one clock of a program.  Modules that measure or wait for time are given
// a Clock, so tests drive time with a ManualClock instead of waiting.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace hesk::clock {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual Duration Since(TimePoint t) const { return Now() - t; }
  // Blocks until the clock reaches the deadline; false when stop was requested first.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) const = 0;
  bool SleepFor(Duration d, std::stop_token stop) const { return SleepUntil(Now() + d, stop); }
};

// The system's wall clock.
class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) const override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
};

// A clock that only moves when told to; sleepers wake when Advance/Set passes
// their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50));
  TimePoint Now() const override;
  bool SleepUntil(TimePoint deadline, std::stop_token stop) const override;
  void Advance(Duration d);
  void Set(TimePoint t);
  // Number of threads currently blocked in SleepUntil; lets a test wait until
  // a task has reached its next wait before moving time on.
  int Sleepers() const;
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  TimePoint now_;
  mutable int sleepers_ = 0;
};

std::shared_ptr<Clock> NewSystemClock();

}  // namespace hesk::clock
