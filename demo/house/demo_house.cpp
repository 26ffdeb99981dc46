// demo_house: the physics of the demo's house.  It plays the house's own load
// and its solar production from a profile, plugs vehicles into the simulated
// wallboxes, lets each vehicle charge while its wallbox offers at least 6 A
// (register 261), and writes what flows at the grid connection to the
// simulated metering chip's load script, so the grid meter sees what the
// charging control caused, as on a real grid connection.  The meter sees the
// production only as the house's net: a phase whose production exceeds the
// house's load there (vehicles included) feeds the rest into the grid, which
// the chip reports as export (a negative power factor).  The vehicle of the
// EEBUS wallbox is simulated by the engine's stand-in; the house follows the
// engine's write journal and counts what that vehicle draws under the limits
// written to it and, while its wallbox is in failsafe, under the failsafe
// limit, as the stand-in does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demo/common/events.h"
#include "demo/common/followedfile.h"
#include "demo/common/journal.h"
#include "platform/standin/standin.h"

namespace {

using hesk::demo::NowMs;

constexpr const char* kUsage =
    "Usage: demo_house --profile FILE --script FILE --writes FILE --control FIFO [options]\n"
    "Plays the house's load and its vehicles on the simulated chip and wallboxes.\n"
    "  --profile FILE     house load: \"loop <s>\" and points \"<s> <L1> <L2> <L3> [<sun>]\" in mA\n"
    "                     (<sun>: solar production per phase, 0 when left out); \"phase <s> <text>\"\n"
    "                     names what the day does from then on\n"
    "  --script FILE      the simulated metering chip's load script to write\n"
    "  --writes FILE      the simulated wallbox line's write log\n"
    "  --control FIFO     the simulated wallbox line's command FIFO\n"
    "  --vehicle N@S[:A]  a vehicle plugs into the wallbox with slave address N after S seconds and\n"
    "                     draws at most A per phase (default --vehicle-max; repeatable)\n"
    "  --vehicle-max A    the most a vehicle draws per phase (default 16)\n"
    "  --eebus-journal FILE  the EEBUS engine's write journal: its vehicle draws from the first limit written to it\n"
    "  --eebus-failsafe A the most the EEBUS wallbox allows its vehicle per phase while in failsafe\n"
    "  --status FILE      keep the house's present state in FILE: \"sun <mA per phase>\", \"time <s>\"\n"
    "                     (seconds of the day), \"phase <text>\" and \"eebus <mA>\" (what the EEBUS\n"
    "                     vehicle draws on its most loaded phase)\n"
    "  --events FILE      append the house's own load and production, what the EEBUS vehicle draws and\n"
    "                     what the meter is given, when they change, with their times\n"
    "  --seconds N        end after N seconds\n"
    "  --help, --version\n";

// The house's own load per phase and the solar production, which the
// inverter feeds into the three phases alike, in mA.
struct Point {
  double at = 0;
  std::array<double, 3> ma{};
  double sun = 0;
};

struct Profile {
  double loop = 0;
  std::vector<Point> points;
  std::vector<std::pair<double, std::string>> phases;  // what the day does from then on

  double DayTime(double t) const { return loop > 0 ? std::fmod(t, loop) : t; }

  std::string PhaseAt(double t) const {
    t = DayTime(t);
    std::string name;
    for (const auto& [at, text] : phases)
      if (at <= t) name = text;
    return name;
  }

  Point At(double t) const {
    if (points.empty()) return Point{t, {2000, 2000, 2000}, 0};
    if (loop > 0) t = std::fmod(t, loop);
    if (t <= points.front().at) return points.front();
    for (size_t i = 1; i < points.size(); ++i) {
      const auto& a = points[i - 1];
      const auto& b = points[i];
      if (t > b.at) continue;
      const double f = b.at > a.at ? (t - a.at) / (b.at - a.at) : 1.0;
      Point out{t, {}, a.sun + f * (b.sun - a.sun)};
      for (int p = 0; p < 3; ++p) out.ma[p] = a.ma[p] + f * (b.ma[p] - a.ma[p]);
      return out;
    }
    return points.back();
  }
};

bool ReadProfile(const std::string& path, Profile& profile, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream s(line);
    std::string first;
    if (!(s >> first)) continue;
    if (first == "phase") {
      double at = 0;
      std::string text;
      if (!(s >> at) || at < 0 || !std::getline(s >> std::ws, text) || text.empty()) {
        error = "line " + std::to_string(n) + ": phase wants seconds and a text";
        return false;
      }
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      profile.phases.emplace_back(at, text);
      continue;
    }
    if (first == "loop") {
      if (!(s >> profile.loop) || profile.loop < 0) {
        error = "line " + std::to_string(n) + ": loop wants seconds";
        return false;
      }
      continue;
    }
    Point p;
    try {
      p.at = std::stod(first);
    } catch (...) {
      error = "line " + std::to_string(n) + ": unknown statement " + first;
      return false;
    }
    if (!(s >> p.ma[0] >> p.ma[1] >> p.ma[2])) {
      error = "line " + std::to_string(n) + ": a point wants seconds and three currents in mA";
      return false;
    }
    // The production is optional; nothing but it may follow the currents.
    std::string sun, extra;
    if (s >> sun) {
      char* end = nullptr;
      p.sun = std::strtod(sun.c_str(), &end);
      if (*end != '\0' || s >> extra) {
        error = "line " + std::to_string(n) + ": after the three currents only the solar production in mA";
        return false;
      }
    }
    if (std::min({p.ma[0], p.ma[1], p.ma[2], p.sun}) < 0) {
      error = "line " + std::to_string(n) + ": currents are not negative";
      return false;
    }
    if (!profile.points.empty() && p.at < profile.points.back().at) {
      error = "line " + std::to_string(n) + ": points must be in time order";
      return false;
    }
    profile.points.push_back(p);
  }
  return true;
}

// The power factor of the house's load; the same, negative, while a phase
// feeds in.
constexpr int kPowerFactor = 950;

struct Vehicle {
  int slave = 0;
  double plugAt = 0;
  double max = 0;  // A per phase
  bool plugged = false;
  bool charging = false;
  int offered = 0;  // register 261, 0.1 A
};

}  // namespace

int main(int argc, char** argv) {
  std::string profilePath, scriptPath, writesPath, controlPath, statusPath, eventsPath, journalPath;
  double vehicleMax = 16;
  std::optional<double> eebusFailsafe;
  long seconds = 0;
  std::vector<Vehicle> vehicles;
  hesk::platform::standin::OptionReader args(argc, argv, {kUsage, "demo_house 1.0.0", "demo_house"});
  while (args.Next()) {
    if (args.Is("-h")) {
      args.Help();
    } else if (args.Is("--profile")) {
      profilePath = args.Value();
    } else if (args.Is("--script")) {
      scriptPath = args.Value();
    } else if (args.Is("--writes")) {
      writesPath = args.Value();
    } else if (args.Is("--control")) {
      controlPath = args.Value();
    } else if (args.Is("--vehicle")) {
      auto v = args.Value();
      auto at = v.find('@');
      if (at == std::string::npos) {
        std::fprintf(stderr, "demo_house: --vehicle wants SLAVE@SECONDS\n");
        return 2;
      }
      const auto colon = v.find(':', at);
      vehicles.push_back(Vehicle{std::atoi(v.c_str()), std::atof(v.c_str() + at + 1),
                                 colon == std::string::npos ? 0.0 : std::atof(v.c_str() + colon + 1)});
    } else if (args.Is("--vehicle-max")) {
      vehicleMax = std::atof(args.Value().c_str());
    } else if (args.Is("--eebus-journal")) {
      journalPath = args.Value();
    } else if (args.Is("--eebus-failsafe")) {
      eebusFailsafe = std::atof(args.Value().c_str());
    } else if (args.Is("--status")) {
      statusPath = args.Value();
    } else if (args.Is("--events")) {
      eventsPath = args.Value();
    } else if (args.Is("--seconds")) {
      seconds = std::atol(args.Value().c_str());
    } else {
      args.Fail();
    }
  }
  if (profilePath.empty() || scriptPath.empty() || writesPath.empty() || controlPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Profile profile;
  std::string error;
  if (!ReadProfile(profilePath, profile, error)) {
    std::fprintf(stderr, "demo_house: %s: %s\n", profilePath.c_str(), error.c_str());
    return 2;
  }
  hesk::platform::standin::BlockStopSignals();
  signal(SIGPIPE, SIG_IGN);

  auto command = [&](const std::string& text) {
    // The simulator keeps the FIFO open for reading; a short line is written
    // whole.  Without a reader the command is dropped instead of waiting.
    int fd = ::open(controlPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line = text + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::fprintf(stderr, "demo_house: command \"%s\" not taken\n", text.c_str());
    ::close(fd);
  };
  // The wallbox offers no more than the vehicle takes.
  for (auto& v : vehicles) {
    if (v.max <= 0) v.max = vehicleMax;
    command("hwmax " + std::to_string(v.slave) + " " + std::to_string(static_cast<int>(v.max)));
  }

  // Written whole and renamed into place, so a reader never sees half of it.
  auto replace = [](const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << text;
      if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
  };
  std::FILE* events = nullptr;
  if (!eventsPath.empty() && !(events = std::fopen(eventsPath.c_str(), "a"))) {
    std::fprintf(stderr, "demo_house: cannot open %s\n", eventsPath.c_str());
    return 1;
  }

  hesk::demo::FollowedFile log(writesPath);
  // The EEBUS vehicle: nothing until the engine first writes its limits (it
  // does at once when the vehicle plugs in), then per phase as it draws.
  std::optional<hesk::demo::FollowedFile> journal;
  if (!journalPath.empty()) journal.emplace(journalPath);
  std::optional<hesk::demo::ChargingLimits> eebusLimits;
  bool failsafe = false;
  std::string written, shown;
  std::array<long, 4> logged{-1, -1, -1, -1};
  std::array<long, 3> loggedEebus{-1, -1, -1}, loggedGrid{-1, -1, -1};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && t >= static_cast<double>(seconds)) break;
    log.Lines([&](const std::string& line) {
      const auto w = hesk::demo::ParseRegisterWrite(line);
      if (!w || w->reg != 261) return;
      for (auto& v : vehicles)
        if (v.slave == w->slave) v.offered = w->value;
    });
    if (journal)
      journal->Lines([&](const std::string& line) {
        if (auto limits = hesk::demo::ParseChargingLimits(line)) eebusLimits = *limits;
        else if (auto f = hesk::demo::ParseFailsafe(line)) failsafe = *f;
      });
    const Point house = profile.At(t);
    // The house's own share, in steps of 100 mA as the chip is given it.
    const std::array<long, 4> own{std::lround(house.ma[0] / 100) * 100, std::lround(house.ma[1] / 100) * 100,
                                  std::lround(house.ma[2] / 100) * 100, std::lround(house.sun / 100) * 100};
    if (events && own != logged) {
      logged = own;
      std::fprintf(events, "%lld house %ld %ld %ld %ld\n", static_cast<long long>(NowMs()), own[0], own[1], own[2],
                   own[3]);
      std::fflush(events);
    }
    std::array<double, 3> load = house.ma;
    for (auto& v : vehicles) {
      const std::string s = std::to_string(v.slave);
      if (!v.plugged && t >= v.plugAt) {
        v.plugged = true;
        command("state " + s + " connected");
        std::printf("vehicle plugged in at wallbox %d\n", v.slave);
        std::fflush(stdout);
      }
      if (!v.plugged) continue;
      // A vehicle charges while it is offered at least 6 A and pauses below.
      const bool charge = v.offered >= 60;
      if (charge != v.charging) {
        v.charging = charge;
        command("state " + s + (charge ? " charging" : " connected"));
      }
      if (v.charging) {
        const double ma = std::min(v.offered * 100.0, v.max * 1000.0);
        for (auto& p : load) p += ma;
      }
    }
    std::array<long, 3> eebus{0, 0, 0};
    if (eebusLimits)
      for (int p = 0; p < 3; ++p) {
        const double a = hesk::demo::VehicleDraw((*eebusLimits)[p], 6, vehicleMax,
                                                 failsafe ? eebusFailsafe : std::nullopt);
        eebus[p] = std::lround(a * 1000.0);
        load[p] += 1000.0 * a;
      }
    if (events && eebus != loggedEebus) {
      loggedEebus = eebus;
      std::fprintf(events, "%lld eebus %ld %ld %ld\n", static_cast<long long>(NowMs()), eebus[0], eebus[1], eebus[2]);
      std::fflush(events);
    }
    // What the meter sees per phase: the load less the production; where the
    // production is the larger, the phase feeds in.
    long current[3];
    int pf[3];
    for (int p = 0; p < 3; ++p) {
      const long net = std::lround((load[p] - house.sun) / 100) * 100;
      current[p] = std::labs(net);
      pf[p] = net < 0 ? -kPowerFactor : kPowerFactor;
    }
    // What the meter is given, negative where a phase feeds in.
    const std::array<long, 3> grid{pf[0] < 0 ? -current[0] : current[0], pf[1] < 0 ? -current[1] : current[1],
                                   pf[2] < 0 ? -current[2] : current[2]};
    if (events && grid != loggedGrid) {
      loggedGrid = grid;
      std::fprintf(events, "%lld grid %ld %ld %ld\n", static_cast<long long>(NowMs()), grid[0], grid[1], grid[2]);
      std::fflush(events);
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "# written by demo_house: the house's load and its vehicles less its solar production\n"
                  "interval 100\nat 0 i=%ld,%ld,%ld u=230000,231000,229500 pf=%d,%d,%d f=50000\n",
                  current[0], current[1], current[2], pf[0], pf[1], pf[2]);
    if (written != text && replace(scriptPath, text)) written = text;
    if (!statusPath.empty()) {
      const std::string state = "sun " + std::to_string(own[3]) + "\ntime " +
                                std::to_string(static_cast<long>(profile.DayTime(t))) + "\nphase " +
                                profile.PhaseAt(t) + "\neebus " +
                                std::to_string(*std::max_element(eebus.begin(), eebus.end())) + "\n";
      if (state != shown && replace(statusPath, state)) shown = state;
    }
    if (hesk::platform::standin::WaitForStopSignalFor(std::chrono::milliseconds(50))) break;
  }
  if (events) std::fclose(events);
  return 0;
}
