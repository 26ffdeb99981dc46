#pragma once
// Body of the REST request that pauses or resumes a wallbox by hand.

#include "evse/configuration/types/jsondecode.h"
#include "foundation/json/nlohmann.h"

namespace hesk::tavessa::types {

struct PauseRequest {
  bool Pause = false;  // "pause"
  bool operator==(const PauseRequest&) const = default;
};

// Other keys are ignored and a missing "pause" leaves the field as it was;
// anything but an object or null, or a "pause" that is not a boolean, throws
// nlohmann::json::exception.
inline void from_json(const nlohmann::json& j, PauseRequest& v) {
  if (!::hesk::evse::jsondecode::ExpectObject(j)) return;
  ::hesk::evse::jsondecode::DecodeField(j, "pause", v.Pause);
}

}  // namespace hesk::tavessa::types
