#pragma once
// The JSON forms of the use-case values, one form for requests and
// notifications alike:
//
//   number  {"number": integer, "scale": integer}     number x 10^scale
//   limit   {"value": number, "isActive": bool, "duration": seconds}
//           "duration": the whole seconds left from now (rounded down),
//           absent for a limit without end
//
// Reading takes the members it knows and ignores others; a value that is not
// the form (not an object, a member missing or of the wrong type, a number
// out of range, a negative or fractional duration) raises
// std::invalid_argument.
#include "platform/dorv/framework/values.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api {

jsoncpp::Value numberToJson(const usecase::Number& number);
usecase::Number toNumber(const jsoncpp::Value& value);

jsoncpp::Value limitToJson(const usecase::Limit& limit);
usecase::Limit toLimit(const jsoncpp::Value& value);

}  // namespace dorv::json_api
