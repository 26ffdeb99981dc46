#pragma once
// REST answers about the system status (from fennic1), the device's usage
// figures (from vitomar1), and reboot and factory reset while the system is
// idle.
#include <chrono>
#include <memory>

#include "foundation/notification/notification.h"
#include "foundation/rest/rest.h"
#include "norvane/devconfig/reset.h"

namespace hesk::norvane::devconfig {

// Below the path root: the command that restarts the device.
inline constexpr const char* kRebootCommand = "/sbin/reboot";

class StatusHandler {
 public:
  virtual ~StatusHandler() = default;
  // GET "/status" and GET "/devicestatus": {"status":"idle","safe_mode":true}
  virtual rest::Response HandleGetSystemStatus(const rest::Request&) = 0;
  virtual rest::Response HandleGetDeviceStatus(const rest::Request&) = 0;
  // GET "/deviceusage": the eight performance values of vitomar1.
  virtual rest::Response HandleGetDeviceUsage(const rest::Request&) = 0;
  // POST "/reboot", POST "/factoryreset": 204, or 409 when the system is busy.
  virtual rest::Response HandlePostReboot(const rest::Request&) = 0;
  virtual rest::Response HandlePostFactoryReset(const rest::Request&) = 0;
};

struct StatusOptions {
  std::chrono::milliseconds resetDelay = std::chrono::seconds(3);
  StatusFactory newStatus = status::NewStatus;
};

// notes: the program's notification client; it must outlive the handler.
std::unique_ptr<StatusHandler> NewStatusHandler(notification::Client& notes, StatusOptions options = {});

}  // namespace hesk::norvane::devconfig
