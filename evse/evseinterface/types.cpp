/*
 * Writes the wallbox records as JSON objects. ordered_json keeps keys in the order of insertion,
 * so moving an assignment changes the output. The library finds these functions by
 * argument-dependent lookup, which is why they share the records' namespace.
 */
#include "evse/evseinterface/types.h"

namespace hesk::evse::evseinterface {

void to_json(nlohmann::ordered_json& j, const Details& d) {
  j = nlohmann::ordered_json::object();
  j["serial"] = d.Serial;
  j["model"] = d.Model;
  j["version"] = d.Version;
  j["hardware"] = d.Hardware;
  j["updateable"] = d.Updateable;
  j["phase_switching_option"] = d.PhaseSwitchingOption;
  j["supports_phase_switching"] = d.SupportsPhaseSwitching;
}

void to_json(nlohmann::ordered_json& j, const API& a) {
  // Replaces whatever j held before. Empty strings and zeros are written too, so a reader finds
  // the same keys in each element.
  j = nlohmann::ordered_json::object();
  j["uuid"] = a.UUID;
  j["parent_uuid"] = a.ParentUUID;
  j["label"] = a.Label;
  j["ip"] = a.IP;
  j["slave_addr"] = a.SlaveAddr;
  j["modbus_interface"] = a.ModbusInterface;
  j["state"] = a.State;
  j["manufacturer"] = a.Manufacturer;
  j["model"] = a.Model;
  j["updateable"] = a.Updateable;
  j["phase_usage_state"] = a.PhaseUsageState;
  j["phase_usage_result"] = a.PhaseUsageResult;
  j["supports_phase_switching"] = a.SupportsPhaseSwitching;
  j["number_of_outlets"] = a.NumberOfOutlets;
  j["outlet"] = a.Outlet;
}

}  // namespace hesk::evse::evseinterface
