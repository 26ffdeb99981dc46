// Value types of the use-case layer that the framework converts from and to
// SPINE records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase {

// A scaled number: number x 10^scale.
class Number {
 public:
  Number() = default;
  Number(std::int64_t number, std::int16_t scale) : number_(number), scale_(scale) {}
  // A scaled number without its number raises std::invalid_argument; one
  // without its scale has scale 0.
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

// A number from its decimal text ("0", "-12.5", "4200"): "0"_sn is zero.
// std::invalid_argument for any other text or one that does not fit.
Number operator""_sn(const char* text, std::size_t length);

// A power limit: value, whether it is active, and for how long it holds
// (no duration: until further notice).  A duration counts from the limit's
// moment: the current time when the limit was made from a record or given
// its duration (a default limit's moment is the time it was made), so the
// time left shrinks as the engine's clock goes on.
class Limit {
 public:
  // Value 0, not active, no duration.
  Limit();
  Limit(const Number& value, bool active);
  Limit(const Number& value, bool active, const dorv_datagram::DorvDuration& duration);
  // Raises std::invalid_argument for a record without a value, with a value
  // that Number refuses or with a duration that no millisecond count holds;
  // an end time given as a duration is taken from now.
  explicit Limit(const dorv_datagram::LoadControlLimitData& data);

  const Number& getValue() const { return value_; }
  bool isActive() const { return active_; }
  bool hasDuration() const { return duration_.has_value(); }
  // The duration as given, from the moment.
  dorv_datagram::DorvDuration getDuration() const { return duration_.value_or(dorv_datagram::DorvDuration()); }
  const dorv_datagram::DorvDateTime& getMoment() const { return moment_; }
  // The time left from now: the duration less what passed since the
  // moment, never below 0; nothing for a limit without duration.
  std::optional<dorv_datagram::DorvDuration> getRelativeToNow() const;

  void setActive(bool active) { active_ = active; }
  // Holds for that many seconds from now; std::invalid_argument for more
  // seconds than a millisecond count holds.
  void setDuration(std::uint64_t seconds);
  void clearDuration() { duration_.reset(); }

  // The record of the limit: value, active flag and, with a duration, the
  // time left from now as the end of its time period.
  dorv_datagram::LoadControlLimitData toLoadControlLimitData() const;

  // Equal value and activity, and the same end (both without duration, or
  // moment plus duration equal).
  bool operator==(const Limit& o) const;

 private:
  Number value_;
  bool active_ = false;
  std::optional<dorv_datagram::DorvDuration> duration_;
  dorv_datagram::DorvDateTime moment_;
};

}  // namespace dorv::usecase
