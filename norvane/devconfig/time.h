#pragma once
// Time settings: current and local time with the NTP synchronisation state,
// NTP on or off with its servers, the time zone, setting the clock by hand,
// and the list of selectable time zones.
#include <sys/time.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/rest/rest.h"
#include "norvane/devconfig/systemd.h"

namespace hesk::norvane::devconfig {

// Below the path root.
inline constexpr const char* kNtpFile = "/cfglog/system/ntp.json";
inline constexpr const char* kTimezonePreset = "/apps/installed/presets/apps/norvane/timezone.json";
inline constexpr const char* kTimezoneCache = "/run/hesk/apps/norvane/timezones";
inline constexpr const char* kTimedatectl = "/usr/bin/timedatectl";
inline constexpr const char* kHwclock = "/sbin/hwclock";
inline constexpr const char* kTimesyncUnit = "systemd-timesyncd.service";

struct NtpConfig {
  bool enable = true;
  std::vector<std::string> servers;
  bool operator==(const NtpConfig&) const = default;
};

class TimeConfigHandler {
 public:
  virtual ~TimeConfigHandler() = default;
  virtual rest::Response HandleGetTime(const rest::Request&) = 0;        // GET "/time"
  virtual rest::Response HandleGetLocalTime(const rest::Request&) = 0;   // GET "/local-time"
  virtual rest::Response HandleGetTimeConfig(const rest::Request&) = 0;  // GET "/time/config"
  virtual rest::Response HandlePutTimeConfig(const rest::Request&) = 0;  // PUT "/time/config"
  virtual rest::Response HandleGetTimezones(const rest::Request&) = 0;   // GET "/timezones"
};

struct TimeOptions {
  // The time the handler reports.
  std::shared_ptr<clock::Clock> clock = clock::NewSystemClock();
  // Sets the system clock (settimeofday on the device; tests give a seam).
  std::function<Result<void>(const timeval&)> setClock;
  // The kernel clock's synchronisation state (adjtimex, read only).
  std::function<bool()> ntpSynced;
  SystemdFactory connectSystemd = [] { return ConnectSystemd(); };
};

// Creates the handler and adds its five routes to the server: GET "/time",
// "/local-time", "/time/config" and "/timezones" for "user", PUT
// "/time/config" for "admin".  ntpFeature: NTP settings of a PUT are applied;
// timesyncFeature: a PUT may set the clock.
std::unique_ptr<TimeConfigHandler> NewTimeHandler(rest::Server& server, bool ntpFeature, bool timesyncFeature,
                                                  TimeOptions options = {});

// The zone names of "timedatectl list-timezones", cached in the run-time
// folder so the tool runs once per boot.
Result<std::vector<std::string>> CachedTimezoneList();

// At start: when no zone is configured, takes the preset's.
void SetTimezoneFromPreset();

// Writes the zone name when the time-zone database knows it.
Result<void> SetTimezone(const std::string& name);

// Host name or IP address: what an NTP server entry may be.
Result<void> ValidateNtpServer(const std::string& name);

// {sec, usec} of a Unix time in seconds, rounded up to the next microsecond;
// none for a time the clock cannot hold (its nanoseconds since 1970 in 64
// bits): before 1970, from kLatestSettable on, or not a number.
inline constexpr double kLatestSettable = 9223372036.0;  // 2262-04-11
std::optional<timeval> ToTimeval(double seconds);

}  // namespace hesk::norvane::devconfig
