// kavirostub: stand-in of the EEBUS wallbox driver for tests and the demo.
// Serves org.hesk.kaviro1 and publishes the "eebus" wallbox records on the
// broker; its wallboxes and vehicles follow a script file and, while it runs,
// the command lines written to a control file (a FIFO suits best).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/log/log.h"
#include "platform/kavirostub/kavirostub.h"
#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavirostub [options]\n"
    "Stand-in of the EEBUS wallbox driver: org.hesk.kaviro1 (MaxChargingCurrent without\n"
    "SetPhaseUsageDBUS) and the wallbox records on gdr/local/{config,values}/eebus/evse.\n"
    "  --mqtt-server HOST  broker host (default 127.0.0.1)\n"
    "  --mqtt-port PORT    broker port (default 1883)\n"
    "  --interval MS       period of the value records (default 1000; 0: only on 'publish')\n"
    "  --script FILE       run the commands of FILE at start\n"
    "  --control FILE      then keep reading commands from FILE (created as a FIFO when missing)\n"
    "  --record FILE       append every D-Bus call received to FILE as one JSON line\n"
    "  --loglevel LEVEL    debug, info, warning, error (default info)\n"
    "  --help              this text\n"
    "  --version           print the version\n"
    "Commands, one a line:\n"
    "  wallbox ID [LABEL] | remove ID | manufacturer ID 0|1 | unreachable ID 0|1\n"
    "  arrive ID [PHASES [MA]] | limits ID IMIN IMAX | charging ID 0|1 | depart ID\n"
    "  delay MS (reply delay of D-Bus calls) | publish | sleep MS (scripts) | # comment\n";

// Takes sleep here, as Execute lists no such command: "sleep 500" skips 6 characters and holds the
// calling thread for 500 ms. Other lines go to Execute, and one that fails is logged, so the lines
// after it still run.
void RunLine(hesk::platform::kaviro::Stub& stub, const std::string& line) {
  if (line.rfind("sleep ", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(line.c_str() + 6)));
    return;
  }
  if (auto r = stub.Execute(line); !r) hesk::log::Error("kavirostub:", r.error().message);
}

}  // namespace

int main(int argc, char** argv) {
  namespace standin = hesk::platform::standin;
  hesk::platform::kaviro::Options options;
  std::string script, control, level = "info";
  standin::OptionReader args(argc, argv, {kUsage, "kavirostub 1.0.0"});
  while (args.Next()) {
    if (args.Is("--mqtt-server")) {
      options.mqttHost = args.Value();
    } else if (args.Is("--mqtt-port")) {
      options.mqttPort = static_cast<unsigned>(std::atoi(args.Value().c_str()));
    } else if (args.Is("--interval")) {
      options.interval = std::chrono::milliseconds(std::atol(args.Value().c_str()));
    } else if (args.Is("--script")) {
      script = args.Value();
    } else if (args.Is("--control")) {
      control = args.Value();
    } else if (args.Is("--record")) {
      options.recordFile = args.Value();
    } else if (args.Is("--loglevel")) {
      level = args.Value();
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger(level, true);
  // Comes before Start and the reader thread because a new thread takes over the signal mask of
  // its creator.
  standin::BlockStopSignals();

  auto stub = hesk::platform::kaviro::Start(options);
  if (!stub) hesk::log::Fatal("kavirostub: cannot start:", stub.error().message);
  hesk::log::Info("kavirostub serving");

  // The stub already serves while the script runs. The control file is read after the script's
  // last line, so a sleep in the script delays both that and the wait for the stop signal.
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) hesk::log::Error("kavirostub: cannot read", script);
    for (std::string line; std::getline(in, line);) RunLine(**stub, line);
  }

  std::atomic<bool> done{false};
  std::jthread reader;
  if (!control.empty()) {
    // A path that exists is used as it is; a missing one becomes a FIFO that its owner alone may
    // open.
    if (access(control.c_str(), F_OK) != 0 && mkfifo(control.c_str(), 0600) != 0) {
      hesk::log::Error("kavirostub: cannot create", control);
    }
    // Opening a FIFO to read blocks until a writer opens it, so this thread can hang in the open
    // and not see done.
    reader = std::jthread([&] {
      // Opened again after each writer has gone; the task ends with the process.
      while (!done) {
        std::ifstream in(control);
        if (!in) {
          // An open that fails returns at once; the pause keeps the loop from spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        for (std::string line; !done && std::getline(in, line);) RunLine(**stub, line);
        // On a FIFO the end of input means the last writer has closed it. A regular file is read
        // from its start again after this pause.
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // A jthread joins in its destructor, which could wait for ever on a blocked open. The thread
    // holds references to main's locals, so main must not return while it runs.
    reader.detach();
  }

  standin::WaitForStopSignal();
  done = true;
  (*stub)->Stop();
  // Leaves without running destructors, as the detached thread may still use stub, control and
  // done. Stop has to come before it for that reason.
  std::_Exit(0);
}
