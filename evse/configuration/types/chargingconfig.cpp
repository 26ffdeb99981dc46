/*
 * Applies charge-mode change requests, limits quotas to 100 percent and converts the three
 * settings records to and from JSON. A decoded record can still hold quotas of 101 to 255, so
 * ClampQuotas has to follow from_json, while SetChargeMode clamps the request's quotas itself. The
 * Last quotas carry the hybrid values through the other modes and are part of the JSON record, so
 * they survive storing as well.
 */
#include "evse/configuration/types/chargingconfig.h"

#include "evse/configuration/types/jsondecode.h"
#include "foundation/log/log.h"

namespace hesk::evse::configuration::types {

namespace jd = hesk::evse::jsondecode;

bool IsValidChargeModeName(const std::string& mode) {
  return mode == "lock" || mode == "grid" || mode == "pv" || mode == "hybrid";
}

namespace {

constexpr const char* kChargingQuotaOver100 = "Invalid min charging power quota set over 100.";
constexpr const char* kPVQuotaOver100 = "Invalid min pv power quota set over 100.";

// A quota above 100 percent counts as 100.
bool Clamp(std::uint8_t& quota, const char* complaint) {
  if (quota <= 100) return false;
  hesk::log::Error(complaint);
  quota = 100;
  return true;
}

}  // namespace

bool ChargeMode::ClampQuotas() {
  // Joined with |= because || would skip the remaining calls once one quota had been clamped.
  bool clamped = Clamp(MinChargingPowerQuota, kChargingQuotaOver100);
  clamped |= Clamp(MinPVPowerQuota, kPVQuotaOver100);
  clamped |= Clamp(LastMinChargingPowerQuota, kChargingQuotaOver100);
  clamped |= Clamp(LastMinPVPowerQuota, kPVQuotaOver100);
  return clamped;
}

void ChargeMode::SetChargeMode(const ChargeMode& request) {
  // Taken over before the mode is checked, so a request with an unknown mode still changes
  // ControlledBy.
  ControlledBy = request.ControlledBy;

  std::uint8_t chargingQuota = request.MinChargingPowerQuota;
  Clamp(chargingQuota, kChargingQuotaOver100);
  std::uint8_t pvQuota = request.MinPVPowerQuota;
  Clamp(pvQuota, kPVQuotaOver100);

  const std::string& mode = request.Mode;
  if (mode == "hybrid") {
    // Only a request made while already in hybrid sets new quotas. Coming from another mode, the
    // request's quotas are ignored and the saved ones return: pv with Last quotas 50 and 75
    // becomes hybrid with 50 and 75.
    if (Mode == "hybrid") {
      MinChargingPowerQuota = chargingQuota;
      MinPVPowerQuota = pvQuota;
      LastMinChargingPowerQuota = chargingQuota;
      LastMinPVPowerQuota = pvQuota;
    } else {
      MinPVPowerQuota = LastMinPVPowerQuota;
      MinChargingPowerQuota = LastMinChargingPowerQuota;
    }
  } else if (mode == "grid" || mode == "lock" || mode == "pv") {
    // Has to run before the quotas are overwritten below. Outside hybrid it is skipped, so a
    // change from grid to pv keeps the saved hybrid values.
    if (Mode == "hybrid") {
      LastMinChargingPowerQuota = MinChargingPowerQuota;
      LastMinPVPowerQuota = MinPVPowerQuota;
    }
    MinPVPowerQuota = mode == "pv" ? 100 : 0;
    MinChargingPowerQuota = 0;
  } else {
    hesk::log::Error("Invalid charge mode set.");
    return;
  }
  Mode = mode;
}

ChargeMode DefaultChargeMode() {
  ChargeMode c;
  c.Mode = "grid";
  return c;
}

EvseLimit DefaultEvseLimit() { return EvseLimit{5}; }

OverloadProtection DefaultOverloadProtection() {
  // 16000 mA is 16 A on each phase.
  return OverloadProtection{kGridTypeThreePhase, {16000, 16000, 16000}, false};
}

void to_json(nlohmann::ordered_json& j, const ChargeMode& v) {
  j = nlohmann::ordered_json::object();
  j["mode"] = v.Mode;
  // from_json looks up this exact spelling; changed on one side alone, the quota would be skipped
  // as a missing key.
  j["mincharginpowerquota"] = v.MinChargingPowerQuota;
  j["minpvpowerquota"] = v.MinPVPowerQuota;
  j["lastminchargingpowerquota"] = v.LastMinChargingPowerQuota;
  j["lastminpvpowerquota"] = v.LastMinPVPowerQuota;
  j["controlledby"] = v.ControlledBy;
}

void from_json(const nlohmann::json& j, ChargeMode& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "mode", v.Mode);
  jd::DecodeField(j, "mincharginpowerquota", v.MinChargingPowerQuota);
  jd::DecodeField(j, "minpvpowerquota", v.MinPVPowerQuota);
  jd::DecodeField(j, "lastminchargingpowerquota", v.LastMinChargingPowerQuota);
  jd::DecodeField(j, "lastminpvpowerquota", v.LastMinPVPowerQuota);
  jd::DecodeField(j, "controlledby", v.ControlledBy);
}

void to_json(nlohmann::ordered_json& j, const EvseLimit& v) {
  j = nlohmann::ordered_json::object();
  j["limit"] = v.Limit;
}

void from_json(const nlohmann::json& j, EvseLimit& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "limit", v.Limit);
}

void to_json(nlohmann::ordered_json& j, const OverloadProtection& v) {
  j = nlohmann::ordered_json::object();
  j["grid_type"] = v.GridType;
  // An empty (absent) list encodes as null.
  if (v.MainFuse.empty()) {
    j["main_fuse"] = nullptr;
  } else {
    j["main_fuse"] = v.MainFuse;
  }
  j["deactivate_frontend_cfg"] = v.DeactivateFrontendCfg;
}

void from_json(const nlohmann::json& j, OverloadProtection& v) {
  if (!jd::ExpectObject(j)) return;
  jd::DecodeField(j, "grid_type", v.GridType);
  // A missing key keeps the present fuses, null empties the list and an array replaces it whole.
  jd::DecodeField(j, "main_fuse", v.MainFuse);
  jd::DecodeField(j, "deactivate_frontend_cfg", v.DeactivateFrontendCfg);
}

}  // namespace hesk::evse::configuration::types
