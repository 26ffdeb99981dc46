#pragma once
// The board's LEDs through the Linux LED class in sysfs.  Two board kinds:
// the standard board with two red/green pairs (network and sensor) and the
// gateway board with one RGB LED made of five single LEDs, driven by a
// priority list of nine colour modes.  Each user gets a Handler; where the
// board lacks a user's LEDs it gets the empty handler.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"

namespace hesk::dbus {
class Service;
}

namespace hesk::norvane::led {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  virtual Result<void> LedDBus(int a, int b) = 0;
  // Red/green pair: a = mode (0 off, 1 on, 2 blink 250 ms, 3 blink 500 ms),
  // b = colour (0 green, 1 red, 2 both).  Gateway: a = index into the priority
  // list, b = state of that entry (1 active).
  virtual Result<void> SetLEDMode(int a, int b) = 0;
};

// The object behind the D-Bus interface "LED".
class HandlerLED {
 public:
  virtual ~HandlerLED() = default;
  virtual void Destructor() = 0;
  virtual Result<void> HandleLEDDBus(int mode, int state) = 0;
};

// Red/green pair modes and colours.
enum Mode : int { kOff = 0, kOn = 1, kBlinkFast = 2, kBlinkSlow = 3 };
enum Colour : int { kGreen = 0, kRed = 1, kBoth = 2 };

struct PathsRG {
  std::string GreenTrigger, GreenBrightness, RedTrigger, RedBrightness;
};
// Bright red, dark red, blue, bright green, dark green: the order in which
// the gateway LED writes them all.
enum GatewayLed : int { kRedBr = 0, kRedDk, kBlue, kGreenBr, kGreenDk, kGatewayLeds };
struct PathsRGB {
  std::array<std::string, kGatewayLeds> trigger, brightness;
};

// The board's sysfs files under the path root.
PathsRG NetworkPairPaths();
PathsRG SensorPairPaths();
PathsRGB GatewayPaths();

std::unique_ptr<Handler> NewEmptyHandler();
std::unique_ptr<Handler> NewRGHandler(PathsRG paths, std::shared_ptr<clock::Clock> clock);
// Switches every LED off and shows mode 8 ("green on").
std::unique_ptr<Handler> NewGWHandler(PathsRGB paths, std::shared_ptr<clock::Clock> clock);

// Board kind: "leddevicetype" of the local file, else of the preset file
// "/apps/installed/presets/apps/norvane/led.json"; 1 is the gateway board.
constexpr uint8_t kGatewayBoard = 1;
uint8_t ReadBoardType(const std::string& localFile);

struct Options {
  std::string localConfig = "led.json";  // relative to the working directory
  std::shared_ptr<clock::Clock> clock;   // system clock when empty
};

struct Handlers {
  std::shared_ptr<Handler> network, sensor, gateway;
  std::shared_ptr<HandlerLED> service;
  uint8_t board = 0;
};

// Builds the handlers of the board (without exporting anything).
Handlers MakeLEDHandlers(const Options& options = {});

// MakeLEDHandlers, then registers "LED" of norvane1 with the D-Bus service
// (published when the service serves).  The program hands `sensor` to the
// serial-interface registry, `network` to the activation trigger and calls
// service->Destructor() last at shutdown.
Result<Handlers> NewLEDHandlers(dbus::Service& service, const Options& options = {});

// Write one sysfs file: the text replaces the content; a missing file is
// created with permissions 0644.
Result<void> WriteSysfs(const std::string& path, const std::string& text);

}  // namespace hesk::norvane::led
