#pragma once
// The engine's SHIP identity and its supervision.
//
// The engine starts its SHIP layer only when "ship.initialize" gives it the
// device's identity: from the device's own data (host name and the
// device-information library) at construction, or from outside through
// InitializeExternally when the preset asks for that.  A supervision task
// then ticks 4 s, 10 s, 30 s after each other and every 60 s from then on;
// each tick (one supervision step) sends the identity until the engine has
// accepted it, publishes the ship ID, makes sure SHIP server, discovery and
// announcement run (an announcement found off a second time restarts the
// engine's unit through "sudo systemctl restart hesk-app-pavlon.service"),
// and publishes the own SKI when it changed.  The first step that succeeds
// sends the notification "lumora.notifications.init_eebus_successful"; the
// second failing step in a row "lumora.notifications.init_eebus_error".
//
// After a restart of the engine's unit the engine has forgotten its identity:
// the step clears "initialised" and the SKI held, so that the next tick sends
// the identity again (the one it had) and publishes ship ID and SKI again.
// A new run of the engine (EngineRestarted) is asked to start its
// announcement before its unit is restarted for it: the announcement being
// off is what a fresh run shows, not a fault of it.
//
// Locks: the initialisation lock guards identity, flags and SKI and is held
// through the exchanges of each part of a step; lock order: initialisation
// lock, then the channel's exchange lock.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/notification/notification.h"
#include "lumora/configuration/configuration.h"
#include "lumora/deviceinfo/deviceinfo.h"
#include "lumora/localmqttpublish/localmqttpublish.h"
#include "lumora/shipcomm/shipcomm.h"

namespace hesk::lumora::initship {

inline constexpr const char* kNoteSuccess = "lumora.notifications.init_eebus_successful";
inline constexpr const char* kNoteError = "lumora.notifications.init_eebus_error";
// Below the path root.
inline constexpr const char* kSudo = "/usr/bin/sudo";
inline constexpr const char* kEngineUnit = "hesk-app-pavlon.service";

struct Options {
  std::shared_ptr<clock::Clock> clock = clock::NewSystemClock();
  // The supervision's intervals: the first three once each, the last for ever.
  std::array<clock::Duration, 4> intervals{std::chrono::seconds(4), std::chrono::seconds(10),
                                           std::chrono::seconds(30), std::chrono::seconds(60)};
  // The device's host name (gethostname by default).
  std::function<Result<std::string>()> hostname;
  // Runs an outside command (RunCommand by default).
  std::function<Result<void>(const std::vector<std::string>&)> run;
  // Run on the supervision's task after every step that went well (the
  // step at construction included, then before the first tick), holding no
  // lock of the handler.
  std::function<void()> afterStep;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> InitializeExternally(const std::string& shipID, const std::string& instanceName,
                                            const std::string& brand, const std::string& modelName,
                                            const std::string& deviceType) = 0;
  // The own SKI last read ("" before the first).
  virtual std::string GetSki() = 0;
  // The engine runs anew (another run of it came up): it has forgotten its
  // identity.  The supervision sends it again at once and then ticks as
  // after a start (4 s, 10 s, 30 s, 60 s).  Returns at once (the MQTT
  // network thread calls it).
  virtual void EngineRestarted() = 0;
  // Runs a supervision step at once (and what follows a step that went
  // well), between the ticks; the ticks keep their times.  Returns at once.
  virtual void StepSoon() = 0;
  // Stops the supervision task and waits for it.
  virtual void Destructor() = 0;
};

std::unique_ptr<Handler> NewInitShipHandler(std::shared_ptr<shipcomm::Handler> channel,
                                            std::shared_ptr<localmqttpublish::Handler> publisher,
                                            std::shared_ptr<notification::Client> notifications,
                                            std::shared_ptr<const configuration::Handler> config,
                                            std::shared_ptr<const deviceinfo::Reader> device, Options options = {});

// The host name of the machine.
Result<std::string> Hostname();

}  // namespace hesk::lumora::initship
