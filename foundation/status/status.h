#pragma once
// The device's system status, held by the update service fennic1: idle,
// rebooting, or one of the update and backup phases.  Destructive actions
// (reboot, factory reset) run only while it is idle and mark it "rebooting"
// first, so that no update starts underneath them.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error/error.h"

namespace hesk::status {

// Sent as a signed 32-bit value on the bus, written as text in JSON.
using SystemStatus = int32_t;
inline constexpr SystemStatus kIdle = 0;
inline constexpr SystemStatus kRebooting = 1;
inline constexpr SystemStatus kUpdateUploading = 2;
inline constexpr SystemStatus kUpdateValidating = 3;
inline constexpr SystemStatus kUpdateInstalling = 4;
inline constexpr SystemStatus kUpdateFinalizing = 5;
inline constexpr SystemStatus kBackupExport = 6;
inline constexpr SystemStatus kBackupImport = 7;

// "idle", "rebooting", ...; "" for a value outside the table.
std::string ToText(SystemStatus s);

// Present while the device runs its fallback system (below the path root).
inline constexpr const char* kSafeModeFile = "/update/safe-mode";

class Handler {
 public:
  virtual ~Handler() = default;
  // The status; a bus error is logged ("dbus error:...") and reads as idle.
  virtual SystemStatus GetStatus() = 0;
  // True when fennic1 accepted the new status; a bus error is logged and false.
  virtual bool SetStatus(SystemStatus s) = 0;
  // SetStatus only while the status is idle.
  bool SetStatusIfIdle(SystemStatus s) { return GetStatus() == kIdle && SetStatus(s); }
  bool IsBusy() { return GetStatus() != kIdle; }
  // True when the safe-mode marker exists.
  bool GetSafeMode() const;
};

// A proxy of fennic1 on the process's system-bus connection; fails only when
// the bus cannot be reached.
Result<std::unique_ptr<Handler>> NewStatus();

}  // namespace hesk::status
