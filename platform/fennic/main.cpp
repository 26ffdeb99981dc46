// fennic: stand-in of the device's system-status service on the system bus,
// org.hesk.fennic1 at /org/hesk/fennic1:
//
//   SystemStatus.GetStatus() -> (i status)       0 idle, 1 rebooting, other values busy
//   SystemStatus.SetStatus(i status) -> (b accepted)
//
// SetStatus is accepted when the system is idle or the new status is 0 (idle);
// otherwise it answers false and keeps the status.  With --record, every call
// received is appended to a file as one JSON line.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "foundation/dbus/dbus.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: fennic [options]\n"
    "Stand-in of the system-status service org.hesk.fennic1.\n"
    "  --status N      status at start (default 0, idle)\n"
    "  --refuse        answer every SetStatus with false\n"
    "  --fail          answer every call with a D-Bus error\n"
    "  --record FILE   append every call received to FILE as one JSON line\n"
    "  --help          this text\n"
    "  --version       print the version\n";

}  // namespace

int main(int argc, char** argv) {
  int32_t status = 0;
  bool refuse = false, fail = false;
  std::string record;
  namespace standin = hesk::platform::standin;
  standin::OptionReader args(argc, argv, {kUsage, "fennic 1.0.0"});
  while (args.Next()) {
    if (args.Is("--status")) {
      status = std::atoi(args.Value().c_str());
    } else if (args.Is("--refuse")) {
      refuse = true;
    } else if (args.Is("--fail")) {
      fail = true;
    } else if (args.Is("--record")) {
      record = args.Value();
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger("info", true);
  standin::BlockStopSignals();

  std::mutex mutex;  // guards status and the record file
  auto note = [&](const nlohmann::json& call) {
    if (!record.empty()) std::ofstream(record, std::ios::app) << call.dump() << "\n";
  };
  const std::string word = "fennic1";
  hesk::dbus::Interface iface(hesk::dbus::InterfaceName(word, "SystemStatus"));
  iface.Method("GetStatus", "", "i", [&]() -> hesk::Result<int32_t> {
         std::lock_guard lock(mutex);
         note({{"method", "GetStatus"}});
         if (fail) return hesk::Fail("System status unavailable");
         return status;
       })
      .Method("SetStatus", "i", "b", [&](int32_t wanted) -> hesk::Result<bool> {
        std::lock_guard lock(mutex);
        note({{"method", "SetStatus"}, {"status", wanted}});
        if (fail) return hesk::Fail("System status unavailable");
        if (refuse || (status != 0 && wanted != 0)) return false;
        status = wanted;
        return true;
      });
  auto svc = hesk::dbus::NewService(hesk::dbus::BusName(word));
  if (!svc) hesk::log::Fatal("Cannot take the bus name:", svc.error().message);
  if (auto r = (*svc)->Export(hesk::dbus::ObjectPath(word), std::move(iface)); !r) hesk::log::Fatal(r.error().message);
  if (auto r = (*svc)->Serve(); !r) hesk::log::Fatal(r.error().message);
  hesk::log::Info("fennic serving");
  standin::WaitForStopSignal();
  return 0;
}
