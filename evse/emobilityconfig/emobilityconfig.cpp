/*
 * Turns charge modes into words and power limits to and from JSON, writing and reading the same
 * two field names.
 */
#include "evse/emobilityconfig/emobilityconfig.h"

#include "evse/configuration/types/jsondecode.h"

namespace hesk::evse::emobilityconfig {

std::string String(Chargemode mode) {
  switch (mode) {
    case ChargemodeLock: return "lock";
    case ChargemodeGrid: return "grid";
    case ChargemodePV: return "pv";
    case ChargemodeHybrid: return "hybrid";
    default: return "unknown";
  }
}

void to_json(nlohmann::ordered_json& j, const PowerLimit& v) {
  j = nlohmann::ordered_json::object();
  j["Active"] = v.Active;
  j["Power"] = v.Power;
}

void from_json(const nlohmann::json& j, PowerLimit& v) {
  // When ExpectObject says no, v stays as the caller set it.
  if (!jsondecode::ExpectObject(j)) return;
  jsondecode::DecodeField(j, "Active", v.Active);
  jsondecode::DecodeField(j, "Power", v.Power);
}

}  // namespace hesk::evse::emobilityconfig
