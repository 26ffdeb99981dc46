/*
 * Converts numbers, limits, measurements and their constraints to JSON and back, and maps phases
 * to names. The compound forms are built on numberToJson and toNumber, so a scaled number looks
 * the same wherever it occurs. Readers check a member's type and range before taking its value,
 * because a jsoncpp accessor called on the wrong type raises its own exception rather than
 * std::invalid_argument. The functions keep no state between calls.
 */
#include "platform/dorv/json_api/converters.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace dorv::json_api {
namespace {

// Fetches a required member without copying it; the reference is valid only while the object
// lives. The object check comes first because jsoncpp's find does not accept other types such as
// arrays. A member that is present but null is returned, and the caller's type check has to refuse
// it.
const jsoncpp::Value& member(const jsoncpp::Value& object, const char* name, const char* form) {
  if (!object.isObject()) throw std::invalid_argument(std::string("A ") + form + " is an object");
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  if (found == nullptr) throw std::invalid_argument(std::string("A ") + form + " needs \"" + name + "\"");
  return *found;
}

// The position in each table is the enumerator's numeric value, so the order must follow the
// enums: index 3 of the pairs is "a-b". Both directions read the same tables.
constexpr const char* kPhases[] = {"a", "b", "c"};
constexpr const char* kPairs[] = {"a-n", "b-n", "c-n", "a-b", "b-c", "c-a"};

template <class T, std::size_t N>
const char* nameOf(T value, const char* const (&names)[N]) {
  // The unsigned cast turns a negative value into a huge index, so the one comparison catches
  // values below and above the table.
  const auto index = static_cast<std::uint32_t>(value);
  return index < N ? names[index] : nullptr;
}

template <class T, std::size_t N>
std::optional<T> valueOf(const std::string& name, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<T>(i);
  return std::nullopt;
}

using State = usecase::Measurement::State;
constexpr State::Value kStates[] = {State::normal, State::outOfRange, State::error};

}  // namespace

jsoncpp::Value numberToJson(const usecase::Number& number) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["number"] = jsoncpp::Value::Int64(number.getNumber());
  out["scale"] = number.getScale();
  return out;
}

// {"number": 42, "scale": -1} reads as 4.2. A real without a fraction, such as 4.0, also passes,
// since jsoncpp counts it as integral.
usecase::Number toNumber(const jsoncpp::Value& value) {
  const jsoncpp::Value& number = member(value, "number", "number");
  const jsoncpp::Value& scale = member(value, "scale", "number");
  if (!number.isIntegral() || !number.isInt64()) throw std::invalid_argument("\"number\" is no 64-bit integer");
  // isInt guards asInt, and the range check guards the cast to 16 bits, where 32768 would wrap to
  // -32768.
  if (!scale.isIntegral() || !scale.isInt() || scale.asInt() < std::numeric_limits<std::int16_t>::min() ||
      scale.asInt() > std::numeric_limits<std::int16_t>::max())
    throw std::invalid_argument("\"scale\" is no integer from -32768 to 32767");
  return usecase::Number(number.asInt64(), static_cast<std::int16_t>(scale.asInt()));
}

// Writes the time left and not the duration first given: a 60 s limit written 20.5 s after its
// moment shows 39. The same limit therefore gives different JSON as time passes.
jsoncpp::Value limitToJson(const usecase::Limit& limit) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["value"] = numberToJson(limit.getValue());
  out["isActive"] = limit.isActive();
  // Seconds left always fit a signed count (the limit's milliseconds do), so
  // the value reads back as the same integer type.
  if (auto left = limit.getRelativeToNow()) out["duration"] = jsoncpp::Value::Int64(left->getSeconds());
  return out;
}

usecase::Limit toLimit(const jsoncpp::Value& value) {
  const usecase::Number number = toNumber(member(value, "value", "limit"));
  const jsoncpp::Value& active = member(value, "isActive", "limit");
  if (!active.isBool()) throw std::invalid_argument("\"isActive\" is no boolean");
  usecase::Limit limit(number, active.asBool());
  if (const jsoncpp::Value* duration = FindMember(value, "duration")) {
    if (!duration->isIntegral() || !duration->isUInt64())
      throw std::invalid_argument("\"duration\" is no whole number of seconds from 0");
    // The duration starts to count at this call, not when the sender wrote it. A count too large
    // for milliseconds raises std::invalid_argument here, like the other malformed input.
    limit.setDuration(duration->asUInt64());
  }
  return limit;
}

jsoncpp::Value measurementToJson(const usecase::Measurement& measurement) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["value"] = numberToJson(measurement.getValue());
  if (measurement.hasValueState()) out["valueState"] = measurement.getValueState().toString();
  return out;
}

usecase::Measurement toMeasurement(const jsoncpp::Value& value) {
  const usecase::Number number = toNumber(member(value, "value", "measurement"));
  const jsoncpp::Value* state = FindMember(value, "valueState");
  // A null "valueState" counts as absent and gives a measurement without a state, while an unknown
  // name is refused below.
  if (state == nullptr || state->isNull()) return usecase::Measurement(number);
  // Compares with the text State itself produces, the same that measurementToJson writes, so the
  // two directions cannot drift apart. Case matters: "Normal" is refused.
  for (auto known : kStates)
    if (state->isString() && state->asString() == State(known).toString())
      return usecase::Measurement(number, State(known));
  throw std::invalid_argument("\"valueState\" is none of \"normal\", \"outOfRange\", \"error\"");
}

jsoncpp::Value measurementConstraintsToJson(const usecase::MeasurementConstraints& constraints) {
  jsoncpp::Value out(jsoncpp::objectValue);
  if (constraints.getMin()) out["min"] = numberToJson(*constraints.getMin());
  if (constraints.getMax()) out["max"] = numberToJson(*constraints.getMax());
  if (constraints.getStepSize()) out["stepSize"] = numberToJson(*constraints.getStepSize());
  return out;
}

usecase::MeasurementConstraints toMeasurementConstraints(const jsoncpp::Value& value) {
  if (!value.isObject()) throw std::invalid_argument("Measurement constraints are an object");
  // Missing and null both mean "not set"; anything else must be a full number object, so a bare 5
  // raises std::invalid_argument.
  auto optional = [&](const char* name) -> std::optional<usecase::Number> {
    const jsoncpp::Value* found = value.find(name, name + std::char_traits<char>::length(name));
    if (found == nullptr || found->isNull()) return std::nullopt;
    return toNumber(*found);
  };
  return usecase::MeasurementConstraints(optional("min"), optional("max"), optional("stepSize"));
}

const char* toString(usecase::AcPhase phase) { return nameOf(phase, kPhases); }
const char* toString(usecase::AcPhasePair pair) { return nameOf(pair, kPairs); }
std::optional<usecase::AcPhase> toAcPhase(const std::string& name) { return valueOf<usecase::AcPhase>(name, kPhases); }
std::optional<usecase::AcPhasePair> toAcPhasePair(const std::string& name) {
  return valueOf<usecase::AcPhasePair>(name, kPairs);
}

}  // namespace dorv::json_api
