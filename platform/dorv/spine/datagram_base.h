// Building blocks shared by every SPINE data record: the polymorphic roots,
// the enumeration bases, the date/time/duration value types, and the two
// abstract payload roots CmdData and DataSelectors with their type codes.
//
// The records themselves are generated from records.spine (see gen_records.py)
// into one header per SPINE function group, e.g.
//   #include "platform/dorv/spine/measurement.h"
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace dorv_datagram {

// Root of every record, selector and payload: polymorphic so that lists of
// records can be destroyed through the record's own destructor.
class DorvJsonTransformable {
 public:
  DorvJsonTransformable() = default;
  DorvJsonTransformable(const DorvJsonTransformable&) = default;
  DorvJsonTransformable& operator=(const DorvJsonTransformable&) = default;
  DorvJsonTransformable(DorvJsonTransformable&&) = default;
  DorvJsonTransformable& operator=(DorvJsonTransformable&&) = default;
  virtual ~DorvJsonTransformable();
};

// Base of all SPINE enumerations.  A plain enumeration holds its number; an
// extendable one also keeps the text of a value outside the known set.
class SpineEnum {
 public:
  SpineEnum() = default;
  SpineEnum(const SpineEnum&) = default;
  SpineEnum& operator=(const SpineEnum&) = default;
  SpineEnum(SpineEnum&&) = default;
  SpineEnum& operator=(SpineEnum&&) = default;
  virtual ~SpineEnum();
  virtual std::string toString() const = 0;
};

class ExtendableSpineEnum : public SpineEnum {
 public:
  // Number held by a value that the remote device sent outside the known set.
  static constexpr std::uint32_t kUnknownValue = 0xFFFFFFFFu;

  const std::string& getText() const { return text_; }
  bool isKnown() const { return value_ != kUnknownValue; }

 protected:
  ExtendableSpineEnum() = default;
  explicit ExtendableSpineEnum(std::uint32_t value) : value_(value) {}
  ExtendableSpineEnum(std::string text, std::uint32_t value) : text_(std::move(text)), value_(value) {}
  bool sameAs(const ExtendableSpineEnum& other) const {
    return value_ == other.value_ && (value_ != kUnknownValue || text_ == other.text_);
  }

  std::string text_;
  std::uint32_t value_ = 0;
};

// Calendar date.  The default is 0000-00-00, which is not a valid date.
class DorvDate {
 public:
  DorvDate() = default;
  DorvDate(std::int32_t year, std::uint8_t month, std::uint8_t day) : year_(year), month_(month), day_(day) {}
  std::int32_t getYear() const { return year_; }
  std::uint8_t getMonth() const { return month_; }
  std::uint8_t getDay() const { return day_; }
  bool isValid() const;
  std::string toString() const;  // "YYYY-MM-DD"
  bool operator==(const DorvDate&) const = default;

 private:
  std::int32_t year_ = 0;
  std::uint8_t month_ = 0;
  std::uint8_t day_ = 0;
};

// Time of day with milliseconds.
class DorvTime {
 public:
  DorvTime() = default;
  DorvTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second, std::uint16_t millisecond = 0)
      : hour_(hour), minute_(minute), second_(second), millisecond_(millisecond) {}
  std::uint8_t getHour() const { return hour_; }
  std::uint8_t getMinute() const { return minute_; }
  std::uint8_t getSecond() const { return second_; }
  std::uint16_t getMillisecond() const { return millisecond_; }
  bool isValid() const;
  std::string toString() const;  // "hh:mm:ss.mmm"
  bool operator==(const DorvTime&) const = default;

 private:
  std::uint8_t hour_ = 0;
  std::uint8_t minute_ = 0;
  std::uint8_t second_ = 0;
  std::uint16_t millisecond_ = 0;
};

class DorvDateTime;

// Signed duration: whole seconds plus milliseconds and a sign.  Trivially
// copyable.
class DorvDuration {
 public:
  DorvDuration() = default;
  DorvDuration(std::uint64_t seconds, std::uint64_t milliseconds, bool negative = false);
  std::uint64_t getSeconds() const { return seconds_; }
  std::uint64_t getMilliseconds() const { return milliseconds_; }
  bool isNegative() const { return negative_; }
  // The length in whole seconds, without its sign (milliseconds dropped).
  std::uint64_t getAbsoluteSecondsSinceInternalTimestamp() const { return seconds_; }
  std::int64_t toMilliSeconds() const;
  // The duration in milliseconds, measured from `from` (a duration of whole
  // seconds and milliseconds is as long from any point in time);
  // std::invalid_argument when it does not fit a signed 64-bit count.
  std::int64_t getMilliSecondsRelativeTo(const DorvDateTime& from) const;
  static DorvDuration ofMilliSeconds(std::int64_t ms);
  bool operator==(const DorvDuration&) const = default;

 private:
  std::uint64_t seconds_ = 0;
  std::uint64_t milliseconds_ = 0;  // always below 1000
  bool negative_ = false;
};

// Point in time in UTC: a date and a time, no flags.
class DorvDateTime {
 public:
  DorvDateTime() = default;
  DorvDateTime(const DorvDate& date, const DorvTime& time) : date_(date), time_(time) {}
  DorvDateTime(const DorvDateTime& other);
  DorvDateTime& operator=(const DorvDateTime&) = default;

  const DorvDate& getDate() const { return date_; }
  const DorvTime& getTime() const { return time_; }
  bool isValid() const { return date_.isValid() && time_.isValid(); }

  // The current date and time of the engine's clock (engine_clock.h).
  static DorvDateTime now();
  static DorvDateTime ofEpochMilliSeconds(std::int64_t ms);
  std::int64_t toEpochMilliSeconds() const;
  std::int64_t toSeconds() const { return toEpochMilliSeconds() / 1000; }
  DorvDateTime addDuration(const DorvDuration& d) const;
  // Duration from this point to `later` (negative when `later` lies before).
  DorvDuration getDuration(const DorvDateTime& later) const;
  std::string toString() const;  // "YYYY-MM-DDThh:mm:ss.mmmZ"
  bool operator==(const DorvDateTime& o) const { return date_ == o.date_ && time_ == o.time_; }

 private:
  DorvDate date_;
  DorvTime time_;
};

// Root of every SPINE function payload.
class CmdData : public DorvJsonTransformable {
 public:
  // Command-data kinds in the alphabetical order of the SPINE function names.
  enum class Type : std::uint32_t {
#include "platform/dorv/spine/cmddata_types.inc"
  };

  virtual Type getDataType() const = 0;
  // True when the payload carries nothing (an empty list, no member set):
  // readers of cached data skip such a record.
  virtual bool isEmpty() const = 0;
  virtual bool equals(const CmdData& other) const = 0;
  virtual std::shared_ptr<CmdData> clone() const = 0;
  static std::string getStringFromType(Type type);
  // An empty payload of the given type; an empty handle for an unknown type.
  static std::shared_ptr<CmdData> create(Type type);
};

// Root of every SPINE selector class.
class DataSelectors : public DorvJsonTransformable {
 public:
  enum class Type : std::uint32_t {
#include "platform/dorv/spine/selector_types.inc"
  };

  virtual Type getDataType() const = 0;
  virtual bool isEmpty() const = 0;
  virtual bool equals(const DataSelectors& other) const = 0;
  virtual std::shared_ptr<DataSelectors> clone() const = 0;
  static std::string getStringFromType(Type type);
};

// Root of the data-element descriptions of a filter (which members a partial
// or deleting command touches).
class DataElements : public DorvJsonTransformable {
 public:
  virtual bool equals(const DataElements& other) const { return typeid(*this) == typeid(other); }
};

namespace detail {
// One value of a generated enumeration and its text.
struct EnumName {
  std::uint32_t value;
  const char* text;
};

// Member equality used by the generated records: shared payloads compare by
// content, lists element by element.
template <class T>
bool valueEquals(const T& a, const T& b) {
  return a == b;
}
template <class T>
bool valueEquals(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  if (!a || !b) return a == b;
  return a == b || a->equals(*b);
}
template <class T>
bool valueEquals(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!valueEquals(a[i], b[i])) return false;
  }
  return true;
}
}  // namespace detail

}  // namespace dorv_datagram
