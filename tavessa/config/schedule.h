#pragma once
// The weekly charging schedule: entries in a fixed reference week (Sunday
// 31 December 2017 00:00 UTC to the end of Saturday 6 January 2018), each
// saying from which weekday and wall-clock time on which charge mode applies
// in the configured time zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"

namespace hesk::tavessa::config {

using ScheduleTime = std::chrono::sys_seconds;

// Sunday 31 December 2017 00:00 UTC.
ScheduleTime ReferenceWeekStart();
inline constexpr std::chrono::hours kWeek{24 * 7};

// One stored entry: a time in the reference week and a charge mode number
// (0 lock, 1 grid, 2 pv, 3 hybrid).
struct timebasedChargeInternal {
  ScheduleTime Starttime;
  std::int64_t Chargemode = 0;
  bool operator==(const timebasedChargeInternal&) const = default;
};
using Schedule = std::vector<timebasedChargeInternal>;

// REST form of an entry.
struct timebasedChargeJSON {
  std::uint8_t Weekday = 0;
  std::uint8_t StartHour = 0;
  std::uint8_t StartMinute = 0;
  std::uint8_t ChargeMode = 0;
  bool operator==(const timebasedChargeJSON&) const = default;
};
void to_json(nlohmann::ordered_json& j, const timebasedChargeJSON& v);
void from_json(const nlohmann::json& j, timebasedChargeJSON& v);

// Internal form as the schedule PUT answers it: {"Starttime":RFC 3339 UTC,"Chargemode":n}.
nlohmann::ordered_json InternalJSON(const Schedule& schedule);
// REST form: one timebasedChargeJSON per entry, read back from its time.
nlohmann::ordered_json ScheduleJSON(const Schedule& schedule);

// The default schedule: Sunday 00:00 "grid".
Schedule DefaultSchedule();

// Checks one row (weekday, hour, minute, mode); hour 24 is 00:MM of the next day.
Result<> VerifySingleTimebasedData(const std::vector<std::int64_t>& row);
// Validates and converts rows given in non-decreasing time order.  An entry
// beyond the week (Saturday 24:MM) wraps to Sunday 00:MM and the result is
// sorted again, so that the file written from it reads back.
Result<Schedule> ConvertIntSliceToTimebasedData(const std::vector<std::vector<std::int64_t>>& rows);

// The schedule file: header "Weekday,StartHour,StartMinute,Chargemode" and
// one line per entry; no line feed after the last line.
std::string FormatTimebasedChargingFile(const Schedule& schedule);
Result<Schedule> ParseTimebasedChargingFile(const std::string& text);
Result<Schedule> ReadTimebasedChargingFile(const std::string& path);
Result<> WriteTimebasedChargingFile(const std::string& path, const Schedule& schedule);

// Charge-mode name of a schedule number ("unknown" outside 0..3).
std::string ModeName(std::int64_t chargemode);

// Maps a moment onto the reference week by its wall-clock weekday, hour,
// minute and second in the zone (the empty name is UTC).  A zone that cannot
// be loaded is logged and UTC is used.
ScheduleTime MakeLocalFakeTime(clock::TimePoint now, const std::string& zoneName);
// Reads the configured zone name from the time-zone file (JSON string); the
// empty name (UTC) when it cannot be read.
std::string ReadTimezoneName(const std::string& timezoneFile);

// Mode number in force at a reference-week time: the last entry not after
// it, else (wrapping over the week's end) the last entry.  None when empty.
std::optional<std::int64_t> ModeInForce(const Schedule& schedule, ScheduleTime fakeNow);

struct NextChange {
  ScheduleTime Starttime;
  std::int64_t Chargemode = 0;
  std::chrono::seconds Wait{0};
};
// The next entry strictly after the reference-week time, else the first entry
// of the following week.  None when empty.
std::optional<NextChange> GetNextChargeModeChange(const Schedule& schedule, ScheduleTime fakeNow);

// "23h59m0s" style duration text.
std::string FormatWait(std::chrono::seconds wait);

}  // namespace hesk::tavessa::config
