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
#include "pavlon/main/tests/pavlon_run.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::Process;

constexpr const char* kRoom = "d:room:[1]";
constexpr const char* kDhw = "d:dhw:[1]";

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
  return v;
}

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

class HvacSystemFunctionsTest : public pavlon_test::PavlonRun {
 protected:
  void start(const std::string& switches = "") {
    fifo = dir_.path() / "control.fifo";
    journal = dir_.path() / "journal.jsonl";
    const std::string scenario =
        dir_.Write("scenario.json", std::string(R"({"journal": "journal.jsonl", "control": "control.fifo", "devices": [
          {"device": "d:room", "shipId": "ROOM-1", "ski": "1111111111111111111111111111111111111111", "entities": [)") +
                                        kRoomEntity + R"(]},
          {"device": "d:dhw", "shipId": "DHW-1", "ski": "2222222222222222222222222222222222222222", "entities": [)" +
                                        kDhwEntity + "]}]}")
            .string();
    engine = run({writeConfiguration(switches, "SpineDeviceAddress = d:engine\n")},
                 {{"PAVLON_REMOTE_SCENARIO", scenario}});
    ASSERT_TRUE(engine->WaitForOutput("We are connected.", 10s)) << engine->Stderr();
    auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "hvac-test");
    ASSERT_TRUE(client.has_value());
    requests = std::move(*client);
  }

  void stop() {
    engine->Signal(SIGTERM);
    ASSERT_TRUE(engine->Wait(10s));
    EXPECT_EQ(engine->ExitStatus(), 0);
  }

  void control(std::string line) {
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::ofstream out(fifo);
    out << line << "\n";
  }

  std::vector<Json::Value> notifications(const std::string& type) {
    std::vector<Json::Value> out;
    for (const auto& m : replies.Messages()) {
      Json::Value v = parse(m.payload);
      if (v.isObject() && v["type"] == type) out.push_back(v);
    }
    return out;
  }
  bool waitFor(const std::string& type, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (notifications(type).size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The data of the notifications of one type, without "actorId".
  std::vector<Json::Value> dataOf(const std::string& type, const std::string& actorId) {
    std::vector<Json::Value> out;
    for (auto v : notifications(type)) {
      EXPECT_EQ(v["source"], "hvacTransformer");
      if (v["data"]["actorId"] != actorId) continue;
      v["data"].removeMember("actorId");
      out.push_back(v["data"]);
    }
    return out;
  }

  // Sends a request; the reply, or null when none came within `wait`.
  Json::Value request(const std::string& type, const std::string& data, std::chrono::milliseconds wait = 10s) {
    const std::string id = std::to_string(++lastId);
    const std::string text = R"({"type": "org.hesk.)" + type + R"(", "source": "test", "specversion": "1.0", "id": ")" +
                             id + R"(", "data": )" + data + "}";
    EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
    Json::Value reply;
    replies.WaitUntil(
        [&](const hesk::testing::MqttMessage& m) {
          Json::Value v = parse(m.payload);
          if (!v.isObject() || v["relation"] != id) return false;
          reply = v;
          return true;
        },
        wait);
    return reply;
  }

  std::vector<Json::Value> writes() {
    std::vector<Json::Value> lines;
    std::ifstream in(journal);
    for (std::string text; std::getline(in, text);) {
      Json::Value v = parse(text);
      if (v["kind"] == "write") lines.push_back(v);
    }
    return lines;
  }

  void overrun(const char* status) {
    control(std::string(R"({"cmd": "notify", "actorId": "d:dhw:[1]", "record": "HvacOverrunListData",
                            "data": {"hvacOverrunData": [{"overrunId": 3, "overrunStatus": ")") +
            status + "\"}]}}");
  }

  hesk::testing::MqttInbox replies{broker_.host(), broker_.port(), "eebus/from_eebus/#"};
  std::filesystem::path journal;
  std::unique_ptr<Process> engine;
  std::unique_ptr<hesk::mqtt::Client> requests;
  std::filesystem::path fifo;
  int lastId = 0;
};

TEST_F(HvacSystemFunctionsTest, SupportedModesOncePerRiseOfScenarioOneAndCurrentModesFromReports) {
  start();
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  const std::string heating = R"("configurationOfRoomHeatingSystemFunction": [1])";
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating + "}}");
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating +
          R"(, "configurationOfRoomCoolingSystemFunction": [1]}})");
  control(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {}})");
  control(std::string(R"({"cmd": "scenarios", "actorId": "d:room:[1]", "scenarios": {)") + heating + "}}");
  ASSERT_TRUE(waitFor("org.hesk.hvac.crhsf.supportedOperationModes", 2)) << engine->Stderr();
  control(R"({"cmd": "report", "actorId": "d:room:[1]", "useCase": "monitoringOfRoomHeatingSystemFunction",
              "operation": "onHeatingOperationMode", "value": "eco"})");
  control(R"({"cmd": "report", "actorId": "d:room:[1]", "useCase": "monitoringOfRoomCoolingSystemFunction",
              "operation": "onCoolingOperationMode", "value": "off"})");
  ASSERT_TRUE(waitFor("org.hesk.hvac.mrcsf.operationMode", 1)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);

  const auto heatingModes = dataOf("org.hesk.hvac.crhsf.supportedOperationModes", kRoom);
  ASSERT_EQ(heatingModes.size(), 2u);
  EXPECT_EQ(heatingModes[0], parse(R"({"modes": ["auto", "on", "eco"]})"));
  EXPECT_EQ(heatingModes[1], heatingModes[0]);
  EXPECT_EQ(dataOf("org.hesk.hvac.crcsf.supportedOperationModes", kRoom),
            std::vector<Json::Value>{parse(R"({"modes": ["off", "eco"]})")});
  EXPECT_EQ(dataOf("org.hesk.hvac.mrhsf.operationMode", kRoom), std::vector<Json::Value>{parse(R"({"mode": "eco"})")});
  EXPECT_EQ(dataOf("org.hesk.hvac.mrcsf.operationMode", kRoom), std::vector<Json::Value>{parse(R"({"mode": "off"})")});
  stop();
}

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
  EXPECT_EQ(lines[0]["data"],
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 4}]})"));
  EXPECT_EQ(lines[0]["filter"], parse(R"([{"cmdControl": {"partial": {}}}])"));

  for (const char* data : {R"({"actorId": "d:room:[1]", "mode": "nonsense"})", R"({"actorId": "d:room:[1]", "mode": {}})",
                           R"({"actorId": "d:room:[1]"})"}) {
    reply = request("hvac.crcsf.operationMode", data);
    EXPECT_EQ(reply["source"], "crcsf") << data;
    EXPECT_EQ(reply["data"],
              parse(R"j({"errorNumber": 1, "description": "Could not set cooling operation mode (invalid mode)"})j"))
        << data;
  }
  reply = request("hvac.crcsf.operationMode", R"({"actorId": "d:room:[1]", "mode": "on"})");
  EXPECT_EQ(reply["source"], "crcsf");
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Could not set cooling operation mode"})"));
  EXPECT_NE(engine->Stderr().find("Device does not support room cooling operation mode \"on\""), std::string::npos);

  // A room request with the circuit's id reaches no room.
  reply = request("hvac.crhsf.operationMode", R"({"actorId": "d:dhw:[1]", "mode": "eco"})");
  EXPECT_EQ(reply["data"]["description"], "actor not found:d:dhw:[1]");
  EXPECT_EQ(writes().size(), 1u);

  reply = request("hvac.cdsf.operationMode", R"({"actorId": "d:dhw:[1]", "mode": "auto"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  lines = writes();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["dataId"], 3);
  EXPECT_EQ(lines[1]["data"],
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]})"));
  stop();
}

TEST_F(HvacSystemFunctionsTest, TheHotWaterOverrunIsReportedStartedAndStopped) {
  start();
  ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  auto reply = request("hvac.cdsf.startOverrun", R"({"actorId": "d:dhw:[1]"})");
  EXPECT_EQ(reply["source"], "cdsf");
  EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "Could not start overrun"})"));
  EXPECT_TRUE(writes().empty());

  for (const char* status : {"running", "running", "finished", "inactive", "running", "inactive"}) overrun(status);
  ASSERT_TRUE(waitFor("org.hesk.hvac.mdsf.overrun", 4)) << engine->Stderr();
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> states;
  for (const auto& data : dataOf("org.hesk.hvac.mdsf.overrun", kDhw)) states.push_back(data["status"].asString());
  EXPECT_EQ(states, (std::vector<std::string>{"on", "off", "on", "unexpectedOff"}));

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
  EXPECT_EQ(lines[0]["data"], parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "active"}]})"));
  EXPECT_EQ(lines[1]["data"], parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "inactive"}]})"));

  // The current mode follows the function's current mode id.
  control(R"({"cmd": "notify", "actorId": "d:dhw:[1]", "record": "HvacSystemFunctionListData",
              "data": {"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]}})");
  ASSERT_TRUE(waitFor("org.hesk.hvac.mdsf.operationMode", 1)) << engine->Stderr();
  EXPECT_EQ(dataOf("org.hesk.hvac.mdsf.operationMode", kDhw).back(), parse(R"({"mode": "auto"})"));
  stop();
}

TEST_F(HvacSystemFunctionsTest, TheGenericOnlyVariantTakesNoSystemFunctionRequest) {
  start("[CemClientConfiguration]\nCemHvacClientEnabled = 0\n");
  std::this_thread::sleep_for(500ms);
  for (const char* type : {"hvac.crcsf.operationMode", "hvac.crhsf.operationMode", "hvac.cdsf.operationMode",
                           "hvac.cdsf.startOverrun", "hvac.cdsf.stopOverrun"})
    EXPECT_TRUE(request(type, R"({"actorId": "d:dhw:[1]", "mode": "on"})", 1s).isNull()) << type;
  EXPECT_TRUE(writes().empty());
  stop();
}

}  // namespace
