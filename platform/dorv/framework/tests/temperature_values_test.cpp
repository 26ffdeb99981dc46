// Temperatures in degrees Celsius from the units a remote entity declares,
// and the constraints of a temperature setpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/dorv/framework/temperature_values.h"

namespace dorv::usecase {
namespace {

namespace dd = dorv_datagram;
using Unit = dd::UnitOfMeasurement;

// Kelvin rows take off 273.15, which needs two decimals: 300 becomes 30000 - 27315 = 2685 at scale
// -2. An input finer than that keeps its own scale, so 293150 - 273150 gives 20000 at scale -3.
TEST(ToCelsius, ConvertsTheThreeTemperatureUnitsExactlyToTwoDecimalsAtLeast) {
  struct Case {
    std::int64_t number;
    std::int16_t scale;
    Unit::Value unit;
    std::int64_t celsius;
    std::int16_t celsiusScale;
  } cases[] = {
      {215, -1, Unit::degC, 215, -1},    // as it is, own scale kept
      {300, 0, Unit::K, 2685, -2},       // 300 K = 26.85 degC
      {2981, -1, Unit::K, 2495, -2},     // 298.1 K
      {0, 0, Unit::K, -27315, -2},       // absolute zero
      {293150, -3, Unit::K, 20000, -3},  // finer scales stay
      {68, 0, Unit::degF, 2000, -2},     // 68 degF = 20 degC
      {22, 0, Unit::degF, -556, -2},     // -5.555... rounds away from zero
      {-40, 0, Unit::degF, -4000, -2},
      {1, 2, Unit::degF, 3778, -2},  // 100 degF = 37.777...
  };
  for (const auto& c : cases) {
    const Number n = core::client::toCelsius(dd::ScaledNumber(c.number, c.scale), Unit(c.unit));
    // Number and scale are compared one by one, since == on Number goes by value and would let the
    // right temperature pass with the wrong scale.
    EXPECT_EQ(n.getNumber(), c.celsius) << c.number << "e" << c.scale << " unit " << c.unit;
    EXPECT_EQ(n.getScale(), c.celsiusScale) << c.number << "e" << c.scale << " unit " << c.unit;
  }
}

TEST(ToCelsius, RefusesNoUnitOtherUnitsAndUnusableNumbers) {
  const dd::ScaledNumber twenty(20, 0);
  for (std::uint32_t unit : {0xFFFFFFFFu, static_cast<std::uint32_t>(Unit::W), static_cast<std::uint32_t>(Unit::unknown),
                             static_cast<std::uint32_t>(Unit::pct)})
    EXPECT_THROW(core::client::toCelsius(twenty, Unit(unit)), std::invalid_argument) << unit;
  // Only the scale is set here. The unit is degC, which needs no arithmetic, so the refusal can
  // come only from the absent number.
  dd::ScaledNumber noNumber;
  noNumber.setScale(0);
  EXPECT_THROW(core::client::toCelsius(noNumber, Unit(Unit::degC)), std::invalid_argument);
  // Going to scale -2 multiplies the number by 100, which no longer fits 64 bits here; the result
  // must be an exception, not a wrapped temperature.
  EXPECT_THROW(core::client::toCelsius(dd::ScaledNumber(std::numeric_limits<std::int64_t>::max(), 0), Unit(Unit::K)),
               std::invalid_argument);
  // 10 to the power 40 is far above the 64-bit limit of about 9.2e18, so a small number with a
  // large scale has to be caught as well.
  EXPECT_THROW(core::client::toCelsius(dd::ScaledNumber(1, 40), Unit(Unit::K)), std::invalid_argument);
  EXPECT_THROW(core::client::toCelsiusDifference(twenty, Unit(0xFFFFFFFFu)), std::invalid_argument);
}

TEST(ToCelsius, AStepSizeIsADifference) {
  // A difference carries no zero-point offset: a step of 0.5 K stays 0.5 degC, where toCelsius
  // would give -272.65.
  const Number k = core::client::toCelsiusDifference(dd::ScaledNumber(5, -1), Unit(Unit::K));
  EXPECT_EQ(k, Number(5, -1));
  // Only the factor 5/9 applies: 9 * 5 / 9 = 5.00. Taking off 32 first would give about -12.78.
  const Number f = core::client::toCelsiusDifference(dd::ScaledNumber(9, 0), Unit(Unit::degF));
  EXPECT_EQ(f.getNumber(), 500);
  EXPECT_EQ(f.getScale(), -2);
}

TEST(SetpointConstraints, NeedMinimumAndMaximumAndKeepAnOptionalStep) {
  dd::SetpointConstraintsData record;
  record.setSetpointId(3);
  record.setSetpointRangeMin(dd::ScaledNumber(160, -1));
  EXPECT_THROW(hvac::SetpointConstraints{record}, std::invalid_argument);
  record.setSetpointRangeMax(dd::ScaledNumber(280, -1));
  const hvac::SetpointConstraints without(record);
  EXPECT_EQ(without.getMin(), Number(160, -1));
  EXPECT_EQ(without.getMax(), Number(28, 0));
  EXPECT_FALSE(without.getStepSize().has_value());
  record.setSetpointStepSize(dd::ScaledNumber(5, -1));
  EXPECT_EQ(hvac::SetpointConstraints(record).getStepSize(), Number(5, -1));
  // A step that is present but empty is refused, unlike an absent step, which simply leaves
  // getStepSize without a value.
  record.setSetpointStepSize(dd::ScaledNumber());
  EXPECT_THROW(hvac::SetpointConstraints{record}, std::invalid_argument) << "a step without its number";
}

}  // namespace
}  // namespace dorv::usecase
