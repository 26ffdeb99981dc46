#pragma once
// The charging control's persistent user settings, as one record, and the
// narrow read access the control algorithms need.

#include "evse/configuration/types/chargingconfig.h"
#include "foundation/json/nlohmann.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::config {

namespace cfgtypes = hesk::evse::configuration::types;

struct Config {
  cfgtypes::ChargeMode ChargeMode;
  cfgtypes::EvseLimit EvseLimit;
  cfgtypes::OverloadProtection OverloadProtection;
  types::ProbingParameters ProbingParameters;
  bool operator==(const Config&) const = default;
};

Config DefaultConfig();

void to_json(nlohmann::ordered_json& j, const Config& v);
void from_json(const nlohmann::json& j, Config& v);

// What the charge modes, the overload protection and the probing read: a copy
// of the whole record, taken under the handler's read lock.
class ConfigurationSource {
 public:
  virtual ~ConfigurationSource() = default;
  virtual Config GetConfiguration() = 0;
};

}  // namespace hesk::tavessa::config
