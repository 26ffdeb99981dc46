#pragma once
// The three shapes of the measurement notifications, shared by the MPC and
// MGCP listeners (mpc.h, mgcp.h):
//   a single value   {"<key>": value}
//   values per phase {"<key>": {"a": measurement, ...}} or per phase pair
//                    {"<key>": {"a-n": measurement, ...}}, phases without a
//                    name left out
//   constraints      the constraints object itself, without a key
// Each builds its data object, calls the listener's notify once and ignores
// its result; nothing is caught.  The listener's notify adds "actorId" and
// "parentId" on its way out.
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "platform/dorv/json_api/converters.h"

namespace dorv::json_api::generic::client::detail {

// Writes the operation's signature (its __PRETTY_FUNCTION__) at level 5.
inline void traceOperation(const char* signature) {
  json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, signature);
}

inline void notifyValue(const ListenerNotify& notify, const std::string& name, const char* key,
                        const jsoncpp::Value& value) {
  jsoncpp::Value data;
  data[key] = value;
  notify(name, data);
}

inline void notifyConstraints(const ListenerNotify& notify, const std::string& name,
                              const usecase::MeasurementConstraints& constraints) {
  notify(name, measurementConstraintsToJson(constraints));
}

// Whether a phase without a name is logged ("Unexpected phase." at level 1)
// or passed over silently.
enum class UnexpectedPhase { log, skip };

template <class Map>
void notifyPhases(const ListenerNotify& notify, const std::string& name, const char* key, const Map& values,
                  UnexpectedPhase unexpected) {
  jsoncpp::Value data;
  jsoncpp::Value& phases = data[key] = jsoncpp::Value(jsoncpp::objectValue);
  for (const auto& [phase, measurement] : values) {
    const char* phaseKey = toString(phase);
    if (phaseKey != nullptr)
      phases[phaseKey] = measurementToJson(measurement);
    else if (unexpected == UnexpectedPhase::log)
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Error, "Unexpected phase.");
  }
  notify(name, data);
}

}  // namespace dorv::json_api::generic::client::detail
