// autoaccept: stand-in of an application that the activation trigger switches
// into its auto-accept mode.
//
//   org.hesk.<app>1 /org/hesk/<app>1 org.hesk.<app>1.AutoAccept.Start(q seconds)
//
// Every call appends "Start <seconds>" to the record file.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: autoaccept [options]\n"
    "Stand-in of an application with an auto-accept mode on the system bus.\n"
    "  --app NAME       application name; bus name org.hesk.NAME1 (default autoaccept)\n"
    "  --record FILE    append every call to FILE, one line each\n"
    "  --fail           answer every call with a D-Bus error\n"
    "  --reply-value    answer with a value (a reply the caller must refuse)\n"
    "  --delay-ms N     answer after N milliseconds\n"
    "  --help           this text\n"
    "  --version        print the version\n";

// An empty record path means that calls are not recorded.
struct Options {
  std::string app = "autoaccept";
  std::string record;
  bool fail = false;
  bool replyValue = false;
  int delayMs = 0;
};

}  // namespace

// Reads the options, registers the Start method in the form they ask for, then takes the bus name,
// exports the object and serves until a stop signal arrives.
int main(int argc, char** argv) {
  namespace standin = hesk::platform::standin;
  Options opt;
  standin::OptionReader args(argc, argv, {kUsage, "autoaccept 1.0.0"});
  while (args.Next()) {
    if (args.Is("--app")) {
      opt.app = args.Value();
    } else if (args.Is("--record")) {
      opt.record = args.Value();
    } else if (args.Is("--fail")) {
      opt.fail = true;
    } else if (args.Is("--reply-value")) {
      opt.replyValue = true;
    } else if (args.Is("--delay-ms")) {
      // Text that is no number gives 0, and wait skips zero and negative values, so such input
      // means no delay.
      opt.delayMs = std::atoi(args.Value().c_str());
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger("info", true);
  // Comes before the service is created, because new threads inherit the signal mask of their
  // creator.
  standin::BlockStopSignals();

  // The bus name, object path and interface name all build on this word; the default gives
  // "autoaccept1".
  const std::string word = opt.app + "1";
  std::mutex recordMutex;
  // The file is opened and closed within one statement, so the line is written out before the call
  // is answered. The mutex keeps lines of concurrent calls apart.
  auto record = [&](uint16_t seconds) {
    if (opt.record.empty()) return;
    std::lock_guard lock(recordMutex);
    std::ofstream(opt.record, std::ios::app) << "Start " << seconds << "\n";
  };
  // Runs after record, so a call is on file even if its caller gives up during the delay.
  auto wait = [&] {
    if (opt.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
  };
  hesk::dbus::Interface iface(hesk::dbus::InterfaceName(word, "AutoAccept"));
  // The reply signature is fixed at registration, "b" here and empty below, so the choice is made
  // once and not per call.
  if (opt.replyValue) {
    iface.Method("Start", "q", "b", [&](uint16_t seconds) -> hesk::Result<bool> {
      record(seconds);
      wait();
      return true;
    });
  } else {
    // A call that is to fail is still recorded and delayed before the error goes back.
    iface.Method("Start", "q", "", [&](uint16_t seconds) -> hesk::Result<void> {
      record(seconds);
      wait();
      if (opt.fail) return hesk::Fail("auto accept unavailable");
      return {};
    });
  }
  auto service = hesk::dbus::NewService(hesk::dbus::BusName(word));
  if (!service) hesk::log::Fatal("Cannot take the bus name:", service.error().message);
  // Exported before Serve, so the object is in place when calls are taken. The handlers refer to
  // locals of main, which therefore has to stay in scope while the service runs.
  if (auto r = (*service)->Export(hesk::dbus::ObjectPath(word), std::move(iface)); !r) hesk::log::Fatal(r.error().message);
  if (auto r = (*service)->Serve(); !r) hesk::log::Fatal(r.error().message);
  hesk::log::Info("autoaccept serving", hesk::dbus::BusName(word));

  standin::WaitForStopSignal();
  return 0;
}
