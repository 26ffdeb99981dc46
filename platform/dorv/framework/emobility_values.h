// Value types of the EV charging use cases: what the framework's EV charging
// adapters report to their use cases and what the use cases write to a
// remote wallbox or vehicle.  Plain records; nothing here checks ranges or
// orders (what a device accepts is the device's business).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/inverter_values.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/incentivetable.h"

namespace dorv::usecase {

// An incentive type of the use-case layer (absolute cost, CO2 emission ...).
class IncentiveType {
 public:
  IncentiveType() = default;
  explicit IncentiveType(const dorv_datagram::IncentiveType& type) : type_(type) {}
  const dorv_datagram::IncentiveType& getSpineType() const { return type_; }
  std::string toString() const { return type_.toString(); }
  bool operator==(const IncentiveType& o) const { return type_ == o.type_; }

 private:
  dorv_datagram::IncentiveType type_;
};

}  // namespace dorv::usecase

namespace dorv::usecase::emobility {

template <class T>
using Optional = std::optional<T>;

// A current limit of one phase: value and whether it is active.
class Limit {
 public:
  Limit() = default;
  Limit(const Number& value, bool active) : value_(value), active_(active) {}
  const Number& getValue() const { return value_; }
  bool isActive() const { return active_; }
  void setValue(const Number& value) { value_ = value; }
  void setActive(bool active) { active_ = active; }
  bool operator==(const Limit&) const = default;

 private:
  Number value_;
  bool active_ = false;
};

// What a phase's current may be: a range, a discrete value, both or none.
class Constraints {
 public:
  Constraints() = default;
  Constraints(std::optional<std::pair<Number, Number>> range, std::optional<Number> value)
      : range_(std::move(range)), value_(std::move(value)) {}
  const std::optional<std::pair<Number, Number>>& getRange() const { return range_; }
  const std::optional<Number>& getValue() const { return value_; }
  bool operator==(const Constraints&) const = default;

 private:
  std::optional<std::pair<Number, Number>> range_;  // minimum, maximum
  std::optional<Number> value_;
};

using MeasurementConstraints = usecase::MeasurementConstraints;

// The charging power a vehicle takes: minimum, maximum and standby, each
// when reported.
struct PowerLimits {
  std::optional<Number> min, max, standby;
  bool operator==(const PowerLimits&) const = default;
};

// How a vehicle identifies itself.
enum class EvIdentificationType : std::uint32_t { eui48 = 0, eui64 = 1, rfid = 2, other = 3 };

// A start time and slots in order; a slot's duration counts from the end of
// the one before.
template <class Slot>
class TimeTable {
 public:
  const std::optional<dorv_datagram::DorvDateTime>& getStartTime() const { return startTime_; }
  void setStartTime(const dorv_datagram::DorvDateTime& time) { startTime_ = time; }
  const std::vector<Slot>& getSlots() const { return slots_; }
  std::vector<Slot>& getSlots() { return slots_; }
  void addSlot(Slot slot) { slots_.push_back(std::move(slot)); }

 private:
  std::optional<dorv_datagram::DorvDateTime> startTime_;
  std::vector<Slot> slots_;
};

// The energy a vehicle wants: minimum, maximum and optimum energy, by the end
// of the slot.
struct DemandSlot {
  std::optional<dorv_datagram::DorvDuration> duration;
  std::optional<Number> minValue, maxValue, optValue;
};

struct PowerLimitationSlot {
  PowerLimitationSlot() = default;
  PowerLimitationSlot(const dorv_datagram::DorvDuration& d, const Number& max) : duration(d), maxValue(max) {}
  dorv_datagram::DorvDuration duration;
  Number maxValue;
};

// A slot of a vehicle's charging plan: its power between minimum and maximum,
// standby when idle.
struct ChargingSlot {
  dorv_datagram::DorvDuration duration;
  std::optional<Number> maxValue, minValue, standbyValue;
};

struct PowerLimitationCurveConstraints {
  std::optional<std::uint32_t> slotCountMax;
  std::optional<dorv_datagram::DorvDateTime> earliestTime, latestTime;
  std::optional<Number> slotValueStepSize;
};

struct IncentiveTableConstraints {
  std::optional<std::uint32_t> maxTiersPerTariff, maxIncentivesPerTier, maxBoundariesPerTier, slotCountMax;
};

class IncentiveTableDescription {
 public:
  const std::string& getCurrency() const { return currency_; }
  std::uint32_t getNumberOfTiers() const { return numberOfTiers_; }
  const std::map<std::uint32_t, IncentiveType>& getIncentiveTypes() const { return types_; }
  void setCurrency(std::string currency) { currency_ = std::move(currency); }
  void setNumberOfTiers(std::uint32_t n) { numberOfTiers_ = n; }
  void setIncentiveTypes(std::map<std::uint32_t, IncentiveType> types) { types_ = std::move(types); }

 private:
  std::string currency_ = "EUR";
  std::uint32_t numberOfTiers_ = 1;
  std::map<std::uint32_t, IncentiveType> types_;
};

struct IncentiveTier {
  Number lowerBoundary;
  std::map<std::uint32_t, Number> incentives;  // by incentive id
};

struct IncentiveSlot {
  dorv_datagram::DorvDateTime startTime;
  std::optional<dorv_datagram::DorvDateTime> endTime;
  std::vector<IncentiveTier> tiers;
};

class IncentiveTable {
 public:
  const std::vector<IncentiveSlot>& getSlots() const { return slots_; }
  void setSlots(std::vector<IncentiveSlot> slots) { slots_ = std::move(slots); }

 private:
  std::vector<IncentiveSlot> slots_;
};

// The summary of a finished charging session.
class ChargingSummary {
 public:
  std::optional<dorv_datagram::DorvDateTime> startTime, endTime;
  Number cumulatedEnergy{0, 0};
  Number cost{0, 0};
  std::string currency = "EUR";
  std::optional<Number> gridCostPercentage, gridEnergyPercentage, selfProducedCostPercentage,
      selfProducedEnergyPercentage;
};

}  // namespace dorv::usecase::emobility
