/*
 * Turns the text forms of durations, dates and times into values and back, and checks the type of
 * a JSON value before it is read. The small parsers at the top take a position by reference and
 * move it past what they accept, so they chain over one string, and they answer false on bad
 * input. The FromText functions decide what may follow the parsed part and turn a false into a
 * FormError through fail, which puts the caller's path first.
 */
#include "platform/dorv/spine/json_base.h"

#include <cctype>
#include <cstdio>

namespace dorv_datagram::json_form {
namespace {

// Reads digits at `at`; false when there are none or the number overflows.
bool digits(const std::string& s, std::size_t& at, std::uint64_t& value, std::size_t* count = nullptr) {
  const std::size_t start = at;
  value = 0;
  // The cast matters because std::isdigit is undefined for negative values, which bytes above 127
  // become where char is signed.
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
    const std::uint64_t d = static_cast<std::uint64_t>(s[at] - '0');
    // Tested before multiplying, since a wrapped result could not be told from a good one. With
    // 1844674407370955161 read so far, a next digit 5 still fits in 64 bits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
    ++at;
  }
  if (count) *count = at - start;
  return at > start;
}

// Takes the whole run of digits and then compares its length, so for width 2 both "5" and "005"
// fail. On failure the position returns to where it was.
bool fixed(const std::string& s, std::size_t& at, std::size_t width, std::uint64_t& value) {
  std::size_t n = 0;
  const std::size_t start = at;
  if (!digits(s, at, value, &n) || n != width) {
    at = start;
    return false;
  }
  return true;
}

bool mulAdd(std::uint64_t& total, std::uint64_t value, std::uint64_t unit) {
  // Divides by the unit, which must therefore not be zero; the caller rules that out first.
  if (value > (std::numeric_limits<std::uint64_t>::max() - total) / unit) return false;
  total += value * unit;
  return true;
}

// "hh:mm:ss[.fff]" from `at`; the milliseconds take one to three digits.
bool timeAt(const std::string& s, std::size_t& at, DorvTime& out) {
  std::uint64_t h, m, sec, ms = 0;
  // Each length check stands before the s[at++] it guards, so text that ends early fails instead
  // of being read past its end.
  if (!fixed(s, at, 2, h) || at >= s.size() || s[at++] != ':' || !fixed(s, at, 2, m) || at >= s.size() ||
      s[at++] != ':' || !fixed(s, at, 2, sec))
    return false;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t n = 0;
    if (!digits(s, at, ms, &n) || n > 3) return false;
    // Scales the fraction to milliseconds by its digit count: ".5" becomes 500 and ".05" becomes
    // 50.
    for (; n < 3; ++n) ms *= 10;
  }
  // The narrowing loses nothing, as two digits reach at most 99 and the fraction at most 999; the
  // range of each part is left to isValid.
  out = DorvTime(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(sec),
                 static_cast<std::uint16_t>(ms));
  return out.isValid();
}

bool dateAt(const std::string& s, std::size_t& at, DorvDate& out) {
  std::uint64_t y, m, d;
  if (!fixed(s, at, 4, y) || at >= s.size() || s[at++] != '-' || !fixed(s, at, 2, m) || at >= s.size() ||
      s[at++] != '-' || !fixed(s, at, 2, d))
    return false;
  out = DorvDate(static_cast<std::int32_t>(y), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d));
  return out.isValid();
}

}  // namespace

void fail(const std::string& where, const std::string& what) { throw FormError(where + ": " + what); }

std::string toText(const DorvDuration& d) {
  std::string text = d.isNegative() ? "-PT" : "PT";
  text += std::to_string(d.getSeconds());
  if (d.getMilliseconds() != 0) {
    char ms[8];
    // The padding to three digits keeps the value: 50 ms must be ".050", because ".50" would be
    // read back as 500 ms.
    std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>(d.getMilliseconds()));
    text += ms;
  }
  return text + "S";
}

std::string toText(const DorvDateTime& t) { return t.toString(); }

DorvDuration durationFromText(const std::string& s, const std::string& where) {
  // Always throws by way of fail, so the code after a bad() can rely on the condition just
  // checked.
  const auto bad = [&] { fail(where, "\"" + s + "\" is not a duration like \"PT4S\""); };
  std::size_t at = 0;
  const bool negative = at < s.size() && s[at] == '-';
  if (negative) ++at;
  if (at >= s.size() || s[at++] != 'P') bad();
  std::uint64_t seconds = 0, ms = 0, v = 0;
  bool any = false, inTime = false;
  // "P1DT2H3M4.5S" adds up 86400 + 7200 + 180 + 4 = 93784 seconds and keeps 500 ms apart.
  while (at < s.size()) {
    if (s[at] == 'T') {
      if (inTime) bad();
      inTime = true;
      ++at;
      continue;
    }
    if (!digits(s, at, v) || at >= s.size()) bad();
    char unit = s[at++];
    // Here v already holds the whole seconds; only the fraction is read, then the unit becomes 'S'
    // so that the common code below adds v.
    if (unit == '.' && inTime) {
      std::size_t n = 0;
      std::uint64_t frac = 0;
      if (!digits(s, at, frac, &n) || n > 3 || at >= s.size() || s[at++] != 'S') bad();
      for (; n < 3; ++n) frac *= 10;
      ms = frac;
      unit = 'S';
    }
    std::uint64_t factor = 0;
    if (!inTime && unit == 'D') factor = 86400;
    if (!inTime && unit == 'W') factor = 7 * 86400;
    if (inTime && unit == 'H') factor = 3600;
    // 'M' means minutes and counts only after the 'T', so "P1M" finds no factor and is refused.
    if (inTime && unit == 'M') factor = 60;
    if (inTime && unit == 'S') factor = 1;
    // The zero test has to come first, because mulAdd divides by the factor.
    if (factor == 0 || !mulAdd(seconds, v, factor)) bad();
    any = true;
  }
  // Refuses texts without a single amount, such as "P" or "PT".
  if (!any) bad();
  return DorvDuration(seconds, ms, negative);
}

DorvDateTime dateTimeFromText(const std::string& s, const std::string& where) {
  std::size_t at = 0;
  DorvDate date;
  DorvTime time;
  if (!dateAt(s, at, date) || at >= s.size() || s[at++] != 'T' || !timeAt(s, at, time) ||
      !(at == s.size() || (at + 1 == s.size() && s[at] == 'Z')))
    fail(where, "\"" + s + "\" is not a date-time like \"2026-12-16T15:04:05.000Z\"");
  return DorvDateTime(date, time);
}

DorvDate dateFromText(const std::string& s, const std::string& where) {
  std::size_t at = 0;
  DorvDate date;
  if (!dateAt(s, at, date) || at != s.size()) fail(where, "\"" + s + "\" is not a date like \"2026-12-16\"");
  return date;
}

DorvTime timeFromText(const std::string& s, const std::string& where) {
  std::size_t at = 0;
  DorvTime time;
  if (!timeAt(s, at, time) || at != s.size()) fail(where, "\"" + s + "\" is not a time like \"15:04:05.000\"");
  return time;
}

bool readBool(const Json::Value& j, const std::string& where) {
  if (!j.isBool()) fail(where, "expected true or false");
  return j.asBool();
}

std::string readString(const Json::Value& j, const std::string& where) {
  if (!j.isString()) fail(where, "expected a string");
  return j.asString();
}

DorvDuration readDuration(const Json::Value& j, const std::string& where) {
  return durationFromText(readString(j, where), where);
}

DorvDateTime readDateTime(const Json::Value& j, const std::string& where) {
  return dateTimeFromText(readString(j, where), where);
}

DorvDate readDate(const Json::Value& j, const std::string& where) { return dateFromText(readString(j, where), where); }

DorvTime readTime(const Json::Value& j, const std::string& where) { return timeFromText(readString(j, where), where); }

bool readFlag(const Json::Value& j, const std::string& where) {
  if (j.isBool()) return j.asBool();
  if (j.isObject() && j.empty()) return true;
  fail(where, "expected {} or a boolean");
}

// Only unexpected members are errors; a name from the list that is missing from the object passes.
void checkMembers(const Json::Value& j, const std::string& where, std::initializer_list<const char*> names) {
  if (!j.isObject()) fail(where, "expected an object");
  for (const auto& member : j.getMemberNames()) {
    bool known = false;
    for (const char* n : names) known = known || member == n;
    if (!known) fail(where, "unknown member \"" + member + "\"");
  }
}

}  // namespace dorv_datagram::json_form
