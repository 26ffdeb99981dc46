#pragma once
// Log downloads: a ZIP archive of the system state, the system journal (whole
// or from a chosen time on) and, in the extended form, the device's
// configuration files.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/rest/rest.h"

namespace hesk::norvane::downloadlogs {

// Below the path root.
inline constexpr const char* kJournalctl = "/bin/journalctl";
inline constexpr const char* kUptime = "/usr/bin/uptime";
inline constexpr const char* kIp = "/sbin/ip";

class Handler {
 public:
  virtual ~Handler() = default;
  // GET "/logs", "/logs/{timetype}", "/logs/{timetype}/{duration}".
  virtual std::optional<rest::Response> DownloadSystemLogState(rest::ResponseWriter& w, const rest::Request& r) = 0;
  // The same with "/extended" and the configuration files.
  virtual std::optional<rest::Response> DownloadSystemLogStateConfig(rest::ResponseWriter& w,
                                                                     const rest::Request& r) = 0;
};

// A download takes as long as the journal and the client take; the journal
// is given up only when it stays silent for journalSilence (a hung tool).
inline constexpr std::chrono::minutes kJournalSilence{10};
std::unique_ptr<Handler> NewHandler(std::shared_ptr<clock::Clock> clock = clock::NewSystemClock(),
                                    std::chrono::milliseconds journalSilence = kJournalSilence);

// Adds the six log routes (role "admin") in the order the service's table
// gives them: "/logs/extended", "/logs/{timetype}/extended",
// "/logs/{timetype}/{duration}/extended", "/logs/{timetype}/{duration}",
// "/logs/{timetype}", "/logs".  The handler must outlive the server.
void AddRoutes(rest::Server& server, Handler& handler);

// The journal's start for the route variables: nullopt without a time type,
// "3 days ago", "today"; the error for anything else.
Result<std::optional<std::string>> SinceParameter(const std::string& timetype, const std::string& duration);
// True when the duration matches "[1-9]+[0-9]*" (the route's own pattern).
bool ValidDuration(const std::string& duration);

// "YYYYMMDDhhmmss" of the time in the device's zone (UTC when none is set or
// it cannot be loaded).
std::string Stamp(clock::TimePoint t);

// The headers of a finished archive download.
void SetZipHeaders(rest::ResponseWriter& w, const std::string& name);

}  // namespace hesk::norvane::downloadlogs
