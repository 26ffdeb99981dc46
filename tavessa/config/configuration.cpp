/*
 * Supplies the default settings and converts the record to and from JSON. Reading overlays the
 * sections found in the input on the record passed in, so the caller picks the fallback by what
 * that record already holds.
 */
#include "tavessa/config/configuration.h"

#include "evse/configuration/types/jsondecode.h"
#include "tavessa/types/json.h"

namespace hesk::tavessa::config {

Config DefaultConfig() {
  return Config{cfgtypes::DefaultChargeMode(), cfgtypes::DefaultEvseLimit(), cfgtypes::DefaultOverloadProtection(),
                types::ProbingParameters{0}};
}

void to_json(nlohmann::ordered_json& j, const Config& v) {
  j = nlohmann::ordered_json::object();
  j["charge_mode"] = v.ChargeMode;
  j["evse_limit"] = v.EvseLimit;
  j["overload_protection"] = v.OverloadProtection;
  j["probing_parameters"] = v.ProbingParameters;
}

void from_json(const nlohmann::json& j, Config& v) {
  if (!hesk::evse::jsondecode::ExpectObject(j)) return;
  // Sections are decoded straight into v; if a later one throws, the earlier ones have already
  // changed.
  if (auto it = j.find("charge_mode"); it != j.end()) from_json(*it, v.ChargeMode);
  if (auto it = j.find("evse_limit"); it != j.end()) from_json(*it, v.EvseLimit);
  if (auto it = j.find("overload_protection"); it != j.end()) from_json(*it, v.OverloadProtection);
  if (auto it = j.find("probing_parameters"); it != j.end()) from_json(*it, v.ProbingParameters);
}

}  // namespace hesk::tavessa::config
