#include "foundation/log/log.h"

#include "foundation/paths/paths.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace hesk::log {
namespace {

// The local syslog socket; below HESK_ROOT like every fixed path, so tests
// and the demo can listen there themselves.
constexpr const char* kSyslogSocket = "/dev/log";

// The logger is the one piece of process-wide state: set once by InitLogger
// before any other task starts, read by every log call.
struct Logger {
  std::atomic<int> threshold{kWarning};
  std::mutex mutex;  // guards fd on reconnect
  bool syslog = false;  // records go to syslog (fd may be down and is then reconnected)
  int fd = -1;
  std::string identity;
};

Logger& Instance() {
  static Logger logger;
  return logger;
}

int SyslogSeverity(int level) {
  if (level < 3) return 2;
  if (level == 3) return 3;
  if (level == 4) return 4;
  if (level <= 6) return 6;
  return 7;
}

int ConnectSyslog() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = paths::Under(kSyslogSocket);
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void WriteStderr(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  // One write per record so concurrent records never interleave.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int ParseLoglevel(std::string_view name) {
  if (name == "Debug" || name == "debug") return kDebug;
  if (name == "Info" || name == "info") return kInfo;
  if (name == "Warning" || name == "warning") return kWarning;
  if (name == "Error" || name == "error") return kError;
  return kCritical;
}

void InitLogger(std::string_view level, bool console) {
  Logger& l = Instance();
  l.threshold = ParseLoglevel(level);
  std::lock_guard lock(l.mutex);
  if (l.fd >= 0) {
    ::close(l.fd);
    l.fd = -1;
  }
  l.syslog = false;
  if (console) return;
  const char* name = program_invocation_name;
  l.identity = name ? name : "";
  l.fd = ConnectSyslog();
  // A syslog that cannot be reached at start means standard error for good.
  l.syslog = l.fd >= 0;
}

int Threshold() { return Instance().threshold.load(std::memory_order_relaxed); }

void Write(int level, std::string_view consoleText, std::string_view syslogText) {
  Logger& l = Instance();
  std::unique_lock lock(l.mutex);
  if (!l.syslog) {
    lock.unlock();
    WriteStderr(consoleText);
    return;
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &tm);
  // Facility 0 (kern), so the priority is the severity itself.
  std::string record = fmt::format("<{}>{} {}[{}]: {}", SyslogSeverity(level), stamp, l.identity,
                                   ::getpid(), syslogText);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (l.fd >= 0 && ::send(l.fd, record.data(), record.size(), MSG_NOSIGNAL) >= 0) return;
    if (attempt == 0) {
      if (l.fd >= 0) ::close(l.fd);
      l.fd = ConnectSyslog();
    }
  }
  std::string err = std::strerror(errno);
  lock.unlock();
  std::string msg = fmt::format("Writing message '{}' to syslog failed: {}\n", syslogText, err);
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg.data(), msg.size());
}

namespace detail {
void ExitFatal() { ::_exit(1); }
void ThrowPanic(const std::string& text) { throw std::runtime_error(text); }
}  // namespace detail

}  // namespace hesk::log
