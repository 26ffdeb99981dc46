/*
 * Converts the records to and from JSON through the to_json and from_json pairs that nlohmann
 * finds by argument-dependent lookup. Writing uses ordered_json, so keys appear in the order in
 * which they are set here; reading looks fields up by key, so their order does not matter there.
 * Each reader fills a record that the caller supplies, field by field.
 */
#include "tavessa/types/json.h"

#include "evse/configuration/types/jsondecode.h"

namespace hesk::tavessa::types {

namespace jd = hesk::evse::jsondecode;

void to_json(nlohmann::ordered_json& j, const MeterReading& v) {
  // A list made up of pairs that start with a string becomes an object, not an array of arrays.
  j = nlohmann::ordered_json{{"total", v.Total}, {"l1", v.L1}, {"l2", v.L2}, {"l3", v.L3}};
}
void from_json(const nlohmann::json& j, MeterReading& v) {
  // When ExpectObject turns the value down, v keeps what the caller had in it.
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "total", v.Total);
  jd::DecodeField(j, "l1", v.L1);
  jd::DecodeField(j, "l2", v.L2);
  jd::DecodeField(j, "l3", v.L3);
}

void to_json(nlohmann::ordered_json& j, const UsedPhases& v) {
  j = nlohmann::ordered_json{{"total", v.Total}, {"l1", v.L1}, {"l2", v.L2}, {"l3", v.L3}};
}
void from_json(const nlohmann::json& j, UsedPhases& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "total", v.Total);
  jd::DecodeField(j, "l1", v.L1);
  jd::DecodeField(j, "l2", v.L2);
  jd::DecodeField(j, "l3", v.L3);
}

void to_json(nlohmann::ordered_json& j, const EvParameters& v) {
  // Replaces whatever j held, so no key from an earlier value survives.
  j = nlohmann::ordered_json::object();
  j["min_current"] = v.MinCurrentPerPhase;
  j["max_current"] = v.MaxCurrentPerPhase;
  j["phases_used"] = v.PhasesUsed;
  j["probing_successful"] = v.ProbingSuccessful;
}
void from_json(const nlohmann::json& j, EvParameters& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "min_current", v.MinCurrentPerPhase);
  jd::DecodeField(j, "max_current", v.MaxCurrentPerPhase);
  // The nested record is read by its own from_json; without the key, PhasesUsed stays as the
  // caller passed it.
  if (auto it = j.find("phases_used"); it != j.end()) from_json(*it, v.PhasesUsed);
  jd::DecodeField(j, "probing_successful", v.ProbingSuccessful);
}

// A new field needs a line here and one with the same key in from_json below, or it is lost on a
// round trip.
void to_json(nlohmann::ordered_json& j, const Information& v) {
  j = nlohmann::ordered_json::object();
  j["label"] = v.Label;
  j["id"] = v.ID;
  j["parent_uuid"] = v.ParentUUID;
  j["topic"] = v.Topic;
  j["ip"] = v.IP;
  j["manufacturer"] = v.Manufacturer;
  j["slave_addr"] = v.SlaveAddr;
  j["modbus_interface"] = v.ModbusInterface;
  j["product"] = v.Product;
  j["number_of_outlets"] = v.NumberOfOutlets;
  j["outlet"] = v.Outlet;
}
void from_json(const nlohmann::json& j, Information& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "label", v.Label);
  jd::DecodeField(j, "id", v.ID);
  jd::DecodeField(j, "parent_uuid", v.ParentUUID);
  jd::DecodeField(j, "topic", v.Topic);
  jd::DecodeField(j, "ip", v.IP);
  jd::DecodeField(j, "manufacturer", v.Manufacturer);
  jd::DecodeField(j, "slave_addr", v.SlaveAddr);
  jd::DecodeField(j, "modbus_interface", v.ModbusInterface);
  jd::DecodeField(j, "product", v.Product);
  jd::DecodeField(j, "number_of_outlets", v.NumberOfOutlets);
  jd::DecodeField(j, "outlet", v.Outlet);
}

void to_json(nlohmann::ordered_json& j, const ProbingParameters& v) {
  j = nlohmann::ordered_json::object();
  // Stays an object even with a single key, because the reader below checks with ExpectObject
  // first.
  j["min_step_index"] = v.MinStepIndex;
}
void from_json(const nlohmann::json& j, ProbingParameters& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "min_step_index", v.MinStepIndex);
}

}  // namespace hesk::tavessa::types
