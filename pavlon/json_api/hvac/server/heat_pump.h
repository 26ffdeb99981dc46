#pragma once
// The local heat pump on the JSON API ("heatPumpSource"): the six
// "generic.lpc.*" setters and the approval of remote limit writes, its
// remote devices' heartbeats and error states, "generic.heartbeat" and
// "generic.errorState" for its own heartbeat sender, and the fourteen
// "generic.mpc.*" requests.  Requests reach it by "data"."actorId".
#include <string>

#include "pavlon/json_api/core/server_actor.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/json_api/generic/server/lpc.h"
#include "pavlon/json_api/generic/server/measurement.h"
#include "pavlon/usecase/hvac/server/heat_pump.h"

namespace dorv::json_api::hvac::server {

class HeatPump : public json_api::Actor<usecase::hvac::server::HeatPump, generic::server::Lpc,
                                        generic::server::Heartbeat, generic::client::Heartbeat, generic::server::Mpc> {
 public:
  std::string sourceName() const override { return "heatPumpSource"; }
};

}  // namespace dorv::json_api::hvac::server
