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
// "writeAnswerAfter", the seconds after which it answers each write instead,
// and the SPINE keys of scenario_spine.h ("data", "subscribeDeviceDiagnosis",
// "subscriptionAnswer").
//
// Every device is also a SHIP node for the connector (ShipNetwork), with
// optional keys "service" (fields of the service that discovery finds:
// "brand", "hostname", "instanceName", "isRegister", "model", "nodeId",
// "path", "port", "type"; defaults hostname <shipId>.local, port 4712, path
// "/ship/"), "certificate" (DER as hexadecimal text), "connected"
// (default true) and "waitForConnectTo" (default false: a device that is
// not connected is connected once it is pre-trusted).  A device's entities
// are discovered while its SHIP connection stands and removed when it
// closes (Simulator::followConnection).  "entities" may be left out for a
// device that is only a SHIP node.  platform/dorv/remote/README.md
// describes the whole run.
//
// Top-level "control" and "journal" name the run's control FIFO and write
// journal (scenario_control.h, write_journal.h); relative paths are taken
// from the scenario file's folder.  ScenarioRun loads a file with both.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dorv/framework/ship_network.h"
#include "platform/dorv/remote/scenario_control.h"
#include "platform/dorv/remote/scenario_entity.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/remote/write_journal.h"

namespace dorv::remote_sim {

// Environment variable that names the scenario file of a run.
inline constexpr const char* kScenarioEnv = "PAVLON_REMOTE_SCENARIO";

struct ScenarioLoad {
  bool ok = false;
  std::string error;                  // why nothing was discovered
  std::vector<std::string> actorIds;  // discovered, in order
};

// A scenario file as read, before anything of it is used.
struct ScenarioFile {
  bool ok = false;
  std::string error;
  std::vector<dorv_uc_com_connector::ShipNode> shipNodes;
  std::map<std::string, ScenarioDevice> devices;
  std::vector<ScenarioEntity> entities;  // in file order
  std::string controlPath;               // empty: no control FIFO
  std::string journalPath;               // empty: no journal
};

ScenarioFile readScenario(const std::string& path);
// Adds the SHIP nodes and lets each device's entities follow its
// connection; the actor ids discovered now (devices connected), in order.
// Without an activity, "discoverAfter", "removeAfter" and "vehicle" are
// not acted on (the entity is discovered at once).
std::vector<std::string> applyScenario(const ScenarioFile& file, Simulator& simulator,
                                       const std::shared_ptr<ScenarioActivity>& activity = nullptr);

// Reads the whole file first; a malformed file discovers nothing.
ScenarioLoad loadScenario(const std::string& path, Simulator& simulator);
// The file named by PAVLON_REMOTE_SCENARIO; ok and empty when it is unset.
ScenarioLoad loadScenarioFromEnvironment(Simulator& simulator);

// A scenario run: the file's devices, then its journal (emptied, and fed
// with every write from then on) and its control FIFO (read until stop).
// While it stands the simulator keeps no writes or datagrams of its own
// (Simulator::setRecording): the journal is the run's record.
// stop, and the destructor, end the FIFO's reader and the journal's feed;
// call it before the clients of the simulator go.
class ScenarioRun {
 public:
  explicit ScenarioRun(Simulator& simulator) : simulator_(simulator) {}
  ~ScenarioRun() { stop(); }
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  // A journal that cannot be opened fails the load (nothing discovered); a
  // control FIFO that cannot be made is logged and the run goes on without.
  ScenarioLoad start(const std::string& path);
  // The file named by PAVLON_REMOTE_SCENARIO; ok and empty when it is unset.
  ScenarioLoad startFromEnvironment();
  void stop();

 private:
  Simulator& simulator_;
  std::shared_ptr<WriteJournal> journal_;
  std::shared_ptr<ScenarioActivity> activity_;
  std::unique_ptr<ScenarioControl> control_;
};

}  // namespace dorv::remote_sim
