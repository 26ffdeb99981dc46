/*
 * Builds a ZIP of the system state and the journal, plus configuration files in the extended form,
 * while it is being sent to the client. A request handler checks the route variables, sets the
 * headers and gives the ZIP writer a sink that writes into the response; Build then adds the
 * entries one after another, with the journal fed through StreamCommand chunk by chunk. Bad route
 * variables are answered with a 400, but an error while the archive is being built aborts the
 * transfer. Commands that fail while the state text is gathered are only logged.
 */
#include "norvane/downloadlogs/downloadlogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include <date/tz.h>
#include <fmt/format.h>

#include "foundation/device/device.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/downloadlogs/archive.h"
#include "norvane/util/command.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::downloadlogs {

namespace {

const std::vector<std::string> kConfigFiles = {
    "/cfglog/apps",         "/cfglog/system/smtp.json",    "/cfglog/system/ftp.json",
    "/cfglog/system/hostname", "/cfglog/system/network.json", "/cfglog/system/ntp.json",
};


// C linkage ties this to the C library's variable although it is declared inside a namespace.
// StreamCommand passes it on, so the command inherits the service's environment.
extern "C" char** environ;

// Runs the command and hands its standard output on as it comes, so the
// journal never sits in memory whole.  "start" failures and "copy" failures
// (the consumer refused a chunk) are told apart for the log.  The command may
// run as long as it keeps writing: it is killed when the copy fails or when
// it stays silent for longer than `silence` (the time the consumer takes over
// a chunk does not count).
struct StreamFailure {
  enum Kind { kStart, kCopy, kWait } kind;
  std::string message;
};

// The parent reads the output from a pipe and polls it against a deadline that each delivered
// chunk renews. Leaving the loop leads to the wait at the end, so the child is reaped; its exit
// status counts only if the copy itself went well. Bytes already handed to `chunk` are not taken
// back on failure.
tl::expected<void, StreamFailure> StreamCommand(const std::string& path, const std::vector<std::string>& args,
                                                std::chrono::milliseconds silence,
                                                const std::function<Result<void>(std::string_view)>& chunk) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other programs spawned at the same time; an inherited write
  // end would hold off the end of file. The dup2 below gives the child a descriptor 1 without that
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(StreamFailure{StreamFailure::kStart, std::strerror(errno)});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and the default
  // action for these three. With SIGPIPE at its default, a write after the reading end is closed
  // ends the command.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The vector must be complete before the pointers are taken, since growing it would move the
  // strings, and it must live until the spawn.
  std::vector<std::string> store{path};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed right after this, whether or not the spawn worked: read
  // reports the end of the output only when no writer is left.
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return tl::unexpected(StreamFailure{StreamFailure::kStart, "fork/exec " + path + ": " + std::strerror(rc)});
  }
  auto deadline = std::chrono::steady_clock::now() + silence;
  std::optional<StreamFailure> failure;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = StreamFailure{StreamFailure::kWait, fmt::format("{}: silent for {} ms", path, silence.count())};
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Capping the wait at one second keeps the value within int, and a timeout just returns to the
    // deadline check above. With 1500 ms of silence allowed, poll waits 1000 ms, then about 500
    // ms, and then the loop gives up.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (auto r = chunk(std::string_view(buf, static_cast<size_t>(got))); !r) {
      failure = StreamFailure{StreamFailure::kCopy, r.error().message};
      break;
    }
    deadline = std::chrono::steady_clock::now() + silence;
  }
  ::close(fds[0]);
  // The kill comes before the wait, which could otherwise last as long as the command does. The
  // pid still belongs to the child because it has not been reaped.
  if (failure) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return tl::unexpected(*failure);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return tl::unexpected(StreamFailure{StreamFailure::kWait, "exit status " + std::to_string(code)});
}

// A command that could not be run yields an empty string, and one that ended with a bad status
// yields what it printed. Either way the state text is still written.
std::string CommandOutput(const std::string& path, const std::vector<std::string>& args, const char* what) {
  auto out = util::Run(path, args);
  if (!out) {
    log::Errorf("error reading {}: {}", what, out.error().message);
    return "";
  }
  if (out->status != 0) log::Errorf("error reading {}: exit status {}", what, out->status);
  return out->output;
}

class LogHandler final : public Handler {
 public:
  LogHandler(std::shared_ptr<clock::Clock> clock, std::chrono::milliseconds journalSilence)
      : clock_(std::move(clock)), journalSilence_(journalSilence) {}

  std::optional<rest::Response> DownloadSystemLogState(rest::ResponseWriter& w, const rest::Request& r) override {
    return Download(w, r, false);
  }
  std::optional<rest::Response> DownloadSystemLogStateConfig(rest::ResponseWriter& w,
                                                             const rest::Request& r) override {
    return Download(w, r, true);
  }

 private:
  std::optional<rest::Response> Download(rest::ResponseWriter& w, const rest::Request& r, bool extended) {
    // Route variables first, before anything of the answer exists.
    std::string timetype = r.Param("timetype");
    std::string duration = r.Param("duration");
    // There are two layers here: the Result fails for variables that do not fit, while a good
    // Result holding an empty optional asks for the whole journal.
    auto since = SinceParameter(timetype, duration);
    if (!since) {
      log::Error("failed to retrieve zipped log files: cannot extract since-parameter: " + since.error().message);
      return rest::NewOrderedJSONResponse(400, "cannot extract since-parameter: " + since.error().message);
    }

    std::string serial = device::GetDeviceSerial();
    // Taken once and passed on to Build, so the archive and its entries carry the same stamp even
    // if the second changes meanwhile.
    std::string stamp = Stamp(clock_->Now());
    std::string archiveName = fmt::format("HESK-SystemLogState-SN{}-{}.zip", serial, stamp);
    // The archive goes into the answer as it is built.  Once its first bytes
    // are out the status can no longer tell of a failure, so a failure breaks
    // the transfer off instead of ending it like a complete archive.
    SetZipHeaders(w, archiveName);
    // The sink's error travels back through the writer to Build. During the journal it also makes
    // StreamCommand kill the command, so reading stops once the client has left.
    archive::ZipWriter zip([&w](std::string_view bytes) -> Result<void> {
      if (!w.Write(bytes)) return Fail("the client is gone");
      return {};
    });
    if (auto done = Build(zip, serial, stamp, *since, extended); !done) {
      log::Error("failed to retrieve zipped log files: " + done.error().message);
      w.Abort();
    }
    return std::nullopt;
  }

  // Returns at the first failed archive step or on a failed journal without calling Close, the
  // step that writes the central directory. The caller then has to abort the transfer.
  Result<void> Build(archive::ZipWriter& zip, const std::string& serial, const std::string& stamp,
                     const std::optional<std::string>& since, bool extended) {
    std::string firmware = device::GetFirmwareVersion();
    std::string apps;
    if (auto list = util::ListApps(); list) {
      apps = *list;
    } else {
      log::Error("error reading app list: " + list.error().message);
    }
    std::string uptime = CommandOutput(paths::Under(kUptime), {}, "uptime");
    std::string network = CommandOutput(paths::Under(kIp), {"address"}, "network status");
    std::string state = "Serial number: " + serial + "\nFirmware version: " + firmware +
                        "\nProduct: " + device::GetProductName() + "\nDevice type: " + device::GetDeviceType() +
                        "\nUptime: " + uptime + "\nNetwork status: " + network + "\nInstalled apps:\n" + apps;
    archive::EntryHeader stateEntry;
    stateEntry.name = fmt::format("HESK-SystemState-SN{}-{}.txt", serial, stamp);
    stateEntry.deflate = true;
    stateEntry.modified = std::chrono::system_clock::to_time_t(clock_->Now());
    if (auto r = zip.Create(stateEntry); !r) return Fail("cannot write system state to zip: " + r.error().message);
    if (auto r = zip.Write(state); !r) return Fail("cannot write system state to zip: " + r.error().message);

    std::vector<std::string> args;
    // Each element reaches the command as one argument with no shell in between, so "3 days ago"
    // needs no quoting.
    if (since) args = {"--since", *since};
    args.insert(args.end(), {"--until", "now"});
    archive::EntryHeader logEntry = stateEntry;
    logEntry.name = fmt::format("HESK-Logs-SN{}-{}.txt", serial, stamp);
    if (auto r = zip.Create(logEntry); !r) return Fail("cannot write system log to zip: " + r.error().message);
    if (auto r = zip.Write("Serial number: " + serial + ", Firmware version: " + firmware + "\n"); !r) {
      return Fail("cannot write log header to zip: " + r.error().message);
    }
    auto journal = StreamCommand(paths::Under(kJournalctl), args, journalSilence_,
                                 [&](std::string_view bytes) { return zip.Write(bytes); });
    if (!journal) {
      switch (journal.error().kind) {
        case StreamFailure::kStart: return Fail("cannot execute journal: " + journal.error().message);
        case StreamFailure::kCopy: return Fail("cannot copy journal to zip: " + journal.error().message);
        case StreamFailure::kWait: return Fail("failed to wait for journal to finish: " + journal.error().message);
      }
    }
    if (extended) {
      // A cut of 0 removes only the leading "/", which gives names such as
      // "cfglog/system/ntp.json".
      if (auto r = archive::AddEntriesTraversal(kConfigFiles, zip, 0); !r) return r;
    }
    if (auto r = zip.Close(); !r) return Fail("failed to close zipWriter: " + r.error().message);
    return {};
  }

  std::shared_ptr<clock::Clock> clock_;
  std::chrono::milliseconds journalSilence_;
};

}  // namespace

bool ValidDuration(const std::string& duration) {
  static const std::regex re("^[1-9]+[0-9]*$");
  return std::regex_match(duration, re);
}

Result<std::optional<std::string>> SinceParameter(const std::string& timetype, const std::string& duration) {
  if (timetype.empty()) return std::optional<std::string>();
  if (!duration.empty()) {
    static const std::regex countable("^(minutes?|hours?|days?|weeks?|months?)$");
    // Singular and plural are both accepted and passed on unchanged: "minute" with "15" becomes
    // "15 minute ago". The error names the time type even when the duration is what failed.
    if (!std::regex_match(timetype, countable) || !ValidDuration(duration)) {
      return Fail("invalid countable timetype: " + timetype);
    }
    return std::optional<std::string>(duration + " " + timetype + " ago");
  }
  static const std::regex uncountable("^(yesterday|today)$");
  if (!std::regex_match(timetype, uncountable)) return Fail("invalid uncountable timetype: " + timetype);
  return std::optional<std::string>(timetype);
}

std::string Stamp(clock::TimePoint t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto zone = device::GetTimezone();
  // The emptiness test has to precede front(), which is undefined on an empty string. Names that
  // look like paths are not looked up and get UTC.
  if (zone && !zone->empty() && zone->find("..") == std::string::npos && zone->front() != '/' &&
      zone->front() != '\\') {
    try {
      // make_zoned throws for a zone the database does not know. In July, 10:20:30 UTC becomes
      // 12:20:30 for Europe/Berlin.
      auto local = date::make_zoned(*zone, secs).get_local_time();
      return date::format("%Y%m%d%H%M%S", local);
    } catch (const std::exception&) {
      // Unknown zone: UTC.
    }
  }
  return date::format("%Y%m%d%H%M%S", secs);
}

void SetZipHeaders(rest::ResponseWriter& w, const std::string& name) {
  w.SetHeader("Content-Disposition", "attachment; filename=" + name);
  w.SetHeader("Content-Type", "application/zip");
}

void AddRoutes(rest::Server& server, Handler& h) {
  auto plain = [&h](rest::ResponseWriter& w, const rest::Request& r) { return h.DownloadSystemLogState(w, r); };
  auto extended = [&h](rest::ResponseWriter& w, const rest::Request& r) {
    return h.DownloadSystemLogStateConfig(w, r);
  };
  // A duration that does not fit its pattern matches no route (404), before
  // any token check.
  server.AddHandlerWithWriter("GET", "/logs/extended", "admin", extended);
  server.AddHandlerWithWriter("GET", "/logs/{timetype}/extended", "admin", extended);
  // The pattern must stay the same as in ValidDuration, which checks the value again. Letters do
  // not fit it, so the "extended" in "/logs/days/extended" is not taken for a duration.
  server.AddHandlerWithWriter("GET", "/logs/{timetype}/{duration:[1-9]+[0-9]*}/extended", "admin", extended);
  server.AddHandlerWithWriter("GET", "/logs/{timetype}/{duration:[1-9]+[0-9]*}", "admin", plain);
  server.AddHandlerWithWriter("GET", "/logs/{timetype}", "admin", plain);
  server.AddHandlerWithWriter("GET", "/logs", "admin", plain);
}

std::unique_ptr<Handler> NewHandler(std::shared_ptr<clock::Clock> clock, std::chrono::milliseconds journalSilence) {
  return std::make_unique<LogHandler>(std::move(clock), journalSilence);
}

}  // namespace hesk::norvane::downloadlogs
