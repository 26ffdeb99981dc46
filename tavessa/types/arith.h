#pragma once
// Current arithmetic of the charging control: unsigned 64-bit, and a
// difference that would go below zero is 0 instead of a wrapped huge current.
#include <cstdint>
#include <limits>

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

}  // namespace hesk::tavessa::types
