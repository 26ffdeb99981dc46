/*
 * Turns typed calls into D-Bus method calls on one object, whose bus name, path and interface
 * names are all built from kWord. The proxies keep no other state, and errors pass through to the
 * caller.
 */
#include "foundation/notification/monitoring/monitoring.h"

namespace hesk::monitoring {

namespace {
const std::string kWord = "vitomar1";
}

dbus::Proxy VitomarObject(std::shared_ptr<dbus::Connection> conn) {
  return dbus::Proxy(std::move(conn), dbus::BusName(kWord), dbus::ObjectPath(kWord));
}

Result<void> Notification::Send(const std::string& app, uint8_t severity, const std::string& key,
                                const std::string& detail, int64_t unixSeconds) const {
  return object_.Call(dbus::InterfaceName(kWord, "Notification"), "Send", app, severity, key, detail, unixSeconds);
}

Result<std::array<uint64_t, 8>> Performance::GetPerformance() const {
  auto r = object_.Call<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>(
      dbus::InterfaceName(kWord, "Performance"), "GetPerformance");
  if (!r) return tl::unexpected(r.error());
  // Unpacks the reply in bus order, so index 0 is the first value sent; callers pick the figures
  // by index.
  return std::apply([](auto... v) { return std::array<uint64_t, 8>{v...}; }, *r);
}

Result<void> Service::SendServiceLog(const std::string& first, const std::string& second) const {
  return object_.Call(dbus::InterfaceName(kWord, "Service"), "SendServiceLog", first, second);
}

}  // namespace hesk::monitoring
