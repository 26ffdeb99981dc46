#pragma once
// The JSON forms of a white-goods appliance's power sequences:
//
//   sequence  {"id": n, "earliestStartTime": s, "latestEndTime": s,
//              "slots": [{"duration": s, "maxPower": number}]}
//   power sequences  {"preferred": sequence, "optionals": [sequence]}
//
// Times are whole seconds since the Unix epoch, durations whole seconds;
// "earliestStartTime", "latestEndTime" and a slot's "maxPower" only when
// known; "slots" always (maybe empty).  In the power sequences "preferred"
// and "optionals" are each optional.  Reading takes the members it knows; a
// value not in the form (a member of the wrong type, a number out of range)
// raises std::invalid_argument.
#include "platform/dorv/framework/power_sequences.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api::whitegoods {

jsoncpp::Value preferredToJson(const usecase::whitegoods::PreferredPowerSequence& sequence);
jsoncpp::Value optionalToJson(const usecase::whitegoods::OptionalPowerSequence& sequence);

usecase::whitegoods::PowerSequences toPowerSequences(const jsoncpp::Value& value);

}  // namespace dorv::json_api::whitegoods
