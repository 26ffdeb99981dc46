#include "platform/dorv/remote/scenario_file.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace dorv::remote_sim {
namespace {

bool readPath(const Json::Value& v, std::vector<std::uint32_t>& out) {
  if (!v.isArray() || v.empty()) return false;
  for (const auto& n : v) {
    if (!n.isUInt()) return false;
    out.push_back(n.asUInt());
  }
  return true;
}

bool readType(const Json::Value& v, dorv_datagram::EntityType& out) {
  if (v.isUInt()) {
    out = dorv_datagram::EntityType(v.asUInt());
    return v.asUInt() < dorv_datagram::EntityType::kValueCount;
  }
  if (!v.isString()) return false;
  out = dorv_datagram::EntityType::fromString(v.asString());
  return out.getValue() < dorv_datagram::EntityType::kValueCount;
}

ScenarioLoad fail(std::string text) {
  ScenarioLoad r;
  r.error = std::move(text);
  return r;
}

}  // namespace

ScenarioLoad loadScenario(const std::string& path, Simulator& simulator) {
  std::ifstream in(path);
  if (!in) return fail("cannot open scenario file " + path);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 64;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) return fail("scenario file " + path + ": " + errors);
  if (!root.isObject() || !root["devices"].isArray()) return fail("scenario file " + path + ": no \"devices\" list");

  struct Entry {
    EntitySpec spec;
    std::optional<ScenarioSupport> scenarios;
    std::optional<std::uint32_t> writeAnswer;
  };
  std::vector<Entry> specs;
  int d = 0;
  for (const auto& dev : root["devices"]) {
    const std::string where = "scenario file " + path + ": device " + std::to_string(d++);
    if (!dev.isObject() || !dev["device"].isString() || dev["device"].asString().empty())
      return fail(where + ": \"device\" missing");
    if (!dev["shipId"].isString() || !dev["ski"].isString()) return fail(where + ": \"shipId\" or \"ski\" missing");
    if (!dev["entities"].isArray()) return fail(where + ": no \"entities\" list");
    for (const auto& ent : dev["entities"]) {
      EntitySpec spec;
      spec.device = dev["device"].asString();
      spec.shipId = dev["shipId"].asString();
      spec.ski = dev["ski"].asString();
      if (!ent.isObject() || !readPath(ent["entity"], spec.entity)) return fail(where + ": bad \"entity\" path");
      if (!readType(ent["type"], spec.type)) return fail(where + ": unknown entity type");
      if (ent.isMember("parent") && !readPath(ent["parent"], spec.parent)) return fail(where + ": bad \"parent\" path");
      Entry entry{std::move(spec), std::nullopt, std::nullopt};
      if (ent.isMember("scenarios")) {
        const auto& sc = ent["scenarios"];
        if (!sc.isObject()) return fail(where + ": bad \"scenarios\"");
        ScenarioSupport support;
        for (const auto& name : sc.getMemberNames()) {
          std::vector<std::uint32_t> numbers;
          if (!sc[name].isArray() || (!sc[name].empty() && !readPath(sc[name], numbers)))
            return fail(where + ": bad scenario list of " + name);
          support.setScenarioNumbers(name, std::set<std::uint32_t>(numbers.begin(), numbers.end()));
        }
        entry.scenarios = std::move(support);
      }
      if (ent.isMember("writeAnswer")) {
        if (!ent["writeAnswer"].isUInt()) return fail(where + ": bad \"writeAnswer\"");
        entry.writeAnswer = ent["writeAnswer"].asUInt();
      }
      specs.push_back(std::move(entry));
    }
  }
  ScenarioLoad r;
  r.ok = true;
  for (const auto& entry : specs) {
    const std::string id = simulator.discover(entry.spec);
    if (entry.writeAnswer) simulator.setAutoAnswer(id, entry.writeAnswer);
    if (entry.scenarios) simulator.deliverScenarioSupport(id, *entry.scenarios);
    r.actorIds.push_back(id);
  }
  return r;
}

ScenarioLoad loadScenarioFromEnvironment(Simulator& simulator) {
  const char* path = std::getenv(kScenarioEnv);
  if (path == nullptr || *path == '\0') {
    ScenarioLoad r;
    r.ok = true;
    return r;
  }
  return loadScenario(path, simulator);
}

}  // namespace dorv::remote_sim
