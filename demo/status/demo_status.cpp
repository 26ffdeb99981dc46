// demo_status: the demo's live line.  Once a second it prints the grid
// connection's phase currents against the main fuse (negative where a phase
// feeds in), the house's solar production and what the meter counts as
// export, each wallbox's state, set-point and the last current written to its
// register 261 (for an EEBUS wallbox: the limit the engine last wrote to its
// vehicle), the current a wallbox draws, and the charge mode.  It listens on
// the broker like any other application of the device and reads the
// simulated wallbox line's write log and the EEBUS engine's write journal.
//
// With --events it also appends one line per meter record, per register write
// and per limit the engine wrote to an EEBUS wallbox's vehicle (wall-clock
// milliseconds), from which the demo's benchmark reads latencies and the
// overload protection's cycles.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "evse/evseinterface/types.h"
#include "foundation/gdr/gdr.h"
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
    "  --writes FILE       the simulated wallbox line's write log\n"
    "  --setpoints FILE    set-point calls to the wallbox driver, as busctl monitor --json=short writes them\n"
    "  --mode NAME         charge mode shown until the charging control publishes its own\n"
    "  --house FILE        the house's present solar production (\"sun <mA per phase>\"), as demo_house keeps it\n"
    "  --events FILE       append meter records and register writes with their times\n"
    "  --seconds N         end after N seconds (default: run until SIGINT/SIGTERM)\n"
    "  --plain             no colours, one line per second (default when not on a terminal)\n"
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
};

class LiveStatus {
 public:
  std::mutex mutex;
  std::optional<std::array<std::uint64_t, 3>> grid;
  std::array<bool, 3> feedsIn{};  // per phase: the meter counts export there
  std::uint64_t exportMw = 0;     // export of the three phases together
  std::int64_t gridAt = 0;
  std::optional<double> sunMa;    // the house's production per phase
  std::string mode;
  std::vector<Wallbox> wallboxes;
  std::FILE* events = nullptr;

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
      if (!known) wallboxes.push_back(Wallbox{gcr.label(), 0, id, {}, {}, {}, {}, false, {}});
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
      if (auto s = flex.find("evse_status"); s != flex.end()) w.state = s->second.int_value();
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
    std::int64_t least = -1;
    for (int i = 0; i < 3; ++i) {
      if (!data[1 + i].is_number() || !data[4 + i].is_boolean() || !data[4 + i].get<bool>()) continue;
      const auto v = data[1 + i].get<std::int64_t>();
      if (least < 0 || v < least) least = v;
    }
    std::lock_guard lock(mutex);
    for (auto& w : wallboxes)
      if (w.uuid == data[0].get<std::string>()) w.setPointMa = least < 0 ? 0 : least;
  }

  // One line of the engine's write journal: a charging-current limit written
  // to a vehicle of the EEBUS wallbox `label` (the smallest active phase).
  void OnJournalLine(const std::string& label, const std::string& line) {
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
    double ma = 0;
    if (std::sscanf(text.c_str(), "sun %lf", &ma) != 1) return;
    std::lock_guard lock(mutex);
    sunMa = ma;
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
      out += fmt::format(" | {}: {}", w.label, w.state ? StateName(*w.state) : "-");
      out += w.setPointMa ? fmt::format(" set {:.1f} A", static_cast<double>(*w.setPointMa) / 1000.0) : " set -";
      if (w.eebus) {
        out += w.vehicleLimitA ? fmt::format(" limit {:.1f} A", *w.vehicleLimitA) : " limit -";
      } else {
        out += w.register261 ? fmt::format(" reg261 {:.1f} A", *w.register261 / 10.0) : " reg261 -";
      }
      if (w.drawnMa) out += fmt::format(" draws {:.1f} A", static_cast<double>(*w.drawnMa) / 1000.0);
    }
    out += fmt::format(" | mode {}", mode.empty() ? "-" : mode);
    return out;
  }
};


}  // namespace

int main(int argc, char** argv) {
  std::string broker = "127.0.0.1", writes, eventsFile, setpoints, house;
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
      status.wallboxes.push_back(Wallbox{v.substr(0, eq), std::atoi(v.c_str() + eq + 1), {}, {}, {}, {}, {}, false, {}});
    } else if (args.Is("--eebus-journal")) {
      auto v = args.Value();
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "demo_status: --eebus-journal wants LABEL=FILE\n");
        return 2;
      }
      journals.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      status.wallboxes.push_back(Wallbox{v.substr(0, eq), 0, {}, {}, {}, {}, {}, true, {}});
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
  const auto start = std::chrono::steady_clock::now();
  auto nextLine = start + std::chrono::seconds(1);
  while (!hesk::platform::standin::WaitForStopSignalFor(std::chrono::milliseconds(5))) {
    if (!writes.empty()) {
      log.Lines([&](const std::string& l) {
        if (auto w = hesk::demo::ParseRegisterWrite(l)) status.OnWrite(w->slave, w->reg, w->value);
      });
    }
    if (!setpoints.empty()) setpointLog.Lines([&](const std::string& line) { status.OnSetPointMessage(line); });
    for (auto& [label, journal] : journalLogs)
      journal.Lines([&](const std::string& line) { status.OnJournalLine(label, line); });
    const auto now = std::chrono::steady_clock::now();
    if (now < nextLine) continue;
    nextLine += std::chrono::seconds(1);
    if (nextLine < now) nextLine = now + std::chrono::seconds(1);
    if (!house.empty()) {
      std::ifstream in(house);
      std::string text;
      if (std::getline(in, text)) status.OnHouse(text);
    }
    std::string line = status.Line(fuse, !plain);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (seconds > 0 && now - start >= std::chrono::seconds(seconds)) break;
  }
  subs.clear();
  (*client)->Close();
  if (status.events) std::fclose(status.events);
  return 0;
}
