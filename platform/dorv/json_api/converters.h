#pragma once
// The JSON forms of the use-case values, one form for requests and
// notifications alike:
//
//   number  {"number": integer, "scale": integer}     number x 10^scale
//   limit   {"value": number, "isActive": bool, "duration": seconds}
//           "duration": the whole seconds left from now (rounded down),
//           absent for a limit without end
//   measurement  {"value": number, "valueState": "normal" | "outOfRange" |
//                "error"}; "valueState" only when the measurement has one
//   measurement constraints  {"min": number, "max": number, "stepSize":
//                number}, each only when set; always an object
//   per-phase values  objects keyed by the phase names of toString
//
// Reading takes the members it knows and ignores others; a value that is not
// the form (not an object, a member missing or of the wrong type, a number
// out of range, a negative or fractional duration) raises
// std::invalid_argument.
#include <optional>
#include <string>

#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api {

jsoncpp::Value numberToJson(const usecase::Number& number);
usecase::Number toNumber(const jsoncpp::Value& value);

jsoncpp::Value limitToJson(const usecase::Limit& limit);
usecase::Limit toLimit(const jsoncpp::Value& value);

jsoncpp::Value measurementToJson(const usecase::Measurement& measurement);
usecase::Measurement toMeasurement(const jsoncpp::Value& value);

jsoncpp::Value measurementConstraintsToJson(const usecase::MeasurementConstraints& constraints);
usecase::MeasurementConstraints toMeasurementConstraints(const jsoncpp::Value& value);

// Phase names: "a", "b", "c"; pairs "a-n", "b-n", "c-n", "a-b", "b-c", "c-a".
// Null for a value that has no name.
const char* toString(usecase::AcPhase phase);
const char* toString(usecase::AcPhasePair pair);
std::optional<usecase::AcPhase> toAcPhase(const std::string& name);
std::optional<usecase::AcPhasePair> toAcPhasePair(const std::string& name);

}  // namespace dorv::json_api
