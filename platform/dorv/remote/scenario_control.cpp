/*
 * Takes one JSON command per line from a FIFO and carries it out on the simulator, or logs why it
 * was skipped. start makes and opens the FIFO and launches the reader thread, run cuts the byte
 * stream into lines, and execute checks each command and acts on it. Commands are handled one
 * after another on that thread, with no reply to the writer. stop wakes the reader through an
 * eventfd and closes the descriptors once it has ended.
 */
#include "platform/dorv/remote/scenario_control.h"

#include "platform/dorv/remote/scenario_spine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <json/json.h>

#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/scenario_entity.h"

namespace dorv::remote_sim {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "dorv_uc_api";
// Bounds the unfinished rest that run keeps between reads. A line whose newline arrives in the
// very read that passes the limit is still executed.
constexpr std::size_t kMaxLine = 64 * 1024;
// Control lines come from outside: shortened to this many characters in the
// log.
constexpr std::size_t kMaxLoggedLine = 200;

void skip(const std::string& why, const std::string& line) {
  log(kLogger, Level::Warning, "Scenario control: ", why, "; skipped: ", dorv_logging::loggable(line, kMaxLoggedLine));
}

// The type of the server feature that serves a record, by the record's
// function group; nothing for a record no feature of a local actor serves.
std::optional<dorv_datagram::FeatureType> featureTypeOf(const std::string& record) {
  using T = dorv_datagram::FeatureType;
  // Matched as case-sensitive prefixes, so "LoadControlLimitListData" gives LoadControl. No entry
  // is a prefix of another, so their order does not matter.
  static const std::pair<const char*, T::Value> kGroups[] = {
      {"LoadControl", T::LoadControl},          {"DeviceConfiguration", T::DeviceConfiguration},
      {"ElectricalConnection", T::ElectricalConnection}, {"DeviceDiagnosis", T::DeviceDiagnosis},
      {"Measurement", T::Measurement}, {"SmartEnergyManagementPs", T::SmartEnergyManagementPs}};
  for (const auto& [prefix, type] : kGroups)
    if (record.rfind(prefix, 0) == 0) return T(type);
  return std::nullopt;
}

}  // namespace

ScenarioControl::ScenarioControl(Simulator& simulator, std::map<std::string, ScenarioDevice> devices)
    : simulator_(simulator), devices_(std::move(devices)) {}

ScenarioControl::~ScenarioControl() { stop(); }

// False leaves no descriptor open and no thread running. It must not be called while a reader
// runs, since it overwrites the descriptors that reader polls.
bool ScenarioControl::start(const std::string& path) {
  // A FIFO left from an earlier run is used again and keeps its own permissions; the mode 0600
  // applies to a new one.
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    log(kLogger, Level::Warning, "Scenario control: cannot make FIFO ", path, ": ", std::strerror(errno));
    return false;
  }
  struct stat st {};
  // mkfifo reports EEXIST for any kind of file, so an ordinary file at the path is turned away
  // here.
  if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    log(kLogger, Level::Warning, "Scenario control: ", path, " is not a FIFO");
    return false;
  }
  // Read and write end in one: the reader never sees the end of the stream
  // when a writer goes, and opening never waits for one.
  fifo_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) {
    log(kLogger, Level::Warning, "Scenario control: cannot open ", path, ": ", std::strerror(errno));
    return false;
  }
  // A stop request alone does not end a blocked poll, so stop writes to this descriptor to wake
  // it.
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    close(fifo_);
    // Set back to -1 so that stop does not close the descriptor a second time.
    fifo_ = -1;
    return false;
  }
  reader_ = std::jthread([this](std::stop_token stop) { run(stop); });
  return true;
}

// The descriptors are closed after the join, because the reader polls them until it returns.
// Calling it again, or without a successful start, does nothing: there is no thread and both
// descriptors are -1.
void ScenarioControl::stop() {
  if (reader_.joinable()) {
    reader_.request_stop();
    std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    reader_.join();
  }
  if (fifo_ >= 0) close(fifo_);
  if (wake_ >= 0) close(wake_);
  fifo_ = wake_ = -1;
}

// pending holds the start of a line whose newline has not come yet, so a command may be spread
// over several reads. overlong says that the text up to the next newline belongs to a line already
// given up.
void ScenarioControl::run(std::stop_token stop) {
  std::string pending;
  bool overlong = false;
  char buffer[4096];
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log(kLogger, Level::Warning, "Scenario control: poll failed: ", std::strerror(errno));
      return;
    }
    // Looked at before the FIFO, so commands still unread when stop is called are left undone.
    if (fds[1].revents != 0) return;
    for (;;) {
      const ssize_t n = read(fifo_, buffer, sizeof buffer);
      // The FIFO is non-blocking: once it is drained read fails instead of waiting, and control
      // returns to poll.
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // This is the tail of a line that was too long; run as a command it would be a fragment.
        if (overlong) {
          overlong = false;
          continue;
        }
        // Lines ending in CR LF work too, and empty lines are passed over without a log entry.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) execute(line);
      }
      // A 70000-byte line passes 65536 before its newline: what has come is logged and dropped,
      // and the rest is thrown away up to the newline. A line long enough to pass the limit again
      // is logged again.
      if (pending.size() > kMaxLine) {
        skip("line too long", pending.substr(0, 80));
        pending.clear();
        overlong = true;
      }
    }
  }
}

void ScenarioControl::execute(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // JsonCpp throws when values are nested deeper than this; the catch below turns that into an
  // ordinary skipped line.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value command;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(line.data(), line.data() + line.size(), &command, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !command.isObject()) return skip("not a JSON object", line);
  // command is not const, so looking up an absent key adds a null member; the type checks below
  // thus treat an absent field like one of the wrong type. Without a string "cmd" the name stays
  // empty and ends at "unknown command".
  const Json::Value& cmd = command["cmd"];
  const std::string name = cmd.isString() ? cmd.asString() : std::string();
  const Json::Value& actor = command["actorId"];
  const std::string actorId = actor.isString() ? actor.asString() : std::string();

  if (name == "discover") {
    // Just the devices given to the constructor can be named, and SHIP id and SKI are set from
    // there before the command is read.
    const Json::Value& device = command["device"];
    auto it = device.isString() ? devices_.find(device.asString()) : devices_.end();
    if (it == devices_.end()) return skip("unknown device", line);
    ScenarioEntity entity;
    entity.spec.device = it->first;
    entity.spec.shipId = it->second.shipId;
    entity.spec.ski = it->second.ski;
    if (auto error = readScenarioEntity(command, entity); !error.empty()) return skip(error, line);
    discoverScenarioEntity(simulator_, entity, activity_);
  } else if (name == "remove") {
    if (!simulator_.remove(actorId)) return skip("unknown actor", line);
  } else if (name == "answer") {
    const Json::Value& result = command["result"];
    // Refuses negative numbers, fractions and text before asUInt is used.
    if (!result.isUInt()) return skip("bad \"result\"", line);
    if (simulator_.pendingWrites(actorId).empty()) return skip("unknown actor or no pending write", line);
    simulator_.answerOldestWrite(actorId, result.asUInt());
  } else if (name == "timeout") {
    if (simulator_.pendingWrites(actorId).empty()) return skip("unknown actor or no pending write", line);
    simulator_.timeOutOldestWrite(actorId);
  } else if (name == "notify") {
    // The entity's records to its subscribers and its remote actor.
    const Json::Value& record = command["record"];
    const Json::Value& partial = command["partial"];
    if (!record.isString()) return skip("bad \"record\"", line);
    // An absent "partial" is null and means a full notification; a number such as 1 is refused.
    if (!partial.isNull() && !partial.isBool()) return skip("bad \"partial\"", line);
    if (simulator_.engine(actorId) == nullptr) return skip("unknown actor", line);
    std::string error;
    auto data = readRecord(record.asString(), command["data"], error);
    if (!data) return skip(error, line);
    simulator_.notify(actorId, data, partial.isBool() && partial.asBool());
  } else if (name == "subscribe" || name == "read" || name == "write") {
    // A simulated client entity asks a local server actor of the engine.
    const bool toLocalActor = command.isMember("localActorId");
    // toLocalActor has to be settled before these lookups: command["localActorId"] adds the key
    // when it is absent, and isMember would then say true.
    const Json::Value& record = command["record"];
    const Json::Value& local = command["localActorId"];
    if (!record.isString()) return skip("bad \"record\"", line);
    // A read without "localActorId" goes to node management; subscribe and write go on and need a
    // local actor.
    if (name == "read" && !toLocalActor) {
      // A read of the engine's node management.
      if (record.asString().rfind("NodeManagement", 0) != 0) return skip("no node management record", line);
      std::string error;
      // A read carries no values, so the record is built from an empty object and just says which
      // data is wanted.
      auto data = readRecord(record.asString(), Json::Value(Json::objectValue), error);
      if (!data) return skip(error, line);
      if (auto why = simulator_.readNodeManagement(actorId, data); !why.empty()) return skip(why, line);
      return;
    }
    if (!local.isString()) return skip("bad \"localActorId\"", line);
    const Json::Value& localParent = command["localParentId"];
    if (!localParent.isNull() && !localParent.isString()) return skip("bad \"localParentId\"", line);
    const std::string localKey =
        Simulator::localActorKey(local.asString(), localParent.isString() ? localParent.asString() : std::string());
    // The command names no feature, so it is derived from the record's name.
    const auto type = featureTypeOf(record.asString());
    if (!type) return skip("no local feature serves " + record.asString(), line);
    const bool write = name == "write";
    // Only a write brings data; read and subscribe use an empty record below, whatever "data"
    // holds.
    if (write && !command["data"].isObject()) return skip("bad \"data\"", line);
    std::string error;
    auto data = readRecord(record.asString(), write ? command["data"] : Json::Value(Json::objectValue), error);
    if (!data) return skip(error, line);
    const auto request = write               ? Simulator::ClientRequest::Write
                         : name == "read"    ? Simulator::ClientRequest::Read
                                             : Simulator::ClientRequest::Subscribe;
    // An empty text means the request was taken; otherwise it is the reason that gets logged.
    if (auto why = simulator_.requestLocal(actorId, localKey, request, *type, data); !why.empty())
      return skip(why, line);
  } else if (name == "scenarios") {
    // The support the entity announces from now on, delivered at once.
    ScenarioSupport support;
    if (simulator_.engine(actorId) == nullptr) return skip("unknown actor", line);
    // Read into a local first, so a faulty list leaves the announced support as it was.
    if (auto error = readScenarioSupport(command["scenarios"], support); !error.empty()) return skip(error, line);
    simulator_.announceScenarios(actorId, support);
  } else if (name == "report") {
    // A value that the entity's use-case adapter reports to its remote actor.
    const Json::Value& useCase = command["useCase"];
    const Json::Value& operation = command["operation"];
    if (!useCase.isString()) return skip("bad \"useCase\"", line);
    if (!operation.isString()) return skip("bad \"operation\"", line);
    if (simulator_.engine(actorId) == nullptr) return skip("unknown actor", line);
    std::string error;
    // An absent "value" arrives as null, and makeAdapterReport decides whether the operation can
    // do with that.
    auto report = makeAdapterReport(useCase.asString(), operation.asString(), command["value"], error);
    if (!report) return skip(error, line);
    simulator_.report(actorId, std::move(report));
  } else {
    skip("unknown command", line);
  }
}

}  // namespace dorv::remote_sim
