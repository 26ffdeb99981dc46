#include "platform/dorv/remote/scenario_file.h"

#include "platform/dorv/remote/scenario_spine.h"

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

// Certificate bytes from hexadecimal text (either case, no separators).
bool readHex(const Json::Value& v, std::vector<unsigned char>& out) {
  if (!v.isString()) return false;
  const std::string text = v.asString();
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// The service that a device announces: its identity from the device, the
// rest from "service" with the defaults of a SHIP node.  False, with the
// reason, when a field has the wrong type.
bool readService(const Json::Value& device, dorv_uc_com_connector::ShipService& service, std::string& error) {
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
    if (!fields["port"].isUInt() || fields["port"].asUInt() > 65535) {
      error = "bad service field \"port\"";
      return false;
    }
    service.port = static_cast<std::uint16_t>(fields["port"].asUInt());
  }
  return true;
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
  std::vector<dorv_uc_com_connector::ShipNode> shipNodes;
  int d = 0;
  for (const auto& dev : root["devices"]) {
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
    shipNodes.push_back(std::move(node));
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
      std::string keyError;
      if (!readEntitySpineKeys(ent, entry.spec, keyError)) return fail(where + ": " + keyError);
      if (ent.isMember("writeAnswer")) {
        if (!ent["writeAnswer"].isUInt()) return fail(where + ": bad \"writeAnswer\"");
        entry.writeAnswer = ent["writeAnswer"].asUInt();
      }
      specs.push_back(std::move(entry));
    }
  }
  ScenarioLoad r;
  r.ok = true;
  for (auto& node : shipNodes) simulator.shipNetwork()->add(std::move(node));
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
