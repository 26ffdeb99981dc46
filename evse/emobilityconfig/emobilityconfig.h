#pragma once
// Charge modes by number and the external current and power limits that
// reach the charging control over D-Bus.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/nlohmann.h"

namespace hesk::evse::emobilityconfig {

// A charge mode by number: 0 lock, 1 grid, 2 pv, 3 hybrid.
using Chargemode = std::int32_t;
inline constexpr Chargemode ChargemodeLock = 0;
inline constexpr Chargemode ChargemodeGrid = 1;
inline constexpr Chargemode ChargemodePV = 2;
inline constexpr Chargemode ChargemodeHybrid = 3;

// "lock", "grid", "pv", "hybrid"; "unknown" for any other number.
std::string String(Chargemode mode);

// How a photovoltaic limit acts on the surplus: 0 caps it at Current, 1 raises
// it to at least Current, anything else leaves it unchanged.
using Target = std::int32_t;
inline constexpr Target TargetMaximum = 0;
inline constexpr Target TargetMinimum = 1;

// An external current limit (mA), applied only while active and only in the
// charge modes it lists.
struct Limit {
  emobilityconfig::Target Target = 0;
  std::vector<Chargemode> Chargemodes;
  bool Active = false;
  std::uint64_t Current = 0;
  bool operator==(const Limit&) const = default;
};

// An external power limit (mW).
struct PowerLimit {
  bool Active = false;
  std::uint64_t Power = 0;
  bool operator==(const PowerLimit&) const = default;
};

void to_json(nlohmann::ordered_json& j, const PowerLimit& v);
void from_json(const nlohmann::json& j, PowerLimit& v);

}  // namespace hesk::evse::emobilityconfig
