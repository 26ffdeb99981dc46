/*
 * Reads and sets the device status through calls to fennic1 on the system bus, and turns bus
 * failures into plain values: a failed read gives idle, a failed write gives false. A caller that
 * checks for idle and then sets is therefore still refused when the service fails, at the second
 * step. Safe mode does not use the bus; it rests on whether a marker file exists.
 */
#include "foundation/status/status.h"

#include <chrono>
#include <filesystem>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::status {

namespace {

constexpr const char* kWord = "fennic1";
// A silent status service must not hold a REST request for the bus default.
constexpr std::chrono::milliseconds kTimeout{5000};

class FennicStatus final : public Handler {
 public:
  explicit FennicStatus(std::shared_ptr<dbus::Connection> conn)
      : proxy_(std::move(conn), dbus::BusName(kWord), dbus::ObjectPath(kWord), kTimeout),
        iface_(dbus::InterfaceName(kWord, "SystemStatus")) {}

  SystemStatus GetStatus() override {
    auto r = proxy_.Call<int32_t>(iface_, "GetStatus");
    if (!r) {
      log::Error("dbus error:", r.error().message);
      return kIdle;
    }
    // Passed on unchecked, so a value outside the table, such as 9, reaches the caller and counts
    // as busy.
    return *r;
  }

  bool SetStatus(SystemStatus s) override {
    auto r = proxy_.Call<bool>(iface_, "SetStatus", s);
    if (!r) {
      log::Error("dbus error:", r.error().message);
      return false;
    }
    return *r;
  }

 private:
  dbus::Proxy proxy_;
  std::string iface_;
};

}  // namespace

std::string ToText(SystemStatus s) {
  switch (s) {
    case kIdle: return "idle";
    case kRebooting: return "rebooting";
    case kUpdateUploading: return "update-uploading";
    case kUpdateValidating: return "update-validating";
    case kUpdateInstalling: return "update-installing";
    case kUpdateFinalizing: return "update-finalizing";
    case kBackupExport: return "backup-export";
    case kBackupImport: return "backup-import";
    default: return "";
  }
}

bool Handler::GetSafeMode() const {
  std::error_code ec;
  // The overload with an error code does not throw for a failed lookup; such a failure reads as no
  // marker, like a missing file.
  return std::filesystem::exists(paths::Under(kSafeModeFile), ec) && !ec;
}

Result<std::unique_ptr<Handler>> NewStatus() {
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  return std::unique_ptr<Handler>(std::make_unique<FennicStatus>(*conn));
}

}  // namespace hesk::status
