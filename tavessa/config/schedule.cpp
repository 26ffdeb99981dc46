/*
 * Converts the weekly charging schedule between its CSV file, its REST form and times in the
 * reference week, and answers which mode applies at a moment and when the next one starts. File
 * text passes through ParseCsv and ParseInt into integer rows, which
 * ConvertIntSliceToTimebasedData checks and wraps into the week. Output goes back through PartsOf,
 * which splits a time into weekday, hour and minute. MakeLocalFakeTime maps the present moment
 * into the same week, where ModeInForce and GetNextChargeModeChange compare it with the entries;
 * both rely on these being sorted.
 */
#include "tavessa/config/schedule.h"

#include <algorithm>
#include <charconv>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "evse/configuration/types/jsondecode.h"
#include "foundation/config/config.h"
#include "foundation/log/log.h"

namespace hesk::tavessa::config {

using namespace std::chrono;

namespace {

// Written by FormatTimebasedChargingFile and compared exactly by ParseTimebasedChargingFile, so a
// changed column name makes stored files unreadable.
constexpr const char* kHeader = "Weekday,StartHour,StartMinute,Chargemode";

struct WeekParts {
  std::int64_t weekday, hour, minute, second;
};

// Splits the seconds since the week's start. Monday 06:30 is 109800 s: 109800 / 86400 gives
// weekday 1, the remaining 23400 s give hour 6 and minute 30.
WeekParts PartsOf(ScheduleTime t) {
  auto s = (t - ReferenceWeekStart()).count();
  // Times of the schedule lie inside the week; keep the arithmetic sane for any input.
  const std::int64_t week = duration_cast<seconds>(kWeek).count();
  // The remainder of a negative number is negative in C++, hence the second step: -1 becomes
  // 604799, Saturday 23:59:59.
  s = ((s % week) + week) % week;
  return {s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60};
}

// RFC 3339 in UTC, as in 2018-01-01T06:30:00Z.
std::string Rfc3339(ScheduleTime t) { return date::format("%FT%TZ", t); }

// Splits CSV text into records by the usual quoting rules; empty lines are skipped.
Result<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // `any` tells a line with content from an empty one, and `fieldStarted` tells a field that
  // opened with a quote from one not begun, even while `field` is still empty.
  bool quoted = false, fieldStarted = false, any = false;
  int line = 1, recordLine = 1;
  auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
    fieldStarted = false;
  };
  auto endRecord = [&]() -> Result<> {
    if (!any) return {};
    endField();
    // The first record sets the width. In a schedule file that is the header, so each data row has
    // as many fields as the header.
    if (!records.empty() && record.size() != records.front().size()) {
      return Fail(fmt::format("record on line {}: wrong number of fields", recordLine));
    }
    records.push_back(std::move(record));
    record.clear();
    any = false;
    return {};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        // Line feeds inside quotes belong to the field but still count, so that later errors name
        // the right line.
        if (c == '\n') ++line;
        field.push_back(c);
      }
      continue;
    }
    // Drops the carriage return of a CRLF pair before `any` is set, so a line holding just CRLF
    // counts as empty. A lone carriage return stays in the field.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      if (auto r = endRecord(); !r) return tl::unexpected(r.error());
      ++line;
      recordLine = line;
      continue;
    }
    if (!any) recordLine = line;
    any = true;
    if (c == ',') {
      endField();
    } else if (c == '"' && !fieldStarted && field.empty()) {
      quoted = true;
      fieldStarted = true;
    } else if (c == '"') {
      return Fail(fmt::format("parse error on line {}: bare \" in non-quoted field", line));
    } else {
      field.push_back(c);
      fieldStarted = true;
    }
  }
  // Names the line on which the record began, because the unclosed quote may have swallowed many
  // lines since.
  if (quoted) return Fail(fmt::format("parse error on line {}: extraneous or missing \" in quoted field", recordLine));
  // The last record needs no line feed after it, and FormatTimebasedChargingFile writes none.
  if (auto r = endRecord(); !r) return tl::unexpected(r.error());
  return records;
}

// Reads the magnitude as unsigned and applies the sign afterwards, so that INT64_MIN, whose
// magnitude does not fit a signed 64-bit number, is accepted too.
Result<std::int64_t> ParseInt(const std::string& s) {
  std::int64_t v = 0;
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail(fmt::format("parsing \"{}\": invalid syntax", s));
  }
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
  if (ec != std::errc{} || u > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
    return Fail(fmt::format("parsing \"{}\": value out of range", s));
  }
  // Negating in unsigned arithmetic avoids signed overflow when the magnitude is 2^63.
  v = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return v;
}

// Zone names are looked up in the zone database only; a name that could
// reach outside it is refused.
bool SafeZoneName(const std::string& name) {
  // Needs a non-empty name, since front() of an empty string is undefined. MakeLocalFakeTime
  // checks that before calling.
  return name.find("..") == std::string::npos && name.front() != '/' && name.front() != '\\';
}

}  // namespace

// The day is a Sunday, so a weekday number (0 Sunday) is directly the number of days to add.
ScheduleTime ReferenceWeekStart() { return date::sys_days{date::year{2017} / date::December / 31}; }

void to_json(nlohmann::ordered_json& j, const timebasedChargeJSON& v) {
  j = nlohmann::ordered_json::object();
  j["weekday"] = v.Weekday;
  j["start_hour"] = v.StartHour;
  j["start_minute"] = v.StartMinute;
  j["charge_mode"] = v.ChargeMode;
}

void from_json(const nlohmann::json& j, timebasedChargeJSON& v) {
  namespace jd = hesk::evse::jsondecode;
  // A value that is not an object leaves v as it was.
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "weekday", v.Weekday);
  jd::DecodeField(j, "start_hour", v.StartHour);
  jd::DecodeField(j, "start_minute", v.StartMinute);
  jd::DecodeField(j, "charge_mode", v.ChargeMode);
}

nlohmann::ordered_json InternalJSON(const Schedule& schedule) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& e : schedule) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["Starttime"] = Rfc3339(e.Starttime);
    o["Chargemode"] = e.Chargemode;
    a.push_back(std::move(o));
  }
  return a;
}

nlohmann::ordered_json ScheduleJSON(const Schedule& schedule) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& e : schedule) {
    const auto p = PartsOf(e.Starttime);
    // The narrowing loses nothing for entries that passed VerifySingleTimebasedData: PartsOf
    // yields at most 6, 23 and 59, and the mode is at most 3. An entry given as Monday 24:10 reads
    // back as Tuesday 00:10.
    a.push_back(timebasedChargeJSON{static_cast<std::uint8_t>(p.weekday), static_cast<std::uint8_t>(p.hour),
                                    static_cast<std::uint8_t>(p.minute), static_cast<std::uint8_t>(e.Chargemode)});
  }
  return a;
}

Schedule DefaultSchedule() { return Schedule{{ReferenceWeekStart(), 1}}; }

Result<> VerifySingleTimebasedData(const std::vector<std::int64_t>& row) {
  if (row.size() != 4) return Fail("invalid timedata. Wrong element count");
  const bool negative = std::any_of(row.begin(), row.end(), [](std::int64_t v) { return v < 0; });
  if (negative || row[0] > 6 || row[1] > 24 || row[2] > 59 || row[3] > 3) {
    return Fail(fmt::format("invalid timedata. Out of bounds: [{}]", fmt::join(row, " ")));
  }
  return {};
}

Result<Schedule> ConvertIntSliceToTimebasedData(const std::vector<std::vector<std::int64_t>>& rows) {
  Schedule schedule;
  std::optional<ScheduleTime> previous;
  for (const auto& row : rows) {
    if (auto ok = VerifySingleTimebasedData(row); !ok) return tl::unexpected(ok.error());
    // The row 1,6,30,2 becomes 2018-01-01 06:30. Hour 24 simply runs into the next day, so 6,24,0
    // lands exactly on the week's end.
    const ScheduleTime t = ReferenceWeekStart() + days{row[0]} + hours{row[1]} + minutes{row[2]};
    // Compares the times before wrapping, so Saturday 24:00 may stand last in the input. Equal
    // times are allowed.
    if (previous && t < *previous) return Fail("supplied timebased charging entries not sorted");
    previous = t;
    schedule.push_back({t, row[3]});
  }
  // Saturday 24:MM lies beyond the week: it is Sunday 00:MM.
  bool wrapped = false;
  for (auto& e : schedule) {
    if (e.Starttime >= ReferenceWeekStart() + kWeek) {
      e.Starttime -= kWeek;
      wrapped = true;
    }
  }
  // A wrapped entry stood at the end and now belongs at the front. The sort must be stable: given
  // Sunday 00:00 and Saturday 24:00, both end up on Sunday 00:00, and ModeInForce takes the later
  // one in the list.
  if (wrapped) {
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const auto& a, const auto& b) { return a.Starttime < b.Starttime; });
  }
  return schedule;
}

std::string FormatTimebasedChargingFile(const Schedule& schedule) {
  std::string text = kHeader;
  for (const auto& e : schedule) {
    const auto p = PartsOf(e.Starttime);
    text += fmt::format("\n{},{},{},{}", p.weekday, p.hour, p.minute, e.Chargemode);
  }
  return text;
}

Result<Schedule> ParseTimebasedChargingFile(const std::string& text) {
  auto records = ParseCsv(text);
  if (!records) return tl::unexpected(records.error());
  // Empty text has no first record, so that is tested before front(). A file with just the header
  // passes and yields an empty schedule.
  if (records->empty() || fmt::format("{}", fmt::join(records->front(), ",")) != kHeader) {
    return Fail("header of timebased charging file does not match expectation");
  }
  std::vector<std::vector<std::int64_t>> rows;
  for (std::size_t i = 1; i < records->size(); ++i) {
    std::vector<std::int64_t> row;
    for (const auto& field : (*records)[i]) {
      auto v = ParseInt(field);
      if (!v) return tl::unexpected(v.error());
      row.push_back(*v);
    }
    rows.push_back(std::move(row));
  }
  return ConvertIntSliceToTimebasedData(rows);
}

Result<Schedule> ReadTimebasedChargingFile(const std::string& path) {
  auto text = hesk::config::ReadFile(path);
  if (!text) return tl::unexpected(text.error());
  return ParseTimebasedChargingFile(*text);
}

Result<> WriteTimebasedChargingFile(const std::string& path, const Schedule& schedule) {
  auto r = hesk::config::WriteFileAtomic(path, FormatTimebasedChargingFile(schedule));
  if (!r) hesk::log::Error("error while writing file: ", r.error().message);
  return r;
}

std::string ModeName(std::int64_t chargemode) {
  switch (chargemode) {
    case 0: return "lock";
    case 1: return "grid";
    case 2: return "pv";
    case 3: return "hybrid";
    default: return "unknown";
  }
}

std::string ReadTimezoneName(const std::string& timezoneFile) {
  std::string name;
  if (auto r = hesk::config::ReadJSON(timezoneFile, name); !r) {
    hesk::log::Error("error while reading timezone: ", r.error().message);
    return "";
  }
  return name;
}

ScheduleTime MakeLocalFakeTime(clock::TimePoint now, const std::string& zoneName) {
  const date::sys_seconds utc = date::floor<seconds>(now);
  // Starts with the UTC reading, which stays in place if the zone is empty or the conversion below
  // throws.
  date::local_seconds local{utc.time_since_epoch()};
  if (!zoneName.empty()) {
    try {
      // Thrown so that a refused name takes the same path as one locate_zone does not find:
      // logged, then UTC.
      if (!SafeZoneName(zoneName)) throw std::runtime_error("unknown time zone " + zoneName);
      local = date::locate_zone(zoneName)->to_local(utc);
    } catch (const std::exception& e) {
      hesk::log::Error("error while converting timezone to location: ", e.what());
    }
  }
  const date::local_days day = date::floor<date::days>(local);
  const auto weekday = date::weekday{day}.c_encoding();  // 0 Sunday
  // Adds the time since local midnight to the weekday. Monday 15 January 2024 12:00 UTC in
  // Europe/Berlin is 13:00 local, which gives 2018-01-01 13:00.
  return ReferenceWeekStart() + date::days{weekday} + (local - day);
}

std::optional<std::int64_t> ModeInForce(const Schedule& schedule, ScheduleTime fakeNow) {
  if (schedule.empty()) return std::nullopt;
  std::optional<std::int64_t> mode;
  for (const auto& e : schedule) {
    // Later matches overwrite earlier ones, so of entries with equal times the last one wins.
    if (e.Starttime <= fakeNow) mode = e.Chargemode;
  }
  // With entries at Sunday 06:00 and 20:00, a time of Sunday 01:30 matches neither, and the 20:00
  // entry still applies from the week before.
  return mode ? mode : schedule.back().Chargemode;
}

std::optional<NextChange> GetNextChargeModeChange(const Schedule& schedule, ScheduleTime fakeNow) {
  if (schedule.empty()) return std::nullopt;
  for (const auto& e : schedule) {
    if (e.Starttime > fakeNow) return NextChange{e.Starttime, e.Chargemode, e.Starttime - fakeNow};
  }
  const auto& first = schedule.front();
  // Only the wait is moved on by a week; Starttime stays inside the reference week. With a single
  // entry at Sunday 00:00, that same moment gives a wait of 168 hours.
  return NextChange{first.Starttime, first.Chargemode, duration_cast<seconds>(first.Starttime + kWeek - fakeNow)};
}

// Leaves out leading zero units and has no unit above hours: 86340 s gives "23h59m0s", a full week
// "168h0m0s".
std::string FormatWait(seconds wait) {
  const auto total = wait.count();
  const auto h = total / 3600, m = total % 3600 / 60, s = total % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

}  // namespace hesk::tavessa::config
