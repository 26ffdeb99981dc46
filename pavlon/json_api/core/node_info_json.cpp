/*
 * Converts what is known of a remote node, and its scenario support, into the JSON values that
 * notifications carry. Both conversions build a fresh value from their argument and keep nothing
 * between calls. Lists without content come out as empty arrays, except "details", which is left
 * out.
 */
#include "pavlon/json_api/core/node_info_json.h"

#include "platform/dorv/framework/domain.h"

namespace dorv::json_api {
namespace {

// An announcement addressed to an entity belongs to the actor of that entity
// only; one without an entity belongs to every entity of the device.
bool concernsEntity(const dorv_datagram::UseCaseInformationData& info, const dorv_datagram::EntityAddress& entity) {
  if (!info.getAddressIsSet() || info.getAddress().getEntity().empty()) return true;
  // The entity addresses must be equal as a whole; a partial match does not count.
  return info.getAddress().getEntity() == entity.getEntity();
}

jsoncpp::Value numbers(const auto& values) {
  jsoncpp::Value list(jsoncpp::arrayValue);
  for (auto n : values) list.append(jsoncpp::Value::UInt(n));
  return list;
}

}  // namespace

jsoncpp::Value nodeInfoToJson(const usecase::core::NodeInfo& info) {
  jsoncpp::Value node(jsoncpp::objectValue);
  node["shipId"] = info.shipId;
  node["ski"] = info.ski;
  node["deviceAddress"] = info.entityAddress.getDevice();
  jsoncpp::Value usecases(jsoncpp::arrayValue);
  // Without remote infos the node still gets "usecases", as an empty array.
  if (info.remoteInfos != nullptr) {
    // Held in a local, so that the entries the loops refer to live until the loops end.
    const auto data = info.remoteInfos->getUseCaseData(info.entityAddress.getDevice());
    for (const auto& entry : data.getUseCaseInformation()) {
      // An entry must both name one of the node's actors and concern its entity. Each support of a
      // passing entry becomes its own element; equal names are not merged.
      if (!info.actorNames.count(entry.getActor()) || !concernsEntity(entry, info.entityAddress)) continue;
      for (const auto& support : entry.getUseCaseSupport()) {
        jsoncpp::Value usecase(jsoncpp::objectValue);
        usecase["name"] = support.getUseCaseName();
        usecase["version"] = support.getUseCaseVersion();
        usecase["scenarios"] = numbers(support.getScenarioSupport());
        usecases.append(usecase);
      }
    }
  }
  node["usecases"] = usecases;
  return node;
}

jsoncpp::Value scenarioSupportToJson(const usecase::core::client::ScenarioSupport& support) {
  jsoncpp::Value usecases(jsoncpp::arrayValue);
  for (const auto& [name, entries] : support.entries()) {
    jsoncpp::Value usecase(jsoncpp::objectValue);
    usecase["name"] = name;
    jsoncpp::Value scenarios(jsoncpp::arrayValue);
    jsoncpp::Value details(jsoncpp::arrayValue);
    for (const auto& [number, entry] : entries) {
      scenarios.append(jsoncpp::Value::UInt(number));
      // The number is already listed, so skipping here drops only the detail. With scenario 1 bare
      // and scenario 2 flagged, "scenarios" is [1, 2] and "details" holds one object, for 2.
      if (!entry.flag && entry.names.empty()) continue;
      jsoncpp::Value detail(jsoncpp::objectValue);
      detail["scenario"] = jsoncpp::Value::UInt(number);
      detail["flag"] = entry.flag;
      jsoncpp::Value names(jsoncpp::arrayValue);
      for (const auto& n : entry.names) names.append(n);
      detail["names"] = names;
      details.append(detail);
    }
    usecase["scenarios"] = scenarios;
    if (!details.empty()) usecase["details"] = details;
    usecases.append(usecase);
  }
  jsoncpp::Value out(jsoncpp::objectValue);
  out["usecases"] = usecases;
  return out;
}

}  // namespace dorv::json_api
