#pragma once
// The JSON forms of a heat pump's incentive tables, their descriptions and
// power plans: each the SPINE JSON form of its record (platform/dorv/spine:
// an incentive table {"tariff", "incentiveSlot"}, a description
// {"tariffDescription", "tier"}, a power plan the time series
// {"timeSeriesId", "timePeriod", "timeSeriesSlot"}).
//
// Reading a table or description takes the request data of the engine's
// JSON API: an "actorId" member is left out, any other member not of the
// record's form, a value of the wrong type, or a record the value type
// refuses raises std::invalid_argument.  So a notification's data is
// accepted back as a request's data.
#include "platform/dorv/framework/incentive_tables.h"
#include "platform/dorv/framework/operation_modes.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api::hvac {

jsoncpp::Value tableToJson(const usecase::hvac::IncentiveTable& table);
usecase::hvac::IncentiveTable toTable(const jsoncpp::Value& value);

jsoncpp::Value tableDescriptionToJson(const usecase::hvac::IncentiveTableDescription& description);
usecase::hvac::IncentiveTableDescription toTableDescription(const jsoncpp::Value& value);

jsoncpp::Value powerPlanToJson(const usecase::hvac::PowerPlan& plan);

// An operation mode as the text of its SPINE type: "auto", "on", "off",
// "eco".  toMode reads exactly these texts; any other value (another text,
// another case, a number, an object) raises std::invalid_argument.
jsoncpp::Value modeToJson(const usecase::hvac::OperationMode& mode);
usecase::hvac::OperationMode toMode(const jsoncpp::Value& value);

}  // namespace dorv::json_api::hvac
