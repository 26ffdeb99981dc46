/*
 * Converts the EV charging values to JSON, and reads back points in time, durations and phase
 * limits; curves, tables and summaries are only written. Nested values are composed from
 * pointInTimeToJson and the shared number converters. Optional parts are left out of the output
 * rather than written as null, while lists are created before their loops, so that an empty one
 * still appears as an empty array.
 */
#include "platform/dorv/json_api/emobility_converters.h"

#include <cstdint>
#include <stdexcept>

#include "platform/dorv/json_api/converters.h"

namespace dorv::json_api {
namespace {

// The largest point in time whose milliseconds fit a signed 64-bit count.
constexpr std::uint64_t kMaxSeconds = 9223372036854775ULL;

// Unlike member in the general converters, this gives null for a non-object or a missing name, and
// the caller decides whether that is an error.
const jsoncpp::Value* find(const jsoncpp::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::char_traits<char>::length(name));
}

}  // namespace

jsoncpp::Value pointInTimeToJson(const dorv_datagram::DorvDateTime& time) {
  return jsoncpp::Value::UInt64(static_cast<std::uint64_t>(time.toSeconds()));
}

dorv_datagram::DorvDateTime toPointInTime(const jsoncpp::Value& value) {
  // The bound keeps the multiplication by 1000 within a signed 64-bit count: 9223372036854775 s
  // become 9223372036854775000 ms, which fits, while one second more would not.
  if (!value.isIntegral() || !value.isUInt64() || value.asUInt64() > kMaxSeconds)
    throw std::invalid_argument("a point in time is a count of seconds from 0 to 9223372036854775");
  return dorv_datagram::DorvDateTime::ofEpochMilliSeconds(static_cast<std::int64_t>(value.asUInt64() * 1000));
}

dorv_datagram::DorvDuration toDuration(const jsoncpp::Value& value) {
  if (!value.isIntegral() || !value.isUInt64()) throw std::invalid_argument("a duration is a count of seconds");
  return dorv_datagram::DorvDuration(value.asUInt64(), 0, false);
}

namespace util {

// Accepts single phases only; a pair name such as "a-n" is reported as unknown.
usecase::AcPhase jsonToSinglePhase(const jsoncpp::Value& name) {
  if (!name.isString()) throw std::invalid_argument("a phase is a name");
  auto phase = toAcPhase(name.asString());
  if (!phase) throw std::invalid_argument("unknown phase \"" + name.asString() + "\"");
  return *phase;
}

}  // namespace util

namespace emobility {

// Wraps the phases in an outer "limits" object, present even when the map is empty. toLimits
// expects that inner object, so its caller has to unwrap this result first. The flag is called
// "active" here, but "isActive" in limitToJson.
jsoncpp::Value limitsToJson(const PhaseLimits& limits) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["limits"] = jsoncpp::Value(jsoncpp::objectValue);
  for (const auto& [phase, limit] : limits) {
    const char* name = toString(phase);
    // A phase without a name has no key to stand under, so it is skipped instead of failing the
    // whole message.
    if (name == nullptr) continue;
    jsoncpp::Value entry(jsoncpp::objectValue);
    entry["value"] = numberToJson(limit.getValue());
    entry["active"] = limit.isActive();
    out["limits"][name] = entry;
  }
  return out;
}

PhaseLimits toLimits(const jsoncpp::Value& limits) {
  PhaseLimits out;
  // Null means no limits were given and yields an empty map; any other non-object is an error.
  if (limits.isNull()) return out;
  if (!limits.isObject()) throw std::invalid_argument("\"limits\" is an object");
  for (const auto& name : limits.getMemberNames()) {
    const jsoncpp::Value& entry = limits[name];
    const jsoncpp::Value* value = find(entry, "value");
    if (value == nullptr) throw std::invalid_argument("a limit needs \"value\"");
    usecase::emobility::Limit limit;
    limit.setValue(toNumber(*value));
    const jsoncpp::Value* active = find(entry, "active");
    if (active != nullptr && !active->isBool()) throw std::invalid_argument("\"active\" is no bool");
    // A missing "active" makes the limit inactive, so a sender has to switch a limit on
    // explicitly.
    limit.setActive(active != nullptr && active->asBool());
    out.emplace(util::jsonToSinglePhase(jsoncpp::Value(name)), limit);
  }
  return out;
}

jsoncpp::Value limitCurveToJson(const PowerLimitationCurve& curve) {
  jsoncpp::Value out(jsoncpp::objectValue);
  if (curve.getStartTime()) out["arrivalTime"] = pointInTimeToJson(*curve.getStartTime());
  out["slots"] = jsoncpp::Value(jsoncpp::arrayValue);
  for (const auto& slot : curve.getSlots()) {
    jsoncpp::Value entry(jsoncpp::objectValue);
    // Integer division drops the part below a second: 90500 ms are written as 90.
    entry["duration"] = jsoncpp::Value::Int64(slot.duration.toMilliSeconds() / 1000);
    entry["pMax"] = numberToJson(slot.maxValue);
    out["slots"].append(entry);
  }
  return out;
}

jsoncpp::Value tableDescriptionToJson(const IncentiveTableDescription& description) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["currency"] = description.getCurrency();
  out["numberOfTiers"] = description.getNumberOfTiers();
  out["incentiveTypes"] = jsoncpp::Value(jsoncpp::arrayValue);
  // Only the type names are written, in the container's order; the ids are dropped.
  for (const auto& [id, type] : description.getIncentiveTypes()) out["incentiveTypes"].append(type.toString());
  return out;
}

jsoncpp::Value tableToJson(const IncentiveTable& table) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["slots"] = jsoncpp::Value(jsoncpp::arrayValue);
  for (const auto& slot : table.getSlots()) {
    jsoncpp::Value s(jsoncpp::objectValue);
    s["startTime"] = pointInTimeToJson(slot.startTime);
    if (slot.endTime) s["endTime"] = pointInTimeToJson(*slot.endTime);
    s["tiers"] = jsoncpp::Value(jsoncpp::arrayValue);
    // Each level is filled before it is appended, because append stores a copy and later changes
    // to t or s would not reach the output. Incentives are bare numbers without their ids, so a
    // reader can tell them apart only by position.
    for (const auto& tier : slot.tiers) {
      jsoncpp::Value t(jsoncpp::objectValue);
      t["pMin"] = numberToJson(tier.lowerBoundary);
      t["incentives"] = jsoncpp::Value(jsoncpp::arrayValue);
      for (const auto& [id, value] : tier.incentives) t["incentives"].append(numberToJson(value));
      s["tiers"].append(t);
    }
    out["slots"].append(s);
  }
  return out;
}

jsoncpp::Value chargingSummaryToJson(const ChargingSummary& summary) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["totalEnergy"] = numberToJson(summary.cumulatedEnergy);
  out["cost"]["currency"] = summary.currency;
  out["cost"]["value"] = numberToJson(summary.cost);
  if (summary.startTime) out["startTime"] = pointInTimeToJson(*summary.startTime);
  if (summary.endTime) out["endTime"] = pointInTimeToJson(*summary.endTime);
  // Writes one energy share with whichever of its two percentages is set, and no key at all when
  // both are missing. With only an energy percentage of 40 x 10^0, the entry is {"percentage":
  // {"number": 40, "scale": 0}}. Cost comes before energy in the parameters; both have the same
  // type, so the compiler would not notice a swap.
  auto share = [&out](const char* key, const std::optional<usecase::Number>& cost,
                      const std::optional<usecase::Number>& energy) {
    if (!cost && !energy) return;
    jsoncpp::Value entry(jsoncpp::objectValue);
    if (cost) entry["costPercentage"] = numberToJson(*cost);
    if (energy) entry["percentage"] = numberToJson(*energy);
    out[key] = entry;
  };
  share("gridEnergy", summary.gridCostPercentage, summary.gridEnergyPercentage);
  share("selfProducedEnergy", summary.selfProducedCostPercentage, summary.selfProducedEnergyPercentage);
  return out;
}

}  // namespace emobility

}  // namespace dorv::json_api
