// demo_stamp: on the device syslog puts the time in front of each line a
// program logs; the demo writes its programs' output to files instead, through
// this: it copies standard input to standard output and starts each line
// with the local time at which it came ("Dec 19 12:22:40 ", syslog's form).
// It ends at the end of its input.  Ctrl-C, a closed terminal and SIGTERM
// leave it running, so that what a program logs on its way out is kept;
// it ends once the program has.
// With --syslog SOCKET it is the syslog of a program that logs to the local
// syslog socket instead (the metering daemon in the background): it binds
// the datagram socket SOCKET and writes each record as a line, the time it
// came, then the record without its priority and its own time stamp
// ("Dec 19 12:22:40 gundrel[812]: Sucessfully started"), as a syslog daemon
// writes its file.  It ends on SIGTERM or SIGINT, once it has written what
// had come by then.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: demo_stamp < INPUT > LOG\n"
    "       demo_stamp --syslog SOCKET > LOG\n"
    "Copies its input, each line preceded by the local time it came (\"Dec 19 12:22:40 \").\n"
    "  --syslog SOCKET   write the syslog records sent to the datagram socket SOCKET\n"
    "                    instead, until SIGTERM or SIGINT\n"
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

// A record as syslog() sends it, "<PRI>Mmm dd hh:mm:ss ident[pid]: text",
// as the line of a log: the time it came, then the record from its ident on.
std::string SyslogLine(std::string_view record) {
  if (!record.empty() && record[0] == '<') {
    const std::size_t end = record.find('>');
    if (end != std::string_view::npos && end <= 4) record.remove_prefix(end + 1);
  }
  // "Dec 19 12:22:40 "
  if (record.size() >= 16 && record[3] == ' ' && record[6] == ' ' && record[9] == ':' && record[12] == ':' &&
      record[15] == ' ')
    record.remove_prefix(16);
  while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  std::string line = Stamp();
  line.append(record);
  line.push_back('\n');
  return line;
}

int RunSyslog(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "demo_stamp: socket path too long: %s\n", path.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket left by an earlier run is replaced; any other file is not.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  hesk::platform::standin::BlockStopSignals();
  const int stop = hesk::platform::standin::StopSignalFd();
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || stop < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "demo_stamp: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  char record[8192];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "demo_stamp: %s\n", std::strerror(errno));
      return 1;
    }
    // On a stop signal, what has come is written before the end.
    const bool stopping = p[1].revents != 0;
    for (;;) {
      const ssize_t n = ::recv(fd, record, sizeof record, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (!WriteAll(SyslogLine(std::string_view(record, static_cast<std::size_t>(n))))) return 1;
    }
    if (stopping) {
      ::unlink(path.c_str());
      return 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hesk::platform::standin::OptionReader args(argc, argv, {kUsage, "demo_stamp 1.0.0", "demo_stamp"});
  std::string syslog;
  while (args.Next()) {
    if (args.Is("-h")) args.Help();
    else if (args.Is("--syslog")) syslog = args.Value();
    else args.Fail();
  }
  if (!syslog.empty()) {
    for (int sig : {SIGHUP, SIGQUIT}) ::signal(sig, SIG_IGN);
    return RunSyslog(syslog);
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
