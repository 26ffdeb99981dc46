#pragma once
// Adapter reports (platform/dorv/framework/adapter_report.h) from the JSON of
// the scenario run's "report" command: the operation's argument is read from
// the form in which the engine's JSON API publishes it (the converters of
// platform/dorv/json_api/converters.h): a number {"number",
// "scale"}, a measurement, constraints, and per-phase objects {"a": ...} or
// {"a-n": ...} of measurements.  So a scenario states what it reports the way
// the notification will show it.
#include <memory>
#include <string>

#include <json/value.h>

#include "platform/dorv/framework/adapter_report.h"
#include <any>

#include "platform/dorv/remote/emobility_adapters.h"

namespace dorv::remote_sim {

// The report of `operation` of `useCase` with its argument read from `value`;
// null with the reason in `error` for a use case or operation that no adapter
// of the stand-in reports, or a value not in its form.
std::shared_ptr<usecase::core::client::AdapterReport> makeAdapterReport(const std::string& useCase,
                                                                        const std::string& operation,
                                                                        const Json::Value& value, std::string& error);

// The JSON form of an EV charging adapter's written value (the journal's
// "value"): phase limits {"a": {"value", "active"}}, the curve, the incentive
// table and its description, the charging summary
// (platform/dorv/json_api/emobility_converters.h); null for another value.
Json::Value adapterWriteToJson(const std::any& value);

}  // namespace dorv::remote_sim
