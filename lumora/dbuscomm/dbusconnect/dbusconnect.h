#pragma once
// The D-Bus interface SHIP of lumora (org.hesk.lumora_ship1 at
// /org/hesk/lumora_ship1): device search, pre-trust, revoke and disconnect by
// SKI, and the engine's identity from outside.  Thin: it checks its
// arguments, calls the pairing handler and gives its errors as
// "org.freedesktop.DBus.Error.Failed" with the text ("EEBus error: ...").
// Methods run on the D-Bus tasks, several at once; a call may take long (a
// scan is three exchanges, each up to about 4 s on a silent engine).
#include <memory>

#include "foundation/dbus/dbus.h"
#include "lumora/configuration/configuration.h"
#include "lumora/localmqttpublish/localmqttpublish.h"
#include "lumora/shipinterface/shipinterface.h"

namespace hesk::lumora::dbuscomm {

inline constexpr const char* kShipServiceWord = "lumora_ship1";

class DbusHandler {
 public:
  virtual ~DbusHandler() = default;
  virtual void Destructor() = 0;
};

// The interface with its four methods, for Export.
dbus::Interface ShipInterface(std::shared_ptr<const configuration::Handler> config,
                              std::shared_ptr<shipinterface::Handler> pairing,
                              std::shared_ptr<localmqttpublish::Handler> publisher);

// Exports the interface on the service (served by the caller).
Result<std::unique_ptr<DbusHandler>> NewDbusConnectHandler(dbus::Service& service,
                                                           std::shared_ptr<const configuration::Handler> config,
                                                           std::shared_ptr<shipinterface::Handler> pairing,
                                                           std::shared_ptr<localmqttpublish::Handler> publisher);

}  // namespace hesk::lumora::dbuscomm
