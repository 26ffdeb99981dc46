// demo_stamp: on the device syslog puts the time in front of each line a
// program logs; the demo writes its programs' output to files instead, through
// this: it copies standard input to standard output and starts each line
// with the local time at which it came ("Dec 19 12:22:40 ", syslog's form).
// It ends at the end of its input.  Ctrl-C, a closed terminal and SIGTERM
// leave it running, so that what a program logs on its way out is kept;
// it ends once the program has.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: demo_stamp < INPUT > LOG\n"
    "Copies its input, each line preceded by the local time it came (\"Dec 19 12:22:40 \").\n"
    "  --help, --version\n";

std::string Stamp() {
  const time_t now = ::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%b %e %H:%M:%S ", &local);
  return std::string(text, n);
}

bool WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  hesk::platform::standin::OptionReader args(argc, argv, {kUsage, "demo_stamp 1.0.0", "demo_stamp"});
  while (args.Next()) {
    if (args.Is("-h")) args.Help();
    else args.Fail();
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_IGN);
  char buffer[8192];
  bool lineStart = true;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "demo_stamp: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) return 0;
    // One write per chunk: a line read whole lands whole.
    std::string out;
    const std::string stamp = Stamp();
    for (ssize_t i = 0; i < n; ++i) {
      if (lineStart) out += stamp;
      out += buffer[i];
      lineStart = buffer[i] == '\n';
    }
    if (!WriteAll(out)) return 1;
  }
}
