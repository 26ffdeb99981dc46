/*
 * Converts scaled decimals (number x 10^scale) to degrees Celsius in integer arithmetic alone, so
 * no floating-point error enters. A conversion first checks the unit, then widens the number to
 * 128 bits at a scale of -2 or finer, applies offset and factor there, and goes back to 64 bits
 * through one range check. The setpoint constraints skip all this and take their bounds over
 * unconverted, once both are known to be set.
 */
#include "platform/dorv/framework/temperature_values.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace dorv::usecase::core::client {
namespace {

using Unit = dorv_datagram::UnitOfMeasurement;

// The largest 64-bit number, about 9.2e18, becomes about 9.2e36, which leaves room below the limit
// of about 1.7e38 for the later factor 5.
constexpr int kFinestShift = 18;  // 10^18 still fits the 128-bit arithmetic below

__int128 pow10(int exponent) {
  __int128 p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// The number of `value` at scale `target` (not coarser than its own).
__int128 atScale(std::int64_t number, int scale, int target) {
  const int shift = scale - target;
  if (shift < 0 || shift > kFinestShift) throw std::invalid_argument("temperature out of range");
  return static_cast<__int128>(number) * pow10(shift);
}

// numerator / denominator, rounded half away from zero.
__int128 divideRounded(__int128 numerator, __int128 denominator) {
  // Integer division cuts towards zero, so half is added away from zero first: 13 / 9 gives 17 / 9
  // = 1, 14 / 9 gives 18 / 9 = 2, and -14 / 9 gives -2.
  const __int128 half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : (numerator - half) / denominator;
}

Number scaled(__int128 number, int scale) {
  // Tested before the casts below, which would otherwise change the value silently.
  if (number > std::numeric_limits<std::int64_t>::max() || number < std::numeric_limits<std::int64_t>::min() ||
      scale < std::numeric_limits<std::int16_t>::min())
    throw std::invalid_argument("temperature out of range");
  return Number(static_cast<std::int64_t>(number), static_cast<std::int16_t>(scale));
}

void checkUnit(const Unit& unit) {
  const std::uint32_t u = unit.getValue();
  if (u == dorv_datagram::ExtendableSpineEnum::kUnknownValue) throw std::invalid_argument("no temperature unit");
  if (u != Unit::degC && u != Unit::K && u != Unit::degF)
    throw std::invalid_argument("unit " + unit.toString() + " is no temperature unit");
}

}  // namespace

Number toCelsius(const dorv_datagram::ScaledNumber& value, const Unit& unit) {
  checkUnit(unit);
  const Number n(value);
  if (unit.getValue() == Unit::degC) return n;
  // 273.15 needs two decimals; a finer scale is kept.
  const int target = std::min<int>(n.getScale(), -2);
  const __int128 v = atScale(n.getNumber(), n.getScale(), target);
  // 27315 is 273.15 at scale -2; at scale -3 the power makes it 273150.
  if (unit.getValue() == Unit::K) return scaled(v - 27315 * pow10(-2 - target), target);
  // Multiplying before dividing leaves one rounding: 70 degF is (7000 - 3200) x 5 / 9 = 2111, that
  // is 21.11.
  return scaled(divideRounded((v - 32 * pow10(-target)) * 5, 9), target);
}

Number toCelsiusDifference(const dorv_datagram::ScaledNumber& value, const Unit& unit) {
  checkUnit(unit);
  const Number n(value);
  if (unit.getValue() != Unit::degF) return n;
  const int target = std::min<int>(n.getScale(), -2);
  // No 32 is subtracted, since an offset cancels out in a difference: a step of 1 degF gives 500 /
  // 9 = 56, that is 0.56.
  return scaled(divideRounded(atScale(n.getNumber(), n.getScale(), target) * 5, 9), target);
}

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::hvac {
namespace {

Number bound(const dorv_datagram::SetpointConstraintsData& record, bool isSet, const dorv_datagram::ScaledNumber& n,
             const char* what) {
  if (!isSet) throw std::invalid_argument(std::string("setpoint constraints of setpoint ") +
                                          std::to_string(record.getSetpointId()) + " without " + what);
  return Number(n);
}

}  // namespace

SetpointConstraints::SetpointConstraints(const dorv_datagram::SetpointConstraintsData& record)
    : min_(bound(record, record.getSetpointRangeMinIsSet(), record.getSetpointRangeMin(), "a minimum")),
      max_(bound(record, record.getSetpointRangeMaxIsSet(), record.getSetpointRangeMax(), "a maximum")) {
  if (record.getSetpointStepSizeIsSet()) stepSize_ = Number(record.getSetpointStepSize());
}

}  // namespace dorv::usecase::hvac
