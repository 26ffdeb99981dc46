#pragma once
// JSON forms of what the framework tells about a remote actor, as the
// discovery notifications carry them:
//
//   nodeInfoToJson        {"shipId", "ski", "deviceAddress",
//                          "usecases": [{"name", "version", "scenarios": [n]}]}
//   scenarioSupportToJson {"usecases": [{"name", "scenarios": [n],
//                           "details": [{"scenario": n, "flag": bool,
//                                        "names": [text]}]}]}
//
// "details" lists the scenarios whose flag is set or that have names, in
// ascending order; a use case without such a scenario has no "details".
//
// "usecases" of the node lists what the remote device announced in its
// use-case data for the actor's roles (the actor names of the hosted use
// cases), as far as the registry of remote devices knows it; empty without
// a registry.
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/remote/node_info.h"
#include "platform/dorv/remote/scenario_support.h"

namespace dorv::json_api {

jsoncpp::Value nodeInfoToJson(const usecase::core::NodeInfo& info);
jsoncpp::Value scenarioSupportToJson(const usecase::core::client::ScenarioSupport& support);

}  // namespace dorv::json_api
