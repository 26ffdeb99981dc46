// vitomar: stand-in of the device's monitoring service on the system bus,
// org.hesk.vitomar1 at /org/hesk/vitomar1:
//
//   Notification.Send(s app, y severity, s key, s detail, x unix_seconds)
//   Performance.GetPerformance() -> (t cpu_load, t cpu_temp, t ram_free, t ram_total,
//                                    t flash_app_free, t flash_app_total,
//                                    t flash_data_free, t flash_data_total)
//   Service.SendServiceLog(s, s)
//
// Performance figures: CPU load is the one-minute load average in hundredths,
// the CPU temperature is thermal zone 0 in millidegrees Celsius (0 when there
// is none), RAM in bytes (available and total), flash in bytes of the file
// systems holding $HESK_ROOT/apps (application area) and $HESK_ROOT/cfglog
// (data area), 0 where such a folder does not exist.
//
// With --record, every call received is appended to a file as one JSON line.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: vitomar [options]\n"
    "Stand-in of the monitoring service org.hesk.vitomar1.\n"
    "  --record FILE    append every call received to FILE as one JSON line\n"
    "  --fail           answer every call with a D-Bus error\n"
    "  --delay-ms N     answer every call N milliseconds late\n"
    "  --help           this text\n"
    "  --version        print the version\n";

struct Options {
  std::string record;
  bool fail = false;
  int delayMs = 0;
};

uint64_t ReadNumberAfter(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) {
      std::istringstream s(line.substr(key.size()));
      uint64_t v = 0;
      s >> v;
      return v;
    }
  }
  return 0;
}

std::pair<uint64_t, uint64_t> Flash(const std::string& dir) {
  struct statvfs st{};
  if (statvfs(dir.c_str(), &st) != 0) return {0, 0};
  return {uint64_t{st.f_bavail} * st.f_frsize, uint64_t{st.f_blocks} * st.f_frsize};
}

std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t> Performance() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  uint64_t temp = 0;
  std::ifstream("/sys/class/thermal/thermal_zone0/temp") >> temp;
  uint64_t ramFree = ReadNumberAfter("/proc/meminfo", "MemAvailable:") * 1024;
  uint64_t ramTotal = ReadNumberAfter("/proc/meminfo", "MemTotal:") * 1024;
  auto [appFree, appTotal] = Flash(hesk::paths::Under("/apps"));
  auto [dataFree, dataTotal] = Flash(hesk::paths::Under("/cfglog"));
  return {static_cast<uint64_t>(load * 100), temp, ramFree, ramTotal, appFree, appTotal, dataFree, dataTotal};
}

}  // namespace

int main(int argc, char** argv) {
  namespace standin = hesk::platform::standin;
  Options opt;
  standin::OptionReader args(argc, argv, {kUsage, "vitomar 1.0.0"});
  while (args.Next()) {
    if (args.Is("--record")) {
      opt.record = args.Value();
    } else if (args.Is("--fail")) {
      opt.fail = true;
    } else if (args.Is("--delay-ms")) {
      opt.delayMs = std::atoi(args.Value().c_str());
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger("info", true);
  standin::BlockStopSignals();

  std::mutex recordMutex;
  // Records the call, waits the configured delay, and says whether to fail.
  auto received = [&](nlohmann::json call) -> hesk::Result<void> {
    if (!opt.record.empty()) {
      std::lock_guard lock(recordMutex);
      call["received_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
      std::ofstream(opt.record, std::ios::app) << call.dump() << "\n";
    }
    if (opt.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
    if (opt.fail) return hesk::Fail("Monitoring service unavailable");
    return {};
  };

  const std::string word = "vitomar1";
  hesk::dbus::Interface notification(hesk::dbus::InterfaceName(word, "Notification"));
  notification.Method("Send", "syssx", "",
                      [&](const std::string& app, uint8_t severity, const std::string& key, const std::string& detail,
                          int64_t time) -> hesk::Result<void> {
                        return received({{"method", "Send"}, {"app", app}, {"severity", severity},
                                         {"key", key}, {"detail", detail}, {"time", time}});
                      });
  hesk::dbus::Interface performance(hesk::dbus::InterfaceName(word, "Performance"));
  performance.Method("GetPerformance", "", "tttttttt",
                     [&]() -> hesk::Result<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                      uint64_t, uint64_t>> {
                       if (auto r = received({{"method", "GetPerformance"}}); !r) return tl::unexpected(r.error());
                       return Performance();
                     });
  hesk::dbus::Interface service(hesk::dbus::InterfaceName(word, "Service"));
  service.Method("SendServiceLog", "ss", "", [&](const std::string& a, const std::string& b) -> hesk::Result<void> {
    return received({{"method", "SendServiceLog"}, {"args", {a, b}}});
  });

  auto svc = hesk::dbus::NewService(hesk::dbus::BusName(word));
  if (!svc) hesk::log::Fatal("Cannot take the bus name:", svc.error().message);
  for (auto* iface : {&notification, &performance, &service}) {
    if (auto r = (*svc)->Export(hesk::dbus::ObjectPath(word), std::move(*iface)); !r) hesk::log::Fatal(r.error().message);
  }
  if (auto r = (*svc)->Serve(); !r) hesk::log::Fatal(r.error().message);
  hesk::log::Info("vitomar serving");
  standin::WaitForStopSignal();
  return 0;
}
