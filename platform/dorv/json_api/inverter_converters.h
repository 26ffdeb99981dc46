#pragma once
// The JSON forms of the inverter domain's values (the number, measurement
// and per-phase forms are those of converters.h):
//
//   set-point     {"value": number, "isActive": bool}; "isActive" only when
//                 the device tells it
//   constraints   {"min": number, "max": number, "stepSize": number}, each
//                 only when set; always an object
//   manufacturer information  {"deviceName", "deviceCode", "serialNumber",
//                 "softwareRevision", "hardwareRevision", "vendorName",
//                 "manufacturerLabel"}: the present strings
//
// The readers below the writers read the values that the scenario run's
// "report" command hands to an adapter, in the form that the engine's
// notifications publish them:
//   an enumeration   its number (0..4294967295), or null for none
//   detailed information  {"functionality": [entry], "failure": [entry]},
//                 entry {"value": number (absent: none), "isActive": bool,
//                 "timeOfLastChange": seconds since the Unix epoch}
//   AC details    {"current": {"a", "b", "c"}, "voltage": {"a-n", ...},
//                 "power": {"active" | "reactive" | "apparent":
//                 {"a", "b", "c", "total"}}, "additionalDetails":
//                 {"frequency", "cosPhi"}}, every member optional, each value a
//                 measurement
//   yields        [{<measurement members>, "timestamp": seconds}]
//   capabilities  {"<name>": {"value": number}} for the names of
//                 Capabilities::kNames
//   battery times {"batteryTimeToAcChargePowerMax": {"value": number},
//                 "batteryTimeToAcDischargePowerMax": {"value": number}}
// Each raises std::invalid_argument for a value not in its form.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dorv/framework/inverter_values.h"
#include "platform/dorv/json_api/json.h"

namespace dorv::json_api {

jsoncpp::Value manufacturerInformationToJson(const usecase::ManufacturerInformation& info);
usecase::ManufacturerInformation toManufacturerInformation(const jsoncpp::Value& value);
usecase::AcDetails toAcDetails(const jsoncpp::Value& value);

}  // namespace dorv::json_api

namespace dorv::json_api::inverter {

jsoncpp::Value setpointToJson(const usecase::inverter::Setpoint& setpoint);
usecase::inverter::Setpoint toSetpoint(const jsoncpp::Value& value);
jsoncpp::Value constraintsToJson(const usecase::inverter::Constraints& constraints);
usecase::inverter::Constraints toConstraints(const jsoncpp::Value& value);

std::optional<std::uint32_t> toEnumValue(const jsoncpp::Value& value);
std::uint32_t toUInt32(const jsoncpp::Value& value);
usecase::inverter::DetailedInformation toDetailedInformation(const jsoncpp::Value& value);
std::vector<usecase::inverter::TotalYield> toTotalYields(const jsoncpp::Value& value);
usecase::inverter::Capabilities toCapabilities(const jsoncpp::Value& value);
usecase::inverter::AcBatteryTimes toAcBatteryTimes(const jsoncpp::Value& value);

}  // namespace dorv::json_api::inverter
