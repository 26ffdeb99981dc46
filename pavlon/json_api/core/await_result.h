#pragma once
// Waiting for the remote device's verdict on a write that a request sent,
// and publishing it as "ship.remoteResult" {"errorNumber", "description"}
// with "relation" = the request's "id" and "source" "actorContainer".
//
// Each awaited verdict has a detached thread of its own that holds the
// messenger, the request id and a copy of the write's Result, and nothing of
// the actor or its container.  It never ends the process: everything it
// meets is caught and logged.  It waits at most `bound` (30 s): a verdict not
// in by then ends it with a level-2 line and no notification, so a silent
// device does not keep threads.  A container awaits at most `cap` (256)
// verdicts at once; beyond that the request is still answered with success,
// but its verdict is not awaited (level-2 line).  A verdict that the
// framework abandons (its remote actor was destroyed) ends the task with
// "Awaiting result aborted - remote actor destroyed" at level 3 on
// "dorv_uc_api".
//
// When the container goes, `stop` ends its tasks (each within one slice of
// its wait) and returns once none of them runs any more, so that no task is
// still logging or publishing while the program ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/result.h"

namespace dorv::json_api::detail {

struct AwaitLimits {
  std::chrono::milliseconds bound{30000};
  std::size_t cap = 256;
};

// Shared by a container and its waiting tasks, so that a task outliving the
// container still counts down.
struct AwaitState {
  explicit AwaitState(AwaitLimits l = {}) : limits(l) {}
  const AwaitLimits limits;
  std::atomic<std::size_t> awaiting{0};
  std::atomic<bool> stopping{false};

  // Tells every task to end and waits until none runs; no new task starts.
  void stop();
  // A task's last step: counts it out and wakes `stop`.
  void finished();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
};

// Starts the waiting task and returns at once; false when the cap is reached
// and nothing was started.  std::runtime_error "Could not create thread
// awaiting result: <reason>" when the thread cannot be made.
bool startAwait(std::shared_ptr<messenger::JsonMessenger> messenger, const std::string& requestId,
                const usecase::core::client::Result& result, const std::shared_ptr<AwaitState>& state);

}  // namespace dorv::json_api::detail
