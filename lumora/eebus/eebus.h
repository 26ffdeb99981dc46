#pragma once
// The pairing handler of lumora (the implementation of shipinterface::Handler).
//
// It keeps the remote SHIP devices: `remoteDevs` (the discovered devices of
// the last scan plus every trusted one) and the trusted table (loaded from
// "trusted-devices.json" at start and written back whenever it changes),
// behind the pairing lock; and the connections the engine reported, behind a
// short lock of their own.  Pre-trust, revoke, connect and disconnect hold
// the pairing lock across their exchanges, so they never interleave; scans
// take it only between their exchanges.  Lock order: pairing lock, connection
// lock, then the channel's exchange lock.
//
// The engine's connection reports and trust questions arrive on the MQTT
// network thread, which also delivers the replies that held exchanges wait
// for: that thread takes only the connection lock (never the pairing lock)
// and publishes with QoS 0.  Every trust question is answered with trust
// level 0: remote devices come in only through pre-trust.
//
// The engine's presence ("engine.state", retained, its last will offline)
// keeps the connection table true: when the engine goes, or a new run of it
// comes, no connection stands any more and the empty list is published; a
// new run is initialised again at once (the supervision) and its trust is
// learnt anew at the next scan.  After lumora's own start, after a new run
// and when the same run is back after it went (a will, then its presence),
// once a supervision step went well, the engine is asked which devices
// stand connected ("isConnected" for each device listed and each node the
// engine trusts) and the list is published: a connection made before then
// brings no report.  Pre-trust of
// a trusted device asks nothing (a new run connects the devices it trusts by
// itself); connect asks the engine unless a connection stands.
//
// SKIs are compared with their letters lowered wherever two sources meet;
// records keep the text they came with.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "lumora/configuration/configuration.h"
#include "lumora/deviceinfo/deviceinfo.h"
#include "lumora/heartbeat/heartbeat.h"
#include "lumora/initship/initship.h"
#include "lumora/localmqttpublish/localmqttpublish.h"
#include "lumora/shipcomm/shipcomm.h"
#include "lumora/shipinterface/shipinterface.h"

namespace hesk::lumora::eebus {

inline constexpr const char* kNoteConnectionError = "lumora.notifications.connection_error";
inline constexpr const char* kStaticDeviceIdentifier = "EEBus Device";

struct Options {
  std::shared_ptr<clock::Clock> clock = clock::NewSystemClock();
  shipcomm::Options channel;
  initship::Options init;
  heartbeat::Options heartbeat;
  std::shared_ptr<const deviceinfo::Reader> device;  // libquillon when empty
  std::function<Result<std::string>()> hostname;     // gethostname when empty
  std::chrono::milliseconds revokePause{250};
};

std::unique_ptr<shipinterface::Handler> NewHandler(std::shared_ptr<mqtt::Client> client,
                                                   std::shared_ptr<notification::Client> notifications,
                                                   std::shared_ptr<const configuration::Handler> config,
                                                   std::shared_ptr<localmqttpublish::Handler> publisher,
                                                   Options options = {});

// The URI of a remote device's SHIP service; a host name that could change
// the URI's meaning ("/", "@", "?", "#", white space, or empty) is refused.
Result<std::string> ShipUri(const std::string& hostname, std::uint16_t port);

}  // namespace hesk::lumora::eebus
