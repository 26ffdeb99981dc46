/*
 * Waits for the remote verdicts of writes on one background thread and publishes each as a
 * "ship.remoteResult" message. await() queues a write with its deadline and starts the thread when
 * none runs; run() polls the queued futures, passes settled and expired ones to finish() and ends
 * once the queue is empty. One mutex guards the queue, the count of entries being published and
 * the state flags, and is released while publishing. stop() is final: it drops what is queued,
 * joins the thread and makes later calls of await() return false.
 */
#include "pavlon/json_api/core/await_result.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/envelope.h"
#include "platform/dorv/json_api/message_type.h"

namespace dorv::json_api::detail {
namespace {

constexpr const char* kSource = "actorContainer";

// Whole seconds are written as such: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
std::string boundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

// Whether the verdict is in (or abandoned); a future without a state counts
// as abandoned.
bool settled(const usecase::core::client::Result& result) {
  try {
    return result.remote().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  } catch (const std::future_error&) {
    return true;
  }
}

}  // namespace

VerdictWaiter::VerdictWaiter(AwaitLimits limits) : limits_(std::move(limits)) {}

VerdictWaiter::~VerdictWaiter() { stop(); }

bool VerdictWaiter::await(std::shared_ptr<messenger::JsonMessenger> messenger, std::string requestId,
                          usecase::core::client::Result result) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  // Entries being published have left the queue but still count: with a cap of 2, one queued and
  // one in publication, a third write throws.
  if (pending_.size() + finishing_ >= limits_.cap)
    throw std::runtime_error("Could not await result: already awaiting " + std::to_string(limits_.cap) +
                             " remote verdicts");
  if (!running_) {
    try {
      // The thread before it, if any, has seen its set empty and is ending
      // without the lock: the assignment joins it at once.
      thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("Could not create thread awaiting result: ") + e.what());
    }
    // The new thread needs the mutex held here, so it first looks at the queue after the entry
    // below is in and cannot end on an empty one.
    running_ = true;
  }
  // The bound is the same for all, so a new deadline is the latest.
  pending_.emplace_hint(pending_.end(), now() + limits_.bound,
                        Entry{std::move(messenger), std::move(requestId), std::move(result)});
  return true;
}

void VerdictWaiter::stop() {
  std::jthread thread;
  // Outlives both locks below, so the dropped entries are destroyed without the mutex held.
  std::multimap<Clock::time_point, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
    dropped.swap(pending_);
  }
  // Joined without the mutex, which run() needs to get to its end; holding it here would deadlock.
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
  std::lock_guard lock(mutex_);
  // A loop ended by the stop request leaves the flag set, so it is cleared here.
  running_ = false;
}

std::size_t VerdictWaiter::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size() + finishing_;
}

bool VerdictWaiter::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void VerdictWaiter::run(std::stop_token stop) {
  std::vector<std::pair<Entry, End>> done;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Each look takes the settled verdicts first, so that one that came
    // before its deadline is published even when it is seen after it.
    const auto at = now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (settled(it->second.result)) {
        done.emplace_back(std::move(it->second), End::Verdict);
      } else if (it->first <= at) {
        done.emplace_back(std::move(it->second), End::TimedOut);
      } else {
        ++it;
        continue;
      }
      it = pending_.erase(it);
    }
    if (!done.empty()) {
      // Set before the lock is released, so pending() and the cap keep counting these entries
      // while they are published.
      finishing_ = done.size();
      lock.unlock();
      for (auto& [entry, end] : done) finish(entry, end);
      done.clear();
      lock.lock();
      finishing_ = 0;
    }
    // Check and flag change happen under one lock, so await() cannot slip in an entry that no
    // thread would look at.
    if (pending_.empty()) {
      // The next await starts a thread again (and joins this one).
      running_ = false;
      return;
    }
    // The cast rounds down, so 1 ms is added: 30.6 ms left gives a wait of 31 ms, not one that
    // ends early. An overdue entry gives 1 ms. The slice caps the wait because a future that
    // becomes ready does not signal this thread.
    const auto untilDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.begin()->first - now());
    const auto wait = std::clamp(untilDeadline + std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                 limits_.slice);
    // The predicate is constantly false, so only the time or a stop request ends the wait.
    wake_.wait_for(lock, stop, wait, [] { return false; });
  }
}

void VerdictWaiter::finish(Entry& entry, End end) const {
  try {
    bool accepted = false;
    // A time-out leaves accepted false, so the client gets the same errorNumber 1 as for a real
    // rejection.
    if (end == End::TimedOut) {
      log(kLogger, Level::Warning, "No remote verdict within ", boundText(limits_.bound), " - the write of request '",
          loggable(entry.id), "' is reported as rejected");
    } else {
      try {
        // An abandoned verdict throws here; the request then gets a log line but no message.
        accepted = entry.result.remote().get();
      } catch (const std::future_error&) {
        log(kUcLogger, Level::Notice, "Awaiting result aborted - remote actor destroyed");
        return;
      }
    }
    jsoncpp::Value data(jsoncpp::objectValue);
    data["errorNumber"] = accepted ? 0 : 1;
    data["description"] = accepted ? "Remote accepted write" : "Remote rejected write";
    jsoncpp::Value envelope;
    envelope["type"] = prefixedMessageType("ship.remoteResult");
    envelope["relation"] = entry.id;
    envelope["source"] = kSource;
    envelope["specversion"] = "1.0";
    envelope["data"] = data;
    core::notifyEnvelope(entry.messenger, envelope);
  } catch (const std::exception& e) {
    // Nothing may escape: an exception leaving the thread's function would end the process.
    log(kLogger, Level::Warning, "Awaiting result of request '", loggable(entry.id), "' failed: ", e.what());
  } catch (...) {
    log(kLogger, Level::Warning, "Awaiting result of request '", loggable(entry.id), "' failed");
  }
}

}  // namespace dorv::json_api::detail
