#pragma once
// Value records passed between the supervisor, the charge modes, the
// distribution, the overload protection, the registry and the probing.
// Currents are in mA, powers in mW, voltages in mV.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace hesk::tavessa::types {

// Four readings: the total and the three phases.  What Total holds is said at
// each use (a sum, a measured total, or nothing).
struct MeterReading {
  std::uint64_t Total = 0;
  std::uint64_t L1 = 0;
  std::uint64_t L2 = 0;
  std::uint64_t L3 = 0;
  bool operator==(const MeterReading&) const = default;
};

struct UsedPhases {
  bool Total = false;
  bool L1 = false;
  bool L2 = false;
  bool L3 = false;
  bool operator==(const UsedPhases&) const = default;
};

// A charging current per phase and the flags of the phases it applies to.
struct Setpoints {
  MeterReading Currents;
  types::UsedPhases UsedPhases;
  bool operator==(const Setpoints&) const = default;
};

// What the charging control knows about the connected vehicle.
struct EvParameters {
  std::uint64_t MinCurrentPerPhase = 0;
  std::uint64_t MaxCurrentPerPhase = 0;
  UsedPhases PhasesUsed;
  bool ProbingSuccessful = false;
  bool operator==(const EvParameters&) const = default;
};

// Identity of a wallbox, taken from its configuration record.
struct Information {
  std::string Label;
  std::string ID;
  std::string ParentUUID;
  std::string Topic;
  std::string IP;
  std::string Manufacturer;
  std::string SlaveAddr;
  std::string ModbusInterface;
  std::string Product;
  std::string NumberOfOutlets;
  std::string Outlet;
  bool operator==(const Information&) const = default;
};

// Raw (last measured) and controlled (smoothed) readings of one quantity.
struct MeasurementValues {
  MeterReading RawValues;
  MeterReading ControlledValues;
  bool operator==(const MeasurementValues&) const = default;
};

// Total current a charge mode makes available, from controlled and raw values.
struct ChargeModeCurrents {
  std::uint64_t Controlled = 0;
  std::uint64_t Raw = 0;
  bool operator==(const ChargeModeCurrents&) const = default;
};

// Current the vehicles may draw per phase, from the controlled and the raw
// grid current, with the flags of the fused phases.
struct OverloadProtectionCurrents {
  Setpoints ControlledValues;
  Setpoints RawValues;
  bool operator==(const OverloadProtectionCurrents&) const = default;
};

// Probing state of a vehicle at a wallbox.
using ProbingState = std::int64_t;
inline constexpr ProbingState ProbingIdle = 7;
inline constexpr ProbingState ProbingRequested = 8;
inline constexpr ProbingState ProbingMinCurrent = 9;
inline constexpr ProbingState ProbingMaxCurrent = 10;
inline constexpr ProbingState ProbingDone = 11;
inline constexpr ProbingState ProbingFailed = 12;
inline constexpr ProbingState ProbingFailedOffline = 13;

// Index of the probing current step with which probing of a new vehicle starts.
struct ProbingParameters {
  std::uint64_t MinStepIndex = 0;
  bool operator==(const ProbingParameters&) const = default;
};

// Wallbox values of the EVSE driver library as the charging control sees them.
using State = std::int64_t;
using PhaseUsage = std::uint8_t;
using PhaseUsageState = std::uint8_t;
using PhaseUsageResult = std::uint8_t;
using EvPhaseUsed = std::int64_t;  // bit 0 L1, bit 1 L2, bit 2 L3

inline constexpr State StateUnknown = 0;
inline constexpr State StateNoVehicle = 1;
inline constexpr State StateCharging = 10;
inline constexpr State StateProbing = 11;
inline constexpr State StateConnected = 12;
inline constexpr State StatePausedManual = 14;
inline constexpr State StateError = 20;
inline constexpr State StateUnreachable = 21;

// Test failures print the records in their log form (format.h), through
// GoogleTest's PrintTo found beside the type.
void PrintTo(const MeterReading& value, std::ostream* out);
void PrintTo(const UsedPhases& value, std::ostream* out);
void PrintTo(const Setpoints& value, std::ostream* out);
void PrintTo(const EvParameters& value, std::ostream* out);
void PrintTo(const MeasurementValues& value, std::ostream* out);
void PrintTo(const ChargeModeCurrents& value, std::ostream* out);
void PrintTo(const OverloadProtectionCurrents& value, std::ostream* out);

}  // namespace hesk::tavessa::types
