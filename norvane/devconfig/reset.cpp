/*
 * Takes the system status out of idle, then runs a command from a thread of its own after a delay,
 * so the caller can answer first. The destructor cancels and joins these threads.
 */
#include "norvane/devconfig/reset.h"

#include <condition_variable>

#include "foundation/log/log.h"
#include "norvane/util/command.h"

namespace hesk::norvane::devconfig {

Reset::Reset(std::chrono::milliseconds delay, StatusFactory newStatus)
    : delay_(delay), newStatus_(std::move(newStatus)) {}

Reset::~Reset() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  // Every task is told to stop before the vector's destruction joins them, so their waits end
  // together. Joining here keeps the members alive while a task still uses them.
  for (auto& t : tasks) t.request_stop();
}

bool Reset::RunIfIdle(const std::string& command, const std::vector<std::string>& args) {
  auto handler = newStatus_();
  if (!handler) {
    log::Error(handler.error().message);
    return false;
  }
  if (!(*handler)->SetStatusIfIdle(status::kRebooting)) return false;
  Run(command, args);
  return true;
}

void Reset::Run(const std::string& command, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  tasks_.emplace_back([this, command, args](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    if (cv.wait_for(l, stop, delay_, [] { return false; })) return;
    // The predicate is constantly false, so wait_for returns false on timeout and on stop alike;
    // this check tells them apart.
    if (stop.stop_requested()) return;
    auto started = util::Start(command, args);
    if (started) return;
    log::Error("Executing comand '" + command + "' failed: " + started.error().message);
    // Nothing will reboot the device: give the system status back.
    auto handler = newStatus_();
    if (!handler || !(*handler)->SetStatus(status::kIdle)) {
      log::Error("failed to set the system status back to idle");
    } else {
      log::Info("system status set back to idle");
    }
  });
}

}  // namespace hesk::norvane::devconfig
