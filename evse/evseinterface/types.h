#pragma once
// The records that describe a wallbox to the EVSE driver library: its state,
// its phase-usage values, one cycle's measurements, its static facts and the
// element of the REST wallbox list.
#include <cstdint>
#include <string>

#include "foundation/json/nlohmann.h"

namespace hesk::evse::evseinterface {

// The D-Bus interface word of every wallbox driver's set-point interface
// ("org.hesk.<driver>1.MaxChargingCurrent").
inline constexpr const char* kMaxChargingCurrent = "MaxChargingCurrent";

// Wallbox state as the library and the charging control read it.
using State = std::int64_t;
inline constexpr State StateUnknown = 0;        // no valid reading, or right after connect
inline constexpr State StateNoVehicle = 1;      // ready, no vehicle connected
inline constexpr State StateCharging = 10;
inline constexpr State StateProbing = 11;       // override while the vehicle is probed
inline constexpr State StateConnected = 12;     // vehicle connected, not charging
inline constexpr State StatePausedManual = 14;  // override: paused by hand
inline constexpr State StateError = 20;         // the wallbox reports an error
inline constexpr State StateUnreachable = 21;   // no communication, or a fault

// 1 to 19 count as operational, 20 and above as an error.
inline constexpr bool IsOperational(State s) { return s >= 1 && s <= 19; }
inline constexpr bool IsError(State s) { return s >= 20; }

using PhaseUsage = std::uint8_t;             // requested phase usage, passed on as is
using PhaseUsageState = std::uint8_t;        // the wallbox's actual phase-usage setting
using PhaseUsageResult = std::uint8_t;       // outcome of the last phase-usage change
using PhaseSwitchingOption = std::uint16_t;
using Phase = std::int64_t;                  // grid phase a wallbox phase is wired to

// One measurement cycle.  A driver that cannot supply a value leaves it 0.
struct EssentialValues {
  std::uint64_t CurrentL1 = 0;        // mA
  std::uint64_t CurrentL2 = 0;        // mA
  std::uint64_t CurrentL3 = 0;        // mA
  std::uint64_t ActivePower = 0;      // mW
  std::uint64_t SessionEnergy = 0;    // mWh of the running session
  std::int64_t SessionDuration = 0;   // whole seconds of the running session
  std::uint64_t EvseHwImax = 0;       // mA, the hardware's largest current
  std::int64_t EvseStatusCode = 0;    // status code of the make
  bool operator==(const EssentialValues&) const = default;
};

struct AdditionalValues {
  std::uint64_t MaxChargingCurrentL1 = 0;  // mA
  std::uint64_t MaxChargingCurrentL2 = 0;  // mA
  std::uint64_t MaxChargingCurrentL3 = 0;  // mA
  std::int64_t ErrorCode = 0;
  std::uint64_t EvseHwImaxDefault = 0;     // mA
  evseinterface::PhaseUsageState PhaseUsageState = 0;
  evseinterface::PhaseUsageResult PhaseUsageResult = 0;
  bool operator==(const AdditionalValues&) const = default;
};

struct Values {
  evseinterface::EssentialValues EssentialValues;
  evseinterface::AdditionalValues AdditionalValues;
  bool operator==(const Values&) const = default;
};

// Static facts of a wallbox; the body of the REST details route.
struct Details {
  std::string Serial;
  std::string Model;
  std::string Version;
  std::string Hardware;
  bool Updateable = false;
  evseinterface::PhaseSwitchingOption PhaseSwitchingOption = 0;
  bool SupportsPhaseSwitching = false;
  bool operator==(const Details&) const = default;
};

// One element of the REST wallbox list.
struct API {
  std::string UUID;
  std::string ParentUUID;
  std::string Label;
  std::string IP;
  std::string SlaveAddr;
  std::string ModbusInterface;
  evseinterface::State State = StateUnknown;
  std::string Manufacturer;
  std::string Model;
  bool Updateable = false;
  evseinterface::PhaseUsageState PhaseUsageState = 0;
  evseinterface::PhaseUsageResult PhaseUsageResult = 0;
  bool SupportsPhaseSwitching = false;
  std::uint8_t NumberOfOutlets = 0;
  std::uint8_t Outlet = 0;
  bool operator==(const API&) const = default;
};

// JSON forms, keys in the order of the fields.
void to_json(nlohmann::ordered_json& j, const Details& d);
void to_json(nlohmann::ordered_json& j, const API& a);

}  // namespace hesk::evse::evseinterface
