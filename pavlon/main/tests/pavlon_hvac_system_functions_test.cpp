// Black-box runs of pavlon's HVAC client side against a private broker: the
// system functions of a scenario room d:room:[1] (heating and cooling) and
// hot-water circuit d:dhw:[1]: supported modes once per rise of scenario 1,
// the rooms' current modes from adapter reports, mode writes and their
// nacks, the hot-water overrun's states and its start and stop.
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

// An actor id is the device name, a colon and the entity address in brackets, so entity [1] of
// d:room becomes d:room:[1].
constexpr const char* kRoom = "d:room:[1]";
constexpr const char* kDhw = "d:dhw:[1]";

using pavlon_test::parse;

// The room: heating function 1 with modes 1 auto, 2 on, 4 eco and 6 eco;
// cooling function 2 with 3 off and 5 eco.
const char* kRoomEntity = R"({"entity": [1], "type": "HvacRoom", "writeAnswer": 0, "data": {
  "HvacSystemFunctionDescriptionListData": {"hvacSystemFunctionDescriptionData": [
    {"systemFunctionId": 1, "systemFunctionType": "heating"}, {"systemFunctionId": 2, "systemFunctionType": "cooling"}]},
  "HvacSystemFunctionOperationModeRelationListData": {"hvacSystemFunctionOperationModeRelationData": [
    {"systemFunctionId": 1, "operationModeId": [1, 2, 4, 6]}, {"systemFunctionId": 2, "operationModeId": [3, 5]}]},
  "HvacOperationModeDescriptionListData": {"hvacOperationModeDescriptionData": [
    {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "on"},
    {"operationModeId": 3, "operationModeType": "off"}, {"operationModeId": 4, "operationModeType": "eco"},
    {"operationModeId": 5, "operationModeType": "eco"}, {"operationModeId": 6, "operationModeType": "eco"}]},
  "HvacSystemFunctionListData": {"hvacSystemFunctionData": [
    {"systemFunctionId": 1, "currentOperationModeId": 2}, {"systemFunctionId": 2, "currentOperationModeId": 3}]}}})";

// The hot-water circuit: function 7 with modes 1 auto and 2 eco, overrun 3.
const char* kDhwEntity = R"({"entity": [1], "type": "DHWCircuit", "writeAnswer": 0, "data": {
  "HvacSystemFunctionDescriptionListData": {"hvacSystemFunctionDescriptionData": [
    {"systemFunctionId": 7, "systemFunctionType": "dhw"}]},
  "HvacSystemFunctionOperationModeRelationListData": {"hvacSystemFunctionOperationModeRelationData": [
    {"systemFunctionId": 7, "operationModeId": [1, 2]}]},
  "HvacOperationModeDescriptionListData": {"hvacOperationModeDescriptionData": [
    {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "eco"}]},
  "HvacSystemFunctionListData": {"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 2}]},
  "HvacOverrunDescriptionListData": {"hvacOverrunDescriptionData": [
    {"overrunId": 3, "overrunType": "oneTimeDhw", "affectedSystemFunctionId": [7]}]}}})";

// The scenario is the same in every test and only the switches vary. The entities announce no
// scenarios at the start, so a test that needs a scenario to rise has to announce it itself over
// the control channel.
class HvacSystemFunctionsTest : public pavlon_test::ScenarioRun {
 protected:
  void start(const std::string& switches = "") {
    // Both entities carry "writeAnswer": 0, and the mode test gets its remoteResult without
    // sending an answer command. The pieces are joined as plain text, so brackets and commas
    // between the devices must add up here.
    startEngine(writeScenario(std::string(R"(
          {"device": "d:room", "shipId": "ROOM-1", "ski": "1111111111111111111111111111111111111111", "entities": [)") +
                                  kRoomEntity + R"(]},
          {"device": "d:dhw", "shipId": "DHW-1", "ski": "2222222222222222222222222222222222222222", "entities": [)" +
                                  kDhwEntity + "]}"),
                switches, "hvac-test");
  }

  // The data of the notifications of one type, without "actorId".
  std::vector<Json::Value> dataOf(const std::string& type, const std::string& actorId) {
    std::vector<Json::Value> out;
    // The loop variable is a copy because actorId is taken out of it below. The source is checked
    // for every notification of the type, also for those of other actors, and a mismatch is
    // recorded without ending the loop.
    for (auto v : notifications(type)) {
      EXPECT_EQ(v["source"], "hvacTransformer");
      // Filtering by actor keeps reports of the room and the circuit apart; once the id has served
      // that purpose it is removed, so the expected values can list just the payload.
      if (v["data"]["actorId"] != actorId) continue;
      v["data"].removeMember("actorId");
      out.push_back(v["data"]);
    }
    return out;
  }

  // Sends the device's raw status word for overrun 3, the id given in the circuit's overrun
  // description. The word is pasted into JSON unescaped, so it has to be free of quotes and
  // backslashes.
  void overrun(const char* status) {
    control(std::string(R"({"cmd": "notify", "actorId": "d:dhw:[1]", "record": "HvacOverrunListData",
                            "data": {"hvacOverrunData": [{"overrunId": 3, "overrunStatus": ")") +
            status + "\"}]}}");
  }
};

// Supported modes are tied to the moment scenario 1 appears, not to its presence. The four
// announcements below therefore go from heating alone to heating with cooling, to none, and back
// to heating.
TEST_F(HvacSystemFunctionsTest, SupportedModesOncePerRiseOfScenarioOneAndCurrentModesFromReports) {
  start();
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  const std::string heating = R"("configurationOfRoomHeatingSystemFunction": [1])";
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating + "}}");
  // Heating is still present here, so only cooling rises. A report per announcement would give
  // three heating reports in the end, not two.
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating +
          R"(, "configurationOfRoomCoolingSystemFunction": [1]}})");
  // The empty set withdraws both scenarios; without it the next announcement would be no rise, and
  // the wait for a second heating report would time out.
  control(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {}})");
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating + "}}");
  ASSERT_TRUE(waitFor("org.hesk.hvac.crhsf.supportedOperationModes", 2)) << engine->Stderr();
  control(R"({"cmd": "report", "actorId": "d:room:[1]", "useCase": "monitoringOfRoomHeatingSystemFunction",
              "operation": "onHeatingOperationMode", "value": "eco"})");
  control(R"({"cmd": "report", "actorId": "d:room:[1]", "useCase": "monitoringOfRoomCoolingSystemFunction",
              "operation": "onCoolingOperationMode", "value": "off"})");
  // The cooling report was sent last, so its arrival means that the earlier commands have been
  // worked through; the pause then leaves room for surplus messages.
  ASSERT_TRUE(waitFor("org.hesk.hvac.mrcsf.operationMode", 1)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);

  const auto heatingModes = dataOf("org.hesk.hvac.crhsf.supportedOperationModes", kRoom);
  ASSERT_EQ(heatingModes.size(), 2u);
  // Heating lists the mode ids 1, 2, 4 and 6, which are auto, on, eco and eco. The result keeps
  // the order of the ids and names eco once.
  EXPECT_EQ(heatingModes[0], parse(R"({"modes": ["auto", "on", "eco"]})"));
  EXPECT_EQ(heatingModes[1], heatingModes[0]);
  EXPECT_EQ(dataOf("org.hesk.hvac.crcsf.supportedOperationModes", kRoom),
            std::vector<Json::Value>{parse(R"({"modes": ["off", "eco"]})")});
  // The cached function data has heating in mode id 2, on. The single report says eco, so it stems
  // from the adapter's callback and not from that record.
  EXPECT_EQ(dataOf("org.hesk.hvac.mrhsf.operationMode", kRoom), std::vector<Json::Value>{parse(R"({"mode": "eco"})")});
  EXPECT_EQ(dataOf("org.hesk.hvac.mrcsf.operationMode", kRoom), std::vector<Json::Value>{parse(R"({"mode": "off"})")});
  stop();
}

// Accepted and refused requests alternate, and the journal is counted after each group: a refusal
// must leave the count where the last accepted write put it.
TEST_F(HvacSystemFunctionsTest, ModeWritesAndTheirNacks) {
  start();
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  auto reply = request("hvac.crhsf.operationMode", R"({"actorId": "d:room:[1]", "mode": "eco"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], kRoom);
  EXPECT_EQ(lines[0]["dataId"], 27);
  EXPECT_EQ(lines[0]["record"], "HvacSystemFunctionListData");
  // Heating has two eco modes, 4 and 6, and the first in its relation is written. Mode 5 is eco as
  // well but belongs to cooling, so looking up the type without the function could pick the wrong
  // id.
  EXPECT_EQ(lines[0]["data"],
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 4}]})"));
  EXPECT_EQ(lines[0]["filter"], parse(R"([{"cmdControl": {"partial": {}}}])"));

  // An unknown word, an object and a missing member all end in the same "invalid mode" text, so a
  // caller cannot tell them apart by the reply.
  for (const char* data : {R"({"actorId": "d:room:[1]", "mode": "nonsense"})", R"({"actorId": "d:room:[1]", "mode": {}})",
                           R"({"actorId": "d:room:[1]"})"}) {
    reply = request("hvac.crcsf.operationMode", data);
    EXPECT_EQ(reply["source"], "crcsf") << data;
    // The raw string needs the delimiter j because the description ends in a parenthesis followed
    // by a quote, which would close a plain raw string too early.
    EXPECT_EQ(reply["data"],
              parse(R"j({"errorNumber": 1, "description": "Could not set cooling operation mode (invalid mode)"})j"))
        << data;
  }
  // The word "on" is a valid mode, but cooling offers just off and eco. This refusal comes without
  // a reason in the reply; the reason goes to the log.
  reply = request("hvac.crcsf.operationMode", R"({"actorId": "d:room:[1]", "mode": "on"})");
  EXPECT_EQ(reply["source"], "crcsf");
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Could not set cooling operation mode"})"));
  EXPECT_NE(engine->Stderr().find("Device does not support room cooling operation mode \"on\""), std::string::npos);

  // A room request with the circuit's id reaches no room.
  reply = request("hvac.crhsf.operationMode", R"({"actorId": "d:dhw:[1]", "mode": "eco"})");
  EXPECT_EQ(reply["data"]["description"], "actor not found:d:dhw:[1]");
  EXPECT_EQ(writes().size(), 1u);

  // The circuit counts its modes on its own: auto is mode 1 of function 7 here. The refusals in
  // between wrote nothing, so this write is the second journal line.
  reply = request("hvac.cdsf.operationMode", R"({"actorId": "d:dhw:[1]", "mode": "auto"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  lines = writes();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["dataId"], 3);
  EXPECT_EQ(lines[1]["data"],
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]})"));
  stop();
}

// The device's status words are turned into on, off and unexpectedOff, which depends on the
// previous state, so the order of the notifies is part of the test.
TEST_F(HvacSystemFunctionsTest, TheHotWaterOverrunIsReportedStartedAndStopped) {
  start();
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  // No overrun record has been received yet, so the start is refused although the overrun is
  // described; the same request succeeds further down, once a status has come in.
  auto reply = request("hvac.cdsf.startOverrun", R"({"actorId": "d:dhw:[1]"})");
  EXPECT_EQ(reply["source"], "cdsf");
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Could not start overrun"})"));
  EXPECT_TRUE(writes().empty());

  // Six words give four reports. The repeated running and the inactive after finished change
  // nothing. A running overrun that finishes is off, while one that drops straight to inactive is
  // unexpectedOff.
  for (const char* status : {"running", "running", "finished", "inactive", "running", "inactive"}) overrun(status);
  ASSERT_TRUE(waitFor("org.hesk.hvac.mdsf.overrun", 4)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> states;
  for (const auto& data : dataOf("org.hesk.hvac.mdsf.overrun", kDhw)) states.push_back(data["status"].asString());
  EXPECT_EQ(states, (std::vector<std::string>{"on", "off", "on", "unexpectedOff"}));

  // The last status was inactive, so the overrun is known and not running when the start is
  // requested.
  reply = request("hvac.cdsf.startOverrun", R"({"actorId": "d:dhw:[1]"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  reply = request("hvac.cdsf.stopOverrun", R"({"actorId": "d:dhw:[1]"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  const auto lines = writes();
  ASSERT_EQ(lines.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["actorId"], kDhw);
    EXPECT_EQ(lines[i]["dataId"], 6);
    EXPECT_EQ(lines[i]["record"], "HvacOverrunListData");
    EXPECT_EQ(lines[i]["filter"], parse(R"([{"cmdControl": {"partial": {}}}])"));
  }
  // A start is written as "active", not as the "running" a device reports, and a stop as
  // "inactive". Both go to overrun 3, the one whose description names function 7.
  EXPECT_EQ(lines[0]["data"], parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "active"}]})"));
  EXPECT_EQ(lines[1]["data"], parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "inactive"}]})"));

  // The current mode follows the function's current mode id.
  control(R"({"cmd": "notify", "actorId": "d:dhw:[1]", "record": "HvacSystemFunctionListData",
              "data": {"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]}})");
  ASSERT_TRUE(waitFor("org.hesk.hvac.mdsf.operationMode", 1)) << engine->Stderr();
  // The scenario began with mode id 2, eco; the notify moves function 7 to id 1, which the circuit
  // describes as auto.
  EXPECT_EQ(dataOf("org.hesk.hvac.mdsf.operationMode", kDhw).back(), parse(R"({"mode": "auto"})"));
  stop();
}

// All five requests must stay without a reply and without a write. They name the circuit, which
// exists in the scenario, so a wrong device id cannot be the cause of the silence.
TEST_F(HvacSystemFunctionsTest, TheGenericOnlyVariantTakesNoSystemFunctionRequest) {
  start("[CemClientConfiguration]\nCemHvacClientEnabled = 0\n");
  std::this_thread::sleep_for(500ms);
  // send gives a null value when no reply comes within the given second, so a passing run spends
  // that second on each type.
  for (const char* type : {"hvac.crcsf.operationMode", "hvac.crhsf.operationMode", "hvac.cdsf.operationMode",
                           "hvac.cdsf.startOverrun", "hvac.cdsf.stopOverrun"})
    EXPECT_TRUE(send(type, R"({"actorId": "d:dhw:[1]", "mode": "on"})", 1s).isNull()) << type;
  EXPECT_TRUE(writes().empty());
  stop();
}

}  // namespace
