#pragma once
// The phases a vehicle draws current on, as a wallbox driver reports them.
#include <cstdint>

namespace hesk::evse::configuration::types {

// Bit set: 1 for L1, 2 for L2, 4 for L3.
using EvPhaseUsed = std::int64_t;

inline constexpr EvPhaseUsed EvPhaseNone = 0;
inline constexpr EvPhaseUsed EvPhaseL1 = 1;
inline constexpr EvPhaseUsed EvPhaseL2 = 2;
inline constexpr EvPhaseUsed EvPhaseL3 = 4;
inline constexpr EvPhaseUsed EvPhaseAll = EvPhaseL1 | EvPhaseL2 | EvPhaseL3;

}  // namespace hesk::evse::configuration::types
