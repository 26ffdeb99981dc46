/*
 * Converts heat-pump values between the framework's types and JSON by way of their SPINE records.
 * The writers take the record out of the value and hand it to dorv_datagram::toJson. The table and
 * description readers strip the actor with recordOf, let fromJson fill a fresh record and build
 * the value from that. Operation modes need no record and travel as plain text.
 */
#include "platform/dorv/json_api/hvac_converters.h"

#include <stdexcept>

#include "platform/dorv/spine/json_form.h"

namespace dorv::json_api::hvac {
namespace {

// The request data without its "actorId", as an object.
jsoncpp::Value recordOf(const jsoncpp::Value& value, const char* what) {
  if (!value.isObject()) throw std::invalid_argument(std::string(what) + " is not an object");
  // Works on a copy, as the caller's value is const. Only a top-level "actorId" goes, and removing
  // an absent one changes nothing.
  jsoncpp::Value record = value;
  record.removeMember("actorId");
  return record;
}

}  // namespace

jsoncpp::Value tableToJson(const usecase::hvac::IncentiveTable& table) { return dorv_datagram::toJson(table.toSpine()); }

usecase::hvac::IncentiveTable toTable(const jsoncpp::Value& value) {
  dorv_datagram::IncentiveTable record;
  dorv_datagram::fromJson(recordOf(value, "incentive table"), record);
  return usecase::hvac::IncentiveTable(record);
}

jsoncpp::Value tableDescriptionToJson(const usecase::hvac::IncentiveTableDescription& description) {
  return dorv_datagram::toJson(description.toSpine());
}

usecase::hvac::IncentiveTableDescription toTableDescription(const jsoncpp::Value& value) {
  dorv_datagram::IncentiveTableDescription record;
  dorv_datagram::fromJson(recordOf(value, "incentive table description"), record);
  return usecase::hvac::IncentiveTableDescription(record);
}

jsoncpp::Value powerPlanToJson(const usecase::hvac::PowerPlan& plan) { return dorv_datagram::toJson(plan.getSpine()); }

jsoncpp::Value modeToJson(const usecase::hvac::OperationMode& mode) { return jsoncpp::Value(mode.toString()); }

usecase::hvac::OperationMode toMode(const jsoncpp::Value& value) {
  using Mode = usecase::hvac::OperationMode;
  if (value.isString()) {
    const std::string text = value.asString();
    // Compares with the same texts that modeToJson writes, so a mode left out of this list could
    // be written but not read back.
    for (const Mode::Value candidate : {Mode::Value::auto_, Mode::Value::on, Mode::Value::off, Mode::Value::eco})
      if (Mode(candidate).toString() == text) return Mode(candidate);
  }
  throw std::invalid_argument("not an operation mode");
}

}  // namespace dorv::json_api::hvac
