#include "foundation/log/log.h"

#include "foundation/log/logline.h"
#include "foundation/paths/paths.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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
  std::mutex mutex;  // guards everything below; held while a record is written
  bool syslog = false;  // records go to syslog (fd may be down and is then reconnected)
  int fd = -1;
  std::string identity;
  RepeatFilter repeats;
  // Reused for every record, so that writing one allocates nothing once warm.
  std::string text, summary, record;
};

void FlushAtExit() { Flush(); }

// Never destroyed: tasks that still log while the program ends find it whole.
// The summaries of a flood that is still counted are written at exit.
Logger& Instance() {
  static Logger* logger = [] {
    auto* l = new Logger;
    std::atexit(&FlushAtExit);
    return l;
  }();
  return *logger;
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

// Writes one record whole (one write to standard error, one datagram to
// syslog), so that concurrent records never interleave.  Under l.mutex.
void Send(Logger& l, int level, std::string_view text) {
  std::string& record = l.record;
  record.clear();
  if (!l.syslog) {
    record.append(text);
    record.push_back('\n');
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, record.data(), record.size());
    return;
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &tm);
  // Facility 0 (kern), so the priority is the severity itself.
  fmt::format_to(std::back_inserter(record), "<{}>{} {}[{}]: ", SyslogSeverity(level), stamp, l.identity, ::getpid());
  record.append(text);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (l.fd >= 0 && ::send(l.fd, record.data(), record.size(), MSG_NOSIGNAL) >= 0) return;
    if (attempt == 0) {
      if (l.fd >= 0) ::close(l.fd);
      l.fd = ConnectSyslog();
    }
  }
  std::string msg = fmt::format("Writing message '{}' to syslog failed: {}\n", text, std::strerror(errno));
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg.data(), msg.size());
}

// Writes the summaries that the repeat filter hands out.  Under l.mutex.
auto SummaryWriter(Logger& l) {
  return [&l](const RepeatFilter::Summary& s) {
    l.summary.clear();
    AppendSummary(l.summary, s);
    Send(l, s.level, l.summary);
  };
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
  std::lock_guard lock(l.mutex);
  l.text.clear();
  EscapeLine(l.text, l.syslog ? syslogText : consoleText);
  if (!l.repeats.Admit(level, {}, l.text, RepeatFilter::Clock::now(), SummaryWriter(l))) return;
  Send(l, level, l.text);
}

void Flush() {
  Logger& l = Instance();
  std::lock_guard lock(l.mutex);
  l.repeats.Flush(SummaryWriter(l));
}

namespace detail {
void ExitFatal() {
  Flush();
  ::_exit(1);
}
void ThrowPanic(const std::string& text) {
  Flush();
  throw std::runtime_error(text);
}
}  // namespace detail

}  // namespace hesk::log
