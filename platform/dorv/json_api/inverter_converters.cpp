/*
 * Converts inverter values, manufacturer information and AC details between the framework's types
 * and JSON, checking the shape of the input before using it. The readers share private helpers:
 * find looks up a member, requireObject guards the objects they open, and secondsToTime turns
 * epoch seconds into a time stamp. Numbers and measurements are parsed by toNumber and
 * toMeasurement, whose exceptions pass through to the caller. Members that a reader does not ask
 * for are ignored, except in per-phase objects, where an unknown name is refused. No state is kept
 * between calls.
 */
#include "platform/dorv/json_api/inverter_converters.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dorv/json_api/converters.h"

namespace dorv::json_api {
namespace {

// A null member counts as absent, so {"isActive": null} reads like {}. The result points into
// object and must not outlive it.
const jsoncpp::Value* find(const jsoncpp::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found == nullptr || found->isNull() ? nullptr : found;
}

void requireObject(const jsoncpp::Value& value, const char* what) {
  if (!value.isObject()) throw std::invalid_argument(std::string(what) + " is an object");
}

// Only an absent or null member gives nullopt; a present value of another type still goes to
// toNumber and is not quietly dropped.
std::optional<usecase::Number> optionalNumber(const jsoncpp::Value& object, const char* name) {
  const jsoncpp::Value* found = find(object, name);
  if (found == nullptr) return std::nullopt;
  return toNumber(*found);
}

// {"<name>": {"value": number}}.
std::optional<usecase::Number> wrappedNumber(const jsoncpp::Value& object, const char* name) {
  const jsoncpp::Value* found = find(object, name);
  if (found == nullptr) return std::nullopt;
  requireObject(*found, name);
  const jsoncpp::Value* value = find(*found, "value");
  // The wrapper may be absent, but not its content: {"<name>": {}} and {"<name>": {"value": null}}
  // both raise.
  if (value == nullptr) throw std::invalid_argument(std::string(name) + " needs \"value\"");
  return toNumber(*value);
}

// Fills a map from an object keyed by phase name; keyOf translates a name or gives nullopt, which
// is refused. A member named like total goes to *totalOut and not into the map, so a caller that
// passes total must pass totalOut as well. With total set to "total", {"a": m1, "total": m2} puts
// m1 in out and m2 in *totalOut.
template <class Map, class Key>
void readPhases(const jsoncpp::Value& object, Map& out, std::optional<Key> (*keyOf)(const std::string&),
                const char* total = nullptr, std::optional<usecase::Measurement>* totalOut = nullptr) {
  requireObject(object, "Per-phase values");
  for (const auto& name : object.getMemberNames()) {
    if (total != nullptr && name == total) {
      *totalOut = toMeasurement(object[name]);
      continue;
    }
    const auto key = keyOf(name);
    if (!key) throw std::invalid_argument("unknown phase \"" + name + "\"");
    out.emplace(*key, toMeasurement(object[name]));
  }
}

dorv_datagram::DorvDateTime secondsToTime(const jsoncpp::Value& value, const char* what) {
  // isInt64 is asked before asInt64, which throws JsonCpp's own exception outside the 64-bit
  // range. The upper bound, 9223372036854775, keeps the multiplication by 1000 from overflowing.
  // So 1700000000 seconds become 1700000000000 milliseconds; 5.0 counts as whole, 5.5 and -1 are
  // refused.
  if (!value.isIntegral() || !value.isInt64() || value.asInt64() < 0 ||
      value.asInt64() > std::numeric_limits<std::int64_t>::max() / 1000)
    throw std::invalid_argument(std::string(what) + " is no whole number of seconds");
  return dorv_datagram::DorvDateTime::ofEpochMilliSeconds(value.asInt64() * 1000);
}

}  // namespace

jsoncpp::Value manufacturerInformationToJson(const usecase::ManufacturerInformation& info) {
  // Starts as an object, so information with no string set gives {} and not null.
  jsoncpp::Value out(jsoncpp::objectValue);
  auto put = [&out](const char* name, const std::optional<std::string>& text) {
    if (text) out[name] = *text;
  };
  put("deviceName", info.getDeviceName());
  put("deviceCode", info.getDeviceCode());
  put("serialNumber", info.getSerialNumber());
  put("softwareRevision", info.getSoftwareRevision());
  put("hardwareRevision", info.getHardwareRevision());
  put("vendorName", info.getVendorName());
  put("manufacturerLabel", info.getManufacturerLabel());
  put("vendorCode", info.getVendorCode());
  put("brandName", info.getBrandName());
  put("manufacturerDescription", info.getManufacturerDescription());
  return out;
}

usecase::ManufacturerInformation toManufacturerInformation(const jsoncpp::Value& value) {
  requireObject(value, "Manufacturer information");
  usecase::ManufacturerInformation info;
  // Writes to text only for a present string, so an absent member leaves the field as it was
  // constructed.
  auto get = [&value](const char* name, std::optional<std::string>& text) {
    const jsoncpp::Value* found = find(value, name);
    if (found == nullptr) return;
    if (!found->isString()) throw std::invalid_argument(std::string("\"") + name + "\" is no string");
    text = found->asString();
  };
  get("deviceName", info.deviceName);
  get("deviceCode", info.deviceCode);
  get("serialNumber", info.serialNumber);
  get("softwareRevision", info.softwareRevision);
  get("hardwareRevision", info.hardwareRevision);
  get("vendorName", info.vendorName);
  get("manufacturerLabel", info.manufacturerLabel);
  get("vendorCode", info.vendorCode);
  get("brandName", info.brandName);
  get("manufacturerDescription", info.manufacturerDescription);
  return info;
}

usecase::AcDetails toAcDetails(const jsoncpp::Value& value) {
  requireObject(value, "AC details");
  usecase::AcDetails details;
  // Current and voltage pass no total, so a member "total" there is looked up as a phase like any
  // other name. The three power kinds below each take it into a field of their own.
  if (const auto* current = find(value, "current")) readPhases(*current, details.current, &toAcPhase);
  if (const auto* voltage = find(value, "voltage")) readPhases(*voltage, details.voltage, &toAcPhasePair);
  if (const auto* power = find(value, "power")) {
    requireObject(*power, "\"power\"");
    if (const auto* p = find(*power, "active"))
      readPhases(*p, details.activePower, &toAcPhase, "total", &details.activePowerTotal);
    if (const auto* p = find(*power, "reactive"))
      readPhases(*p, details.reactivePower, &toAcPhase, "total", &details.reactivePowerTotal);
    if (const auto* p = find(*power, "apparent"))
      readPhases(*p, details.apparentPower, &toAcPhase, "total", &details.apparentPowerTotal);
  }
  if (const auto* more = find(value, "additionalDetails")) {
    requireObject(*more, "\"additionalDetails\"");
    if (const auto* f = find(*more, "frequency")) details.frequency = toMeasurement(*f);
    if (const auto* c = find(*more, "cosPhi")) details.powerFactor = toMeasurement(*c);
  }
  return details;
}

}  // namespace dorv::json_api

namespace dorv::json_api::inverter {

jsoncpp::Value setpointToJson(const usecase::inverter::Setpoint& setpoint) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["value"] = numberToJson(setpoint.value);
  // Unknown is kept apart from false: an unset flag is left out, and toSetpoint reads the absence
  // back as nullopt.
  if (setpoint.isActive) out["isActive"] = *setpoint.isActive;
  return out;
}

usecase::inverter::Setpoint toSetpoint(const jsoncpp::Value& value) {
  requireObject(value, "A set-point");
  const jsoncpp::Value* number = find(value, "value");
  if (number == nullptr) throw std::invalid_argument("A set-point needs \"value\"");
  usecase::inverter::Setpoint setpoint{toNumber(*number), std::nullopt};
  if (const jsoncpp::Value* active = find(value, "isActive")) {
    if (!active->isBool()) throw std::invalid_argument("\"isActive\" is no boolean");
    setpoint.isActive = active->asBool();
  }
  return setpoint;
}

jsoncpp::Value constraintsToJson(const usecase::inverter::Constraints& constraints) {
  jsoncpp::Value out(jsoncpp::objectValue);
  if (constraints.min) out["min"] = numberToJson(*constraints.min);
  if (constraints.max) out["max"] = numberToJson(*constraints.max);
  if (constraints.stepSize) out["stepSize"] = numberToJson(*constraints.stepSize);
  return out;
}

usecase::inverter::Constraints toConstraints(const jsoncpp::Value& value) {
  requireObject(value, "Constraints");
  // The limits are independent of each other: {"max": 10} sets only max, and {} sets none, which
  // mirrors constraintsToJson.
  return {optionalNumber(value, "min"), optionalNumber(value, "max"), optionalNumber(value, "stepSize")};
}

std::optional<std::uint32_t> toEnumValue(const jsoncpp::Value& value) {
  // Null stands for "no value" and has to be caught here, because toUInt32 would refuse it.
  if (value.isNull()) return std::nullopt;
  return toUInt32(value);
}

std::uint32_t toUInt32(const jsoncpp::Value& value) {
  // isUInt64 rules out -1 before asUInt64 runs, and the comparison refuses 4294967296, so the cast
  // below loses no bits. JsonCpp counts 7.0 as integral, and it reads as 7.
  if (!value.isIntegral() || !value.isUInt64() || value.asUInt64() > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("not a whole number from 0 to 4294967295");
  return static_cast<std::uint32_t>(value.asUInt64());
}

namespace {

// Adds the entries of one list to a set, so entries that compare equal become one. An absent list
// adds nothing; a list that is no array raises.
template <class Entry>
void readEntries(const jsoncpp::Value& object, const char* name, std::set<Entry>& out) {
  const jsoncpp::Value* list = find(object, name);
  if (list == nullptr) return;
  if (!list->isArray()) throw std::invalid_argument(std::string("\"") + name + "\" is no array");
  for (const auto& element : *list) {
    requireObject(element, "An entry");
    std::optional<std::uint32_t> entryValue;
    if (const auto* v = find(element, "value")) entryValue = toUInt32(*v);
    const jsoncpp::Value* active = find(element, "isActive");
    // The only required member of an entry: absent or null raises the same error as a wrong type,
    // whereas "value" and "timeOfLastChange" may be left out.
    if (active == nullptr || !active->isBool()) throw std::invalid_argument("\"isActive\" is no boolean");
    std::optional<dorv_datagram::DorvDateTime> changed;
    if (const auto* t = find(element, "timeOfLastChange")) changed = secondsToTime(*t, "\"timeOfLastChange\"");
    out.insert(Entry(entryValue, active->asBool(), changed));
  }
}

}  // namespace

usecase::inverter::DetailedInformation toDetailedInformation(const jsoncpp::Value& value) {
  requireObject(value, "Detailed information");
  usecase::inverter::DetailedInformation info;
  readEntries(value, "functionality", info.functionality);
  readEntries(value, "failure", info.failure);
  return info;
}

std::vector<usecase::inverter::TotalYield> toTotalYields(const jsoncpp::Value& value) {
  if (!value.isArray()) throw std::invalid_argument("Yields are an array");
  std::vector<usecase::inverter::TotalYield> yields;
  for (const auto& element : value) {
    requireObject(element, "A yield");
    const jsoncpp::Value* stamp = find(element, "timestamp");
    if (stamp == nullptr) throw std::invalid_argument("A yield needs \"timestamp\"");
    // toMeasurement gets the whole element, because a yield carries its measurement members beside
    // "timestamp" and not in an object of their own. Order and duplicates of the array are kept.
    yields.push_back({secondsToTime(*stamp, "\"timestamp\""), toMeasurement(element)});
  }
  return yields;
}

usecase::inverter::Capabilities toCapabilities(const jsoncpp::Value& value) {
  requireObject(value, "Capabilities");
  usecase::inverter::Capabilities capabilities;
  // values and kNames run in parallel: slot i holds the number for name i, so a change to one must
  // be made in the other. A name absent from the input gives nullopt in its slot.
  for (std::size_t i = 0; i < capabilities.values.size(); ++i)
    capabilities.values[i] = wrappedNumber(value, usecase::inverter::Capabilities::kNames[i]);
  return capabilities;
}

usecase::inverter::AcBatteryTimes toAcBatteryTimes(const jsoncpp::Value& value) {
  requireObject(value, "Battery times");
  // Braces fill by position, so the charge time has to stay before the discharge time.
  return {wrappedNumber(value, "batteryTimeToAcChargePowerMax"), wrappedNumber(value, "batteryTimeToAcDischargePowerMax")};
}

}  // namespace dorv::json_api::inverter
