#include "platform/dorv/remote/scenario_entity.h"

#include "platform/dorv/remote/scenario_spine.h"

#include <set>
#include <vector>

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

}  // namespace

std::string readScenarioEntity(const Json::Value& value, ScenarioEntity& entity) {
  if (!value.isObject() || !readPath(value["entity"], entity.spec.entity)) return "bad \"entity\" path";
  if (!readType(value["type"], entity.spec.type)) return "unknown entity type";
  if (value.isMember("parent") && !readPath(value["parent"], entity.spec.parent)) return "bad \"parent\" path";
  if (value.isMember("scenarios")) {
    ScenarioSupport support;
    if (auto error = readScenarioSupport(value["scenarios"], support); !error.empty()) return error;
    entity.scenarios = std::move(support);
  }
  std::string keyError;
  if (!readEntitySpineKeys(value, entity.spec, keyError)) return keyError;
  if (value.isMember("writeAnswer")) {
    if (!value["writeAnswer"].isUInt()) return "bad \"writeAnswer\"";
    entity.writeAnswer = value["writeAnswer"].asUInt();
  }
  return {};
}

std::string readScenarioSupport(const Json::Value& sc, ScenarioSupport& support) {
  if (!sc.isObject()) return "bad \"scenarios\"";
  for (const auto& name : sc.getMemberNames()) {
    std::vector<std::uint32_t> numbers;
    if (!sc[name].isArray() || (!sc[name].empty() && !readPath(sc[name], numbers)))
      return "bad scenario list of " + name;
    support.setScenarioNumbers(name, std::set<std::uint32_t>(numbers.begin(), numbers.end()));
  }
  return {};
}

std::string discoverScenarioEntity(Simulator& simulator, const ScenarioEntity& entity) {
  const std::string id = simulator.discover(entity.spec);
  if (entity.writeAnswer) simulator.setAutoAnswer(id, entity.writeAnswer);
  if (entity.scenarios) simulator.announceScenarios(id, *entity.scenarios);
  return id;
}

}  // namespace dorv::remote_sim
