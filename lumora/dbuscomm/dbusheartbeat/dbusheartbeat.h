#pragma once
// The D-Bus interface Heartbeat of lumora (org.hesk.lumora_heartbeat1 at
// /org/hesk/lumora_heartbeat1): check-in and check-out of the local programs
// that rely on EEBUS (kaviro checks in every 2 s with a time-out of 3 s).
#include <memory>

#include "foundation/dbus/dbus.h"
#include "lumora/configuration/configuration.h"
#include "lumora/dbuscomm/dbusconnect/dbusconnect.h"
#include "lumora/shipinterface/shipinterface.h"

namespace hesk::lumora::dbuscomm {

inline constexpr const char* kHeartbeatServiceWord = "lumora_heartbeat1";

dbus::Interface HeartbeatInterface(std::shared_ptr<heartbeat::Handler> heartbeat);

Result<std::unique_ptr<DbusHandler>> NewDbusHeartbeatHandler(dbus::Service& service,
                                                             std::shared_ptr<const configuration::Handler> config,
                                                             std::shared_ptr<shipinterface::Handler> pairing);

}  // namespace hesk::lumora::dbuscomm
