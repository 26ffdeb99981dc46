// Black-box runs of pavlon's HVAC client side against a private broker: a
// scenario heat pump with its compressor and immersion heater announced per
// variant of the client switches, removed and discovered again over the
// control FIFO, the compressor's limit in force after a newly announced
// scenario 1, a write to an actor without power limitation, the heat
// pump's smart-grid-ready condition reported and set, and its incentive
// tables, their flags, constraints and configuration values reported and
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_scenario_run.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::Process;
using pavlon_test::pavlonLines;

// The compressor and the heater are sub-entities: their addresses [1,1] and [1,2] extend the heat
// pump's [1]. Ids are written without a space after the comma, and the comparisons are exact.
constexpr const char* kHeatPump = "d:hp:[1]";
constexpr const char* kCompressor = "d:hp:[1,1]";
constexpr const char* kHeater = "d:hp:[1,2]";
constexpr const char* kSki = "7777777777777777777777777777777777777777";

using pavlon_test::parse;

// All tests share one heat pump with two parts. The compressor comes with two consumption limits,
// 1 active at 4000 and 2 inactive at 9000, so that a test can tell which of them was chosen.
class HvacProgramTest : public pavlon_test::ScenarioRun {
 protected:
  // Runs the engine on a heat pump d:hp:[1] (with `heatPumpKeys`) with its
  // compressor [1,1] and immersion heater [1,2] (and `extraEntities`) under
  // the client switches.
  void start(const std::string& switches, const std::string& extraEntities = "", const std::string& heatPumpKeys = "") {
    // Both optional texts are pasted into the middle of the JSON, heatPumpKeys behind the heat
    // pump's type and extraEntities behind the last entity. Each must therefore begin with a comma
    // when it is not empty, as kIncentiveData does.
    const std::string scenario = writeScenario(R"(
        {"device": "d:hp", "shipId": "HP-1", "ski": ")" + std::string(kSki) + R"(",
          "entities": [{"entity": [1], "type": "HeatPumpAppliance")" + heatPumpKeys + R"(},
                       {"entity": [1, 1], "type": "Compressor", "parent": [1],
                        "data": {"LoadControlLimitDescriptionListData": {"loadControlLimitDescriptionData": [
                                   {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
                                   {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "consume"}]},
                                 "LoadControlLimitListData": {"loadControlLimitData": [
                                   {"limitId": 1, "isLimitActive": true, "value": {"number": 4000, "scale": 0}},
                                   {"limitId": 2, "isLimitActive": false, "value": {"number": 9000, "scale": 0}}]}}},
                       {"entity": [1, 2], "type": "ElectricalImmersionHeater", "parent": [1]})" +
                                          extraEntities + "]}");
    startEngine(scenario, switches, "hvac-test");
  }

  // The HVAC actors announced so far.
  std::vector<Json::Value> hvacAdded() {
    // Whole notifications are returned in arrival order, unlike a plain list of types, so callers
    // can read any member of them; those from other sources are left out.
    std::vector<Json::Value> out;
    for (const auto& v : notifications("org.hesk.actorAdded"))
      if (v["source"] == "hvacTransformer") out.push_back(v);
    return out;
  }
};

// The parts refer to the heat pump as their parent, so it has to be announced before them. The
// compressor is then taken away and discovered once more, which must give a new announcement under
// the same id.
TEST_F(HvacProgramTest, TheHeatPumpAndItsPartsAreAnnouncedRemovedAndFoundAgain) {
  start("");
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 3)) << engine->Stderr();
  // received is used here in place of notifications because it also gives the topic of each
  // message, which is checked below.
  const auto added = received("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 3u);
  // The two arrays run in step with the announcements: index 0 is the heat pump, 1 and 2 are its
  // parts in scenario order.
  const char* types[] = {"HeatPump", "Compressor", "ElectricalImmersionHeater"};
  const char* ids[] = {kHeatPump, kCompressor, kHeater};
  for (int i = 0; i < 3; ++i) {
    const auto& [topic, note] = added[i];
    // The topic is the notification's type with its dots turned into slashes, below
    // eebus/from_eebus.
    EXPECT_EQ(topic, "eebus/from_eebus/org/hesk/actorAdded");
    EXPECT_EQ(note["source"], "hvacTransformer");
    EXPECT_EQ(note["data"]["actorType"], types[i]);
    EXPECT_EQ(note["data"]["actorId"], ids[i]);
    EXPECT_EQ(note["data"]["node"]["shipId"], "HP-1");
    EXPECT_EQ(note["data"]["node"]["ski"], kSki);
    // A top entity has no parentId member at all, while both parts must name the heat pump.
    if (i == 0) {
      EXPECT_FALSE(note["data"].isMember("parentId"));
    } else {
      EXPECT_EQ(note["data"]["parentId"], kHeatPump);
    }
    EXPECT_NE(engine->Stderr().find(std::string("Found ") + types[i] + ", id: '" + ids[i] + "'"), std::string::npos)
        << types[i];
  }

  control(R"({"cmd": "remove", "actorId": "d:hp:[1,1]"})");
  ASSERT_TRUE(waitFor("org.hesk.actorRemoved", 1)) << engine->Stderr();
  // The removal still names the parent, so a listener can place the part in its tree without
  // having kept its announcement. It carries no node member, which the whole-value comparison
  // would show.
  EXPECT_EQ(notifications("org.hesk.actorRemoved")[0]["data"],
            parse(R"({"actorType": "Compressor", "actorId": "d:hp:[1,1]", "parentId": "d:hp:[1]"})"));
  control(R"({"cmd": "discover", "device": "d:hp", "entity": [1, 1], "type": "Compressor", "parent": [1]})");
  // The count runs on from the first three, so the renewed announcement is the fourth, at index 3.
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 4)) << engine->Stderr();
  EXPECT_EQ(notifications("org.hesk.actorAdded")[3]["data"]["actorId"], kCompressor);
  stop();
}

// The heat pump is announced while at least one of the two clients is on, but its parts need the
// generic client. The start lines follow another pattern: one when that client is off, which of
// the two depending on the HVAC switch, and neither when just the HVAC client is off.
TEST_F(HvacProgramTest, TheClientSwitchesChooseWhatIsAnnounced) {
  struct Case {
    const char* switches;
    std::vector<std::string> types;
    const char* startLine;  // the HVAC line of the start, or none
  } cases[] = {
      {"[CemClientConfiguration]\nCemGenericClientEnabled = 0\n", {"HeatPump"}, "Starting hvac client CEM"},
      {"[CemClientConfiguration]\nCemHvacClientEnabled = 0\n",
       {"HeatPump", "Compressor", "ElectricalImmersionHeater"},
       nullptr},
      {"[CemClientConfiguration]\nCemHvacClientEnabled = 0\nCemGenericClientEnabled = 0\n", {},
       "Starting without hvac client CEM"},
  };
  for (const auto& c : cases) {
    // The inbox is shared by all cases, so the mark has to be set before the new engine can
    // announce anything.
    skip = replies.Size();
    start(c.switches);
    if (!c.types.empty()) {
      ASSERT_TRUE(waitFor("org.hesk.actorAdded", c.types.size())) << c.switches;
    }
    // Later announcements would follow within moments.
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> types;
    for (const auto& v : hvacAdded()) types.push_back(v["data"]["actorType"].asString());
    EXPECT_EQ(types, c.types) << c.switches;
    // The engine is stopped before its stderr is searched, so the check for a line that must be
    // missing is made on the finished run.
    stop();
    const auto lines = pavlonLines(engine->Stderr());
    // Both lines are looked for in every case, so an unexpected one is noticed as well as an
    // absent one. Whole lines are compared, not parts of them.
    const bool hvacStart = std::find(lines.begin(), lines.end(), "Starting hvac client CEM") != lines.end();
    const bool hvacWithout = std::find(lines.begin(), lines.end(), "Starting without hvac client CEM") != lines.end();
    // The null test comes first because a std::string must not be built from a null pointer; &&
    // stops before the conversion.
    EXPECT_EQ(hvacStart, c.startLine != nullptr && std::string(c.startLine) == "Starting hvac client CEM")
        << c.switches;
    EXPECT_EQ(hvacWithout, c.startLine != nullptr && std::string(c.startLine) == "Starting without hvac client CEM")
        << c.switches;
  }
}

// Two compressors show two ways to the limit in force: the first finds it through its limit
// descriptions, the second has its limit id fixed by selectors. Each may report once after
// scenario 1, and later descriptions must not repeat it.
TEST_F(HvacProgramTest, ACompressorReportsItsFirstLimitOnceAfterScenarioOne) {
  // A second compressor whose limit selectors the scenario pins to limit 2.
  start("", R"(, {"entity": [1, 3], "type": "Compressor", "parent": [1],
                  "selectors": {"10003": [{"LoadControlLimitListDataSelectors": {"limitId": 2}}]},
                  "data": {"LoadControlLimitDescriptionListData": {"loadControlLimitDescriptionData": [
                             {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"}]},
                           "LoadControlLimitListData": {"loadControlLimitData": [
                             {"limitId": 1, "isLimitActive": true, "value": {"number": 1000, "scale": 0}},
                             {"limitId": 2, "isLimitActive": true, "value": {"number": 2000, "scale": 0}}]}}})");
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 4)) << engine->Stderr();
  // The text ends with the brace that closes the whole command, so it can only be appended as the
  // last piece.
  const std::string descriptions = R"("record": "LoadControlLimitDescriptionListData", "data": {"loadControlLimitDescriptionData": [
      {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
      {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "consume"}]}})";
  control(R"({"cmd": "scenarios", "actorId": "d:hp:[1,1]", "scenarios": {"limitationOfPowerConsumption": [1]}})");
  // Announcing the scenario is not enough on its own in this sequence; the datagram after it is
  // what brings the report out.
  control(R"({"cmd": "notify", "actorId": "d:hp:[1,1]", )" + descriptions);
  ASSERT_TRUE(waitFor("org.hesk.generic.lpc.consumptionPowerLimit", 1)) << engine->Stderr();
  // The same notify once more: the limit has been reported already, so the total may rise only
  // through the other compressor.
  control(R"({"cmd": "notify", "actorId": "d:hp:[1,1]", )" + descriptions);
  // The pinned compressor: its limit 2, whatever its descriptions say.
  control(R"({"cmd": "scenarios", "actorId": "d:hp:[1,3]", "scenarios": {"limitationOfPowerConsumption": [1]}})");
  // These descriptions name limit 1 first, as for the other compressor, yet the pinned one has to
  // stay with limit 2.
  control(R"({"cmd": "notify", "actorId": "d:hp:[1,3]", )" + descriptions);
  ASSERT_TRUE(waitFor("org.hesk.generic.lpc.consumptionPowerLimit", 2)) << engine->Stderr();
  // A repeated report could still be on its way when the second expected one arrives, so the count
  // is taken after a pause.
  std::this_thread::sleep_for(300ms);
  const auto limits = notifications("org.hesk.generic.lpc.consumptionPowerLimit");
  ASSERT_EQ(limits.size(), 2u) << "the second notify of d:hp:[1,1] reports nothing";
  EXPECT_EQ(limits[0]["source"], "hvacTransformer");
  // Both described limits fit, being active power limits for consumption, and the first is taken:
  // 4000 and active. Limit 2 would show as 9000 and inactive.
  EXPECT_EQ(limits[0]["data"], parse(R"({"actorId": "d:hp:[1,1]", "parentId": "d:hp:[1]",
                                         "limit": {"value": {"number": 4000, "scale": 0}, "isActive": true}})"));
  EXPECT_EQ(limits[1]["data"]["actorId"], "d:hp:[1,3]");
  // 2000 belongs to limit 2. Going by the descriptions, as for the first compressor, would have
  // given limit 1 with 1000.
  EXPECT_EQ(limits[1]["data"]["limit"]["value"], parse(R"({"number": 2000, "scale": 0})"));

  // The immersion heater limits nothing.
  const auto reply = request("generic.lpc.consumptionPowerLimit",
                             R"({"actorId": "d:hp:[1,2]", "limit": {"value": {"number": 1000, "scale": 0}, "isActive": true}})");
  // The heater is a known, announced actor, but not one for this request type, so the answer is
  // the same as for an id that does not exist.
  EXPECT_EQ(reply["data"]["errorNumber"], 1);
  EXPECT_EQ(reply["data"]["description"], "actor not found:d:hp:[1,2]");
  EXPECT_EQ(reply["source"], "clientActorSource");
  EXPECT_TRUE(engine->WaitForOutput("No actor found with id: d:hp:[1,2]", 5s)) << engine->Stderr();
  stop();
}

// First the way in, from raw numbers to condition names, then the way out. A request can fail at
// two points: an unreadable condition, or a heat pump that has not announced the use case.
TEST_F(HvacProgramTest, TheHeatPumpsSmartGridReadyConditionIsReportedAndSet) {
  start("");
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 3)) << engine->Stderr();
  // The raw numbers are sent in the order that gives conditions 1 to 4, so the results can be
  // compared with a running index: 1 is condition 1, 4 is condition 2, 2 is condition 3 and 3 is
  // condition 4.
  for (int raw : {1, 4, 2, 3, 5})
    control(R"({"cmd": "report", "actorId": "d:hp:[1]", "useCase": "monitoringAndControlOfSmartGridReadyConditions",
                "operation": "onSmartGridReadyCondition", "value": )" + std::to_string(raw) + "}");
  ASSERT_TRUE(waitFor("org.hesk.hvac.mcsgrc.smartGridReadyCondition", 5)) << engine->Stderr();
  const auto conditions = notifications("org.hesk.hvac.mcsgrc.smartGridReadyCondition");
  const char* texts[] = {"sgReadyCondition1", "sgReadyCondition2", "sgReadyCondition3", "sgReadyCondition4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(conditions[i]["source"], "hvacTransformer");
    EXPECT_EQ(conditions[i]["data"], parse(std::string(R"({"actorId": "d:hp:[1]", "condition": ")") + texts[i] + "\"}"));
  }
  // Raw value 5 has no name. It is still reported, but without the condition member, and the log
  // gets an error.
  EXPECT_EQ(conditions[4]["data"], parse(R"({"actorId": "d:hp:[1]"})"));
  EXPECT_NE(engine->Stderr().find("error [pavlon] Unknown SmartGridReadyCondition"), std::string::npos)
      << engine->Stderr();

  // Not announced yet: refused, nothing written.
  auto reply = request("hvac.mcsgrc.smartGridReadyCondition", R"({"actorId": "d:hp:[1]", "condition": "sgReadyCondition1"})");
  EXPECT_EQ(reply["source"], "hvacSource");
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "setSmartGridReadyCondition failed"})"));

  control(R"({"cmd": "scenarios", "actorId": "d:hp:[1]",
              "scenarios": {"monitoringAndControlOfSmartGridReadyConditions": [1, 2]}})");
  // Announcing scenarios brings no message the test could wait for, so a fixed pause lets the
  // engine take them in.
  std::this_thread::sleep_for(300ms);
  // Names are compared with their exact letter case, and neither a number nor a missing member is
  // accepted, not even the number 2 for condition 2.
  for (const char* data : {R"({"actorId": "d:hp:[1]", "condition": "SGReadyCondition2"})",
                           R"({"actorId": "d:hp:[1]", "condition": 2})", R"({"actorId": "d:hp:[1]"})"}) {
    reply = request("hvac.mcsgrc.smartGridReadyCondition", data);
    EXPECT_EQ(reply["source"], "hvacSource") << data;
    EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Invalid condition"})")) << data;
  }
  EXPECT_TRUE(writes().empty());

  reply = request("hvac.mcsgrc.smartGridReadyCondition", R"({"actorId": "d:hp:[1]", "condition": "sgReadyCondition2"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  // The reply's relation is kept because the device's verdict comes later as a separate
  // notification and is tied to the request by that id alone.
  const std::string id = reply["relation"].asString();
  const auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], kHeatPump);
  EXPECT_EQ(lines[0]["useCase"], "monitoringAndControlOfSmartGridReadyConditions");
  EXPECT_EQ(lines[0]["operation"], "setSmartGridReadyCondition");
  // The name is turned back into the raw number, by the same mapping as for the reports: condition
  // 2 is written as 4, not as 2. The journal line names use case, operation and value, with no
  // record as in the list writes.
  EXPECT_EQ(lines[0]["value"], 4);
  // The heat pump has no writeAnswer in its scenario, so the test plays the device and answers the
  // write by hand; result 0 means accepted.
  control(R"({"cmd": "answer", "actorId": "d:hp:[1]", "result": 0})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  const auto verdict = notifications("org.hesk.ship.remoteResult")[0];
  EXPECT_EQ(verdict["relation"], id);
  EXPECT_EQ(verdict["data"]["description"], "Remote accepted write");
  stop();
}

// A heat pump with two described tariffs (1 committed, 2 preliminary), their
// tables and constraints, and its four configuration values.
const std::string kIncentiveData = R"(, "data": {
  "IncentiveTableDescriptionData": {"incentiveTableDescription": [
    {"tariffDescription": {"tariffId": 1, "scopeType": "simpleIncentiveTable", "tariffWriteable": true,
                           "updateRequired": true},
     "tier": [{"tierDescription": {"tierId": 1, "tierType": "dynamicCost"}}]},
    {"tariffDescription": {"tariffId": 2, "scopeType": "simpleIncentiveTable", "tariffWriteable": false},
     "tier": [{"tierDescription": {"tierId": 1, "tierType": "dynamicCost"}}]}]},
  "IncentiveTableData": {"incentiveTable": [
    {"tariff": {"tariffId": 1}, "incentiveSlot": [{"timeInterval": {"timeSlotId": 0},
      "tier": [{"tier": {"tierId": 1}, "incentive": [{"incentiveId": 1, "value": {"number": 30, "scale": -2}}]}]}]},
    {"tariff": {"tariffId": 2}, "incentiveSlot": [{"timeInterval": {"timeSlotId": 0},
      "tier": [{"tier": {"tierId": 1}, "incentive": [{"incentiveId": 1, "value": {"number": 25, "scale": -2}}]}]}]}]},
  "IncentiveTableConstraintsData": {"incentiveTableConstraints": [
    {"tariff": {"tariffId": 1}, "tariffConstraints": {"maxTiersPerTariff": 3, "maxIncentivesPerTier": 2},
     "incentiveSlotConstraints": {"slotCountMax": 24}},
    {"tariff": {"tariffId": 2}, "tariffConstraints": {"maxTiersPerTariff": 1, "maxIncentivesPerTier": 1},
     "incentiveSlotConstraints": {"slotCountMax": 12}}]},
  "DeviceConfigurationKeyValueDescriptionListData": {"deviceConfigurationKeyValueDescriptionData": [
    {"keyId": 1, "keyName": "incentivesSimulationCyclesMax"}, {"keyId": 2, "keyName": "incentivesSimulationConcurrent"},
    {"keyId": 3, "keyName": "incentivesTimeoutIncentiveRequest"},
    {"keyId": 4, "keyName": "incentivesWaitIncentiveWriteable"}]},
  "DeviceConfigurationKeyValueListData": {"deviceConfigurationKeyValueData": [
    {"keyId": 1, "value": {"integer": 3}}, {"keyId": 2, "value": {"boolean": true}},
    {"keyId": 3, "value": {"duration": "PT30S"}}, {"keyId": 4, "value": {"duration": "PT1.999S"}}]}})";

// Tables, descriptions and flags of the two tariffs are told apart by tariff id and reported under
// separate types. The test reads the cached state, then a partial change of one flag, then writes
// the committed table twice, once accepted and once rejected.
TEST_F(HvacProgramTest, TheHeatPumpsIncentiveTablesAreReportedAndWritten) {
  start("", "", kIncentiveData);
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 3)) << engine->Stderr();
  // The scenario data has been there since the start; after this announcement the next notify, of
  // whatever record, brings the cached values out.
  control(R"({"cmd": "scenarios", "actorId": "d:hp:[1]",
              "scenarios": {"incentiveTableBasedPowerConsumptionManagement": [1, 2, 3]}})");
  control(R"({"cmd": "notify", "actorId": "d:hp:[1]", "record": "IncentiveTableConstraintsData", "data":
              {"incentiveTableConstraints": [
                {"tariff": {"tariffId": 1}, "tariffConstraints": {"maxTiersPerTariff": 3, "maxIncentivesPerTier": 2},
                 "incentiveSlotConstraints": {"slotCountMax": 24}},
                {"tariff": {"tariffId": 2}, "tariffConstraints": {"maxTiersPerTariff": 1, "maxIncentivesPerTier": 1},
                 "incentiveSlotConstraints": {"slotCountMax": 12}}]}})");
  // One notify was sent, yet two constraint reports are expected. They have the same content, so
  // the loop below can hold both to one value.
  ASSERT_TRUE(waitFor("org.hesk.hvac.itpcm.incentiveTableConstraints", 2)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);
  const auto constraints = notifications("org.hesk.hvac.itpcm.incentiveTableConstraints");
  ASSERT_EQ(constraints.size(), 2u);
  // Tariff 1 gives 3 tiers, 2 incentives and 24 slots. Tariff 2, with 1, 1 and 12, stands later in
  // the same record and must not replace or lower them.
  for (const auto& c : constraints)
    EXPECT_EQ(c["data"],
              parse(R"({"actorId": "d:hp:[1]", "maxTiersPerSlot": 3, "maxIncentivesPerTier": 2, "maxSlots": 24})"));
  const auto committed = notifications("org.hesk.hvac.itpcm.committedIncentiveTable");
  // One table per side: tariff 1 must show up as committed only, and tariff 2 as preliminary only.
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0]["source"], "hvacTransformer");
  EXPECT_EQ(committed[0]["data"]["tariff"], parse(R"({"tariffId": 1})"));
  const auto preliminary = notifications("org.hesk.hvac.itpcm.preliminaryIncentiveTable");
  ASSERT_EQ(preliminary.size(), 1u);
  EXPECT_EQ(preliminary[0]["data"]["tariff"], parse(R"({"tariffId": 2})"));
  const auto descriptions = notifications("org.hesk.hvac.itpcm.committedIncentiveTableDescription");
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(descriptions[0]["data"]["tariffDescription"]["tariffId"], 1);
  ASSERT_EQ(notifications("org.hesk.hvac.itpcm.preliminaryIncentiveTableDescription").size(), 1u);
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.preliminaryIncentiveTableDescription")[0]["data"]["tariffDescription"]
                         ["tariffId"],
            2);
  // Each flag has its own message beside the description that carries it, so a listener need not
  // look into descriptions. Tariff 1 is writeable and tariff 2 is not, which shows mixed-up sides
  // at once.
  ASSERT_EQ(notifications("org.hesk.hvac.itpcm.committedIncentiveTableWriteable").size(), 1u);
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.committedIncentiveTableWriteable")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "writeable": true})"));
  ASSERT_EQ(notifications("org.hesk.hvac.itpcm.preliminaryIncentiveTableWriteable").size(), 1u);
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.preliminaryIncentiveTableWriteable")[0]["data"]["writeable"], false);
  // The value comes from updateRequired in the description of tariff 1; tariff 2 does not have
  // that member.
  ASSERT_EQ(notifications("org.hesk.hvac.itpcm.requireCommittedIncentiveTableUpdate").size(), 1u);
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.requireCommittedIncentiveTableUpdate")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "required": true})"));

  // The configuration values.
  control(R"({"cmd": "notify", "actorId": "d:hp:[1]", "record": "DeviceConfigurationKeyValueListData", "data":
              {"deviceConfigurationKeyValueData": [
                {"keyId": 1, "value": {"integer": 3}}, {"keyId": 2, "value": {"boolean": true}},
                {"keyId": 3, "value": {"duration": "PT30S"}}, {"keyId": 4, "value": {"duration": "PT1.999S"}}]}})");
  // The fourth key is the last in the notified list, so its report is the signal that the other
  // three can be read as well.
  ASSERT_TRUE(waitFor("org.hesk.hvac.itpcm.timeoutWaitWriteable", 1)) << engine->Stderr();
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.maxSimulationCycles")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "value": 3})"));
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.concurrentSimulation")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "supported": true})"));
  // Durations arrive as ISO 8601 texts and are reported in whole seconds, so PT30S becomes 30.
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.timeoutIncentiveRequest")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "timeout": 30})"));
  // PT1.999S becomes 1: the fraction is cut off, and rounding would give 2.
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.timeoutWaitWriteable")[0]["data"],
            parse(R"({"actorId": "d:hp:[1]", "timeout": 1})"));

  // Only the writeable flag, twice: reported once, no description.
  for (int i = 0; i < 2; ++i)
    control(R"({"cmd": "notify", "actorId": "d:hp:[1]", "record": "IncentiveTableDescriptionData", "partial": true,
                "data": {"incentiveTableDescription": [{"tariffDescription": {"tariffId": 1, "tariffWriteable": false}}]}})");
  // The first of the two reports counted here is the initial true and the second is the change to
  // false. The repeated false is no change and must not add a third, which the pause and the exact
  // count make sure of.
  ASSERT_TRUE(waitFor("org.hesk.hvac.itpcm.committedIncentiveTableWriteable", 2)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(notifications("org.hesk.hvac.itpcm.committedIncentiveTableWriteable").size(), 2u);
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.committedIncentiveTableWriteable")[1]["data"]["writeable"], false);
  // The partial notify holds tariffId and the flag alone; publishing a description from it would
  // show listeners a tariff without tiers or scope.
  EXPECT_EQ(notifications("org.hesk.hvac.itpcm.committedIncentiveTableDescription").size(), 1u);

  // The notified table, given another tariff, written back: it goes to the
  // committed tariff 1 and nowhere else.
  Json::Value table = committed[0]["data"];
  // The tariff id of the request is deliberately that of the other side, and activeTierId is an
  // extra member, so the write shows whether the tariff is taken from the request or set by the
  // engine.
  table["tariff"] = parse(R"({"tariffId": 2, "activeTierId": [1]})");
  Json::StreamWriterBuilder writer;
  // An empty indentation makes JsonCpp write the value on one line. The table still has its
  // actorId from the notification, so it can serve as a request unchanged.
  writer["indentation"] = "";
  const std::string tableText = Json::writeString(writer, table);
  auto reply = request("hvac.itpcm.committedIncentiveTable", tableText);
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  const std::string id = reply["relation"].asString();
  auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], kHeatPump);
  EXPECT_EQ(lines[0]["dataId"], 37);
  EXPECT_EQ(lines[0]["function"], 129);
  EXPECT_EQ(lines[0]["record"], "IncentiveTableData");
  // Two filters in a fixed order: the first deletes what the device holds for tariff 1, the second
  // writes the new table as a partial update. The deletion keeps old slots from surviving next to
  // new ones, and its selector leaves tariff 2 alone.
  EXPECT_EQ(lines[0]["filter"], parse(R"([{"cmdControl": {"delete": {}},
                                           "dataSelectors": [{"IncentiveTableDataSelectors": {"tariff": {"tariffId": 1}}}]},
                                          {"cmdControl": {"partial": {}}}])"));
  ASSERT_EQ(lines[0]["data"]["incentiveTable"].size(), 1u);
  // The tariff holds the id 1 and nothing else: neither the requested id 2 nor activeTierId got
  // through. The slots, checked next, are passed on unchanged.
  EXPECT_EQ(lines[0]["data"]["incentiveTable"][0]["tariff"], parse(R"({"tariffId": 1})"));
  EXPECT_EQ(lines[0]["data"]["incentiveTable"][0]["incentiveSlot"], committed[0]["data"]["incentiveSlot"]);
  // The answer is sent after the request has been replied to and journalled, so there is a pending
  // write for it to settle.
  control(R"({"cmd": "answer", "actorId": "d:hp:[1]", "result": 0})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  EXPECT_EQ(notifications("org.hesk.ship.remoteResult")[0]["relation"], id);
  EXPECT_EQ(notifications("org.hesk.ship.remoteResult")[0]["data"]["description"], "Remote accepted write");

  reply = request("hvac.itpcm.committedIncentiveTable", tableText);
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  // A result other than 0 counts as a rejection. The request's own reply had already reported
  // success, so errorNumber 0 there does not mean that the device took the table.
  control(R"({"cmd": "answer", "actorId": "d:hp:[1]", "result": 7})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 2)) << engine->Stderr();
  EXPECT_EQ(notifications("org.hesk.ship.remoteResult")[1]["relation"], reply["relation"]);
  EXPECT_EQ(notifications("org.hesk.ship.remoteResult")[1]["data"]["description"], "Remote rejected write");
  stop();
}

// This run announces no scenarios and gives the heat pump an empty selector list under "35". The
// committed side then refuses every write, readable or not, while the preliminary side keeps
// working in the same engine.
TEST_F(HvacProgramTest, IncentiveTableWritesWithoutACommittedSideOrReadableDataAreRefused) {
  // The extra key is joined to kIncentiveData, which ends after its own closing brace, so it
  // becomes another member of the heat pump next to "data". With the generic client off only the
  // heat pump is announced, hence the wait for one actor.
  start("[CemClientConfiguration]\nCemGenericClientEnabled = 0\n", "", kIncentiveData + R"(, "selectors": {"35": []})");
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 1)) << engine->Stderr();
  const std::string table = R"({"actorId": "d:hp:[1]", "tariff": {"tariffId": 1},
      "incentiveSlot": [{"timeInterval": {"timeSlotId": 0}, "tier": [{"tier": {"tierId": 1}}]}]})";
  auto reply = request("hvac.itpcm.committedIncentiveTable", table);
  EXPECT_EQ(reply["source"], "itpcm");
  // The table is well formed, so the reply gives no reason in parentheses; the log names it as a
  // scenario that was not discovered.
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Could not set committed incentive table"})"));
  EXPECT_NE(engine->Stderr().find("warning [dorv_uc_api] Cannot set committed incentive table to actor d:hp:[1] "
                                  "(scenario not discovered)"),
            std::string::npos)
      << engine->Stderr();

  reply = request("hvac.itpcm.committedIncentiveTable", R"({"actorId": "d:hp:[1]", "incentiveSlot": "none"})");
  EXPECT_EQ(reply["source"], "itpcm");
  EXPECT_EQ(reply["data"]["errorNumber"], 1);
  const std::string text = reply["data"]["description"].asString();
  // A text in place of the slot list cannot be read as a table. Only the beginning and the closing
  // parenthesis are fixed, since the reason between them comes from the reading of the data.
  EXPECT_EQ(text.rfind("Could not set committed incentive table (", 0), 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
  EXPECT_TRUE(writes().empty());

  // The preliminary side stands: the engine serves the next request.
  reply = request("hvac.itpcm.preliminaryIncentiveTable", table);
  // This is the very table the committed side refused, sent right after an unreadable one, so
  // neither the content nor the earlier failure may stand in its way.
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  const auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["dataId"], 51);
  // The request named tariff 1, but a preliminary write goes to tariff 2: again the side decides
  // the tariff and not the caller.
  EXPECT_EQ(lines[0]["data"]["incentiveTable"][0]["tariff"], parse(R"({"tariffId": 2})"));
  stop();
}

}  // namespace
