/*
 * Converts wallbox configurations between the EVSEConfig struct and JSON, and times between
 * ZonedTime and RFC 3339 text. Encoding runs from EncodeEVSEConfig through the to_json overloads
 * and FormatRFC3339 to Dump. Decoding runs from ParseEVSEConfig to DecodeEVSEConfig, which pulls
 * fields out with Decoder and hands the time text to ParseRFC3339. Failures come back as error
 * results naming the offending key or text, and no partly filled configuration is returned.
 */
#include "evse/evseinterface/evseconfig.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "foundation/json/json.h"
namespace hesk::evse::evseinterface {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Rounds toward negative infinity, where C++ division truncates toward zero. For -1 and 86400 the
// quotient 0 is corrected to -1, so one second before 1970 falls on day -1 at second 86399.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly n digits and does its own bounds check. On failure out may be unset or hold a
// partial number, so use it only after a true result.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

Error TimeError(std::string_view text) {
  return Error{fmt::format("invalid \"last_change\": {:?} is not an RFC 3339 time", std::string(text))};
}

// Field decoding with the rules of DecodeEVSEConfig.
struct Decoder {
  const nlohmann::ordered_json& object;
  // The first error sticks: once it is set, later String and Integer calls do nothing, so callers
  // can read many fields and check once.
  std::string error;

  // Treats a null value like an absent key. The returned pointer refers into object and must not
  // outlive it.
  const nlohmann::ordered_json* Find(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void String(const char* key, std::string& out) {
    const auto* v = Find(key);
    if (!v || !error.empty()) return;
    if (!v->is_string()) {
      error = fmt::format("invalid \"{}\": expected a string, got {}", key, v->type_name());
      return;
    }
    out = v->get<std::string>();
  }

  // Parsed JSON holds whole numbers without a minus sign as unsigned and those with one as signed,
  // hence two range checks. For an 8-bit unsigned field, 300 fails the first and -1 the second,
  // and both reach the "does not fit" message. A fraction such as 1.5 counts as the wrong type.
  template <class T>
  void Integer(const char* key, T& out, const nlohmann::ordered_json* v) {
    if (!v || !error.empty()) return;
    using Limits = std::numeric_limits<T>;
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(Limits::max())) {
        out = static_cast<T>(u);
        return;
      }
    } else if (v->is_number_integer()) {
      auto s = v->get<std::int64_t>();
      if (std::is_signed_v<T> && s >= static_cast<std::int64_t>(Limits::min())) {
        out = static_cast<T>(s);
        return;
      }
    } else {
      error = fmt::format("invalid \"{}\": expected a whole number, got {}", key, v->type_name());
      return;
    }
    error = fmt::format("invalid \"{}\": {} does not fit ({} to {})", key, v->dump(), +Limits::min(),
                        +Limits::max());
  }

  template <class T>
  void Integer(const char* key, T& out) {
    Integer(key, out, Find(key));
  }
};

}  // namespace

ZonedTime ZonedTime::FromTimePoint(clock::TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  ZonedTime z;
  // Flooring keeps nanos non-negative before 1970: -1 ns becomes second -1 with nanos 999999999.
  z.unixSeconds = FloorDiv(ns, 1000000000);
  z.nanos = static_cast<std::uint32_t>(ns - z.unixSeconds * 1000000000);
  z.offsetSeconds = 0;
  return z;
}

std::string FormatRFC3339(const ZonedTime& t) {
  // Calendar fields show local time, so the offset is added before splitting into days. Second
  // -3600 with offset 7200 gives 3600, written as 1970-01-01T01:00:00+02:00.
  std::int64_t local = t.unixSeconds + t.offsetSeconds;
  std::int64_t day = FloorDiv(local, 86400);
  std::int64_t secOfDay = local - day * 86400;
  std::chrono::year_month_day ymd{sys_days{days{day}}};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                secOfDay / 3600, (secOfDay / 60) % 60, secOfDay % 60);
  if (t.nanos != 0) {
    // Padding to nine digits keeps leading zeros significant: 5000000 becomes "005000000", then
    // "005".
    std::string frac = fmt::format("{:09d}", t.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offsetSeconds == 0) {
    out += "Z";
  } else {
    // The sign is printed separately, so the split works on a positive number: -5400 gives 90
    // minutes and "-01:30".
    int off = std::abs(t.offsetSeconds) / 60;
    out += fmt::format("{}{:02d}:{:02d}", t.offsetSeconds < 0 ? '-' : '+', off / 60, off % 60);
  }
  return out;
}

Result<ZonedTime> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length check must precede the direct indexing. Twenty characters are the 19 of date and
  // time plus at least one for the zone.
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, hour) || s[13] != ':' ||
      !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return tl::unexpected(TimeError(s));
  }
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects dates missing from the calendar, such as February 29 in 2023. Second 60 is
  // refused, so leap seconds do not parse.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return tl::unexpected(TimeError(s));

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++digits > 9) return tl::unexpected(TimeError(s));
      nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (digits == 0) return tl::unexpected(TimeError(s));
    // Scales the fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return tl::unexpected(TimeError(s));
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return tl::unexpected(TimeError(s));
  }
  if (pos != s.size()) return tl::unexpected(TimeError(s));

  ZonedTime t;
  std::int64_t localDays = sys_days{ymd}.time_since_epoch().count();
  // The text holds local time, so subtracting the offset yields UTC: 01:00 at +02:00 on 1970-01-01
  // gives 3600 - 7200 = -3600.
  t.unixSeconds = localDays * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

void to_json(nlohmann::ordered_json& j, const PhaseMapping& m) {
  j = nlohmann::ordered_json::object();
  j["PhaseL1"] = m.PhaseL1;
  j["PhaseL2"] = m.PhaseL2;
  j["PhaseL3"] = m.PhaseL3;
}

void to_json(nlohmann::ordered_json& j, const EVSEConfig& c) {
  // ordered_json writes keys in insertion order, so reordering these assignments changes the
  // encoded bytes.
  j = nlohmann::ordered_json::object();
  j["uuid"] = c.UUID;
  j["parent_uuid"] = c.ParentUUID;
  j["label"] = c.Label;
  j["ip"] = c.IP;
  j["slave_addr"] = c.SlaveAddr;
  j["modbus_interface"] = c.ModbusInterface;
  j["last_change"] = FormatRFC3339(c.LastChange);
  j["phase_rotation"] = c.PhaseRotation;
  j["phase_usage"] = c.PhaseUsage;
  j["number_of_outlets"] = c.NumberOfOutlets;
  j["outlet"] = c.Outlet;
}

std::string Dump(const nlohmann::ordered_json& j) {
  // The replace handler matters because nlohmann's default one throws on invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string EncodeEVSEConfig(const EVSEConfig& c) { return Dump(nlohmann::ordered_json(c)); }

Result<EVSEConfig> DecodeEVSEConfig(const nlohmann::ordered_json& j) {
  if (!j.is_object()) {
    return Fail(fmt::format("invalid wallbox configuration: expected an object, got {}", j.type_name()));
  }
  EVSEConfig c;
  Decoder d{j, {}};
  d.String("uuid", c.UUID);
  d.String("parent_uuid", c.ParentUUID);
  d.String("label", c.Label);
  d.String("ip", c.IP);
  d.String("slave_addr", c.SlaveAddr);
  d.String("modbus_interface", c.ModbusInterface);
  std::string lastChange;
  d.String("last_change", lastChange);
  // Checking the error first keeps a wrongly typed value from being parsed as a time, and the Find
  // check leaves an absent key at the zero time.
  if (d.error.empty() && d.Find("last_change")) {
    auto t = ParseRFC3339(lastChange);
    if (!t) return tl::unexpected(t.error());
    c.LastChange = *t;
  }
  if (const auto* rot = d.Find("phase_rotation"); rot && d.error.empty()) {
    if (!rot->is_object()) return Fail(fmt::format("invalid \"phase_rotation\": expected an object, got {}", rot->type_name()));
    // The nested decoder collects its own error, which d never sees, so it has to be checked here.
    Decoder r{*rot, {}};
    r.Integer("PhaseL1", c.PhaseRotation.PhaseL1);
    r.Integer("PhaseL2", c.PhaseRotation.PhaseL2);
    r.Integer("PhaseL3", c.PhaseRotation.PhaseL3);
    if (!r.error.empty()) return Fail(r.error);
  }
  d.Integer("phase_usage", c.PhaseUsage);
  d.Integer("number_of_outlets", c.NumberOfOutlets);
  d.Integer("outlet", c.Outlet);
  // Surfaces the first error of any field read through d, including the strings at the top.
  if (!d.error.empty()) return Fail(d.error);
  return c;
}

Result<EVSEConfig> ParseEVSEConfig(std::string_view text) {
  auto j = jsonreader::ParseOrDiscard<nlohmann::ordered_json>(text);
  if (j.is_discarded()) return Fail("invalid wallbox configuration: not valid JSON");
  return DecodeEVSEConfig(j);
}

}  // namespace hesk::evse::evseinterface
