// Value types of the inverter domain's use cases: what the inverter, battery
// and PV adapters report to their use cases, and what the battery control
// writes.  Enumerations are held as the number the device sent, so that a
// value outside the known set, or no value at all, reaches the listener as
// it is; the listeners decide what to publish of it.
//
// Known numbers:
//   ControlMode            0 auto, 1 power, 2 pcc
//   OperatingState         0 normalOperation, 1 standby, 2 failure,
//                          3 temporarilyNotReady, 4 off
//   GridConnectionStatus   1 disconnected, 2 connected
//   BatteryAvailability,
//   PvStringAvailability   1 disconnected, 2 connected, 3 available,
//                          4 inOperation
//   BatteryType            1 liIon, 2 leadAcid, 3 redoxFlow, 4 sodiumIon
//   FunctionalityInformation (texts of toString) 0 islanding,
//                          1 reactivePowerControl, 2 activePowerLimitation,
//                          3 frequencyControl, 4 batteryControl
//   FailureInformation     0 gridFailure, 1 overTemperature,
//                          2 insulationFault, 3 arcFault, 4 communicationFault
// A functionality or failure number outside its table reads as its decimal
// text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/devicediagnosis.h"

namespace dorv::usecase {

// A device's identification; every string optional.
class ManufacturerInformation {
 public:
  std::optional<std::string> deviceName, deviceCode, serialNumber, softwareRevision, hardwareRevision, vendorName,
      manufacturerLabel;
  // What wallboxes and vehicles tell besides.
  std::optional<std::string> vendorCode, brandName, manufacturerDescription;

  const std::optional<std::string>& getDeviceName() const { return deviceName; }
  const std::optional<std::string>& getDeviceCode() const { return deviceCode; }
  const std::optional<std::string>& getSerialNumber() const { return serialNumber; }
  const std::optional<std::string>& getSoftwareRevision() const { return softwareRevision; }
  const std::optional<std::string>& getHardwareRevision() const { return hardwareRevision; }
  const std::optional<std::string>& getVendorName() const { return vendorName; }
  const std::optional<std::string>& getManufacturerLabel() const { return manufacturerLabel; }
  const std::optional<std::string>& getVendorCode() const { return vendorCode; }
  const std::optional<std::string>& getBrandName() const { return brandName; }
  const std::optional<std::string>& getManufacturerDescription() const { return manufacturerDescription; }

  bool operator==(const ManufacturerInformation&) const = default;
};

// The AC side of an inverter: per-phase currents, voltages and powers, the
// power totals, frequency and power factor.
struct AcDetails {
  AcCurrent current;
  AcVoltage voltage;
  AcPower::Phases activePower;
  std::optional<Measurement> activePowerTotal;
  AcPower::Phases reactivePower;
  std::optional<Measurement> reactivePowerTotal;
  AcPower::Phases apparentPower;
  std::optional<Measurement> apparentPowerTotal;
  std::optional<Measurement> frequency;
  std::optional<Measurement> powerFactor;

  bool operator==(const AcDetails&) const = default;
};

}  // namespace dorv::usecase

namespace dorv::usecase::inverter {

// A power set-point and, when the device tells it, whether it is active.
struct Setpoint {
  Number value;
  std::optional<bool> isActive;

  bool operator==(const Setpoint&) const = default;
};

// The range a set-point may take, each bound and the step optional.
struct Constraints {
  std::optional<Number> min;
  std::optional<Number> max;
  std::optional<Number> stepSize;

  bool operator==(const Constraints&) const = default;
};

class ControlMode {
 public:
  enum Value : std::uint32_t { autoMode = 0, power = 1, pcc = 2 };

  ControlMode() = default;
  explicit ControlMode(Value v) : value_(v) {}
  explicit ControlMode(std::uint32_t v) : value_(static_cast<Value>(v)) {}
  Value getValue() const { return value_; }
  bool operator==(const ControlMode&) const = default;

 private:
  Value value_ = autoMode;
};

// An enumeration value that may be absent.
class OptionalEnum {
 public:
  OptionalEnum() = default;
  explicit OptionalEnum(std::optional<std::uint32_t> v) : value_(v) {}
  const std::optional<std::uint32_t>& getValue() const { return value_; }
  bool operator==(const OptionalEnum&) const = default;

 private:
  std::optional<std::uint32_t> value_;
};

class OperatingState : public OptionalEnum {
 public:
  using OptionalEnum::OptionalEnum;
  // The SPINE device-diagnosis state of the value (standby 1, failure 2,
  // temporarilyNotReady 8, off 9, normalOperation 0 also for no value); a
  // number outside the table is kept as SPINE's unknown value.
  dorv_datagram::DeviceDiagnosisOperatingState toSpine() const {
    using S = dorv_datagram::DeviceDiagnosisOperatingState;
    switch (getValue().value_or(0)) {
      case 0:
        return S(S::normalOperation);
      case 1:
        return S(S::standby);
      case 2:
        return S(S::failure);
      case 3:
        return S(S::temporarilyNotReady);
      case 4:
        return S(S::off);
      default:
        return S::fromString(std::to_string(*getValue()));
    }
  }
};
class GridConnectionStatus : public OptionalEnum {
 public:
  using OptionalEnum::OptionalEnum;
};
class BatteryAvailability : public OptionalEnum {
 public:
  using OptionalEnum::OptionalEnum;
};
class PvStringAvailability : public OptionalEnum {
 public:
  using OptionalEnum::OptionalEnum;
};
class BatteryType : public OptionalEnum {
 public:
  using OptionalEnum::OptionalEnum;
};

namespace detail {

// One functionality or failure flag of an inverter.
template <class Texts>
class InformationEntry {
 public:
  InformationEntry() = default;
  InformationEntry(std::optional<std::uint32_t> value, bool active,
                   std::optional<dorv_datagram::DorvDateTime> changed = std::nullopt)
      : value_(value), active_(active), changed_(std::move(changed)) {}

  const std::optional<std::uint32_t>& getValue() const { return value_; }
  bool getIsActive() const { return active_; }
  const std::optional<dorv_datagram::DorvDateTime>& getTimeOfLastChange() const { return changed_; }

  static std::string toString(std::uint32_t value) {
    if (value < Texts::kTexts.size()) return Texts::kTexts[value];
    return std::to_string(value);
  }

  // Ordered by value (none first), then by activity and time of change.
  bool operator<(const InformationEntry& o) const {
    auto key = [](const InformationEntry& e) {
      return std::make_tuple(e.value_, e.active_,
                             e.changed_ ? std::optional<std::int64_t>(e.changed_->toEpochMilliSeconds()) : std::nullopt);
    };
    return key(*this) < key(o);
  }
  bool operator==(const InformationEntry& o) const { return !(*this < o) && !(o < *this); }

 private:
  std::optional<std::uint32_t> value_;
  bool active_ = false;
  std::optional<dorv_datagram::DorvDateTime> changed_;
};

struct FunctionalityTexts {
  static constexpr std::array<const char*, 5> kTexts = {"islanding", "reactivePowerControl", "activePowerLimitation",
                                                        "frequencyControl", "batteryControl"};
};
struct FailureTexts {
  static constexpr std::array<const char*, 5> kTexts = {"gridFailure", "overTemperature", "insulationFault", "arcFault",
                                                        "communicationFault"};
};

}  // namespace detail

using FunctionalityInformation = detail::InformationEntry<detail::FunctionalityTexts>;
using FailureInformation = detail::InformationEntry<detail::FailureTexts>;

struct DetailedInformation {
  std::set<FunctionalityInformation> functionality;
  std::set<FailureInformation> failure;

  bool operator==(const DetailedInformation&) const = default;
};

// A yield with the time it was taken.
struct TotalYield {
  dorv_datagram::DorvDateTime timestamp;
  Measurement yield;

  bool operator==(const TotalYield& o) const {
    return timestamp.toEpochMilliSeconds() == o.timestamp.toEpochMilliSeconds() && yield == o.yield;
  }
};

// The inverter's nominal and maximum powers, each optional, in the order the
// JSON API lists them.
struct Capabilities {
  static constexpr std::array<const char*, 10> kNames = {
      "activePowerProductionNominalMax",   "activePowerConsumptionNominalMax", "apparentPowerProductionNominalMax",
      "apparentPowerConsumptionNominalMax", "batteryAcChargePowerNominalMin",   "batteryAcChargePowerNominalMax",
      "batteryAcChargePowerMax",           "batteryAcDischargePowerNominalMin", "batteryAcDischargePowerNominalMax",
      "batteryAcDischargePowerMax"};
  std::array<std::optional<Number>, 10> values;

  bool operator==(const Capabilities&) const = default;
};

// How long the battery takes to reach its AC charge and discharge maxima.
struct AcBatteryTimes {
  std::optional<Number> timeToAcChargePowerMax;
  std::optional<Number> timeToAcDischargePowerMax;

  bool operator==(const AcBatteryTimes&) const = default;
};

}  // namespace dorv::usecase::inverter
