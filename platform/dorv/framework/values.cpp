/*
 * Keeps decimal numbers as an integer with a power of ten, and limits as a value with an active
 * flag and an optional duration. A duration counts from moment_, which each constructor sets, so
 * the two have to change together: the remaining time and the equality of limits are both worked
 * out from the pair. Missing mandatory fields in datagram input raise std::invalid_argument.
 */
#include "platform/dorv/framework/values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace dorv::usecase {

namespace {
// Brings two numbers to the smaller scale; false when the scales lie too far
// apart for exact integer arithmetic.
bool Align(const Number& a, const Number& b, __int128& na, __int128& nb) {
  na = a.getNumber();
  nb = b.getNumber();
  // For 12e0 and 120e-1 the difference is 1, so 12 becomes 120 and both sides match. At most one
  // of the two loops runs.
  const int diff = a.getScale() - b.getScale();
  // A 64-bit number is below 10^19 in size; times 10^18 it stays below 10^37, which __int128 can
  // hold.
  if (diff > 18 || diff < -18) return false;
  for (int i = 0; i < diff; ++i) na *= 10;
  for (int i = 0; i < -diff; ++i) nb *= 10;
  return true;
}
}  // namespace

// The number is mandatory, while a missing scale counts as 0.
Number::Number(const dorv_datagram::ScaledNumber& n)
    : number_(n.getNumberIsSet() ? n.getNumber() : 0), scale_(n.getScaleIsSet() ? n.getScale() : 0) {
  if (!n.getNumberIsSet()) throw std::invalid_argument("Scaled number without a number");
}

double Number::toDouble() const { return static_cast<double>(number_) * std::pow(10.0, scale_); }

dorv_datagram::ScaledNumber Number::toScaledNumber() const { return dorv_datagram::ScaledNumber(number_, scale_); }

std::string Number::toString() const { return std::to_string(number_) + "e" + std::to_string(scale_); }

bool Number::operator==(const Number& o) const {
  __int128 a = 0, b = 0;
  // With scales more than 18 apart the result is only as exact as a double.
  if (!Align(*this, o, a, b)) return toDouble() == o.toDouble();
  return a == b;
}

bool Number::operator<(const Number& o) const {
  __int128 a = 0, b = 0;
  if (!Align(*this, o, a, b)) return toDouble() < o.toDouble();
  return a < b;
}

// "-1.50" becomes number -150 with scale -2; trailing zeros are kept. ".5" and "5." are accepted,
// a plus sign or an exponent is not.
Number operator""_sn(const char* text, std::size_t length) {
  const std::string s(text, length);
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  __int128 number = 0;
  int scale = 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // A second point falls through to the digit check and is refused there.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw std::invalid_argument("Not a decimal number: " + s);
    digits = true;
    number = number * 10 + (c - '0');
    if (point) --scale;
    // Checked after each digit, so the 128-bit value cannot overflow however long the text is.
    if (number > std::numeric_limits<std::int64_t>::max()) throw std::invalid_argument("Number too long: " + s);
  }
  if (!digits) throw std::invalid_argument("Not a decimal number: " + s);
  return Number(static_cast<std::int64_t>(negative ? -number : number), static_cast<std::int16_t>(scale));
}

Limit::Limit() : moment_(dorv_datagram::DorvDateTime::now()) {}

Limit::Limit(const Number& value, bool active)
    : value_(value), active_(active), moment_(dorv_datagram::DorvDateTime::now()) {}

Limit::Limit(const Number& value, bool active, const dorv_datagram::DorvDuration& duration)
    : value_(value), active_(active), duration_(duration), moment_(dorv_datagram::DorvDateTime::now()) {}

Limit::Limit(const dorv_datagram::LoadControlLimitData& data) : moment_(dorv_datagram::DorvDateTime::now()) {
  if (!data.getValueIsSet()) throw std::invalid_argument("Limit without a value");
  value_ = Number(data.getValue());
  // A missing active flag counts as inactive.
  active_ = data.getIsLimitActiveIsSet() && data.getIsLimitActive();
  const auto& period = data.getTimePeriod();
  if (data.getTimePeriodIsSet() && period.getEndTimeIsSet() && period.getEndTime().getDurationIsSet()) {
    duration_ = period.getEndTime().getDuration();
    duration_->getMilliSecondsRelativeTo(moment_);  // refuses what no clock can count
  }
}

std::optional<dorv_datagram::DorvDuration> Limit::getRelativeToNow() const {
  if (!duration_) return std::nullopt;
  const __int128 passed =
      __int128{dorv_datagram::DorvDateTime::now().toEpochMilliSeconds()} - moment_.toEpochMilliSeconds();
  const __int128 total = duration_->isNegative() ? 0 : duration_->getMilliSecondsRelativeTo(moment_);
  // With a total of 60000 ms, 70000 passed gives 0. If the clock was set back and -5000 passed,
  // 65000 is cut to 60000.
  const __int128 left = total - passed;
  return dorv_datagram::DorvDuration::ofMilliSeconds(
      static_cast<std::int64_t>(left < 0 ? __int128{0} : (left > total ? total : left)));
}

void Limit::setDuration(std::uint64_t seconds) {
  const dorv_datagram::DorvDuration duration(seconds, 0);
  const auto now = dorv_datagram::DorvDateTime::now();
  duration.getMilliSecondsRelativeTo(now);  // refuses what no clock can count
  // Assigned only after the check, so an exception leaves the old duration and its moment in
  // place.
  duration_ = duration;
  moment_ = now;
}

dorv_datagram::LoadControlLimitData Limit::toLoadControlLimitData() const {
  dorv_datagram::LoadControlLimitData data;
  data.setValue(value_.toScaledNumber());
  data.setIsLimitActive(active_);
  // Sends what is left, not the original duration: a 60 s limit set 20 s ago goes out with 40 s.
  if (auto left = getRelativeToNow()) {
    dorv_datagram::TimePeriod period;
    period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(*left));
    data.setTimePeriod(period);
  }
  return data;
}

bool Limit::operator==(const Limit& o) const {
  if (!(value_ == o.value_) || active_ != o.active_ || duration_.has_value() != o.duration_.has_value()) return false;
  // Without durations the moments do not matter.
  if (!duration_) return true;
  // Compares end moments: 60 s counted from second 0 equals 50 s counted from second 10.
  auto end = [](const Limit& l) {
    return __int128{l.moment_.toEpochMilliSeconds()} + l.duration_->getMilliSecondsRelativeTo(l.moment_);
  };
  return end(*this) == end(o);
}

}  // namespace dorv::usecase
