#pragma once
// Unit jobs on systemd's manager over the system bus: start, stop and restart
// in mode "replace", optionally waiting until the manager reports the job's
// end (JobRemoved; its result text is not examined).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error/error.h"

namespace hesk::norvane::devconfig {

class Systemd {
 public:
  virtual ~Systemd() = default;
  // wait: block until the job has ended, at most `timeout` (an overrun is the error).
  virtual Result<void> StartUnit(const std::string& unit, bool wait) = 0;
  virtual Result<void> StopUnit(const std::string& unit, bool wait) = 0;
  virtual Result<void> RestartUnit(const std::string& unit, bool wait) = 0;
};

// A connection of its own to the system bus; closed with the object.
Result<std::unique_ptr<Systemd>> ConnectSystemd(
    std::chrono::milliseconds timeout = std::chrono::seconds(90));

// How handlers reach systemd (tests may give another bus or a fake).
using SystemdFactory = std::function<Result<std::unique_ptr<Systemd>>()>;

}  // namespace hesk::norvane::devconfig
