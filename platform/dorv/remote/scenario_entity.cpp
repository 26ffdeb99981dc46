/*
 * Turns the JSON of one scenario entity into a ScenarioEntity and then acts it out on the
 * Simulator. Reading stops at the first bad key and returns its text, so the entity may be half
 * filled and is of use only when that text is empty. discoverScenarioEntity either runs
 * discoverNow at once or leaves it to a timer of the activity. The actor id that the simulator
 * returns ties the answers, scenarios, reports, vehicle and removal to the discovered entity.
 */
#include "platform/dorv/remote/scenario_entity.h"

#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/scenario_spine.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace dorv::remote_sim {
namespace {

// Appends to out without clearing it, so callers pass an empty vector; when a later element is
// bad, the ones before it are already in there. An empty array fails, and so does a missing key,
// which reads as null.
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
    // Numbers and names share this bound: a number equal to kValueCount is refused. By then out is
    // already overwritten, even when the result is false.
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
  for (auto [name, target] : {std::pair{"discoverAfter", &entity.discoverAfter}, std::pair{"removeAfter", &entity.removeAfter},
                              std::pair{"writeAnswerAfter", &entity.writeAnswerAfter}}) {
    if (!value.isMember(name)) continue;
    // Seconds from 0 to 1e6, both ends allowed; fractions pass as well.
    if (!value[name].isNumeric() || value[name].asDouble() < 0 || value[name].asDouble() > 1e6)
      return std::string("bad \"") + name + "\"";
    *target = value[name].asDouble();
  }
  if (entity.writeAnswerAfter && !entity.writeAnswer) return "\"writeAnswerAfter\" without \"writeAnswer\"";
  if (value.isMember("reports")) {
    const Json::Value& reports = value["reports"];
    if (!reports.isArray()) return "bad \"reports\"";
    for (Json::ArrayIndex i = 0; i < reports.size(); ++i) {
      const Json::Value& r = reports[i];
      if (!r.isObject() || !r["useCase"].isString() || !r["operation"].isString())
        return "bad report " + std::to_string(i);
      std::string error;
      // Built here only to check the report while reading; the result is dropped, and discoverNow
      // builds it again from the stored JSON.
      if (!makeAdapterReport(r["useCase"].asString(), r["operation"].asString(), r["value"], error))
        return "report " + std::to_string(i) + ": " + error;
      entity.reports.push_back(ScenarioReport{r["useCase"].asString(), r["operation"].asString(), r["value"]});
    }
  }
  if (value.isMember("vehicle")) {
    VehicleSpec vehicle;
    if (auto error = readVehicle(value["vehicle"], vehicle); !error.empty()) return error;
    entity.vehicle = std::move(vehicle);
  }
  return {};
}

std::string readScenarioSupport(const Json::Value& sc, ScenarioSupport& support) {
  if (!sc.isObject()) return "bad \"scenarios\"";
  for (const auto& name : sc.getMemberNames()) {
    std::vector<std::uint32_t> numbers;
    // readPath refuses an empty array, but a use case with no scenarios is valid here, hence the
    // separate test. Repeated numbers merge in the set: [1, 2, 2] becomes {1, 2}.
    if (!sc[name].isArray() || (!sc[name].empty() && !readPath(sc[name], numbers)))
      return "bad scenario list of " + name;
    support.setScenarioNumbers(name, std::set<std::uint32_t>(numbers.begin(), numbers.end()));
  }
  return {};
}

namespace {

std::string discoverNow(Simulator& simulator, const ScenarioEntity& entity,
                        const std::shared_ptr<ScenarioActivity>& activity) {
  const std::string id = simulator.discover(entity.spec);
  const bool late = activity && entity.writeAnswerAfter;
  if (activity)
    activity->answerWritesAfter(id, entity.spec.device, late ? entity.writeAnswer : std::nullopt,
                                entity.writeAnswerAfter.value_or(0));
  // Skipped when the answer is delayed, or a write would be answered at once as well as by the
  // activity's timer.
  if (entity.writeAnswer && !late) simulator.setAutoAnswer(id, entity.writeAnswer);
  if (entity.scenarios) simulator.announceScenarios(id, *entity.scenarios);
  for (const auto& r : entity.reports) {
    std::string error;
    if (auto report = makeAdapterReport(r.useCase, r.operation, r.value, error)) simulator.report(id, report);
  }
  if (!activity) return id;
  if (entity.vehicle) activity->addVehicle(id, *entity.vehicle);
  if (entity.removeAfter) {
    // Both times count from the same start, but this runs only once discoverAfter has passed, so
    // that part is taken off: discoverAfter 5 and removeAfter 20 leave 15 seconds. A removeAfter
    // of 3 would give -2 and is raised to 0.
    const double delay = std::max(0.0, *entity.removeAfter - entity.discoverAfter.value_or(0.0));
    activity->after(delay, entity.spec.device, [&simulator, id] { simulator.remove(id); });
  }
  return id;
}

}  // namespace

std::string discoverScenarioEntity(Simulator& simulator, const ScenarioEntity& entity,
                                   const std::shared_ptr<ScenarioActivity>& activity) {
  if (activity && entity.discoverAfter) {
    // The timer holds its own copy of the entity, since the caller's may be gone when it fires.
    // The simulator is held by reference and must outlive the timer.
    activity->after(*entity.discoverAfter, entity.spec.device,
                    [&simulator, entity, activity] { discoverNow(simulator, entity, activity); });
    return {};
  }
  return discoverNow(simulator, entity, activity);
}

}  // namespace dorv::remote_sim
