#pragma once
// Reboot and factory reset: run a command a few seconds after the request
// has been answered, but only when the system status could be taken from
// idle to "rebooting" first.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/status/status.h"

namespace hesk::norvane::devconfig {

using StatusFactory = std::function<Result<std::unique_ptr<status::Handler>>()>;

class Reset {
 public:
  // delay: between the answer and the command (3 s on the device).
  explicit Reset(std::chrono::milliseconds delay = std::chrono::seconds(3),
                 StatusFactory newStatus = status::NewStatus);
  ~Reset();  // a pending command that has not been started is dropped
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

  // True when the status was idle and has been set to "rebooting"; the
  // command then starts after the delay.  When it cannot be started, the
  // status goes back to idle (it would otherwise stay "rebooting" for good).
  bool RunIfIdle(const std::string& command, const std::vector<std::string>& args);

 private:
  void Run(const std::string& command, const std::vector<std::string>& args);

  std::chrono::milliseconds delay_;
  StatusFactory newStatus_;
  std::mutex mutex_;
  std::vector<std::jthread> tasks_;
};

}  // namespace hesk::norvane::devconfig
