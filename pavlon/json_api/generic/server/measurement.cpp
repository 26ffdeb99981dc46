/*
 * Turns JSON objects into measurements keyed by phase or phase pair, and a JSON value into an
 * on/off flag. Both map readers share one test of which members count, so absent ones are left out
 * without an error and the map may be empty. The flag reader instead throws on a value it cannot
 * interpret.
 */
#include "pavlon/json_api/generic/server/measurement.h"

#include <stdexcept>

namespace dorv::json_api::generic::server::detail {

jsoncpp::Value measurementNack(const char* source, const std::string& text) {
  return messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text);
}

namespace {

// With needsValue, {"a": {"value": 5}, "b": {}} passes "a" alone; without it both pass, since
// presence is enough.
bool counts(const jsoncpp::Value& object, const char* key, bool needsValue) {
  if (!object.isObject() || !object.isMember(key)) return false;
  if (!needsValue) return true;
  const jsoncpp::Value& element = object[key];
  return element.isObject() && element.isMember("value");
}

}  // namespace

std::map<usecase::AcPhase, usecase::Measurement> phasesOf(const jsoncpp::Value& object, bool needsValue) {
  std::map<usecase::AcPhase, usecase::Measurement> values;
  // Other member names are ignored. The result of toAcPhase is dereferenced unchecked, so a key
  // added here must be one it knows.
  for (const char* key : {"a", "b", "c"})
    if (counts(object, key, needsValue)) values.emplace(*toAcPhase(key), toMeasurement(object[key]));
  return values;
}

std::map<usecase::AcPhasePair, usecase::Measurement> pairsOf(const jsoncpp::Value& object, bool needsValue) {
  std::map<usecase::AcPhasePair, usecase::Measurement> values;
  for (const char* key : {"a-n", "b-n", "c-n", "a-b", "b-c", "c-a"})
    if (counts(object, key, needsValue)) values.emplace(*toAcPhasePair(key), toMeasurement(object[key]));
  return values;
}

// Null and 0 give false, 0.5 gives true, and a string such as "true" throws.
bool activeOf(const jsoncpp::Value& value) {
  if (value.isBool()) return value.asBool();
  if (value.isNull()) return false;
  if (value.isNumeric()) return value.asDouble() != 0;
  throw std::invalid_argument("Could not activate/deactivate: Element 'active' is not a boolean");
}

}  // namespace dorv::json_api::generic::server::detail
