// Value types of the use-case layer that the framework converts from and to
// SPINE records.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase {

// A scaled number: number x 10^scale.
class Number {
 public:
  Number() = default;
  Number(std::int64_t number, std::int16_t scale) : number_(number), scale_(scale) {}
  explicit Number(const dorv_datagram::ScaledNumber& n);

  std::int64_t getNumber() const { return number_; }
  std::int16_t getScale() const { return scale_; }
  double toDouble() const;
  dorv_datagram::ScaledNumber toScaledNumber() const;
  std::string toString() const;

  // Compared by value, so 10 x 10^0 equals 1 x 10^1.
  bool operator==(const Number& o) const;
  bool operator<(const Number& o) const;

 private:
  std::int64_t number_ = 0;
  std::int16_t scale_ = 0;
};

// A power limit: value, whether it is active, and for how long it holds
// (no duration: until further notice).
class Limit {
 public:
  Limit() = default;
  Limit(const Number& value, bool active) : value_(value), active_(active) {}
  Limit(const Number& value, bool active, const dorv_datagram::DorvDuration& duration)
      : value_(value), active_(active), hasDuration_(true), duration_(duration) {}
  // Raises std::invalid_argument for a record without a value.
  explicit Limit(const dorv_datagram::LoadControlLimitData& data);

  const Number& getValue() const { return value_; }
  bool isActive() const { return active_; }
  bool hasDuration() const { return hasDuration_; }
  const dorv_datagram::DorvDuration& getDuration() const { return duration_; }
  dorv_datagram::LoadControlLimitData toLoadControlLimitData() const;

  bool operator==(const Limit& o) const {
    return value_ == o.value_ && active_ == o.active_ && hasDuration_ == o.hasDuration_ &&
           (!hasDuration_ || duration_ == o.duration_);
  }

 private:
  Number value_;
  bool active_ = false;
  bool hasDuration_ = false;
  dorv_datagram::DorvDuration duration_;
};

}  // namespace dorv::usecase
