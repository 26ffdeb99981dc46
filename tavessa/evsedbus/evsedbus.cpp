#include "tavessa/evsedbus/evsedbus.h"

#include <mutex>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"

namespace hesk::tavessa::evsedbus {
namespace {

// The texts with which the bus library reports a call that got no reply in
// time (its own synthetic NoReply error, or the connection's guard).
bool IsTimeout(const Error& e) { return e.message == "Method call timed out"; }

class DbusClient final : public Client {
 public:
  DbusClient(std::shared_ptr<dbus::Connection> conn, const std::string& busName, const std::string& path,
             std::chrono::milliseconds timeout)
      : proxy_(std::move(conn), busName, path, timeout),
        interface_(busName + ".MaxChargingCurrent"),
        timeout_(timeout) {}

  Result<void> SetMaxChargingCurrent(const std::string& id, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3,
                                     bool useL1, bool useL2, bool useL3) override {
    return CallTimed("SetMaxChargingCurrent", id, l1, l2, l3, useL1, useL2, useL3);
  }
  Result<void> SetPhaseUsageDBUS(const std::string& id, std::uint8_t phaseUsage) override {
    return CallTimed("SetPhaseUsageDBUS", id, phaseUsage);
  }
  Result<void> SetStateOverride(const std::string& id, bool override, std::uint64_t state) override {
    return CallTimed("SetStateOverride", id, override, state);
  }

 private:
  template <class... In>
  Result<void> CallTimed(const std::string& method, const In&... in) {
    // Held for the whole call: the calls of one wallbox reach its driver in order.
    std::lock_guard lock(mutex_);
    const std::string full = interface_ + "." + method;
    // The bus holds a timed-out call pending until the driver answers it, and
    // past 128 pending calls it refuses every call of this process, to every
    // driver: a driver that has not answered is sent nothing more until it has.
    if (watch_->Awaited()) {
      std::string text = "D-Bus: Call of " + full + " not sent: the driver has not answered the previous call yet";
      log::Error(text);
      return Fail(text);
    }
    // No reply values are expected; a reply carrying any fails the signature check.
    Result<void> r = proxy_.CallWatched<>(watch_, timeout_, interface_, method, in...);
    if (r) return r;
    if (IsTimeout(r.error())) {
      std::string text = "D-Bus: Call of " + full + " timed out";
      log::Error(text);
      return Fail(text);
    }
    log::Errorf("D-Bus: Failed to call {}: {}", full, r.error().message);
    return r;
  }

  std::mutex mutex_;
  const std::shared_ptr<dbus::CallWatch> watch_ = std::make_shared<dbus::CallWatch>();
  dbus::Proxy proxy_;
  std::string interface_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

Result<std::shared_ptr<Client>> NewClient(const std::string& busName, const std::string& objectPath,
                                          std::chrono::milliseconds timeout) {
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  return std::shared_ptr<Client>(std::make_shared<DbusClient>(*conn, busName, objectPath, timeout));
}

}  // namespace hesk::tavessa::evsedbus
