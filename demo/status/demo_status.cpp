// demo_status: the demo's screen.  On a terminal it redraws one screen in
// place once a second: the demo's time and what the day does, the grid
// connection's phase currents against the main fuse (negative where a phase
// feeds in), the house's solar production and the export, one row per
// wallbox (its state, the current the charging control set, the current its
// vehicle draws and what probing found), the charge mode, and last the
// latest few events of the house with the demo's time.  Through a pipe
// (or with --plain) it prints one line a second instead, in a fixed format
// that scripts read: the phase currents, production and export, each
// wallbox's state, set-point and the last current written to its register
// 261 (for an EEBUS wallbox: the limit the engine last wrote to its vehicle),
// the current it draws, and the charge mode.  It listens on the broker like
// any other application of the device, reads the simulated wallbox line's
// write log and the EEBUS engine's write journal, and asks the charging
// control's REST interface what probing found.  A paused vehicle and the
// surplus' cloud bridge of pv mode are not published by the charging
// control; the screen follows them from what it sees, by the control's own
// rules (a vehicle that goes from charging to connected on a set-point of 0
// stays out of the distribution for 8 minutes; the bridge holds the sum of
// the plugged-in vehicles' minimums from the grid for at most 5 minutes).  The screen ends
// once its output has gone (the reader of a pipe ended).
//
// With --events it also appends one line per meter record, per register write
// and per limit the engine wrote to an EEBUS wallbox's vehicle (wall-clock
// milliseconds), from which the demo's benchmark reads latencies and the
// overload protection's cycles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "evse/evseinterface/types.h"
#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "demo/common/events.h"
#include "demo/common/followedfile.h"
#include "demo/common/journal.h"
#include "platform/standin/standin.h"

namespace {

using hesk::demo::NowMs;

constexpr const char* kUsage =
    "Usage: demo_status --port PORT [options]\n"
    "The demo's live status line, once a second.\n"
    "  --broker HOST       MQTT broker (default 127.0.0.1)\n"
    "  --port PORT         MQTT broker port\n"
    "  --fuse AMPS         main fuse per phase (default 25)\n"
    "  --wallbox LABEL=N   a wallbox's label and its slave address on the simulated line (repeatable)\n"
    "  --eebus-journal LABEL=FILE  an EEBUS wallbox's label and the engine's write journal of its vehicles\n"
    "  --eebus-failsafe A  what an EEBUS wallbox in failsafe allows its vehicle per phase\n"
    "  --writes FILE       the simulated wallbox line's write log\n"
    "  --setpoints FILE    set-point calls to the wallbox driver, as busctl monitor --json=short writes them\n"
    "  --mode NAME         charge mode shown until the charging control publishes its own\n"
    "  --house FILE        the house's present state (\"sun <mA per phase>\", \"time <s>\", \"phase <text>\",\n"
    "                      \"eebus <mA>\"), as demo_house keeps it\n"
    "  --tavessa HOST:PORT the charging control's REST interface, for what probing found\n"
    "  --token-file FILE   the token file of the token stand-in; its first token is used for REST\n"
    "  --tavessa-log FILE  the charging control's log, for failed probing attempts\n"
    "  --logs DIR          the programs' logs, named on the screen\n"
    "  --events FILE       append meter records, register writes and failsafe changes with their times\n"
    "  --seconds N         end after N seconds (default: run until SIGINT/SIGTERM)\n"
    "  --plain             one line per second, no colours (default when not on a terminal)\n"
    "  --help, --version\n";

std::string StateName(std::int64_t s) {
  namespace ei = hesk::evse::evseinterface;
  switch (s) {
    case ei::StateUnknown: return "unknown";
    case ei::StateNoVehicle: return "no vehicle";
    case ei::StateCharging: return "charging";
    case ei::StateProbing: return "probing";
    case ei::StateConnected: return "connected";
    case ei::StatePausedManual: return "paused";
    case ei::StateError: return "error";
    case ei::StateUnreachable: return "unreachable";
    default: return fmt::format("state {}", s);
  }
}

std::string ModeName(const nlohmann::json& v) {
  static const char* names[] = {"lock", "grid", "pv", "hybrid"};
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 0 && n < 4 ? names[n] : fmt::format("mode {}", n);
  }
  if (v.is_string()) return v.get<std::string>();
  return {};
}

// The charge mode from the charging control's retained record, whatever key
// it is under.
std::string ModeFromRecord(const std::string& payload) {
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_discarded()) return {};
  if (!j.is_object()) return ModeName(j);
  for (const char* key : {"chargemode", "charge_mode", "chargeMode", "mode"}) {
    if (j.contains(key)) {
      const auto& v = j[key];
      if (v.is_object()) {
        for (const char* inner : {"mode", "chargemode", "charge_mode"}) {
          if (v.contains(inner)) return ModeName(v[inner]);
        }
      }
      return ModeName(v);
    }
  }
  return {};
}

struct Wallbox {
  std::string label;
  int slave = 0;
  std::string uuid;
  std::optional<std::int64_t> state;
  std::optional<std::int64_t> setPointMa;
  std::optional<std::int64_t> drawnMa;
  std::optional<int> register261;
  bool eebus = false;                  // an EEBUS wallbox: no register, the vehicle's limit instead
  std::optional<double> vehicleLimitA;  // the limit the engine last wrote to its vehicle
  // What the charging control knows of the vehicle (its REST interface):
  // the currents probing found, or those an EEBUS vehicle told.
  bool probed = false;
  double minA = 0, maxA = 0;
  // A failed probing attempt, as the charging control's log tells it, and
  // when the next one is due.
  std::string failure;
  std::chrono::steady_clock::time_point nextTry{};
  // An EEBUS wallbox in failsafe (the engine's journal) and what the house
  // counts its vehicle drawing.
  bool failsafe = false;
  std::optional<double> houseDrawA;
  // The last set-point was a pause: 0 A on the phases it uses.
  bool pauseSetPoint = false;
  // Out of the distribution until then: the control paused the vehicle.
  std::optional<std::chrono::steady_clock::time_point> pausedUntil;
  // What the last look saw, for the events.
  std::optional<std::int64_t> lastState;
  bool lastProbed = false;
};

// How long the charging control keeps a vehicle it paused out of the
// distribution, and how long the cloud bridge of pv mode holds at most.
constexpr auto kPauseHold = std::chrono::seconds(480);
constexpr auto kBridgeHold = std::chrono::seconds(300);

bool Plugged(std::int64_t s) {
  namespace ei = hesk::evse::evseinterface;
  return s != ei::StateNoVehicle && s != ei::StateUnknown && s != ei::StateUnreachable && s != ei::StateError;
}

std::string MinSec(std::chrono::steady_clock::duration d) {
  const long s = std::max<long>(0, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// The state a wallbox is shown in: one that reports charging while the
// charging control gives it 0 A and its vehicle draws nothing is shown as
// connected, not charging.
std::int64_t ShownState(const Wallbox& w) {
  namespace ei = hesk::evse::evseinterface;
  const std::int64_t s = w.state.value_or(ei::StateUnknown);
  if (s == ei::StateCharging && w.setPointMa && *w.setPointMa == 0 && w.drawnMa.value_or(0) < 500)
    return ei::StateConnected;
  return s;
}

// The charging control's waits before it probes a vehicle again: after a
// failed attempt (one index for all vehicles, back to the first after a
// success), and after an attempt stopped because the fuse left too little.
constexpr std::array<int, 6> kRetryMinutes{4, 5, 10, 30, 60, 120};
constexpr int kRetryNoRoomSeconds = 30;

constexpr const char* kNoRoom = "the fuse left too little room";

// What a failed attempt's log line says, in the screen's words; empty for
// any other line.
std::string ProbingFailure(const std::string& line) {
  if (line.find("I Max < I Min") != std::string::npos) return "the maximum it took lay below its minimum";
  if (line.find("Probing I Min has failed") == std::string::npos) return {};
  if (line.find("overload protection") != std::string::npos || line.find("exceed op") != std::string::npos)
    return kNoRoom;
  if (line.find("No acceptable minimal current") != std::string::npos) return "the vehicle took no current at any step";
  return "no minimum current found";
}

class LiveStatus {
 public:
  std::mutex mutex;
  std::optional<std::array<std::uint64_t, 3>> grid;
  std::array<bool, 3> feedsIn{};  // per phase: the meter counts export there
  std::uint64_t exportMw = 0;     // export of the three phases together
  std::int64_t gridAt = 0;
  std::optional<double> sunMa;    // the house's production per phase
  std::optional<double> dayTime;  // seconds into the house's day
  std::string dayPhase;           // what the day does
  std::string probing;            // the wallbox probed last
  std::size_t failures = 0;       // failed attempts since the last success
  std::string mode;
  std::vector<Wallbox> wallboxes;
  std::FILE* events = nullptr;
  std::optional<double> failsafeA;  // what an EEBUS wallbox in failsafe allows
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The house's latest events: the demo's time (s since the start) and what
  // happened.
  std::deque<std::pair<long, std::string>> happened;
  bool hadReading = false;   // a meter record came once
  bool readingLost = false;  // none is fresh now, after one came
  bool controlMissing = false;  // the charging control has no valid meter reading
  std::optional<std::chrono::steady_clock::time_point> bridgeSince;
  bool surplusSeen = false;  // pv mode: the surplus covered the vehicles' minimum since the last bridge
  int bridgeOff = 0;  // looks in a row that saw the bridge no more
  std::string lastMode;

  static constexpr std::size_t kEvents = 4;

  void Happened(const std::string& what) {
    const long at = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    happened.emplace_back(at, what);
    while (happened.size() > kEvents) happened.pop_front();
  }

  Wallbox* BySlave(int slave) {
    for (auto& w : wallboxes)
      if (w.slave == slave) return &w;
    return nullptr;
  }

  void OnMeter(const std::string& payload) {
    auto d = hesk::gdr::Decode<::GDRs>(payload);
    if (!d) return;
    auto it = d->gdrs().find("smart-meter");
    if (it == d->gdrs().end()) return;
    const auto& values = it->second.values();
    auto value = [&](std::uint8_t c) -> std::uint64_t {
      auto v = values.find(hesk::gdr::PackObis(1, 0, c, 4, 0));
      return v == values.end() ? 0 : v->second;
    };
    std::lock_guard lock(mutex);
    grid = std::array<std::uint64_t, 3>{value(31), value(51), value(71)};
    // Active power export of L1, L2 and L3 (1-0:22.4.0, 42.4.0, 62.4.0), mW.
    exportMw = 0;
    for (int p = 0; p < 3; ++p) {
      const std::uint64_t out = value(static_cast<std::uint8_t>(22 + 20 * p));
      feedsIn[p] = out > 0;
      exportMw += out;
    }
    gridAt = NowMs();
    if (events) {
      std::fprintf(events, "%lld meter %llu %llu %llu\n", static_cast<long long>(gridAt),
                   static_cast<unsigned long long>((*grid)[0]), static_cast<unsigned long long>((*grid)[1]),
                   static_cast<unsigned long long>((*grid)[2]));
      std::fflush(events);
    }
  }

  void OnWallboxConfig(const std::string& payload) {
    auto d = hesk::gdr::Decode<::GCRs>(payload);
    if (!d || !hesk::gdr::CheckConfigRecords(*d)) return;
    std::lock_guard lock(mutex);
    for (const auto& [id, gcr] : d->gcrs()) {
      bool known = false;
      for (auto& w : wallboxes) {
        if (w.label == gcr.label()) {
          w.uuid = id;
          known = true;
        }
      }
      if (!known) {
        Wallbox w;
        w.label = gcr.label();
        w.uuid = id;
        wallboxes.push_back(w);
      }
    }
  }

  void OnWallboxValues(const std::string& payload) {
    auto d = hesk::gdr::Decode<::GDRs>(payload);
    if (!d) return;
    std::lock_guard lock(mutex);
    for (auto& w : wallboxes) {
      auto it = d->gdrs().find(w.uuid);
      if (w.uuid.empty() || it == d->gdrs().end()) continue;
      const auto& flex = it->second.flexvalues();
      if (auto s = flex.find("evse_status"); s != flex.end()) {
        w.state = s->second.int_value();
        if (*w.state == hesk::evse::evseinterface::StateProbing) {
          probing = w.label;
          w.failure.clear();
        }
      }
      const auto& values = it->second.values();
      if (auto v = values.find(hesk::gdr::PackObis(1, 0, 31, 4, 0)); v != values.end())
        w.drawnMa = static_cast<std::int64_t>(v->second);
    }
  }

  // One message of the bus monitor: SetMaxChargingCurrent(id, l1, l2, l3, use1, use2, use3).
  void OnSetPointMessage(const std::string& line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("member", "") != "SetMaxChargingCurrent") return;
    const auto& data = j["payload"]["data"];
    if (!data.is_array() || data.size() < 7 || !data[0].is_string()) return;
    std::int64_t least = -1, most = 0;
    for (int i = 0; i < 3; ++i) {
      if (!data[1 + i].is_number() || !data[4 + i].is_boolean() || !data[4 + i].get<bool>()) continue;
      const auto v = data[1 + i].get<std::int64_t>();
      if (least < 0 || v < least) least = v;
      most = std::max(most, v);
    }
    std::lock_guard lock(mutex);
    for (auto& w : wallboxes) {
      if (w.uuid != data[0].get<std::string>()) continue;
      w.setPointMa = least < 0 ? 0 : least;
      w.pauseSetPoint = least >= 0 && most == 0;
    }
  }

  // One line of the engine's write journal: a charging-current limit written
  // to a vehicle of the EEBUS wallbox `label` (the smallest active phase).
  void OnJournalLine(const std::string& label, const std::string& line) {
    if (const auto failsafe = hesk::demo::ParseFailsafe(line)) {
      std::lock_guard lock(mutex);
      if (events) {
        std::fprintf(events, "%lld failsafe %s %d\n", static_cast<long long>(NowMs()), label.c_str(), *failsafe ? 1 : 0);
        std::fflush(events);
      }
      for (auto& w : wallboxes) {
        if (w.label != label || w.failsafe == *failsafe) continue;
        w.failsafe = *failsafe;
        if (*failsafe)
          Happened(label + (failsafeA ? fmt::format(": driver gone, wallbox holds its vehicle at {:.0f} A", *failsafeA)
                                      : ": driver gone, wallbox holds its vehicle at its failsafe limit"));
        else
          Happened(label + ": driver back, wallbox follows the control again");
      }
      return;
    }
    const auto limits = hesk::demo::ParseChargingLimits(line);
    if (!limits) return;
    std::optional<double> least;
    for (const auto& a : *limits)
      if (a && (!least || *a < *least)) least = a;
    std::lock_guard lock(mutex);
    if (events) {
      std::fprintf(events, "%lld limit %s %.0f\n", static_cast<long long>(NowMs()), label.c_str(),
                   least.value_or(-1.0) * 1000.0);
      std::fflush(events);
    }
    for (auto& w : wallboxes)
      if (w.label == label) w.vehicleLimitA = least.value_or(0.0);
  }

  void OnWrite(int slave, int reg, int value) {
    std::lock_guard lock(mutex);
    if (events) {
      std::fprintf(events, "%lld write %d %d %d\n", static_cast<long long>(NowMs()), slave, reg, value);
      std::fflush(events);
    }
    if (reg != 261) return;
    if (auto* w = BySlave(slave)) w->register261 = value;
  }

  void OnHouse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::lock_guard lock(mutex);
    while (std::getline(in, line)) {
      double v = 0;
      if (std::sscanf(line.c_str(), "sun %lf", &v) == 1) sunMa = v;
      else if (std::sscanf(line.c_str(), "time %lf", &v) == 1) dayTime = v;
      else if (std::sscanf(line.c_str(), "eebus %lf", &v) == 1) {
        for (auto& w : wallboxes)
          if (w.eebus) w.houseDrawA = v / 1000.0;
      } else if (line.rfind("phase ", 0) == 0) dayPhase = line.substr(6);
    }
  }

  // GET /evparameterlist of the charging control: wallbox id -> its vehicle's
  // parameters.
  void OnEvParameters(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    std::lock_guard lock(mutex);
    for (auto& w : wallboxes) {
      auto it = j.find(w.uuid);
      if (w.uuid.empty() || it == j.end() || !it->is_object()) continue;
      const bool probed = it->value("probing_successful", false);
      // A success of any vehicle starts the waits after failures afresh.
      if (probed && !w.probed && !w.eebus) failures = 0;
      w.probed = probed;
      w.minA = it->value("min_current", 0.0) / 1000.0;
      w.maxA = it->value("max_current", 0.0) / 1000.0;
    }
  }

  // GET /state of the charging control.
  void OnControlState(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    const bool missing = j.value("GridReadingMissing", false);
    std::lock_guard lock(mutex);
    if (missing && !controlMissing) Happened("no valid meter reading: the control gives every vehicle 0 A");
    if (!missing && controlMissing) Happened("the control has a meter reading again");
    controlMissing = missing;
  }

  // A line of the charging control's log: a failed probing attempt belongs
  // to the wallbox that was probed last (one at a time).
  void OnTavessaLog(const std::string& line) {
    // An attempt begins by holding its wallbox in state 11; one that ends in
    // its first cycle may show in no wallbox record.
    static const std::string kBegins = "SendState to ID ", kBeginsEnd = " with state 11 and override true";
    if (auto at = line.find(kBegins); at != std::string::npos && line.find(kBeginsEnd) != std::string::npos) {
      const std::string id = line.substr(at + kBegins.size(), line.find(kBeginsEnd) - at - kBegins.size());
      std::lock_guard lock(mutex);
      for (auto& w : wallboxes) {
        if (w.uuid == id) probing = w.label;
      }
      return;
    }
    const std::string failure = ProbingFailure(line);
    if (failure.empty()) return;
    std::lock_guard lock(mutex);
    for (auto& w : wallboxes) {
      if (w.label != probing) continue;
      w.failure = failure;
      auto wait = std::chrono::seconds(kRetryNoRoomSeconds);
      if (failure != kNoRoom) {
        wait = std::chrono::minutes(kRetryMinutes[std::min<std::size_t>(failures, kRetryMinutes.size() - 1)]);
        ++failures;
      }
      w.nextTry = std::chrono::steady_clock::now() + wait;
      const long s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
      Happened(fmt::format("{}: probing failed, next try in {}:{:02}", w.label, s / 60, s % 60));
    }
  }

  // The draw of a wallbox's vehicle as shown: for an EEBUS wallbox in
  // failsafe what the house counts (its driver, which reports the vehicle's
  // draw, may be the one that is gone).
  std::optional<std::int64_t> Drawn(const Wallbox& w) const {
    if (w.eebus && w.failsafe && w.houseDrawA) return std::llround(*w.houseDrawA * 1000.0);
    return w.drawnMa;
  }

  // Once a second before the screen: what changed since the last look
  // becomes an event, and the pauses and the cloud bridge are followed.
  void Look() {
    namespace ei = hesk::evse::evseinterface;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    const bool fresh = grid && NowMs() - gridAt < 3000;
    if (fresh) {
      if (readingLost) Happened("meter reading back");
      hadReading = true;
      readingLost = false;
    } else if (hadReading && !readingLost) {
      readingLost = true;
      Happened("meter reading missing");
    }
    if (!mode.empty() && mode != lastMode) {
      if (!lastMode.empty()) Happened("charge mode " + mode);
      lastMode = mode;
    }
    for (auto& w : wallboxes) {
      if (!w.state) continue;
      const std::int64_t s = *w.state;
      const std::int64_t before = w.lastState.value_or(ei::StateUnknown);
      if (Plugged(s) && !Plugged(before) && before != ei::StateUnreachable && before != ei::StateError)
        Happened(w.label + ": vehicle plugged in");
      if (s == ei::StateNoVehicle && Plugged(before)) Happened(w.label + ": vehicle unplugged");
      if (s == ei::StateUnreachable && before != s) Happened(w.label + ": wallbox unreachable");
      if (s == ei::StateError && before != s) Happened(w.label + ": wallbox reports an error");
      if (s == ei::StateProbing && before != s && !w.eebus) Happened(w.label + ": probing the vehicle's range");
      if (w.probed && !w.lastProbed && !w.eebus) Happened(fmt::format("{}: probing found {:.0f}-{:.0f} A", w.label, w.minA, w.maxA));
      // The control pauses a vehicle with a set-point of 0: charging ->
      // connected keeps it out (not while the meter reading is missing).
      if (before == ei::StateCharging && s == ei::StateConnected && w.pauseSetPoint && !controlMissing && !readingLost &&
          !w.pausedUntil) {
        w.pausedUntil = now + kPauseHold;
        Happened(fmt::format("{}: paused by the control, out for {}", w.label, MinSec(kPauseHold)));
      }
      if (w.pausedUntil && (s == ei::StateCharging || s == ei::StateProbing || !Plugged(s))) w.pausedUntil.reset();
      if (w.pausedUntil && now >= *w.pausedUntil) {
        w.pausedUntil.reset();
        Happened(w.label + ": pause over, the control may give it current again");
      }
      w.lastState = s;
      w.lastProbed = w.probed;
    }
    // The cloud bridge of pv mode: once the surplus has covered the
    // vehicles' minimum, every charging vehicle held at its minimum while
    // the house draws from the grid.  Probing sets its own currents.
    bool held = false;
    const bool probingNow = std::any_of(wallboxes.begin(), wallboxes.end(), [](const Wallbox& w) {
      return w.state && *w.state == hesk::evse::evseinterface::StateProbing;
    });
    if (mode != "pv") surplusSeen = false;
    if (mode == "pv" && fresh && !probingNow) {
      std::uint64_t imported = 0;
      bool feeds = false;
      for (int p = 0; p < 3; ++p) {
        imported += (*grid)[p];
        feeds = feeds || feedsIn[p];
      }
      // The bridge holds the sum of the minimums of every plugged-in
      // vehicle, a paused one's too, and the charging ones share it: with
      // two paused, the third may get up to three minimums.
      int charging = 0;
      double minimums = 0, given = 0;
      for (const auto& w : wallboxes) {
        if (!w.state || !Plugged(*w.state)) continue;
        minimums += (w.probed && w.minA > 0 ? w.minA : 6.0) * 1000.0;
        if (!w.setPointMa || *w.setPointMa <= 0) continue;
        ++charging;
        given += static_cast<double>(*w.setPointMa);
      }
      const bool atMinimum = given <= minimums + 500.0 * charging;
      held = charging > 0 && atMinimum && !feeds && imported > 3000;
      if (!bridgeSince && charging > 0 && (feeds || !atMinimum)) surplusSeen = true;
      if (!bridgeSince && !surplusSeen) held = false;
    }
    if (held) {
      bridgeOff = 0;
      if (!bridgeSince) {
        bridgeSince = now;
        surplusSeen = false;
        Happened(fmt::format("cloud bridge: the grid gives the vehicles' minimums, up to {}", MinSec(kBridgeHold)));
      }
    } else if (bridgeSince && ++bridgeOff >= 3) {
      Happened(now - *bridgeSince >= kBridgeHold - std::chrono::seconds(15) ? "cloud bridge ran out: the vehicles stop"
                                                                             : "cloud bridge let go: the surplus is back");
      bridgeSince.reset();
    }
  }

  std::string Line(double fuseA, bool colour) {
    std::lock_guard lock(mutex);
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string out = fmt::format("{:02}:{:02}:{:02} grid", tm.tm_hour, tm.tm_min, tm.tm_sec);
    const bool fresh = grid && NowMs() - gridAt < 3000;
    if (fresh) {
      for (int i = 0; i < 3; ++i) {
        const double a = static_cast<double>((*grid)[i]) / 1000.0;
        const bool over = a > fuseA;
        if (colour && over) out += "\x1b[1;31m";
        out += fmt::format(" L{} {:5.1f}", i + 1, feedsIn[i] ? -a : a);
        if (colour && over) out += "\x1b[0m";
      }
      out += fmt::format(" A / fuse {:.0f} A", fuseA);
    } else {
      out += fmt::format(" (no meter record) / fuse {:.0f} A", fuseA);
    }
    // The inverter feeds the three phases alike at about 230 V.
    if (sunMa) out += fmt::format(" | sun {:.1f} kW", 3 * 230.0 * *sunMa / 1e6);
    if (fresh) out += fmt::format(" export {:.1f} kW", static_cast<double>(exportMw) / 1e6);
    for (const auto& w : wallboxes) {
      out += fmt::format(" | {}: {}", w.label, w.failsafe ? "failsafe" : w.state ? StateName(ShownState(w)) : "-");
      out += w.setPointMa ? fmt::format(" set {:.1f} A", static_cast<double>(*w.setPointMa) / 1000.0) : " set -";
      if (w.eebus) {
        out += w.vehicleLimitA ? fmt::format(" limit {:.1f} A", *w.vehicleLimitA) : " limit -";
      } else {
        out += w.register261 ? fmt::format(" reg261 {:.1f} A", *w.register261 / 10.0) : " reg261 -";
      }
      if (const auto drawn = Drawn(w)) out += fmt::format(" draws {:.1f} A", static_cast<double>(*drawn) / 1000.0);
    }
    out += fmt::format(" | mode {}", mode.empty() ? "-" : mode);
    return out;
  }

  // The screen: a few lines that fit 80 columns.  `started` is when the demo
  // began, `fuseA` the main fuse per phase.
  std::vector<std::string> Screen(double fuseA, std::chrono::steady_clock::time_point started, bool colour,
                                  const std::string& token, const std::string& logs) {
    namespace ei = hesk::evse::evseinterface;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    const long up = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
    std::vector<std::string> out;
    const std::string bold = colour ? "\x1b[1m" : "", red = colour ? "\x1b[1;31m" : "", off = colour ? "\x1b[0m" : "";
    // The wall-clock time, as the logs' lines carry it.
    const auto wall = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&wall, &tm);
    std::string head = fmt::format("hesk demo house  {:02}:{:02}:{:02}  running {}:{:02}", tm.tm_hour, tm.tm_min,
                                   tm.tm_sec, up / 60, up % 60);
    if (dayTime) {
      const long d = static_cast<long>(*dayTime);
      head += fmt::format("  day at {}:{:02}", d / 60, d % 60);
      if (!dayPhase.empty()) head += ": " + dayPhase;
    }
    out.push_back(bold + head + off);
    const bool fresh = grid && NowMs() - gridAt < 3000;
    std::string g = "grid     ";
    if (fresh) {
      for (int i = 0; i < 3; ++i) {
        const double a = static_cast<double>((*grid)[i]) / 1000.0;
        const bool over = a > fuseA;
        g += fmt::format("L{} {}{:6.1f} A{}   ", i + 1, over ? red : "", feedsIn[i] ? -a : a, over ? off : "");
      }
    } else {
      g += hadReading ? "meter reading missing             " : "no meter reading yet              ";
    }
    g += fmt::format("main fuse {:.0f} A", fuseA);
    out.push_back(g);
    std::string sun = "sun      ";
    // The inverter feeds the three phases alike at about 230 V.
    sun += sunMa ? fmt::format("{:4.1f} kW produced", 3 * 230.0 * *sunMa / 1e6) : std::string("-");
    if (fresh) sun += fmt::format("    {:4.1f} kW fed into the grid", static_cast<double>(exportMw) / 1e6);
    out.push_back(sun);
    out.push_back("");
    out.push_back(bold + fmt::format("{:<10}{:<18}{:>8}{:>9}   {}", "wallbox", "state", "set", "draws", "probing") + off);
    // One vehicle is probed at a time: the others wait for it.
    std::string probedNow;
    for (const auto& w : wallboxes) {
      if (!w.eebus && w.state && ShownState(w) == ei::StateProbing) probedNow = w.label;
    }
    for (const auto& w : wallboxes) {
      std::string state = "-";
      const std::int64_t st = ShownState(w);
      if (w.state) {
        switch (st) {
          case ei::StateNoVehicle: state = "no vehicle"; break;
          case ei::StateCharging: state = "charging"; break;
          // A vehicle that draws current while its range is sought charges.
          case ei::StateProbing: state = w.drawnMa && *w.drawnMa > 1000 ? "charging" : "being probed"; break;
          case ei::StateConnected:
            state = w.pausedUntil ? "paused, " + MinSec(*w.pausedUntil - now) + " left" : "plugged in, 0 A";
            break;
          case ei::StatePausedManual: state = "paused by hand"; break;
          case ei::StateError: state = "error"; break;
          case ei::StateUnreachable: state = "unreachable"; break;
          case ei::StateUnknown: state = "starting"; break;
          default: state = StateName(st);
        }
      }
      if (w.failsafe) state = failsafeA ? fmt::format("failsafe, {:.0f} A", *failsafeA) : "failsafe";
      const std::string set =
          w.setPointMa ? fmt::format("{:.1f} A", static_cast<double>(*w.setPointMa) / 1000.0) : std::string("-");
      const auto drawn = Drawn(w);
      const std::string draws =
          drawn ? fmt::format("{:.1f} A", static_cast<double>(*drawn) / 1000.0) : std::string("-");
      std::string probe = "-";
      const bool plugged = w.state && st != ei::StateNoVehicle && st != ei::StateUnknown;
      if (w.eebus) {
        if (plugged && w.probed) probe = fmt::format("not needed: vehicle says {:.0f}-{:.0f} A", w.minA, w.maxA);
      } else if (st == ei::StateProbing) {
        probe = w.drawnMa && *w.drawnMa > 1000 ? "under way: range sought" : "under way";
      } else if (!w.failure.empty() && plugged) {
        const long left = std::max<long>(
            0, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(w.nextTry - now).count()));
        if (left == 0 && !probedNow.empty()) {
          probe = fmt::format("{}failed{}, next try after {}'s probing", red, off, probedNow);
        } else {
          probe = fmt::format("{}failed{}, next try in {}:{:02}", red, off, left / 60, left % 60);
        }
      } else if (plugged && w.probed) {
        probe = fmt::format("found {:.0f}-{:.0f} A", w.minA, w.maxA);
      } else if (plugged) {
        probe = probedNow.empty() ? std::string("queued") : fmt::format("queued: {} is being probed", probedNow);
      }
      const std::string shownState = w.failsafe ? red + fmt::format("{:<18}", state) + off : fmt::format("{:<18}", state);
      out.push_back(fmt::format("{:<10}{}{:>8}{:>9}   {}", w.label.substr(0, 9), shownState, set, draws, probe));
      if (!w.failure.empty() && plugged && st != ei::StateProbing)
        out.push_back(fmt::format("{:<10}(probing failed: {})", "", w.failure));
    }
    out.push_back("");
    static const std::map<std::string, std::string> kModes{
        {"lock", "the vehicles get nothing"},
        {"grid", "the vehicles share what the main fuse leaves"},
        {"pv", "the vehicles charge from the solar surplus alone"},
        {"hybrid", "the vehicles get their minimum, more from the solar surplus"}};
    auto m = kModes.find(mode);
    out.push_back(bold + "charge mode " + (mode.empty() ? "-" : mode) + off +
                  (m == kModes.end() ? std::string() : ": " + m->second));
    if (bridgeSince)
      out.push_back("cloud bridge holds the vehicles' summed minimum from the grid, " +
                    MinSec(*bridgeSince + kBridgeHold - now) + " left");
    out.push_back("");
    if (!token.empty()) out.push_back("demo token (user and admin roles): " + token);
    out.push_back(logs.empty() ? std::string("Ctrl-C ends the demo") : "logs in " + logs + "; Ctrl-C ends the demo");
    // The latest events, oldest first, as the last lines.
    out.push_back("");
    out.push_back(bold + "latest events" + off);
    if (happened.empty()) out.push_back("  -");
    for (const auto& [at, what] : happened) out.push_back(fmt::format("{:>3}:{:02}  {}", at / 60, at % 60, what));
    return out;
  }
};


// The first token of the token stand-in's file ({"tokens":{"<token>":...}}).
std::string FirstToken(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path);
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("tokens") || !j["tokens"].is_object() || j["tokens"].empty())
    return {};
  return j["tokens"].begin().key();
}

// A GET over plain HTTP on loopback with a bearer token: the body of a 200
// answer, nothing on any failure (the next try comes two seconds later).
std::optional<std::string> HttpGet(const std::string& hostPort, const std::string& path, const std::string& token) {
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(hostPort.c_str() + colon + 1)));
  if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &addr.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\nAuthorization: Bearer " +
                                token + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 && answer.size() < (1u << 20))
        answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto body = answer.find("\r\n\r\n");
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0) return std::nullopt;
  if (answer.compare(9, 3, "200") != 0 || body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

std::size_t TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// A line cut to `width` visible characters; colour sequences take no room
// and the colour is switched off after a cut.
std::string CutToWidth(const std::string& line, std::size_t width) {
  std::string out;
  std::size_t visible = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      const auto end = line.find('m', i);
      if (end == std::string::npos) break;
      out.append(line, i, end - i + 1);
      i = end;
      continue;
    }
    if (visible == width) {
      out += "\x1b[0m";
      break;
    }
    out += line[i];
    ++visible;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker = "127.0.0.1", writes, eventsFile, setpoints, house, tavessa, tokenFile, tavessaLog, logs;
  unsigned port = 0;
  double fuse = 25;
  long seconds = 0;
  bool plain = !isatty(STDOUT_FILENO);
  std::vector<std::pair<std::string, std::string>> journals;  // EEBUS wallbox label, journal
  LiveStatus status;
  hesk::platform::standin::OptionReader args(argc, argv, {kUsage, "demo_status 1.0.0", "demo_status"});
  while (args.Next()) {
    if (args.Is("-h")) {
      args.Help();
    } else if (args.Is("--broker")) {
      broker = args.Value();
    } else if (args.Is("--port")) {
      port = static_cast<unsigned>(std::atoi(args.Value().c_str()));
    } else if (args.Is("--fuse")) {
      fuse = std::atof(args.Value().c_str());
    } else if (args.Is("--wallbox")) {
      auto v = args.Value();
      auto eq = v.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "demo_status: --wallbox wants LABEL=SLAVE\n");
        return 2;
      }
      Wallbox w;
      w.label = v.substr(0, eq);
      w.slave = std::atoi(v.c_str() + eq + 1);
      status.wallboxes.push_back(w);
    } else if (args.Is("--eebus-journal")) {
      auto v = args.Value();
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "demo_status: --eebus-journal wants LABEL=FILE\n");
        return 2;
      }
      journals.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      Wallbox w;
      w.label = v.substr(0, eq);
      w.eebus = true;
      status.wallboxes.push_back(w);
    } else if (args.Is("--eebus-failsafe")) {
      status.failsafeA = std::atof(args.Value().c_str());
    } else if (args.Is("--writes")) {
      writes = args.Value();
    } else if (args.Is("--setpoints")) {
      setpoints = args.Value();
    } else if (args.Is("--mode")) {
      status.mode = args.Value();
    } else if (args.Is("--house")) {
      house = args.Value();
    } else if (args.Is("--events")) {
      eventsFile = args.Value();
    } else if (args.Is("--tavessa")) {
      tavessa = args.Value();
    } else if (args.Is("--token-file")) {
      tokenFile = args.Value();
    } else if (args.Is("--tavessa-log")) {
      tavessaLog = args.Value();
    } else if (args.Is("--logs")) {
      logs = args.Value();
    } else if (args.Is("--seconds")) {
      seconds = std::atol(args.Value().c_str());
    } else if (args.Is("--plain")) {
      plain = true;
    } else {
      args.Fail();
    }
  }
  if (port == 0 || port > 65535 || fuse <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  hesk::platform::standin::BlockStopSignals();  // before the MQTT client's thread
  // A reader that ended shows as a failed write (EPIPE), which ends the loop
  // below cleanly, whatever the disposition this was started with.
  ::signal(SIGPIPE, SIG_IGN);
  hesk::log::InitLogger("error", true);

  if (!eventsFile.empty()) {
    status.events = std::fopen(eventsFile.c_str(), "a");
    if (!status.events) {
      std::fprintf(stderr, "demo_status: cannot open %s\n", eventsFile.c_str());
      return 1;
    }
  }
  auto client = hesk::mqtt::NewClient(broker, port, fmt::format("demo-status-{}", getpid()));
  if (!client) {
    std::fprintf(stderr, "demo_status: %s\n", client.error().message.c_str());
    return 1;
  }
  std::vector<std::shared_ptr<hesk::mqtt::Subscription>> subs;
  auto subscribe = [&](const char* topic, auto handler) {
    auto s = (*client)->Subscribe(topic, [&status, handler](const std::string&, const std::string& payload) {
      (status.*handler)(payload);
    });
    if (s) subs.push_back(*s);
    else std::fprintf(stderr, "demo_status: %s\n", s.error().message.c_str());
  };
  subscribe("gdr/local/values/smart-meter", &LiveStatus::OnMeter);
  subscribe("gdr/local/config/waltherwerke/evse", &LiveStatus::OnWallboxConfig);
  subscribe("gdr/local/values/waltherwerke/evse", &LiveStatus::OnWallboxValues);
  subscribe("gdr/local/config/eebus/evse", &LiveStatus::OnWallboxConfig);
  subscribe("gdr/local/values/eebus/evse", &LiveStatus::OnWallboxValues);
  auto modeSub = (*client)->Subscribe("json/local/config/tavessa/chargemode",
                                      [&status](const std::string&, const std::string& payload) {
                                        auto m = ModeFromRecord(payload);
                                        std::lock_guard lock(status.mutex);
                                        if (!m.empty()) status.mode = m;
                                      });
  if (modeSub) subs.push_back(*modeSub);

  hesk::demo::FollowedFile setpointLog(setpoints);
  std::vector<std::pair<std::string, hesk::demo::FollowedFile>> journalLogs;
  for (const auto& [label, file] : journals) journalLogs.emplace_back(label, hesk::demo::FollowedFile(file));
  hesk::demo::FollowedFile log(writes);
  if (!writes.empty()) log.SkipToEnd();  // only what comes from now on
  hesk::demo::FollowedFile controlLog(tavessaLog);
  const std::string token = FirstToken(tokenFile);
  // What probing found, asked of the charging control every two seconds
  // beside the screen, so that a slow answer never holds the screen up.
  std::jthread rest;
  if (!tavessa.empty()) {
    rest = std::jthread([&status, tavessa, token](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (auto body = HttpGet(tavessa, "/api/tavessa/evparameterlist", token)) status.OnEvParameters(*body);
        if (auto body = HttpGet(tavessa, "/api/tavessa/state", token)) status.OnControlState(*body);
        for (int i = 0; i < 20 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(status.mutex);
    status.started = start;
  }
  // The first line as soon as the meter has been heard (the metering daemon
  // reads first two seconds after its start), or after two seconds.
  auto nextLine = start + std::chrono::seconds(2);
  bool first = true;
  while (!hesk::platform::standin::WaitForStopSignalFor(std::chrono::milliseconds(5))) {
    if (!writes.empty()) {
      log.Lines([&](const std::string& l) {
        if (auto w = hesk::demo::ParseRegisterWrite(l)) status.OnWrite(w->slave, w->reg, w->value);
      });
    }
    if (!setpoints.empty()) setpointLog.Lines([&](const std::string& line) { status.OnSetPointMessage(line); });
    for (auto& [label, journal] : journalLogs)
      journal.Lines([&](const std::string& line) { status.OnJournalLine(label, line); });
    if (!tavessaLog.empty()) controlLog.Lines([&](const std::string& line) { status.OnTavessaLog(line); });
    const auto now = std::chrono::steady_clock::now();
    if (first) {
      std::lock_guard lock(status.mutex);
      if (status.grid && now >= start + std::chrono::milliseconds(200)) nextLine = now;
    }
    if (now < nextLine) continue;
    const bool firstFrame = first;
    first = false;
    nextLine += std::chrono::seconds(1);
    if (nextLine < now) nextLine = now + std::chrono::seconds(1);
    if (!house.empty()) {
      std::ifstream in(house);
      std::stringstream text;
      text << in.rdbuf();
      status.OnHouse(text.str());
    }
    status.Look();
    if (plain) {
      std::string line = status.Line(fuse, false);
      std::printf("%s\n", line.c_str());
    } else {
      // The screen is cleared once (what the start printed stays in the
      // terminal's scrollback), then each second every line is written anew
      // from the top, each cut to the terminal's width so that none wraps.
      std::string frame = firstFrame ? "\x1b[H\x1b[2J" : "\x1b[H";
      const std::size_t width = TerminalWidth();
      for (const auto& l : status.Screen(fuse, start, true, token, logs)) frame += CutToWidth(l, width - 1) + "\x1b[K\n";
      frame += "\x1b[J";
      std::fputs(frame.c_str(), stdout);
    }
    // Output that has gone (the reader of a pipe ended: EPIPE) ends the
    // screen, and with it the demo.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "demo_status: the output has gone (%s); ending\n", std::strerror(errno));
      break;
    }
    if (seconds > 0 && now - start >= std::chrono::seconds(seconds)) break;
  }
  if (rest.joinable()) {
    rest.request_stop();
    rest.join();
  }
  subs.clear();
  (*client)->Close();
  if (status.events) std::fclose(status.events);
  return 0;
}
