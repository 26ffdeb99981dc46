#pragma once
// The monitored grid server actors on the JSON API: the grid connection
// point ("gcpActor", the eight "generic.mgcp.*" requests) and the submeter
// ("submeterActor"): with MPC alone the fourteen "generic.mpc.*" requests,
// with LPC also the power-limitation setters and approval requests, its
// remote devices' heartbeats and error states, and "generic.heartbeat" and
// "generic.errorState" for its own heartbeat sender.  Each runs in a grid
// server transformer of its own (server_cem.h).
#include <string>

#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/json_api/generic/server/lpc.h"
#include "pavlon/json_api/generic/server/measurement.h"
#include "pavlon/json_api/grid/server_cem.h"
#include "pavlon/usecase/grid/server_meters.h"

namespace dorv::json_api::grid::server {

class Gcp : public json_api::Actor<usecase::grid::server::Gcp, generic::server::Mgcp> {
 public:
  std::string sourceName() const override { return "gcpActor"; }
};

class SubmeterMpc : public json_api::Actor<usecase::grid::server::SubmeterMpc, generic::server::Mpc> {
 public:
  std::string sourceName() const override { return "submeterActor"; }
};

class SubmeterMpcLpc
    : public json_api::Actor<usecase::grid::server::SubmeterMpcLpc, generic::server::Mpc, generic::server::Lpc,
                             generic::server::Heartbeat, generic::client::Heartbeat> {
 public:
  std::string sourceName() const override { return "submeterActor"; }
};

using GcpTransformer = Transformer<Gcp, core::server::NoActor, core::server::NoActor>;
using SubmeterMpcTransformer = Transformer<core::server::NoActor, SubmeterMpc, core::server::NoActor>;
using SubmeterMpcLpcTransformer = Transformer<core::server::NoActor, SubmeterMpcLpc, core::server::NoActor>;

}  // namespace dorv::json_api::grid::server
