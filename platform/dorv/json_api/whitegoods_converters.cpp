/*
 * Converts power sequences between their C++ types and JSON. Writing goes through one function for
 * both kinds of sequence; reading goes from the outer object through a template for each sequence
 * down to its slots. The small helpers below look up members and check number ranges, and the
 * first value out of form raises an exception, so a caller never gets a partly read result.
 */
#include "platform/dorv/json_api/whitegoods_converters.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dorv/json_api/converters.h"

namespace dorv::json_api::whitegoods {
namespace {

using usecase::whitegoods::PowerSequence;

jsoncpp::Value sequenceToJson(const PowerSequence& sequence) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["id"] = jsoncpp::Value::UInt(sequence.id);
  // An unset time leaves the member out instead of writing null or 0.
  if (sequence.earliestStartTime) out["earliestStartTime"] = jsoncpp::Value::Int64(*sequence.earliestStartTime);
  if (sequence.latestEndTime) out["latestEndTime"] = jsoncpp::Value::Int64(*sequence.latestEndTime);
  jsoncpp::Value slots(jsoncpp::arrayValue);
  for (const auto& slot : sequence.slots) {
    jsoncpp::Value s(jsoncpp::objectValue);
    s["duration"] = jsoncpp::Value::UInt(slot.duration);
    if (slot.maxPower) s["maxPower"] = numberToJson(*slot.maxPower);
    slots.append(s);
  }
  out["slots"] = slots;
  return out;
}

// Treats a member that is null like one that is missing. An optional member may therefore be null,
// while "id": null raises the same error as no "id".
const jsoncpp::Value* find(const jsoncpp::Value& object, const char* name) {
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found == nullptr || found->isNull() ? nullptr : found;
}

std::uint32_t uint32Of(const jsoncpp::Value& value, const char* name) {
  // The 64-bit test comes before the conversion, so asUInt64 runs on values that fit. 4294967296
  // passes it and is caught by the last comparison; the cast below would otherwise cut it to 0.
  if (!value.isIntegral() || !value.isUInt64() || value.asUInt64() > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument(std::string("\"") + name + "\" is no whole number from 0 to 4294967295");
  return static_cast<std::uint32_t>(value.asUInt64());
}

// Negative values are accepted, so a time before 1970 can be read.
std::int64_t int64Of(const jsoncpp::Value& value, const char* name) {
  if (!value.isIntegral() || !value.isInt64())
    throw std::invalid_argument(std::string("\"") + name + "\" is no 64-bit whole number");
  return value.asInt64();
}

// Works for both sequence types because it relies just on the members they share: id, the two
// times and slots.
template <class Sequence>
Sequence toSequence(const jsoncpp::Value& value) {
  if (!value.isObject()) throw std::invalid_argument("A power sequence is an object");
  Sequence sequence;
  const jsoncpp::Value* id = find(value, "id");
  if (id == nullptr) throw std::invalid_argument("A power sequence needs \"id\"");
  sequence.id = uint32Of(*id, "id");
  if (auto* v = find(value, "earliestStartTime")) sequence.earliestStartTime = int64Of(*v, "earliestStartTime");
  if (auto* v = find(value, "latestEndTime")) sequence.latestEndTime = int64Of(*v, "latestEndTime");
  // Without "slots" the list stays empty, although writing always puts the member out.
  if (auto* slots = find(value, "slots")) {
    if (!slots->isArray()) throw std::invalid_argument("\"slots\" is an array");
    for (const auto& s : *slots) {
      if (!s.isObject()) throw std::invalid_argument("A slot is an object");
      usecase::whitegoods::PowerSequenceSlot slot;
      const jsoncpp::Value* duration = find(s, "duration");
      if (duration == nullptr) throw std::invalid_argument("A slot needs \"duration\"");
      slot.duration = uint32Of(*duration, "duration");
      if (auto* power = find(s, "maxPower")) slot.maxPower = toNumber(*power);
      sequence.slots.push_back(slot);
    }
  }
  return sequence;
}

}  // namespace

// Preferred and optional sequences have the same JSON form; the difference lies in the member of
// the outer object that holds them.
jsoncpp::Value preferredToJson(const usecase::whitegoods::PreferredPowerSequence& sequence) {
  return sequenceToJson(sequence);
}

jsoncpp::Value optionalToJson(const usecase::whitegoods::OptionalPowerSequence& sequence) {
  return sequenceToJson(sequence);
}

usecase::whitegoods::PowerSequences toPowerSequences(const jsoncpp::Value& value) {
  if (!value.isObject()) throw std::invalid_argument("Power sequences are an object");
  std::optional<usecase::whitegoods::PreferredPowerSequence> preferred;
  std::vector<usecase::whitegoods::OptionalPowerSequence> optionals;
  if (auto* p = find(value, "preferred")) preferred = toSequence<usecase::whitegoods::PreferredPowerSequence>(*p);
  if (auto* o = find(value, "optionals")) {
    if (!o->isArray()) throw std::invalid_argument("\"optionals\" is an array");
    // Entries keep their order, and one bad entry fails the whole call. A null entry is bad as
    // well, since it is no object, whereas "optionals": null counts as missing.
    for (const auto& s : *o) optionals.push_back(toSequence<usecase::whitegoods::OptionalPowerSequence>(s));
  }
  return usecase::whitegoods::PowerSequences(std::move(preferred), std::move(optionals));
}

}  // namespace dorv::json_api::whitegoods
