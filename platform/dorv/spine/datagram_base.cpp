/*
 * Does the calendar and duration arithmetic behind the SPINE date and time values and prints them
 * as text. Date-time arithmetic goes through one signed count of milliseconds since 1970-01-01
 * UTC: the fields are turned into that count, it is shifted or subtracted, and the result is split
 * into fields again. Divisions round down, so points before 1970 work the same way. Only the
 * current time comes from outside, from the engine's clock.
 */
#include "platform/dorv/spine/datagram_base.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dorv/spine/engine_clock.h"

namespace dorv_datagram {

DorvJsonTransformable::~DorvJsonTransformable() = default;
SpineEnum::~SpineEnum() = default;

namespace {

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; isValid tests the month first for this
// reason.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. For 1970-01-01 the year is 1969, so era 4, yoe 369, doy 306 and
  // doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence day 1,
// month 1 and, with the year moved back to January, 1970.
DorvDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return DorvDate(static_cast<std::int32_t>(y + (m <= 2)), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d));
}

constexpr std::int64_t kMsPerDay = 86400000;

// Rounds towards minus infinity where C++ division rounds towards zero: -1 divided by 86400000
// gives -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool DorvDate::isValid() const {
  return month_ >= 1 && month_ <= 12 && day_ >= 1 && day_ <= DaysInMonth(year_, month_);
}

std::string DorvDate::toString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(year_), unsigned{month_}, unsigned{day_});
  return buf;
}

// Second 60 is refused, so a leap second is not a valid time.
bool DorvTime::isValid() const { return hour_ < 24 && minute_ < 60 && second_ < 60 && millisecond_ < 1000; }

std::string DorvTime::toString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", unsigned{hour_}, unsigned{minute_}, unsigned{second_},
                unsigned{millisecond_});
  return buf;
}

DorvDuration::DorvDuration(std::uint64_t seconds, std::uint64_t milliseconds, bool negative)
    : seconds_(seconds + milliseconds / 1000), milliseconds_(milliseconds % 1000), negative_(negative) {
  // Zero has no sign; otherwise the member-wise comparison would tell minus zero from zero.
  if (seconds_ == 0 && milliseconds_ == 0) negative_ = false;
}

std::int64_t DorvDuration::toMilliSeconds() const {
  const auto ms = static_cast<std::int64_t>(seconds_ * 1000 + milliseconds_);
  return negative_ ? -ms : ms;
}

std::int64_t DorvDuration::getMilliSecondsRelativeTo(const DorvDateTime&) const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The limit is solved for the seconds, so the test itself cannot overflow.
  if (seconds_ > (kMax - milliseconds_) / 1000)
    throw std::invalid_argument("duration of " + std::to_string(seconds_) + " s does not fit in milliseconds");
  return toMilliSeconds();
}

DorvDuration DorvDuration::ofMilliSeconds(std::int64_t ms) {
  const bool negative = ms < 0;
  // Adding 1 before negating keeps the smallest 64-bit value in range, as its plain negation does
  // not fit. For -1500 this gives 1499 + 1.
  const std::uint64_t abs = negative ? static_cast<std::uint64_t>(-(ms + 1)) + 1 : static_cast<std::uint64_t>(ms);
  return DorvDuration(abs / 1000, abs % 1000, negative);
}

// Copy the date first, then the time (kept out of line on purpose: the copy
// of a date-time is the one the engine's own code performs).
DorvDateTime::DorvDateTime(const DorvDateTime& other) : date_(other.date_), time_(other.time_) {}

DorvDateTime DorvDateTime::now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      engineClock()->Now().time_since_epoch())
                      .count();
  return ofEpochMilliSeconds(ms);
}

DorvDateTime DorvDateTime::ofEpochMilliSeconds(std::int64_t ms) {
  // Rounding down keeps the rest between 0 and 86399999: -1 ms is day -1 with rest 86399999, that
  // is 1969-12-31T23:59:59.999.
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - days * kMsPerDay;
  const auto hour = static_cast<std::uint8_t>(rest / 3600000);
  rest %= 3600000;
  const auto minute = static_cast<std::uint8_t>(rest / 60000);
  rest %= 60000;
  const auto second = static_cast<std::uint8_t>(rest / 1000);
  const auto milli = static_cast<std::uint16_t>(rest % 1000);
  return DorvDateTime(CivilFromDays(days), DorvTime(hour, minute, second, milli));
}

std::int64_t DorvDateTime::toEpochMilliSeconds() const {
  // A month or day of 0 counts as 1, so the default date 0000-00-00 converts like 0000-01-01.
  const std::int64_t days = DaysFromCivil(date_.getYear(), date_.getMonth() == 0 ? 1 : date_.getMonth(),
                                          date_.getDay() == 0 ? 1 : date_.getDay());
  return days * kMsPerDay + std::int64_t{time_.getHour()} * 3600000 + std::int64_t{time_.getMinute()} * 60000 +
         std::int64_t{time_.getSecond()} * 1000 + time_.getMillisecond();
}

DorvDateTime DorvDateTime::addDuration(const DorvDuration& d) const {
  // The sign of the duration is in the count, so a negative one moves back, across day and year
  // borders if need be.
  return ofEpochMilliSeconds(toEpochMilliSeconds() + d.toMilliSeconds());
}

DorvDuration DorvDateTime::getDuration(const DorvDateTime& later) const {
  return DorvDuration::ofMilliSeconds(later.toEpochMilliSeconds() - toEpochMilliSeconds());
}

std::string DorvDateTime::toString() const { return date_.toString() + "T" + time_.toString() + "Z"; }

}  // namespace dorv_datagram
