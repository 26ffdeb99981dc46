#pragma once
// The charging control's settings kept in its configuration file: the charge
// mode with its power quotas, the wallbox limit and the protection of the
// house connection.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/nlohmann.h"

namespace hesk::evse::configuration::types {

inline constexpr std::uint8_t kControlledByUser = 0;
inline constexpr std::uint8_t kControlledBySchedule = 1;

// The charge-mode setting.  Quotas in percent, 0 to 100.
struct ChargeMode {
  std::string Mode;
  std::uint8_t MinChargingPowerQuota = 0;
  std::uint8_t MinPVPowerQuota = 0;
  std::uint8_t LastMinChargingPowerQuota = 0;
  std::uint8_t LastMinPVPowerQuota = 0;
  std::uint8_t ControlledBy = kControlledByUser;

  // Applies a change request: Mode, the two minimum quotas and ControlledBy
  // of the request are used; the hybrid quotas survive a detour through the
  // other modes.
  void SetChargeMode(const ChargeMode& request);

  // Brings every quota above 100 down to 100, logging it as a change request
  // would; true when one was above.  Used on a record read from a file.
  bool ClampQuotas();

  bool operator==(const ChargeMode&) const = default;
};

struct EvseLimit {
  std::uint8_t Limit = 5;
  bool operator==(const EvseLimit&) const = default;
};

inline constexpr std::uint8_t kGridTypeSinglePhase = 1;
inline constexpr std::uint8_t kGridTypeThreePhase = 3;
inline constexpr std::uint64_t kMaxMainFuse = 10000000;  // mA

// Protection of the house connection: grid type and the main fuse of L1, L2
// and L3 in mA (0 marks an unfused phase).
struct OverloadProtection {
  std::uint8_t GridType = 0;  // 0 in a change request: keep the stored grid type
  std::vector<std::uint64_t> MainFuse;
  bool DeactivateFrontendCfg = false;
  bool operator==(const OverloadProtection&) const = default;
};

// The valid charge-mode names, compared exactly.
bool IsValidChargeModeName(const std::string& mode);

ChargeMode DefaultChargeMode();
EvseLimit DefaultEvseLimit();
OverloadProtection DefaultOverloadProtection();

// Fuse of a phase (0 L1, 1 L2, 2 L3); a missing entry reads as 0 (unfused).
inline std::uint64_t MainFuseOf(const OverloadProtection& op, std::size_t phase) {
  return phase < op.MainFuse.size() ? op.MainFuse[phase] : 0;
}

void to_json(nlohmann::ordered_json& j, const ChargeMode& v);
void from_json(const nlohmann::json& j, ChargeMode& v);
void to_json(nlohmann::ordered_json& j, const EvseLimit& v);
void from_json(const nlohmann::json& j, EvseLimit& v);
void to_json(nlohmann::ordered_json& j, const OverloadProtection& v);
void from_json(const nlohmann::json& j, OverloadProtection& v);

}  // namespace hesk::evse::configuration::types
