#pragma once
// One wallbox of the driver's configuration file and the body of the REST
// requests that create and change wallboxes.  Its compact JSON form (all
// eleven keys, always in this order) is what the configuration checksums are
// computed over, so the encoding must stay byte for byte stable.
#include <cstdint>
#include <string>
#include <string_view>

#include "evse/evseinterface/types.h"
#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"

namespace hesk::evse::evseinterface {

// A point in time together with the zone offset it is written with
// ("2024-05-01T10:00:00.5+02:00").  The default is the zero time, year 1,
// January 1, midnight UTC, which is how an unset time is written.
struct ZonedTime {
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  std::int64_t unixSeconds = kZeroUnixSeconds;  // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;                      // 0 .. 999999999
  std::int32_t offsetSeconds = 0;               // east of UTC

  // A moment of the clock, written in UTC.
  static ZonedTime FromTimePoint(clock::TimePoint t);
  bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  bool operator==(const ZonedTime&) const = default;
};

// RFC 3339 with the fraction's trailing zeros dropped and "Z" for offset 0.
std::string FormatRFC3339(const ZonedTime& t);
// Years 0000-9999, "T"/"t", "Z"/"z" or +hh:mm / -hh:mm, up to 9 fraction digits.
Result<ZonedTime> ParseRFC3339(std::string_view text);

struct PhaseMapping {
  Phase PhaseL1 = 0;
  Phase PhaseL2 = 0;
  Phase PhaseL3 = 0;
  bool operator==(const PhaseMapping&) const = default;
};

struct EVSEConfig {
  std::string UUID;             // "uuid"
  std::string ParentUUID;       // "parent_uuid"
  std::string Label;            // "label"
  std::string IP;               // "ip", empty for a wallbox on a serial line
  std::string SlaveAddr;        // "slave_addr", decimal text
  std::string ModbusInterface;  // "modbus_interface", e.g. "APP1" for /dev/ttyAPP1
  ZonedTime LastChange;         // "last_change"
  PhaseMapping PhaseRotation;   // "phase_rotation"
  evseinterface::PhaseUsage PhaseUsage = 0;  // "phase_usage"
  std::uint8_t NumberOfOutlets = 0;          // "number_of_outlets"
  std::uint8_t Outlet = 0;                   // "outlet"
  bool operator==(const EVSEConfig&) const = default;
};

void to_json(nlohmann::ordered_json& j, const PhaseMapping& m);
void to_json(nlohmann::ordered_json& j, const EVSEConfig& c);

// The compact encoding (no white space).  Text that is not valid UTF-8 is
// written with replacement characters instead of failing.
std::string EncodeEVSEConfig(const EVSEConfig& c);
std::string Dump(const nlohmann::ordered_json& j);

// Decoding ignores unknown keys, leaves absent keys (and null values) at their
// zero values, and fails on a value of the wrong type, a number that does not
// fit its field, or a "last_change" that is not an RFC 3339 time.
Result<EVSEConfig> DecodeEVSEConfig(const nlohmann::ordered_json& j);
Result<EVSEConfig> ParseEVSEConfig(std::string_view text);  // from JSON text

}  // namespace hesk::evse::evseinterface
