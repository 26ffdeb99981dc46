#include "platform/dorv/framework/values.h"

#include <cmath>
#include <stdexcept>

namespace dorv::usecase {

namespace {
// Brings two numbers to the smaller scale; false when the scales lie too far
// apart for exact integer arithmetic.
bool Align(const Number& a, const Number& b, __int128& na, __int128& nb) {
  na = a.getNumber();
  nb = b.getNumber();
  const int diff = a.getScale() - b.getScale();
  if (diff > 18 || diff < -18) return false;
  for (int i = 0; i < diff; ++i) na *= 10;
  for (int i = 0; i < -diff; ++i) nb *= 10;
  return true;
}
}  // namespace

Number::Number(const dorv_datagram::ScaledNumber& n)
    : number_(n.getNumberIsSet() ? n.getNumber() : 0), scale_(n.getScaleIsSet() ? n.getScale() : 0) {}

double Number::toDouble() const { return static_cast<double>(number_) * std::pow(10.0, scale_); }

dorv_datagram::ScaledNumber Number::toScaledNumber() const { return dorv_datagram::ScaledNumber(number_, scale_); }

std::string Number::toString() const { return std::to_string(number_) + "e" + std::to_string(scale_); }

bool Number::operator==(const Number& o) const {
  __int128 a = 0, b = 0;
  if (!Align(*this, o, a, b)) return toDouble() == o.toDouble();
  return a == b;
}

bool Number::operator<(const Number& o) const {
  __int128 a = 0, b = 0;
  if (!Align(*this, o, a, b)) return toDouble() < o.toDouble();
  return a < b;
}

Limit::Limit(const dorv_datagram::LoadControlLimitData& data) {
  if (!data.getValueIsSet()) throw std::invalid_argument("Limit without a value");
  value_ = Number(data.getValue());
  active_ = data.getIsLimitActiveIsSet() && data.getIsLimitActive();
  const auto& period = data.getTimePeriod();
  if (data.getTimePeriodIsSet() && period.getEndTimeIsSet() && period.getEndTime().getDurationIsSet()) {
    hasDuration_ = true;
    duration_ = period.getEndTime().getDuration();
  }
}

dorv_datagram::LoadControlLimitData Limit::toLoadControlLimitData() const {
  dorv_datagram::LoadControlLimitData data;
  data.setValue(value_.toScaledNumber());
  data.setIsLimitActive(active_);
  if (hasDuration_) {
    dorv_datagram::TimePeriod period;
    period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(duration_));
    data.setTimePeriod(period);
  }
  return data;
}

}  // namespace dorv::usecase
