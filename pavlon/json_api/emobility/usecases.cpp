/*
 * Converts between the EV charging use cases' values and JSON, in both directions. The functions
 * up to chargingPlan build notification data for the listeners, which pass the result to notify;
 * an optional value that is not set leaves its key out. The functions from readCurve on parse
 * request data for the request handlers, which write the result through the use case's adapter.
 * Reading fails in two ways: a missing required member fills the refusal text, which the handler
 * answers as a nack, while a member of the wrong type throws std::invalid_argument. Nothing here
 * keeps state between calls.
 */
#include "pavlon/json_api/emobility/usecases.h"

#include <limits>
#include <optional>
#include <stdexcept>

namespace dorv::json_api::emobility::client::detail {

namespace em = usecase::emobility;

namespace {

// A phase value other than a, b or c, such as a combination of phases, matches no case, leaves the
// switch and reaches the throw.
const char* phaseKey(usecase::AcPhase phase) {
  switch (phase) {
    case usecase::AcPhase::a:
      return "a";
    case usecase::AcPhase::b:
      return "b";
    case usecase::AcPhase::c:
      return "c";
  }
  throw std::invalid_argument("Phase value can only contain a single phase");
}

// Writes each phase as data[key][phase]["value"]. With an empty map the loop body never runs, so
// key is not created at all rather than set to an empty object.
void perPhase(jsoncpp::Value& data, const char* key, const uc::PhaseNumbers& values) {
  for (const auto& [phase, value] : values) data[key][phaseKey(phase)]["value"] = numberToJson(value);
}

}  // namespace

// Returns null, not an object with an empty "permittedValues", when no phase has a range or a
// value. The listeners test isNull() on the result to decide whether to notify, so keep that
// distinction.
jsoncpp::Value phaseConstraints(const uc::PhaseConstraints& constraints) {
  jsoncpp::Value data;
  data["permittedValues"] = jsoncpp::Value(jsoncpp::objectValue);
  for (const auto& [phase, c] : constraints) {
    jsoncpp::Value entry(jsoncpp::objectValue);
    if (c.getRange()) {
      entry["min"] = numberToJson(c.getRange()->first);
      entry["max"] = numberToJson(c.getRange()->second);
    }
    if (c.getValue()) entry["value"] = numberToJson(*c.getValue());
    // A phase that has neither range nor value is left out instead of appearing as an empty
    // object; this is also what lets the check after the loop see that nothing was found.
    if (entry.empty()) continue;
    data["permittedValues"][usecase::acPhaseToSpine(phase).toString()] = entry;
  }
  if (data["permittedValues"].empty()) return jsoncpp::Value();
  return data;
}

// The result stays null when both maps are empty and no energy is given; the caller sends it all
// the same.
jsoncpp::Value chargingMeasurements(const uc::PhaseNumbers& current, const uc::PhaseNumbers& power,
                                    const usecase::emobility::Optional<usecase::Number>& energy) {
  jsoncpp::Value data;
  perPhase(data, "current", current);
  perPhase(data, "power", power);
  if (energy) data["energy"]["value"] = numberToJson(*energy);
  return data;
}

jsoncpp::Value powerLimits(const em::PowerLimits& limits) {
  jsoncpp::Value data;
  // Creates the key up front, so a report without any limit still carries "limits", as null. The
  // first limit that is set turns it into an object.
  data["limits"] = jsoncpp::Value();
  if (limits.min) data["limits"]["min"] = numberToJson(*limits.min);
  if (limits.max) data["limits"]["max"] = numberToJson(*limits.max);
  if (limits.standby) data["limits"]["standby"] = numberToJson(*limits.standby);
  return data;
}

// A type other than eui48 and eui64 leaves "type" out; "value" is written in either case.
jsoncpp::Value identification(const std::string& value, const em::EvIdentificationType& type) {
  jsoncpp::Value data;
  if (type == em::EvIdentificationType::eui48) data["type"] = "Eui48";
  if (type == em::EvIdentificationType::eui64) data["type"] = "Eui64";
  data["value"] = value;
  return data;
}

// Reports the first slot only; further slots are ignored. Without slots the result holds at most
// "arrivalTime", and is null if there is no start time either.
jsoncpp::Value energyDemand(const uc::DemandTable& demand) {
  jsoncpp::Value data;
  const auto& start = demand.getStartTime();
  if (start) data["arrivalTime"] = pointInTimeToJson(*start);
  if (demand.getSlots().empty()) return data;
  const em::DemandSlot& slot = demand.getSlots().front();
  // The departure is derived, not stored: a start at 10:00 with a slot duration of two hours gives
  // 12:00. Without a start or a duration there is nothing to add, so the key is left out.
  if (slot.duration && start) data["departureTime"] = pointInTimeToJson(start->addDuration(*slot.duration));
  if (slot.minValue) data["eMin"] = numberToJson(*slot.minValue);
  if (slot.maxValue) data["eMax"] = numberToJson(*slot.maxValue);
  if (slot.optValue) data["eOpt"] = numberToJson(*slot.optValue);
  return data;
}

// Constraints with no field set give null, not an empty object; the listener sends that as it is.
jsoncpp::Value curveConstraints(const em::PowerLimitationCurveConstraints& c) {
  jsoncpp::Value data;
  if (c.slotCountMax) data["slotCountMax"] = *c.slotCountMax;
  if (c.earliestTime) data["earliestTime"] = pointInTimeToJson(*c.earliestTime);
  if (c.latestTime) data["latestTime"] = pointInTimeToJson(*c.latestTime);
  if (c.slotValueStepSize) data["slotValueStepSize"] = numberToJson(*c.slotValueStepSize);
  return data;
}

jsoncpp::Value incentiveConstraints(const em::IncentiveTableConstraints& c) {
  jsoncpp::Value data;
  if (c.maxTiersPerTariff) data["maxTiersPerTariff"] = *c.maxTiersPerTariff;
  if (c.maxIncentivesPerTier) data["maxIncentivesPerTier"] = *c.maxIncentivesPerTier;
  if (c.maxBoundariesPerTier) data["maxBoundariesPerTier"] = *c.maxBoundariesPerTier;
  if (c.slotCountMax) data["slotCountMax"] = *c.slotCountMax;
  return data;
}

jsoncpp::Value chargingPlan(const uc::ChargingPlan& plan) {
  jsoncpp::Value data;
  // The default-constructed fallback serves only as the reference point for the slot durations
  // below. The next line tests the optional itself, so the fallback is never sent as
  // "arrivalTime".
  const dorv_datagram::DorvDateTime start = plan.getStartTime().value_or(dorv_datagram::DorvDateTime());
  if (plan.getStartTime()) data["arrivalTime"] = pointInTimeToJson(start);
  // Set before the loop so that a plan without slots sends an empty list instead of no "slots"
  // key.
  data["slots"] = jsoncpp::Value(jsoncpp::arrayValue);
  for (const auto& slot : plan.getSlots()) {
    jsoncpp::Value entry(jsoncpp::objectValue);
    // Milliseconds become whole seconds and the remainder is dropped: 90500 ms gives 90.
    entry["duration"] = jsoncpp::Value::Int64(slot.duration.getMilliSecondsRelativeTo(start) / 1000);
    entry["pMax"] = numberToJson(slot.maxValue.value());
    if (slot.minValue) entry["pMin"] = numberToJson(*slot.minValue);
    if (slot.standbyValue) entry["p"] = numberToJson(*slot.standbyValue);
    data["slots"].append(entry);
  }
  return data;
}

// On a refusal the returned curve may already hold the start time and the slots read so far, so
// the caller must check refusal before using it.
uc::PowerLimitationCurve readCurve(const jsoncpp::Value& data, std::string& refusal) {
  uc::PowerLimitationCurve curve;
  const jsoncpp::Value* arrival = member(data, "arrivalTime");
  if (arrival == nullptr) {
    refusal = "Power limit not sent. [noArrivalTime]";
    return curve;
  }
  curve.setStartTime(toPointInTime(*arrival));
  const jsoncpp::Value* slots = member(data, "slots");
  // Missing or null "slots" is no refusal: the curve comes back with its start time and no slots,
  // and the handler goes on to write it.
  if (slots == nullptr || slots->isNull()) return curve;
  if (!slots->isArray()) throw std::invalid_argument("\"slots\" is no list");
  for (const auto& slot : *slots) {
    const jsoncpp::Value* duration = member(slot, "duration");
    if (duration == nullptr) {
      refusal = "Power limit not sent. [no duration in slot]";
      return curve;
    }
    const jsoncpp::Value* pMax = member(slot, "pMax");
    if (pMax == nullptr) {
      refusal = "Power limit not sent. [no pMax in slot]";
      return curve;
    }
    curve.addSlot(em::PowerLimitationSlot(toDuration(*duration), toNumber(*pMax)));
  }
  return curve;
}

em::IncentiveTableDescription readDescription(const jsoncpp::Value& data, std::string& refusal) {
  em::IncentiveTableDescription description;
  const jsoncpp::Value* currency = member(data, "currency");
  if (currency == nullptr) {
    refusal = "Incentive table description not sent. [noCurrency]";
    return description;
  }
  const std::string currencyText = text(*currency, "currency");
  const jsoncpp::Value* tiers = member(data, "numberOfTiers");
  if (tiers == nullptr) {
    refusal = "Incentive table description not sent. [nuNumberOfTiers]";
    return description;
  }
  // Rejects fractions such as 2.5, negative counts and counts too large for an unsigned int, so
  // that asUInt() below cannot fail.
  if (!tiers->isIntegral() || !tiers->isUInt()) throw std::invalid_argument("\"numberOfTiers\" is no count");
  description.setCurrency(currencyText);
  description.setNumberOfTiers(tiers->asUInt());
  std::map<std::uint32_t, usecase::IncentiveType> types;
  const jsoncpp::Value* names = member(data, "incentiveTypes");
  if (names != nullptr && !names->isNull()) {
    if (!names->isArray()) throw std::invalid_argument("\"incentiveTypes\" is no list");
    // Types are keyed by their place in the list: two names get the keys 0 and 1.
    for (jsoncpp::ArrayIndex i = 0; i < names->size(); ++i)
      types[i] = usecase::IncentiveType(dorv_datagram::IncentiveType::fromString(text((*names)[i], "incentiveTypes")));
  }
  // Catches a missing, a null and an empty list alike, since each of them leaves the map empty.
  if (types.empty()) {
    refusal = "Incentive table description not sent. [noIncentiveTypes]";
    return description;
  }
  description.setIncentiveTypes(std::move(types));
  return description;
}

// Slots are collected in a separate vector and handed to the table only once all of them have been
// read, so a refusal in the third slot returns a table without the first two.
em::IncentiveTable readTable(const jsoncpp::Value& data, std::string& refusal) {
  em::IncentiveTable table;
  const jsoncpp::Value* slots = member(data, "slots");
  if (slots == nullptr) {
    refusal = "Incentive table not sent. [noIncentiveTableSlots]";
    return table;
  }
  if (!slots->isArray()) throw std::invalid_argument("\"slots\" is no list");
  std::vector<em::IncentiveSlot> built;
  for (const auto& slot : *slots) {
    em::IncentiveSlot s;
    const jsoncpp::Value* start = member(slot, "startTime");
    if (start == nullptr) {
      refusal = "Incentive table not sent. [noStartTime]";
      return table;
    }
    s.startTime = toPointInTime(*start);
    if (const jsoncpp::Value* end = member(slot, "endTime")) s.endTime = toPointInTime(*end);
    const jsoncpp::Value* tiers = member(slot, "tiers");
    if (tiers != nullptr && !tiers->isNull() && !tiers->isArray()) throw std::invalid_argument("\"tiers\" is no list");
    if (tiers != nullptr && tiers->isArray())
      for (const auto& tier : *tiers) {
        em::IncentiveTier t;
        const jsoncpp::Value* pMin = member(tier, "pMin");
        // A tier without "pMin" hands toNumber a null value, so that converter decides what a
        // missing boundary means.
        t.lowerBoundary = toNumber(pMin ? *pMin : jsoncpp::Value());
        const jsoncpp::Value* incentives = member(tier, "incentives");
        if (incentives != nullptr && !incentives->isNull() && !incentives->isArray())
          throw std::invalid_argument("\"incentives\" is no list");
        // Incentives are keyed by list position, the same scheme readDescription uses for the
        // incentive types.
        if (incentives != nullptr && incentives->isArray())
          for (jsoncpp::ArrayIndex i = 0; i < incentives->size(); ++i) t.incentives[i] = toNumber((*incentives)[i]);
        if (t.incentives.empty()) {
          refusal = "Incentive table not sent. [noIncentives]";
          return table;
        }
        s.tiers.push_back(std::move(t));
      }
    if (s.tiers.empty()) {
      refusal = "Incentive table not sent. [noTiers]";
      return table;
    }
    built.push_back(std::move(s));
  }
  if (built.empty()) {
    refusal = "Incentive table not sent. [noSlots]";
    return table;
  }
  table.setSlots(std::move(built));
  return table;
}

// Has no refusal text: missing members are passed on as null or left unset, and only a value of
// the wrong form ends the reading, by an exception.
em::ChargingSummary readSummary(const jsoncpp::Value& data) {
  em::ChargingSummary summary;
  const jsoncpp::Value* total = member(data, "totalEnergy");
  summary.cumulatedEnergy = toNumber(total ? *total : jsoncpp::Value());
  const jsoncpp::Value* cost = member(data, "cost");
  const jsoncpp::Value* currency = cost ? member(*cost, "currency") : nullptr;
  // A missing "cost" or "currency" gives an empty string, but a currency that is present and not a
  // string throws.
  summary.currency = currency ? text(*currency, "currency") : std::string();
  const jsoncpp::Value* value = cost ? member(*cost, "value") : nullptr;
  summary.cost = toNumber(value ? *value : jsoncpp::Value());
  if (const jsoncpp::Value* start = member(data, "startTime")) summary.startTime = toPointInTime(*start);
  if (const jsoncpp::Value* end = member(data, "endTime")) summary.endTime = toPointInTime(*end);
  // Reads one energy source's two shares: "costPercentage" goes to the first target, "percentage"
  // to the second. A missing entry or member leaves its target untouched.
  auto share = [&data](const char* key, std::optional<usecase::Number>& costShare,
                       std::optional<usecase::Number>& energyShare) {
    const jsoncpp::Value* entry = member(data, key);
    if (entry == nullptr) return;
    if (const jsoncpp::Value* c = member(*entry, "costPercentage")) costShare = toNumber(*c);
    if (const jsoncpp::Value* e = member(*entry, "percentage")) energyShare = toNumber(*e);
  };
  share("gridEnergy", summary.gridCostPercentage, summary.gridEnergyPercentage);
  share("selfProducedEnergy", summary.selfProducedCostPercentage, summary.selfProducedEnergyPercentage);
  return summary;
}

}  // namespace dorv::json_api::emobility::client::detail
