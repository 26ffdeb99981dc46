#pragma once
// The JSON forms of the EV charging values, for requests, notifications and
// the scenario run's adapter reports alike:
//
//   point in time   unsigned integer, seconds since the Unix epoch, at most
//                   9223372036854775 (the last second whose milliseconds a
//                   signed 64-bit count holds)
//   duration        unsigned integer of whole seconds (written: signed,
//                   milliseconds divided by 1000)
//   manufacturer    manufacturerInformationToJson (inverter_converters.h):
//                   {"deviceName", "deviceCode", "serialNumber",
//                   "softwareRevision", "hardwareRevision", "vendorName",
//                   "vendorCode", "brandName", "manufacturerLabel",
//                   "manufacturerDescription"}, texts, each when reported
//   phase limits    {"limits": {"a": {"value": number, "active": bool}, ...}}
//   curve           {"arrivalTime", "slots": [{"duration", "pMax"}]}
//   description     {"currency", "numberOfTiers", "incentiveTypes": [names]}
//   table           {"slots": [{"startTime", "endTime", "tiers":
//                   [{"pMin": number, "incentives": [number, ...]}]}]}
//   summary         {"totalEnergy", "cost": {"currency", "value"},
//                   "startTime", "endTime", "gridEnergy" and
//                   "selfProducedEnergy": {"costPercentage", "percentage"}}
//
// Reading raises std::invalid_argument for a value that is not the form.
#include <string>

#include "platform/dorv/framework/emobility_values.h"
#include "platform/dorv/json_api/inverter_converters.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api {

jsoncpp::Value pointInTimeToJson(const dorv_datagram::DorvDateTime& time);
dorv_datagram::DorvDateTime toPointInTime(const jsoncpp::Value& value);
dorv_datagram::DorvDuration toDuration(const jsoncpp::Value& value);

namespace util {
// "a", "b" or "c" as a JSON string.
usecase::AcPhase jsonToSinglePhase(const jsoncpp::Value& name);
}  // namespace util

namespace emobility {

using usecase::emobility::ChargingSummary;
using usecase::emobility::IncentiveTable;
using usecase::emobility::IncentiveTableDescription;
using PhaseLimits = std::map<usecase::AcPhase, usecase::emobility::Limit>;
using PowerLimitationCurve = usecase::emobility::TimeTable<usecase::emobility::PowerLimitationSlot>;

jsoncpp::Value limitsToJson(const PhaseLimits& limits);
// The phase limits of a "limits" object (null or absent: none); a phase named
// twice keeps its first limit.
PhaseLimits toLimits(const jsoncpp::Value& limits);
jsoncpp::Value limitCurveToJson(const PowerLimitationCurve& curve);
jsoncpp::Value tableDescriptionToJson(const IncentiveTableDescription& description);
jsoncpp::Value tableToJson(const IncentiveTable& table);
jsoncpp::Value chargingSummaryToJson(const ChargingSummary& summary);

}  // namespace emobility

}  // namespace dorv::json_api
