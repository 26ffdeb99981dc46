/*
 * Exposes the heartbeat handler over D-Bus: small lambdas pass their arguments on and put a text
 * before its errors that tells which operation failed. They share one handler, taken from the
 * pairing handler, so check-ins over D-Bus reach the same instance that GetHeartbeatHandler gives
 * to others.
 */
#include "lumora/dbuscomm/dbusheartbeat/dbusheartbeat.h"

namespace hesk::lumora::dbuscomm {
namespace {

class Face final : public DbusHandler {
 public:
  void Destructor() override {}
};

}  // namespace

dbus::Interface HeartbeatInterface(std::shared_ptr<heartbeat::Handler> heartbeat) {
  dbus::Interface iface(dbus::InterfaceName(kHeartbeatServiceWord, "Heartbeat"));
  iface.Method("CheckInClient", "su", "", [heartbeat](const std::string& name, std::uint32_t timeout) -> Result<void> {
    // No outcome is taken from this call, so the D-Bus caller gets success whenever it returns.
    heartbeat->CheckInClient(name, timeout);
    return {};
  });
  // The signature "sus" must match the lambda's parameters in order and type: name, time-out,
  // actor ID.
  iface.Method("CheckInServer", "sus", "",
               [heartbeat](const std::string& name, std::uint32_t timeout, const std::string& actorId) -> Result<void> {
                 if (auto r = heartbeat->CheckInServer(name, timeout, actorId); !r)
                   return Fail("failed to check in to EEBus heartbeat management: " + r.error().message);
                 return {};
               });
  iface.Method("CheckOutClient", "s", "", [heartbeat](const std::string& name) -> Result<void> {
    if (auto r = heartbeat->CheckOut(name); !r)
      return Fail("failed to check out client from EEBus heartbeat management: " + r.error().message);
    return {};
  });
  // Clients and servers leave through the same CheckOut by name alone; just the error text
  // differs.
  iface.Method("CheckOutServer", "s", "", [heartbeat](const std::string& name) -> Result<void> {
    if (auto r = heartbeat->CheckOut(name); !r)
      return Fail("failed to check out server from EEBus heartbeat management: " + r.error().message);
    return {};
  });
  return iface;
}

Result<std::unique_ptr<DbusHandler>> NewDbusHeartbeatHandler(dbus::Service& service,
                                                             std::shared_ptr<const configuration::Handler>,
                                                             std::shared_ptr<shipinterface::Handler> pairing) {
  // The pairing handler is dereferenced here, so it must not be null.
  if (auto r = service.Export(dbus::ObjectPath(kHeartbeatServiceWord), HeartbeatInterface(pairing->GetHeartbeatHandler()));
      !r)
    return tl::unexpected(r.error());
  return std::unique_ptr<DbusHandler>(std::make_unique<Face>());
}

}  // namespace hesk::lumora::dbuscomm
