#pragma once
// The control FIFO of a scenario run: a test steers the remote devices of a
// running engine by writing JSON lines {"cmd": ...} to it:
//
//   {"cmd": "discover", "device": "d:wallbox-1", "entity": [1, 2],
//    "type": "EV", "parent": [1], ...}   discovers an entity of a device of
//                                        the scenario file (its "shipId" and
//                                        "ski" are used); any per-entity key
//                                        of the file may come along
//   {"cmd": "remove", "actorId": "d:wallbox-1:[1,2]"}
//   {"cmd": "answer", "actorId": "...", "result": 0}
//                                        answers the actor's oldest pending
//                                        write with a SPINE result code
//   {"cmd": "timeout", "actorId": "..."} lets that write time out
//   {"cmd": "notify", "actorId": "...", "record": "DeviceDiagnosisStateData",
//    "data": {...}, "partial": false}    sends the entity's records (JSON
//                                        form of scenario_spine.h) to its
//                                        subscribers and its remote actor; a
//                                        full list first replaces the
//                                        entity's cached list, a partial one
//                                        is delivered as it is
//   {"cmd": "subscribe" | "read" | "write", "actorId": "d:guard:[1]",
//    "localActorId": "MyServerCem", "record": "LoadControlLimitListData",
//    "data": {...}}                      the entity, as a client of the local
//                                        server actor, subscribes to, reads
//                                        or writes ("data", asking for a
//                                        result) the feature that serves the
//                                        record; the answers are journaled.
//                                        A compressor is named by its id and
//                                        "localParentId", its heat pump's id
//   {"cmd": "scenarios", "actorId": "...", "scenarios": {"<use case>": [1, 2]}}
//                                        the scenario support the entity
//                                        announces from now on (in place of
//                                        the earlier), delivered at once
//   {"cmd": "report", "actorId": "...", "useCase":
//    "monitoringOfPowerConsumption", "operation": "onPowerTotal",
//    "value": {...}}                     hands a value to the use-case adapter
//                                        of the entity's remote actor, which
//                                        calls its use case with it
//                                        (adapter_report.h)
//
// A line that is not JSON, or that names an unknown command, device, actor,
// local actor, record, use case or operation (or a value not in its form),
// is logged at level 2 on "dorv_uc_api" and skipped.
//
// The FIFO is made when it does not exist and read for the whole run on a
// thread of its own; writers may come and go (the reader keeps a write end
// open itself, so it never sees the end of the stream).  stop() wakes the
// reader at once and joins it; it never waits for a writer.
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "platform/dorv/remote/scenario_entity.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

class ScenarioControl {
 public:
  ScenarioControl(Simulator& simulator, std::map<std::string, ScenarioDevice> devices);
  ~ScenarioControl();
  ScenarioControl(const ScenarioControl&) = delete;
  ScenarioControl& operator=(const ScenarioControl&) = delete;

  // Makes and opens the FIFO and starts reading; false (and a level-2 line)
  // when the path cannot serve as a FIFO.
  bool start(const std::string& path);
  void stop();

  // Runs one command line (what the reader does with each line).
  void execute(const std::string& line);
  // The run's timers and vehicles, for "discover" (before start).
  void setActivity(std::shared_ptr<ScenarioActivity> activity) { activity_ = std::move(activity); }

 private:
  void run(std::stop_token stop);

  Simulator& simulator_;
  const std::map<std::string, ScenarioDevice> devices_;
  std::shared_ptr<ScenarioActivity> activity_;
  int fifo_ = -1;
  int wake_ = -1;
  std::jthread reader_;
};

}  // namespace dorv::remote_sim
