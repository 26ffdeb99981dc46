// JSON forms of node information and scenario support.
#include "pavlon/json_api/core/node_info_json.h"

#include <gtest/gtest.h>

#include "platform/dorv/framework/domain.h"

namespace {

// FastWriter puts everything on one line, with members in alphabetical order and a line break at
// the end. The expected texts therefore end in "\n" and list their members sorted.
std::string text(const Json::Value& v) { return Json::FastWriter().write(v); }

dorv_datagram::UseCaseInformationData announced(const std::string& actor, const std::string& name,
                                                std::vector<std::uint32_t> entity) {
  dorv_datagram::UseCaseInformationData info;
  info.setActor(actor);
  // An empty entity leaves the address unset altogether, so the announcement is not tied to one
  // entity of the device.
  if (!entity.empty()) {
    dorv_datagram::FeatureAddress address;
    address.setEntity(entity);
    info.setAddress(address);
  }
  dorv_datagram::UseCaseSupport support;
  support.setUseCaseName(name);
  support.setUseCaseVersion("1.0.1");
  support.setScenarioSupport({1, 3});
  info.setUseCaseSupport({support});
  return info;
}

TEST(NodeInfoJson, ListsWhatTheDeviceAnnouncedForTheActorsRoles) {
  dorv::util::RemoteInfos infos;
  dorv_datagram::NodeManagementUseCaseData data;
  // The node asks for the role "EV" at entity {1,1}. The first announcement fits both, the second
  // has another entity, the third another actor, and the fourth has no address and so is not ruled
  // out by its entity. Two of the four remain.
  data.setUseCaseInformation({announced("EV", "evCommissioningAndConfiguration", {1, 1}),
                              announced("EV", "evStateOfCharge", {1, 2}),  // another EV
                              announced("EVSE", "evseCommissioningAndConfiguration", {1}),
                              announced("EV", "evChargingSummary", {})});
  infos.setNodeIdentity("d:wb", "WB-1", "ski");
  infos.onRemoteUseCaseData("d:wb", data);
  // The node is given the address of infos, which is declared before it and so outlives it.
  dorv::usecase::core::NodeInfo node("WB-1", "ski", dorv_datagram::EntityAddress("d:wb", {1, 1}), &infos, {"EV"});
  EXPECT_EQ(text(dorv::json_api::nodeInfoToJson(node)),
            R"({"deviceAddress":"d:wb","shipId":"WB-1","ski":"ski","usecases":[)"
            R"({"name":"evCommissioningAndConfiguration","scenarios":[1,3],"version":"1.0.1"},)"
            R"({"name":"evChargingSummary","scenarios":[1,3],"version":"1.0.1"}]})"
            "\n");
  // Without remote infos the "usecases" member stays, as an empty list, so readers of the JSON
  // always find it.
  node.remoteInfos = nullptr;
  EXPECT_EQ(text(dorv::json_api::nodeInfoToJson(node)),
            R"({"deviceAddress":"d:wb","shipId":"WB-1","ski":"ski","usecases":[]})" "\n");
}

TEST(ScenarioSupportJson, ListsEveryUseCaseWithItsScenarios) {
  dorv::usecase::core::client::ScenarioSupport support;
  EXPECT_EQ(text(dorv::json_api::scenarioSupportToJson(support)), R"({"usecases":[]})" "\n");
  // Added out of order on purpose: "b" before "a" and scenario 2 before 1 both come out ascending.
  // A use case without scenarios is still listed.
  support.setScenarioNumbers("b", {2, 1});
  support.setScenarioNumbers("a", {});
  EXPECT_EQ(text(dorv::json_api::scenarioSupportToJson(support)),
            R"({"usecases":[{"name":"a","scenarios":[]},{"name":"b","scenarios":[1,2]}]})" "\n");
}

TEST(ScenarioSupportJson, DetailsOnlyForScenariosWithAFlagOrNames) {
  using Entry = dorv::usecase::core::client::ScenarioSupport::Entry;
  dorv::usecase::core::client::ScenarioSupport support;
  // Scenario 2 has a default entry and appears only under "scenarios". Scenario 5 gets details for
  // its names alone and scenario 7 for its flag alone. Names come out sorted, "x", "a" as "a",
  // "x", and "plain" has no "details" member at all.
  support.setScenarios("fswg", {{1, Entry{true, {"Announcement"}}}, {2, Entry{}}, {5, Entry{false, {"x", "a"}}},
                                {7, Entry{true, {}}}});
  support.setScenarioNumbers("plain", {3});
  EXPECT_EQ(text(dorv::json_api::scenarioSupportToJson(support)),
            R"({"usecases":[{"details":[{"flag":true,"names":["Announcement"],"scenario":1},)"
            R"({"flag":false,"names":["a","x"],"scenario":5},{"flag":true,"names":[],"scenario":7}],)"
            R"("name":"fswg","scenarios":[1,2,5,7]},{"name":"plain","scenarios":[3]}]})" "\n");
}

}  // namespace
