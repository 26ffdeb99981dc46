#pragma once
// Waiting for the remote device's verdict on the writes that requests sent,
// and publishing each as "ship.remoteResult" {"errorNumber", "description"}
// with "relation" = the request's "id" and "source" "actorContainer".
//
// A container's VerdictWaiter keeps its pending writes in one set ordered by
// deadline (the time of the request plus `bound`, 30 s), each entry holding
// the messenger, the request id and a copy of the write's Result, and nothing
// of the actor or its container.  One thread serves the whole set, so the
// number of pending writes costs memory (an entry each), not threads.  The
// framework's Result offers its verdict as a shared future and no callback,
// so the thread looks at every pending verdict once per `slice` (20 ms), a
// verdict being published at most that long after it came (10,000 pending
// cost about 2 % of one core).  The thread runs only while writes are
// pending: an engine without pending writes has no waiting thread.
// Each entry ends exactly once, in the first of:
//   - its verdict came: published as "Remote accepted write" (0) or "Remote
//     rejected write" (1);
//   - its verdict was abandoned (the remote actor was destroyed, or the
//     result has no remote part): "Awaiting result aborted - remote actor
//     destroyed" at level 3 on "dorv_uc_api", nothing published;
//   - its deadline passed: published as "Remote rejected write" (1), as the
//     framework reports a write that timed out, with a level-2 line; a
//     verdict coming later is not published.
// At most `cap` (20,000) writes are pending at once: beyond, `await` throws
// std::runtime_error and the messenger answers that request with a failure.
//
// Threads: `await` runs on the messenger's delivery thread; the framework
// sets the verdicts on its own threads; the waiter's thread logs and calls
// JsonMessenger::notify, concurrently with every other publisher of the
// program, and never holds the waiter's mutex while it does.  A failing
// notify is logged by core::notifyEnvelope and does not end the thread.
//
// `stop` (also the destructor) ends the thread through its stop_token and
// returns once it has ended; writes still pending are dropped without a
// notification or a log line, as when the program ends, and nothing is
// awaited afterwards.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/result.h"

namespace dorv::json_api::detail {

struct AwaitLimits {
  std::chrono::milliseconds bound{30000};
  std::size_t cap = 20000;
  std::chrono::milliseconds slice{20};
  // The time that deadlines are reckoned in (steady; tests move it on).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class VerdictWaiter {
 public:
  explicit VerdictWaiter(AwaitLimits limits = {});
  ~VerdictWaiter();
  VerdictWaiter(const VerdictWaiter&) = delete;
  VerdictWaiter& operator=(const VerdictWaiter&) = delete;

  // Awaits the verdict of a write that went out; false (and nothing
  // awaited) once stopped.  std::runtime_error "Could not await result:
  // already awaiting <cap> remote verdicts" at the cap, and "Could not
  // create thread awaiting result: <reason>" when the thread cannot start.
  bool await(std::shared_ptr<messenger::JsonMessenger> messenger, std::string requestId,
             usecase::core::client::Result result);
  void stop();

  // Writes whose verdict is still awaited or being published; whether the
  // thread runs.
  std::size_t pending() const;
  bool running() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<messenger::JsonMessenger> messenger;
    std::string id;
    usecase::core::client::Result result;
  };
  enum class End { Verdict, TimedOut };

  Clock::time_point now() const { return limits_.now ? limits_.now() : Clock::now(); }
  void run(std::stop_token stop);
  void finish(Entry& entry, End end) const;

  const AwaitLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::multimap<Clock::time_point, Entry> pending_;
  // Taken from pending_ and being published (or logged) without the lock.
  std::size_t finishing_ = 0;
  bool stopped_ = false;
  bool running_ = false;
  std::jthread thread_;
};

}  // namespace dorv::json_api::detail
