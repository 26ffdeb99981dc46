#pragma once
// Activation trigger: switches another application of the device into its
// auto-accept mode for the time its preset file names.  While a period runs
// the network LED pair blinks green; afterwards the pair goes back to the
// LED unit ("systemctl start dravik").  Served on D-Bus as "Activation" of
// norvane1; without the preset file the feature is off.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "norvane/led/led.h"

namespace hesk::dbus {
class Service;
}

namespace hesk::norvane::activation {

inline constexpr const char* kPresetsFile = "/apps/installed/presets/apps/norvane/activation.json";
inline constexpr const char* kNoPresets = "no activation presets";
inline constexpr const char* kLedUnit = "dravik";

struct Presets {
  std::string targetApp;  // "target_app"
  std::string useCase;    // "use_case"; only "AutoAccept" is acted on
  uint16_t duration = 0;  // "duration", seconds
};

// Reads the preset file under the path root; a missing file gives the error
// kNoPresets.
Result<Presets> ReadPresets();

// The target application's side: Start of its use-case interface.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<void> Start(uint16_t duration) = 0;
};
using ClientFactory =
    std::function<Result<std::unique_ptr<Client>>(const std::string& app, const std::string& useCase)>;

// The D-Bus client: org.hesk.<app>1 at /org/hesk/<app>1, method Start(q) of
// org.hesk.<app>1.<useCase>, answered within `timeout`.
Result<std::unique_ptr<Client>> NewClient(const std::string& app, const std::string& useCase,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

class Handler {
 public:
  virtual ~Handler() = default;
  // "start" or "stop"; problems are logged, never returned.
  virtual void SetAction(const std::string& action) = 0;
  // Waits for a call or stop in progress.
  virtual void Destructor() = 0;
  // "none", "start" or (only while stopping) "stop".
  virtual std::string Action() = 0;
};

struct Options {
  std::shared_ptr<led::Handler> networkLed;
  std::shared_ptr<clock::Clock> clock;  // system clock when empty
  ClientFactory clientFactory;          // NewClient when empty
  std::string systemctl;                // SystemctlPath() when empty
};

// The trigger for the given presets (exports nothing).
std::unique_ptr<Handler> MakeHandler(Presets presets, Options options);

// Reads the presets; without the file gives an inert trigger and exports
// nothing, with a broken file the error; otherwise registers "Activation"
// with the D-Bus service.
Result<std::shared_ptr<Handler>> NewHandler(dbus::Service& service, Options options);

}  // namespace hesk::norvane::activation
