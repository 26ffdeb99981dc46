/*
 * Reads a scenario file into a ScenarioFile and brings its devices to life on a Simulator.
 * readScenario checks the whole file without touching the simulator; applyScenario then adds the
 * SHIP nodes and hands each device's entities to followConnection. loadScenario does just these
 * two steps, while ScenarioRun puts an activity, an optional journal and an optional control FIFO
 * around them. ScenarioRun sets its observers before anything is discovered and starts the FIFO
 * last; stop() begins with the FIFO.
 */
#include "platform/dorv/remote/scenario_file.h"

#include "platform/dorv/json_api/hex.h"
#include "platform/dorv/remote/scenario_spine.h"

#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace dorv::remote_sim {
namespace {

// Certificate bytes from hexadecimal text (either case, no separators).
bool readHex(const Json::Value& v, std::vector<unsigned char>& out) {
  if (!v.isString()) return false;
  try {
    out = dorv_json_api::transformers::detail::hexToBytes(v.asString());
  } catch (const std::invalid_argument&) {
    // Malformed text becomes a plain false, so that readScenario can report it with the device's
    // number instead of letting the exception out.
    return false;
  }
  return true;
}

// The service that a device announces: its identity from the device, the
// rest from "service" with the defaults of a SHIP node.  False, with the
// reason, when a field has the wrong type.
bool readService(const Json::Value& device, dorv_uc_com_connector::ShipService& service, std::string& error) {
  // readScenario has checked that both are strings before it calls this; asString throws on an
  // array or object. The defaults are set first, so a key missing from "service" leaves them
  // standing.
  service.shipId = device["shipId"].asString();
  service.ski = device["ski"].asString();
  service.hostname = service.shipId + ".local";
  service.port = 4712;
  service.path = "/ship/";
  if (!device.isMember("service")) return true;
  const Json::Value& fields = device["service"];
  if (!fields.isObject()) {
    error = "bad \"service\"";
    return false;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"brand", &service.brand}, {"hostname", &service.hostname}, {"instanceName", &service.instanceName},
      {"model", &service.model}, {"nodeId", &service.nodeId},     {"path", &service.path},
      {"type", &service.type}};
  for (const auto& [name, field] : texts) {
    if (!fields.isMember(name)) continue;
    if (!fields[name].isString()) {
      error = std::string("bad service field \"") + name + "\"";
      return false;
    }
    *field = fields[name].asString();
  }
  if (fields.isMember("isRegister")) {
    if (!fields["isRegister"].isBool()) {
      error = "bad service field \"isRegister\"";
      return false;
    }
    service.isRegister = fields["isRegister"].asBool();
  }
  if (fields.isMember("port")) {
    // Checked before the cast to 16 bits, which would otherwise turn 65536 into port 0.
    if (!fields["port"].isUInt() || fields["port"].asUInt() > 65535) {
      error = "bad service field \"port\"";
      return false;
    }
    service.port = static_cast<std::uint16_t>(fields["port"].asUInt());
  }
  return true;
}

}  // namespace

ScenarioFile readScenario(const std::string& path) {
  ScenarioFile file;
  // Returns a copy of file with ok still false. It may already hold devices read before the error,
  // so callers must test ok before they use the rest.
  auto fail = [&file](std::string text) {
    file.error = std::move(text);
    return file;
  };
  std::ifstream in(path);
  if (!in) return fail("cannot open scenario file " + path);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 64;
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(builder, in, &root, &errors);
  } catch (const std::exception& e) {
    errors = e.what();  // nesting deeper than the stack limit throws
  }
  if (!parsed) return fail("scenario file " + path + ": " + errors);
  if (!root.isObject() || !root["devices"].isArray()) return fail("scenario file " + path + ": no \"devices\" list");
  // "control" and "journal": paths, relative ones from the file's folder.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (auto [name, target] : {std::pair{"control", &file.controlPath}, std::pair{"journal", &file.journalPath}}) {
    if (!root.isMember(name)) continue;
    if (!root[name].isString() || root[name].asString().empty())
      return fail("scenario file " + path + ": bad \"" + name + "\"");
    *target = (folder / root[name].asString()).string();
  }

  int d = 0;
  for (const auto& dev : root["devices"]) {
    // Counts from 0, so the first device in the list is reported as device 0.
    const std::string where = "scenario file " + path + ": device " + std::to_string(d++);
    if (!dev.isObject() || !dev["device"].isString() || dev["device"].asString().empty())
      return fail(where + ": \"device\" missing");
    if (!dev["shipId"].isString() || !dev["ski"].isString()) return fail(where + ": \"shipId\" or \"ski\" missing");
    if (dev.isMember("entities") && !dev["entities"].isArray()) return fail(where + ": bad \"entities\" list");
    dorv_uc_com_connector::ShipNode node;
    std::string error;
    if (!readService(dev, node.service, error)) return fail(where + ": " + error);
    if (dev.isMember("certificate") && !readHex(dev["certificate"], node.certificate))
      return fail(where + ": \"certificate\" is not hexadecimal text");
    if (dev.isMember("connected")) {
      if (!dev["connected"].isBool()) return fail(where + ": bad \"connected\"");
      node.connected = dev["connected"].asBool();
    }
    if (dev.isMember("waitForConnectTo")) {
      if (!dev["waitForConnectTo"].isBool()) return fail(where + ": bad \"waitForConnectTo\"");
      node.waitForConnectTo = dev["waitForConnectTo"].asBool();
    }
    file.shipNodes.push_back(std::move(node));
    // Keyed by device name: a repeated name overwrites the earlier entry here, while shipNodes
    // keeps a node for each.
    file.devices[dev["device"].asString()] = ScenarioDevice{dev["shipId"].asString(), dev["ski"].asString()};
    // Without "entities" this reads a null value, which has no elements, so the loop is skipped
    // and the device stays a SHIP node only.
    for (const auto& ent : dev["entities"]) {
      ScenarioEntity entity;
      entity.spec.device = dev["device"].asString();
      entity.spec.shipId = dev["shipId"].asString();
      entity.spec.ski = dev["ski"].asString();
      if (auto problem = readScenarioEntity(ent, entity); !problem.empty()) return fail(where + ": " + problem);
      file.entities.push_back(std::move(entity));
    }
  }
  // Set only after every device and entity has passed; one bad entity fails the whole file.
  file.ok = true;
  return file;
}

std::vector<std::string> applyScenario(const ScenarioFile& file, Simulator& simulator,
                                       const std::shared_ptr<ScenarioActivity>& activity) {
  // The nodes go in before the loop below, which has entities follow the connections of these
  // devices.
  for (const auto& node : file.shipNodes) simulator.shipNetwork()->add(node);
  // Each device's entities, in file order, follow its SHIP connection.
  std::vector<std::string> order;
  std::map<std::string, std::vector<ScenarioEntity>> byDevice;
  for (const auto& entity : file.entities) {
    auto& list = byDevice[entity.spec.device];
    // The map sorts by name, so the order of first appearance is kept apart: for devices "b" then
    // "a" in the file, "b" is still handled first. Devices without entities never get in, so each
    // list has a front() to take the SKI from.
    if (list.empty()) order.push_back(entity.spec.device);
    list.push_back(entity);
  }
  std::vector<std::string> ids;
  for (const auto& device : order) {
    auto entities = std::move(byDevice[device]);
    const std::string ski = entities.front().spec.ski;
    // Holds copies of the entities, the activity and the name, because the simulator can run it
    // again on a later connection, after this function has returned. Only the simulator is held by
    // reference.
    auto attach = [&simulator, entities, activity, device] {
      // Timers of an earlier connection are void from now on.
      if (activity) activity->connected(device);
      std::vector<std::string> discovered;
      for (const auto& entity : entities)
        if (auto id = discoverScenarioEntity(simulator, entity, activity); !id.empty()) discovered.push_back(id);
      return discovered;
    };
    for (auto& id : simulator.followConnection(device, ski, attach)) ids.push_back(std::move(id));
  }
  return ids;
}

ScenarioLoad loadScenario(const std::string& path, Simulator& simulator) {
  ScenarioFile file = readScenario(path);
  ScenarioLoad r;
  if (!file.ok) {
    r.error = file.error;
    return r;
  }
  r.ok = true;
  // No activity is passed, so timed keys are not acted on and "writeAnswer" takes effect at once.
  r.actorIds = applyScenario(file, simulator);
  return r;
}

ScenarioLoad ScenarioRun::start(const std::string& path) {
  ScenarioFile file = readScenario(path);
  ScenarioLoad r;
  if (!file.ok) {
    r.error = file.error;
    return r;
  }
  simulator_.setRecording(false);
  activity_ = std::make_shared<ScenarioActivity>(simulator_);
  std::shared_ptr<ScenarioActivity> activity = activity_;
  // The observers are set before applyScenario, so that writes, results and datagrams caused by
  // the discovery itself already reach the activity. Each holds a shared pointer, which keeps the
  // activity alive as long as the observer is set.
  simulator_.setResultObserver([activity](const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result) {
    activity->onResult(actorId, msgCounter, result);
  });
  simulator_.setWriteObserver([activity](const RecordedWrite& write) { activity->onWrite(write); });
  simulator_.setDatagramObserver([activity](const std::string& device, const dorv_datagram::Datagram& datagram) {
    activity->onDatagram(device, datagram);
  });
  if (!file.journalPath.empty()) {
    try {
      journal_ = std::make_shared<WriteJournal>(file.journalPath);
    } catch (const std::exception& e) {
      r.error = "scenario file " + path + ": " + e.what();
      // Leaves before applyScenario, so no node is added and ok stays false. Recording and the
      // observers set above stay as they are until stop() puts them back.
      return r;
    }
    std::shared_ptr<WriteJournal> journal = journal_;
    // Does the activity's call as well as the journal's, so the activity misses nothing when there
    // is a journal. The journal comes first, so a write is recorded before the activity reacts to
    // it.
    simulator_.setWriteObserver([journal, activity](const RecordedWrite& write) {
      journal->recordWrite(write);
      activity->onWrite(write);
    });
    simulator_.setDatagramObserver([journal, activity](const std::string& device,
                                                       const dorv_datagram::Datagram& datagram) {
      journal->append(datagramJournalLine(device, datagram));
      activity->onDatagram(device, datagram);
    });
    activity->setFailsafeObserver([journal](const std::string& device, bool failsafe) {
      Json::Value line(Json::objectValue);
      line["kind"] = "failsafe";
      line["device"] = device;
      line["failsafe"] = failsafe;
      journal->append(line);
    });
  }
  r.ok = true;
  r.actorIds = applyScenario(file, simulator_, activity_);
  if (!file.controlPath.empty()) {
    // Comes after applyScenario, so the first command finds the file's nodes and connected devices
    // in place. The activity must be set before start(), whose reader thread uses it for
    // "discover".
    control_ = std::make_unique<ScenarioControl>(simulator_, file.devices);
    control_->setActivity(activity_);
    if (!control_->start(file.controlPath)) control_.reset();
  }
  return r;
}

ScenarioLoad ScenarioRun::startFromEnvironment() {
  const char* path = std::getenv(kScenarioEnv);
  // An empty variable counts as unset; the null test has to come first, as the second one reads
  // the text.
  if (path == nullptr || *path == '\0') {
    ScenarioLoad r;
    r.ok = true;
    return r;
  }
  return start(path);
}

void ScenarioRun::stop() {
  // The reader goes first, so that no command can set new timers while the activity is being
  // stopped.
  if (control_) control_->stop();
  control_.reset();
  // activity_ is not reset, so this block runs again when the destructor follows an explicit
  // stop(); each call in it must bear being repeated.
  if (activity_) {
    activity_->stop();
    simulator_.setWriteObserver(nullptr);
    simulator_.setResultObserver(nullptr);
    simulator_.setDatagramObserver(nullptr);
    simulator_.setRecording(true);
  }
  if (journal_) {
    simulator_.setWriteObserver(nullptr);
    simulator_.setDatagramObserver(nullptr);
  }
  journal_.reset();
}

ScenarioLoad loadScenarioFromEnvironment(Simulator& simulator) {
  const char* path = std::getenv(kScenarioEnv);
  if (path == nullptr || *path == '\0') {
    ScenarioLoad r;
    r.ok = true;
    return r;
  }
  // Unlike ScenarioRun::startFromEnvironment, this runs no timers and ignores the file's "control"
  // and "journal".
  return loadScenario(path, simulator);
}

}  // namespace dorv::remote_sim
