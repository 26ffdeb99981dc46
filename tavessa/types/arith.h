#pragma once
// Current arithmetic of the charging control: unsigned 64-bit, and a
// difference that would go below zero is 0 instead of a wrapped huge current.
// The phase-wise helpers below treat L1, L2 and L3 alike in one place, so
// that no rule is written for two phases and forgotten for the third; they
// leave Total alone unless their name says otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "tavessa/types/types.h"

namespace hesk::tavessa::types {

constexpr std::uint64_t SubSat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

constexpr std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// a * b / c, rounded down; saturates instead of overflowing in the product.
constexpr std::uint64_t MulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return 0;
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b / c;
  return p > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(p);
}

// The phases of a reading or of a set of phase flags, in the order L1, L2,
// L3: `for (auto L : kPhases) sum.*L = AddSat(sum.*L, m.*L);`.
inline constexpr std::array<std::uint64_t MeterReading::*, 3> kPhases{&MeterReading::L1, &MeterReading::L2,
                                                                     &MeterReading::L3};
inline constexpr std::array<bool UsedPhases::*, 3> kPhaseFlags{&UsedPhases::L1, &UsedPhases::L2, &UsedPhases::L3};

// The values of L1, L2 and L3.
constexpr std::array<std::uint64_t, 3> Phases(const MeterReading& m) { return {m.L1, m.L2, m.L3}; }
constexpr std::array<bool, 3> Phases(const UsedPhases& u) { return {u.L1, u.L2, u.L3}; }

// L1 + L2 + L3, saturating.
constexpr std::uint64_t PhaseSum(const MeterReading& m) { return AddSat(AddSat(m.L1, m.L2), m.L3); }

// Adds b to a phase by phase, saturating; a's Total stays.
constexpr void AddSatPhases(MeterReading& a, const MeterReading& b) {
  for (auto L : kPhases) a.*L = AddSat(a.*L, b.*L);
}

// Adds `value` to each phase of `sum` that `used` flags, saturating.
constexpr void AddSatOnPhases(MeterReading& sum, const UsedPhases& used, std::uint64_t value) {
  for (std::size_t i = 0; i < kPhases.size(); ++i)
    if (used.*kPhaseFlags[i]) sum.*kPhases[i] = AddSat(sum.*kPhases[i], value);
}

// True when a is below b on at least one phase.
constexpr bool AnyPhaseBelow(const MeterReading& a, const MeterReading& b) {
  for (auto L : kPhases)
    if (a.*L < b.*L) return true;
  return false;
}

}  // namespace hesk::tavessa::types
