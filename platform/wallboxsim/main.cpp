// wallboxsim: simulated Walther-Werke wallboxes on a pseudo-terminal, for the
// demo and the end-to-end tests.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/standin/standin.h"
#include "platform/wallboxsim/wallboxsim.h"

namespace {

constexpr const char* kUsage =
    "Usage: wallboxsim --link PATH [--slaves 1,2] [--log FILE] [--control FIFO] [--delay MS]\n"
    "Simulated Walther-Werke wallboxes (Modbus RTU slaves) on a pseudo-terminal.\n"
    "  --link PATH      symlink to create for the terminal, e.g. $HESK_ROOT/dev/ttyAPP1\n"
    "  --slaves LIST    slave addresses served on the line (default 1)\n"
    "  --log FILE       append every write of registers 258 and 261 to FILE\n"
    "  --control FIFO   read commands from FIFO (created when missing), one per line:\n"
    "                     state <slave> absent|connected|charging|error\n"
    "                     code <slave> <n>   input <slave> <register> <value>\n"
    "                     hwmax <slave> <amps>   phases <slave> <1-3>\n"
    "                     fault <slave> none|silence|exception|wrong-address|bad-crc|short-frame [count]\n"
    "                     delay <ms>\n"
    "  --delay MS       wait before each reply (default 0)\n"
    "  --help, --version\n"
    "Prints \"ready <device>\" once the line is up, and \"done <n>\" or \"error <n> <text>\"\n"
    "for the n-th command; ends on SIGINT or SIGTERM.\n";

}  // namespace

// Set-up runs in a fixed order: options, stop signals, control FIFO, simulator; after that the
// loop serves commands until a stop signal arrives. The exit status is 2 for a bad slave list or a
// missing --link, 1 when the FIFO or the simulator cannot be set up, and 0 after a stop signal.
int main(int argc, char** argv) {
  using namespace hesk::platform::wallboxsim;
  namespace standin = hesk::platform::standin;
  Options options;
  std::string control;
  standin::OptionReader args(argc, argv, {kUsage, "wallboxsim 1.0.0", "wallboxsim"});
  while (args.Next()) {
    if (args.Is("-h")) {
      args.Help();
    } else if (args.Is("--link")) {
      options.linkPath = args.Value();
    } else if (args.Is("--slaves")) {
      auto s = ParseSlaves(args.Value());
      if (!s) {
        std::fprintf(stderr, "wallboxsim: %s\n", s.error().message.c_str());
        return 2;
      }
      options.slaves = *s;
    } else if (args.Is("--log")) {
      options.logFile = args.Value();
    } else if (args.Is("--control")) {
      control = args.Value();
    } else if (args.Is("--delay")) {
      options.replyDelay = std::chrono::milliseconds(std::atol(args.Value().c_str()));
    } else {
      args.Fail();
    }
  }
  if (options.linkPath.empty()) {
    std::fprintf(stderr, "wallboxsim: --link is required\n%s", kUsage);
    return 2;
  }

  // Blocked before the simulator's thread starts, so a stop signal always
  // reaches the loop below through its descriptor.
  standin::BlockStopSignals();
  const int stopFd = standin::StopSignalFd();

  int controlFd = -1;
  if (!control.empty()) {
    struct stat st {};
    // An existing path is used as it stands; mkfifo runs only when stat finds nothing there.
    if (::stat(control.c_str(), &st) != 0 && ::mkfifo(control.c_str(), 0600) != 0) {
      std::fprintf(stderr, "wallboxsim: mkfifo %s: %s\n", control.c_str(), strerror(errno));
      return 1;
    }
    // Read and write, so the FIFO never reports end of file between writers.
    controlFd = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (controlFd < 0) {
      std::fprintf(stderr, "wallboxsim: open %s: %s\n", control.c_str(), strerror(errno));
      return 1;
    }
  }

  // The FIFO is already open at this point, so whoever waits for the ready line can write commands
  // as soon as it appears.
  auto sim = Start(options);
  if (!sim) {
    std::fprintf(stderr, "wallboxsim: %s\n", sim.error().message.c_str());
    return 1;
  }
  std::printf("ready %s\n", (*sim)->DevicePath().c_str());
  // Standard output is fully buffered when it is a pipe, so without the flush a parent process
  // would wait for this line in vain.
  std::fflush(stdout);

  // Holds the unfinished tail of a command between reads: "state 1 char" stays here until "ging\n"
  // arrives and completes the line.
  std::string pending;
  long commands = 0;
  for (;;) {
    pollfd p[2] = {{stopFd, POLLIN, 0}, {controlFd, POLLIN, 0}};
    // Without a control FIFO only the first entry is polled, and the second keeps its zero
    // revents. After a timeout or an interrupted call both are zero, so the checks below simply
    // start another round.
    int n = ::poll(p, controlFd >= 0 ? 2 : 1, 200);
    // Tested before the FIFO, so a stop signal wins over commands that are still unread.
    if (p[0].revents & POLLIN) break;
    if (n <= 0 || !(p[1].revents & POLLIN)) continue;
    char buf[512];
    ssize_t got = ::read(controlFd, buf, sizeof buf);
    if (got <= 0) continue;
    pending.append(buf, static_cast<std::size_t>(got));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Blank lines get no answer and no number, so the n in a reply counts real commands only.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto r = (*sim)->Execute(line);
      // Failed commands are counted too: if the second of three fails, the output is done 1, error
      // 2, done 3.
      ++commands;
      if (r) {
        std::printf("done %ld\n", commands);
      } else {
        std::printf("error %ld %s\n", commands, r.error().message.c_str());
        std::fprintf(stderr, "wallboxsim: %s\n", r.error().message.c_str());
      }
      std::fflush(stdout);
    }
  }
  // The simulator itself is torn down when sim goes out of scope on return, which joins its thread
  // and removes the symlink.
  if (controlFd >= 0) ::close(controlFd);
  ::close(stopFd);
  return 0;
}
