#pragma once
// JSON forms of the records that have keys.  Encoding writes every key in the
// order of the fields; decoding leaves a field whose key is missing as it was
// and throws nlohmann::json::exception for a value that does not fit.

#include "foundation/json/nlohmann.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::types {

void to_json(nlohmann::ordered_json& j, const MeterReading& v);
void from_json(const nlohmann::json& j, MeterReading& v);
void to_json(nlohmann::ordered_json& j, const UsedPhases& v);
void from_json(const nlohmann::json& j, UsedPhases& v);
void to_json(nlohmann::ordered_json& j, const EvParameters& v);
void from_json(const nlohmann::json& j, EvParameters& v);
void to_json(nlohmann::ordered_json& j, const Information& v);
void from_json(const nlohmann::json& j, Information& v);
void to_json(nlohmann::ordered_json& j, const ProbingParameters& v);
void from_json(const nlohmann::json& j, ProbingParameters& v);

}  // namespace hesk::tavessa::types
