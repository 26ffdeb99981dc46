#pragma once
// One entity of a scenario run, as the scenario file lists it under a device
// and as the control FIFO's "discover" command gives it: "entity" (path),
// "type" (SPINE entity type name or number), optional "parent" (path) and
// the per-entity keys "scenarios" (use-case name -> scenario numbers,
// announced right after the discovery), "writeAnswer" (the SPINE result
// code that answers every write at once; with "writeAnswerAfter", that many
// seconds after the write came) and the SPINE keys "data",
// "subscribeDeviceDiagnosis" and "subscriptionAnswer" (scenario_spine.h), and
// those of wallboxes and
// vehicles: "reports" (adapter reports delivered in order right after the
// discovery and its scenarios), "discoverAfter" and "removeAfter" (seconds
// from the device's connection, or from the command) and "vehicle"
// (scenario_activity.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/dorv/remote/scenario_activity.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

// SHIP id and SKI of a device of the scenario file.
struct ScenarioDevice {
  std::string shipId;
  std::string ski;
};

struct ScenarioEntity {
  EntitySpec spec;
  std::optional<ScenarioSupport> scenarios;
  std::optional<std::uint32_t> writeAnswer;
  std::optional<double> writeAnswerAfter;
  std::vector<ScenarioReport> reports;
  std::optional<double> discoverAfter;
  std::optional<double> removeAfter;
  std::optional<VehicleSpec> vehicle;
};

// Reads the entity's keys into `entity` (device, SHIP id and SKI are the
// caller's); the text of what is wrong, empty when all is well.
std::string readScenarioEntity(const Json::Value& value, ScenarioEntity& entity);

// Reads a scenario support in the file's form (use-case name -> scenario
// numbers); the text of what is wrong, empty when all is well.
std::string readScenarioSupport(const Json::Value& value, ScenarioSupport& support);

// Discovers the entity, sets its automatic answer, announces its scenarios
// and delivers its reports; with an activity it becomes a vehicle, its
// removal is set and its answers wait "writeAnswerAfter" (without one they
// come at once).  With "discoverAfter" (and an activity) all of this is
// set for later and the result is empty; otherwise it is the actor id.
std::string discoverScenarioEntity(Simulator& simulator, const ScenarioEntity& entity,
                                   const std::shared_ptr<ScenarioActivity>& activity = nullptr);

}  // namespace dorv::remote_sim
