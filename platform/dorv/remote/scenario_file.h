#pragma once
// Remote devices from a scenario file, so that a black-box engine run meets
// remote EEBUS devices without real ones.  The file is JSON:
//
//   {"devices": [{"device": "d:wallbox-1", "shipId": "WB-1", "ski": "<40 hex>",
//                 "entities": [{"entity": [1], "type": "EVSE"},
//                              {"entity": [1, 1], "type": "EV", "parent": [1],
//                               "scenarios": {"evCommissioningAndConfiguration": [1, 2]},
//                               "writeAnswer": 0}]}]}
//
// "type" is a SPINE entity type name ("EVSE", "EV", "HeatPumpAppliance",
// "GridConnectionPointOfPremises", ...) or its number.  Entities are
// discovered in file order.  Optional per entity: "scenarios", the scenario
// support the entity announces right after its discovery (use-case name ->
// scenario numbers), "writeAnswer", the SPINE result code with which the
// entity answers every write at once (0 accepts; without it writes wait),
// and the SPINE keys of scenario_spine.h ("data", "subscribeDeviceDiagnosis",
// "subscriptionAnswer").
//
// Every device is also a SHIP node for the connector (ShipNetwork), with
// optional keys "service" (fields of the service that discovery finds:
// "brand", "hostname", "instanceName", "isRegister", "model", "nodeId",
// "path", "port", "type"; defaults hostname <shipId>.local, port 4712, path
// "/ship/"), "certificate" (DER as hexadecimal text) and "connected"
// (default true).  "entities" may be left out for a device that is only a
// SHIP node.  platform/dorv/remote/README.md describes the whole run.
#include <string>
#include <vector>

#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

// Environment variable that names the scenario file of a run.
inline constexpr const char* kScenarioEnv = "PAVLON_REMOTE_SCENARIO";

struct ScenarioLoad {
  bool ok = false;
  std::string error;                  // why nothing was discovered
  std::vector<std::string> actorIds;  // discovered, in order
};

// Reads the whole file first; a malformed file discovers nothing.
ScenarioLoad loadScenario(const std::string& path, Simulator& simulator);
// The file named by PAVLON_REMOTE_SCENARIO; ok and empty when it is unset.
ScenarioLoad loadScenarioFromEnvironment(Simulator& simulator);

}  // namespace dorv::remote_sim
