/*
 * Drives the board's LEDs by writing to their sysfs files, with one handler per user of the LEDs.
 * MakeLEDHandlers reads the board type, builds real handlers for the LEDs that board has and empty
 * ones for the rest, and wraps them in the service behind D-Bus. In both real handlers a mode
 * change takes call_, ends the running blink task, resets the triggers, then sets the brightness
 * or starts a new task. That task writes from its own thread under write_, so it must not be
 * joined while write_ is held.
 */
#include "norvane/led/led.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/config/config.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::norvane::led {

using namespace std::chrono_literals;

Result<void> WriteSysfs(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (n < 0) return Fail(fmt::format("write {}: {}", path, std::strerror(err)));
  if (static_cast<size_t>(n) != text.size()) return Fail(fmt::format("write {}: short write", path));
  return {};
}

namespace {

std::string Led(const std::string& name, const char* file) {
  return paths::Under("/sys/class/leds/" + name + "/" + file);
}

// The order must match the fields of PathsRG: all four are strings, so a swapped pair would still
// compile.
PathsRG PairPaths(const std::string& function) {
  return {Led("quarmel:green:" + function, "trigger"), Led("quarmel:green:" + function, "brightness"),
          Led("quarmel:red:" + function, "trigger"), Led("quarmel:red:" + function, "brightness")};
}

// A ticker task: calls tick every period, the first one period after start,
// until stopped.  Stopping joins the task; the caller must not hold a lock
// that tick takes.
std::jthread StartTicker(std::shared_ptr<clock::Clock> clock, std::chrono::milliseconds period,
                         std::function<void()> tick) {
  return std::jthread([clock = std::move(clock), period, tick = std::move(tick)](std::stop_token st) {
    auto next = clock->Now() + period;
    while (clock->SleepUntil(next, st)) {
      tick();
      // Counted from the previous deadline and not from now, so a slow tick does not shift the
      // later ones: with a period of 250 ms the deadlines stay at 250, 500 and 750 ms after the
      // start.
      next += period;
    }
  });
}

class EmptyHandler final : public Handler {
 public:
  void Destructor() override {}
  Result<void> LedDBus(int, int) override { return {}; }
  Result<void> SetLEDMode(int, int) override { return {}; }
};

// Handles one red/green pair. While a blink task runs, it alone calls Switch, because SetLEDMode
// joins it before touching the LEDs; greenOn_ and redOn_ carry the state from one tick to the
// next.
class RGHandler final : public Handler {
 public:
  RGHandler(PathsRG paths, std::shared_ptr<clock::Clock> clock)
      : paths_(std::move(paths)), clock_(std::move(clock)) {}
  ~RGHandler() override { StopBlink(); }

  void Destructor() override {
    std::lock_guard call(call_);
    StopBlink();
  }

  Result<void> LedDBus(int, int) override { return {}; }

  Result<void> SetLEDMode(int mode, int colour) override {
    // One mode change at a time; the write lock is taken only around each
    // brightness write, so the blink task can finish a tick while we wait
    // for it to end.
    std::lock_guard call(call_);
    // Comes first so that no late tick can overwrite the brightness set below. A call with an
    // invalid mode, or one whose trigger write fails, has therefore already ended the blinking.
    StopBlink();
    // Trigger "none" ends the kernel's own control of the LED, which could otherwise change the
    // brightness on its own.
    if (auto r = WriteSysfs(paths_.GreenTrigger, "none"); !r) {
      return Fail(fmt::format("failed to set mode for green LED: {}", r.error().message));
    }
    if (auto r = WriteSysfs(paths_.RedTrigger, "none"); !r) {
      return Fail(fmt::format("failed to set mode for red LED: {}", r.error().message));
    }
    switch (mode) {
      case kOff: return SetOff(colour);
      case kOn: return SetOn(colour);
      case kBlinkFast: return SetBlinking(colour, 250ms);
      case kBlinkSlow: return SetBlinking(colour, 500ms);
      default:
        log::Errorf("requested invalid LED mode: {}", mode);
        return {};
    }
  }

 private:
  void StopBlink() {
    if (!blinking_) return;
    blink_.request_stop();
    // After the join no tick is running or will run, so the caller may write the LEDs and assign
    // blink_ again.
    if (blink_.joinable()) blink_.join();
    blinking_ = false;
  }

  Result<void> Write(bool green, bool on) {
    auto r = WriteSysfs(green ? paths_.GreenBrightness : paths_.RedBrightness, on ? "1" : "0");
    return r;
  }

  // Colour 0 and 1 remember the new state also when the write failed; both
  // colours remember each LED only after its write succeeded.
  Result<void> Switch(int colour, bool on) {
    std::lock_guard lock(write_);
    switch (colour) {
      case kGreen:
        greenOn_ = on;
        return Write(true, on);
      case kRed:
        redOn_ = on;
        return Write(false, on);
      case kBoth:
        // Green goes first and a failure ends the step: if green is switched on and red then
        // fails, greenOn_ is true while redOn_ keeps its old value.
        if (auto r = Write(true, on); !r) return r;
        greenOn_ = on;
        if (auto r = Write(false, on); !r) return r;
        redOn_ = on;
        return {};
      default:
        if (on) {
          log::Errorf("error: requested invalid LED color: {}", colour);
        } else {
          log::Errorf("requested invalid LED color: {}", colour);
        }
        return {};
    }
  }
  Result<void> SetOn(int colour) { return Switch(colour, true); }
  Result<void> SetOff(int colour) { return Switch(colour, false); }

  Result<void> SetBlinking(int colour, std::chrono::milliseconds period) {
    // Both LEDs go dark even when one colour is to blink, and the remembered states become false,
    // so the first tick, one period later, switches on. A failed reset is logged and the blinking
    // starts anyway.
    if (auto r = SetOff(kBoth); !r) log::Errorf("error while resetting LED: {}", r.error().message);
    blinking_ = true;
    blink_ = StartTicker(clock_, period, [this, colour] { Tick(colour); });
    return {};
  }

  void Tick(int colour) {
    bool greenOn, redOn;
    {
      // The lock ends with this block because Switch takes the same non-recursive mutex again.
      std::lock_guard lock(write_);
      greenOn = greenOn_;
      redOn = redOn_;
    }
    Result<void> r;
    switch (colour) {
      case kGreen: r = Switch(kGreen, !greenOn); break;
      case kRed: r = Switch(kRed, !redOn); break;
      case kBoth: r = Switch(kBoth, !greenOn); break;  // together, led by green
      default: break;
    }
    if (!r) log::Debugf("blinking LED: {}", r.error().message);
  }

  const PathsRG paths_;
  const std::shared_ptr<clock::Clock> clock_;
  std::mutex call_;   // whole SetLEDMode calls; guards blinking_ and blink_
  std::mutex write_;  // brightness writes and the remembered states
  bool greenOn_ = false, redOn_ = false;
  bool blinking_ = false;
  std::jthread blink_;  // last: stopped before the rest goes
};

// Gateway RGB LED: nine colour modes, shown by priority.
struct RgbMode {
  const char* text;
  std::vector<GatewayLed> leds;  // in the order they are switched
  bool blink;
};
// The index is both the mode number and its priority, 0 being the highest, so reordering the rows
// changes what callers get; kIdleMode must stay the index of "green on". Orange is mixed from dark
// green and bright red.
const std::array<RgbMode, 9> kRgbModes{{
    {"red on", {kRedBr}, false},
    {"red blinking", {kRedBr}, true},
    {"green blinking", {kGreenBr}, true},
    {"blue on", {kBlue}, false},
    {"orange blinking", {kGreenDk, kRedBr}, true},
    {"blue blinking", {kBlue}, true},
    {"violet blinking", {kBlue, kRedBr}, true},
    {"violet on", {kBlue, kRedBr}, false},
    {"green on", {kGreenBr}, false},
}};
constexpr int kIdleMode = 8;

// Keeps one state per mode and shows the active mode with the lowest index. With states_[3] and
// states_[7] at 1 it shows 3, blue on; once 3 is cleared it shows 7, violet on.
class GWHandler final : public Handler {
 public:
  GWHandler(PathsRGB paths, std::shared_ptr<clock::Clock> clock)
      : paths_(std::move(paths)), clock_(std::move(clock)) {
    for (size_t i = 0; i < states_.size(); ++i) states_[i] = 0;
    for (int led = 0; led < kGatewayLeds; ++led) {
      if (auto r = WriteSysfs(paths_.brightness[led], "0"); !r) {
        log::Errorf("error while setting all LEDs: {}", r.error().message);
        break;
      }
    }
    // Calls Set directly, leaving states_[8] at 0: the idle mode is displayed without being marked
    // active.
    if (auto r = Set(kIdleMode, true); !r) log::Errorf("error while setting LED: {}", r.error().message);
  }
  ~GWHandler() override { StopBlink(); }

  // The gateway LED keeps whatever it shows.
  void Destructor() override {}

  Result<void> LedDBus(int index, int state) override { return SetLEDMode(index, state); }

  Result<void> SetLEDMode(int index, int state) override {
    // D-Bus calls may come concurrently: whole calls run one at a time.
    std::lock_guard call(call_);
    if (index < 0 || index >= static_cast<int>(kRgbModes.size())) {
      return Fail(fmt::format("unknown LED mode {}. Mode exceeds number of possible modes", index));
    }
    // The low byte is kept, and of its values just 1 counts as active: 2 is stored yet inactive,
    // and 257 becomes 1.
    auto low = static_cast<uint8_t>(state);
    // Returns before StopBlink, so a repeated request does not disturb a running blink. The states
    // start at 0, so clearing an entry that was never set is skipped too.
    if (states_[index] == low) {
      log::Debug("Skipping SetLEDMode. State did not change");
      return {};
    }
    // From here on the display is rebuilt from dark, even when the change concerns a
    // lower-priority entry and the shown mode stays the same.
    StopBlink();
    {
      std::lock_guard lock(write_);
      for (int led = 0; led < kGatewayLeds; ++led) {
        if (auto r = WriteSysfs(paths_.trigger[led], "none"); !r) return r;
      }
      for (int led = 0; led < kGatewayLeds; ++led) {
        if (auto r = WriteSysfs(paths_.brightness[led], "0"); !r) return r;
      }
    }
    // Recorded after the LEDs were blanked without error; an earlier return keeps the old value,
    // so the same request is tried again instead of being skipped.
    states_[index] = low;
    int show = kIdleMode;
    for (size_t i = 0; i < states_.size(); ++i) {
      if (states_[i] == 1) {
        show = static_cast<int>(i);
        break;
      }
    }
    if (auto r = Show(show); !r) log::Errorf("error while setting LED mode: {}", r.error().message);
    return {};
  }

 private:
  void StopBlink() {
    if (!blinking_) return;
    blink_.request_stop();
    if (blink_.joinable()) blink_.join();
    blinking_ = false;
  }

  Result<void> Show(int mode) {
    const auto& m = kRgbModes[mode];
    log::Debug(m.text);
    if (!m.blink) return Set(mode, true);
    // Toggle from off, the first change one period after the start.
    (void)Set(mode, false);
    blinking_ = true;
    // The task owns its on flag: it starts false and is flipped before each write, giving on at
    // 500 ms, off at 1000 ms and so on.
    blink_ = StartTicker(clock_, 500ms, [this, mode, on = false]() mutable {
      on = !on;
      if (auto r = Set(mode, on); !r) log::Debugf("blinking LED: {}", r.error().message);
    });
    return {};
  }

  // Locks write_ itself, so SetLEDMode must release that lock before it calls Show.
  Result<void> Set(int mode, bool on) {
    if (mode < 0 || mode >= static_cast<int>(kRgbModes.size())) return {};
    std::lock_guard lock(write_);
    for (auto led : kRgbModes[mode].leds) {
      if (auto r = WriteSysfs(paths_.brightness[led], on ? "1" : "0"); !r) return r;
    }
    return {};
  }

  const PathsRGB paths_;
  const std::shared_ptr<clock::Clock> clock_;
  std::mutex call_;   // whole SetLEDMode calls; guards states_, blinking_, blink_
  std::mutex write_;  // sysfs writes
  std::array<uint8_t, 9> states_{};
  bool blinking_ = false;
  std::jthread blink_;
};

// Passes D-Bus calls to the gateway handler alone. On a board without a gateway LED that is the
// empty handler, so the call succeeds and changes nothing.
class LedService final : public HandlerLED {
 public:
  LedService(std::shared_ptr<Handler> network, std::shared_ptr<Handler> sensor,
             std::shared_ptr<Handler> gateway)
      : network_(std::move(network)), sensor_(std::move(sensor)), gateway_(std::move(gateway)) {}

  void Destructor() override {
    network_->Destructor();
    sensor_->Destructor();
    gateway_->Destructor();
  }

  Result<void> HandleLEDDBus(int mode, int state) override {
    log::Debug("Reached HandleLEDDBus function");
    return gateway_->LedDBus(mode, state);
  }

 private:
  std::shared_ptr<Handler> network_, sensor_, gateway_;
};

// "leddevicetype" of one file; an error when the file cannot be read or
// decoded.
Result<uint8_t> ReadBoardFile(const std::string& path) {
  auto text = config::ReadFile(path);
  if (!text) return tl::unexpected(text.error());
  auto doc = config::ParseFirst(*text);
  if (!doc) return tl::unexpected(doc.error());
  // A null document, like a missing or null field below, is a valid answer of 0 and not an error,
  // so ReadBoardType does not go on to the preset file.
  if (doc->is_null()) return uint8_t{0};
  if (!doc->is_object()) return Fail(fmt::format("{}: not a JSON object", path));
  auto it = doc->find("leddevicetype");
  if (it == doc->end() || it->is_null()) return uint8_t{0};
  // Refuses strings, negative numbers, fractions and values above 255, such as 300, rather than
  // cutting them down to a byte.
  if (!it->is_number_unsigned() || it->get<uint64_t>() > 255) {
    return Fail(fmt::format("{}: leddevicetype is not an 8-bit number", path));
  }
  return static_cast<uint8_t>(it->get<uint64_t>());
}

}  // namespace

PathsRG NetworkPairPaths() { return PairPaths("network"); }
PathsRG SensorPairPaths() { return PairPaths("sensor"); }

PathsRGB GatewayPaths() {
  PathsRGB p;
  // Listed in the order of GatewayLed, since the position is used as the enumerator: names[2]
  // belongs to kBlue.
  const std::array<const char*, kGatewayLeds> names{"vexa:red_br", "vexa:red_dk", "vexa:blue",
                                                    "vexa:green_br", "vexa:green_dk"};
  for (int i = 0; i < kGatewayLeds; ++i) {
    p.trigger[i] = Led(names[i], "trigger");
    p.brightness[i] = Led(names[i], "brightness");
  }
  return p;
}

std::unique_ptr<Handler> NewEmptyHandler() { return std::make_unique<EmptyHandler>(); }

std::unique_ptr<Handler> NewRGHandler(PathsRG paths, std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<RGHandler>(std::move(paths), std::move(clock));
}

std::unique_ptr<Handler> NewGWHandler(PathsRGB paths, std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<GWHandler>(std::move(paths), std::move(clock));
}

uint8_t ReadBoardType(const std::string& localFile) {
  auto board = ReadBoardFile(localFile);
  if (!board) {
    // Tried just when the local file gives an error; if this one fails as well, the type is 0,
    // which selects the standard board.
    board = ReadBoardFile(paths::Under("/apps/installed/presets/apps/norvane/led.json"));
    if (!board) board = uint8_t{0};
  }
  log::Debug("led devicec type: ", static_cast<int>(*board));
  return *board;
}

Handlers MakeLEDHandlers(const Options& options) {
  auto clock = options.clock ? options.clock : clock::NewSystemClock();
  Handlers h;
  h.board = ReadBoardType(options.localConfig);
  if (h.board == kGatewayBoard) {
    h.gateway = NewGWHandler(GatewayPaths(), clock);
    h.network = NewEmptyHandler();
    h.sensor = NewEmptyHandler();
  } else {
    h.network = NewRGHandler(NetworkPairPaths(), clock);
    h.sensor = NewRGHandler(SensorPairPaths(), clock);
    h.gateway = NewEmptyHandler();
  }
  h.service = std::make_shared<LedService>(h.network, h.sensor, h.gateway);
  return h;
}

}  // namespace hesk::norvane::led
