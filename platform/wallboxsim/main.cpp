// wallboxsim: simulated Walther-Werke wallboxes on a pseudo-terminal, for the
// demo and the end-to-end tests.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/wallboxsim/wallboxsim.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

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

int main(int argc, char** argv) {
  using namespace hesk::platform::wallboxsim;
  Options options;
  std::string control;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "wallboxsim: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("wallboxsim 1.0.0");
      return 0;
    } else if (a == "--link") {
      options.linkPath = value();
    } else if (a == "--slaves") {
      auto s = ParseSlaves(value());
      if (!s) {
        std::fprintf(stderr, "wallboxsim: %s\n", s.error().message.c_str());
        return 2;
      }
      options.slaves = *s;
    } else if (a == "--log") {
      options.logFile = value();
    } else if (a == "--control") {
      control = value();
    } else if (a == "--delay") {
      options.replyDelay = std::chrono::milliseconds(std::atol(value().c_str()));
    } else {
      std::fprintf(stderr, "wallboxsim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (options.linkPath.empty()) {
    std::fprintf(stderr, "wallboxsim: --link is required\n%s", kUsage);
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int controlFd = -1;
  if (!control.empty()) {
    struct stat st {};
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

  auto sim = Start(options);
  if (!sim) {
    std::fprintf(stderr, "wallboxsim: %s\n", sim.error().message.c_str());
    return 1;
  }
  std::printf("ready %s\n", (*sim)->DevicePath().c_str());
  std::fflush(stdout);

  std::string pending;
  long commands = 0;
  while (!g_stop) {
    pollfd p{controlFd, POLLIN, 0};
    int n = ::poll(&p, controlFd >= 0 ? 1 : 0, 200);
    if (n <= 0 || !(p.revents & POLLIN)) continue;
    char buf[512];
    ssize_t got = ::read(controlFd, buf, sizeof buf);
    if (got <= 0) continue;
    pending.append(buf, static_cast<std::size_t>(got));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto r = (*sim)->Execute(line);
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
  if (controlFd >= 0) ::close(controlFd);
  return 0;
}
