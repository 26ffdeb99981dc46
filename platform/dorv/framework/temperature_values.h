#pragma once
// Temperatures of the HVAC use cases: the conversion of a remote entity's
// temperatures to degrees Celsius, and the constraints of a temperature
// setpoint.
//
// toCelsius takes a temperature in the unit the entity's measurement
// description declares: degC as it is, K less 273.15, degF (F - 32) x 5 / 9.
// A conversion keeps at least two decimals (scale -2 or finer) and rounds
// half away from zero where a division leaves a rest.  The no-unit value
// (0xFFFFFFFF, nothing described yet) and every other unit raise
// std::invalid_argument, as do a scaled number without its number and a
// result that no scaled number holds.  toCelsiusDifference converts a
// temperature difference (a step size): degC and K as they are, degF x 5 / 9.
#include <optional>

#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/setpoint.h"

namespace dorv::usecase::core::client {

Number toCelsius(const dorv_datagram::ScaledNumber& value, const dorv_datagram::UnitOfMeasurement& unit);
Number toCelsiusDifference(const dorv_datagram::ScaledNumber& value, const dorv_datagram::UnitOfMeasurement& unit);

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::hvac {

// Range and step of a temperature setpoint, as the entity sent them (no unit
// is applied).
class SetpointConstraints {
 public:
  SetpointConstraints(const Number& min, const Number& max, std::optional<Number> stepSize)
      : min_(min), max_(max), stepSize_(std::move(stepSize)) {}
  // std::invalid_argument for a record without its range minimum or maximum,
  // or with a bound or step whose scaled number has no number.
  explicit SetpointConstraints(const dorv_datagram::SetpointConstraintsData& record);

  const Number& getMin() const { return min_; }
  const Number& getMax() const { return max_; }
  const std::optional<Number>& getStepSize() const { return stepSize_; }

  bool operator==(const SetpointConstraints&) const = default;

 private:
  Number min_;
  Number max_;
  std::optional<Number> stepSize_;
};

}  // namespace dorv::usecase::hvac
