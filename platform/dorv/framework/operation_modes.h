// Value types of the room-climate and hot-water use cases: the operation mode
// of an HVAC system function and the state of a hot-water overrun.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dorv/spine/hvac.h"

namespace dorv::usecase::hvac {

// An operation mode, numbered as SPINE numbers its operation-mode types.
class OperationMode {
 public:
  enum class Value : std::uint32_t { auto_ = 0, on = 1, off = 2, eco = 3 };

  explicit OperationMode(Value value) : value_(value) {}
  // The mode of a SPINE operation-mode type; std::invalid_argument for a type
  // outside the four known ones (a text or number the remote made up).
  explicit OperationMode(const dorv_datagram::HvacOperationModeType& type);

  Value getValue() const { return value_; }
  // "auto", "on", "off", "eco".
  std::string toString() const;

  bool operator==(const OperationMode& o) const { return value_ == o.value_; }
  bool operator<(const OperationMode& o) const { return value_ < o.value_; }

 private:
  Value value_;
};

// What became of a hot-water overrun: on, off, or ended unexpectedly.
class OverrunStatus {
 public:
  enum class Value : std::uint32_t { on = 0, off = 1, unexpectedOff = 2 };

  explicit OverrunStatus(Value value) : value_(value) {}
  Value getValue() const { return value_; }
  bool operator==(const OverrunStatus& o) const { return value_ == o.value_; }

 private:
  Value value_;
};

}  // namespace dorv::usecase::hvac
