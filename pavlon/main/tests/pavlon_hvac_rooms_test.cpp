// Black-box runs of pavlon's HVAC client side with a room d:room:[1], a
// hot-water circuit d:dhw:[1] and an outdoor sensor d:out:[1] from the
// scenario file, against a private broker: temperatures and their
// constraints in degrees Celsius, temperature setpoints per operation mode
// and their writes (journal), and what the client switches leave out.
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

using pavlon_test::parse;

// The room: room air temperature 21.5 degC with its constraints; the
// hot-water circuit: 333.1 K; both announce scenario 1 of their temperature
// use case right after their discovery.
constexpr const char* kDevices = R"(
  {"device": "d:room", "shipId": "ROOM-1", "ski": "1111111111111111111111111111111111111111",
   "entities": [{"entity": [1], "type": "HvacRoom",
     "scenarios": {"monitoringOfRoomTemperature": [1]},
     "data": {"MeasurementDescriptionListData": {"measurementDescriptionData": [
                {"measurementId": 1, "measurementType": "temperature", "unit": "degC", "scopeType": "roomAirTemperature"},
                {"measurementId": 2, "measurementType": "temperature", "unit": "degC", "scopeType": "outsideAirTemperature"}]},
              "MeasurementConstraintsListData": {"measurementConstraintsData": [
                {"measurementId": 1, "valueRangeMin": {"number": 50, "scale": -1},
                 "valueRangeMax": {"number": 300, "scale": -1}, "valueStepSize": {"number": 5, "scale": -1}}]},
              "MeasurementListData": {"measurementData": [
                {"measurementId": 2, "value": {"number": 30, "scale": 0}},
                {"measurementId": 1, "value": {"number": 215, "scale": -1}, "valueState": "normal"}]}}}]},
  {"device": "d:dhw", "shipId": "DHW-1", "ski": "2222222222222222222222222222222222222222",
   "entities": [{"entity": [1], "type": "DHWCircuit",
     "scenarios": {"monitoringOfDhwTemperature": [1]},
     "data": {"MeasurementDescriptionListData": {"measurementDescriptionData": [
                {"measurementId": 7, "measurementType": "temperature", "unit": "K", "scopeType": "dhwTemperature"}]},
              "MeasurementListData": {"measurementData": [
                {"measurementId": 7, "value": {"number": 3331, "scale": -1}}]}}}]},
  {"device": "d:out", "shipId": "OUT-1", "ski": "3333333333333333333333333333333333333333",
   "entities": [{"entity": [1], "type": "TemperatureSensor"}]})";

// Each test starts an engine on a scenario, waits for an expected count of notifications, then
// compares whole JSON values, so a surplus or lost member fails as well as a wrong number. Exact
// counts and orders matter here: many checks index into the received list and rely on the
// position.
class HvacRoomsProgramTest : public pavlon_test::ScenarioRun {
 protected:
  // The devices text is a comma-separated run of device objects without enclosing brackets, as
  // kDevices shows; writeScenario turns it into the scenario given to the engine. An empty
  // switches text adds no configuration section, so the run shows the default behaviour.
  void start(const std::string& switches = "", const std::string& devices = kDevices) {
    startEngine(writeScenario(devices), switches, "hvac-rooms-test");
  }

  using ScenarioRun::notifications;
  // The notifications of several types, in the order they came.
  std::vector<Json::Value> notifications(const std::vector<std::string>& types) {
    // The using-declaration above is needed because an overload declared in this class would
    // otherwise hide the base's notifications(type), which the tests call far more often. Types
    // are given here without the "org.hesk." prefix, which the loop adds before comparing.
    std::vector<Json::Value> out;
    const auto messages = replies.Messages();
    // Reading starts at skip, so messages that came before the current mark are left out. One pass
    // over the inbox with the types tested inside keeps the arrival order across types; a pass per
    // type would group them and lose it.
    for (std::size_t i = skip; i < messages.size(); ++i) {
      // A payload need not be a JSON object, so isObject() is tested before v["type"] is looked
      // up; JsonCpp does not allow a lookup by name on a string, number or array.
      Json::Value v = parse(messages[i].payload);
      for (const auto& type : types)
        if (v.isObject() && v["type"] == "org.hesk." + type) out.push_back(v);
    }
    return out;
  }
  // Gives "type id" strings, such as "HvacRoom d:room:[1]", in arrival order, so that one vector
  // comparison checks kind, id, order and count together. Announcements from another source than
  // hvacTransformer are passed over and cannot satisfy or spoil that comparison.
  std::vector<std::string> hvacAdded() {
    std::vector<std::string> out;
    for (const auto& v : notifications("actorAdded"))
      if (v["source"] == "hvacTransformer") out.push_back(v["data"]["actorType"].asString() + " " + v["data"]["actorId"].asString());
    return out;
  }
};

// The run goes from the cached values to changed measurements, then to a changed unit, and last to
// the outdoor sensor. The expected counts add up over these steps, so a step put in between shifts
// the indexes of the later ones.
TEST_F(HvacRoomsProgramTest, TemperaturesArriveInDegreesCelsiusConstraintsFirst) {
  start();
  // A failed ASSERT leaves the test body at once, which protects the indexing into the list below;
  // the engine's stderr goes into the failure text because a timeout alone tells nothing about the
  // cause.
  ASSERT_TRUE(waitFor("actorAdded", 3)) << engine->Stderr();
  EXPECT_EQ(hvacAdded(), (std::vector<std::string>{"HvacRoom d:room:[1]", "DhwCircuit d:dhw:[1]",
                                                   "OutdoorTemperatureSensor d:out:[1]"}));
  const auto added = notifications("actorAdded");
  // The room is the top entity [1] of its device, so the parentId member has to be absent, not
  // merely empty.
  EXPECT_FALSE(added[0]["data"].isMember("parentId"));
  EXPECT_EQ(added[0]["data"]["node"]["shipId"], "ROOM-1");

  // The first datagram after scenario 1 was announced serves the cache, of
  // whatever kind it is; the next one is handled by its kind.
  for (const char* id : {"d:room:[1]", "d:dhw:[1]"})
    control(std::string(R"({"cmd": "notify", "actorId": ")") + id +
            R"(", "record": "DeviceDiagnosisStateData", "data": {"operatingState": "normalOperation"}})");
  // The room and the circuit are separate devices, so each is waited for on its own. Waiting for
  // the temperature also covers the room's constraints, since these are expected to come before
  // it.
  ASSERT_TRUE(waitFor("hvac.mrt.temperature", 1)) << engine->Stderr();
  ASSERT_TRUE(waitFor("hvac.mdt.temperature", 1)) << engine->Stderr();
  // Both types are fetched in one call to keep their relative order, which is what shows that the
  // constraints come first. The vector type is spelled out because two bare literals in braces
  // could also be taken for a std::string built from a pair of char pointers.
  const auto room = notifications(std::vector<std::string>{"hvac.mrt.temperatureConstraints", "hvac.mrt.temperature"});
  // Exactly two: measurement 2 of the room, 3 degC with the scope outsideAirTemperature, stands
  // first in the scenario's list and still must not be reported as the room's temperature.
  ASSERT_EQ(room.size(), 2u);
  EXPECT_EQ(room[0]["type"], "org.hesk.hvac.mrt.temperatureConstraints");
  EXPECT_EQ(room[0]["source"], "hvacTransformer");
  // A value is number times ten to the power of scale: 50 with scale -1 is 5.0 degC, 300 is 30.0
  // and the step 5 is 0.5. A source already in degC keeps its number and scale as they are.
  EXPECT_EQ(room[0]["data"], parse(R"({"actorId": "d:room:[1]", "min": {"value": {"number": 50, "scale": -1}},
                                       "max": {"value": {"number": 300, "scale": -1}},
                                       "stepSize": {"value": {"number": 5, "scale": -1}}})"));
  EXPECT_EQ(room[1]["data"], parse(R"({"actorId": "d:room:[1]",
                                       "temperature": {"value": {"number": 215, "scale": -1}, "valueState": "normal"}})"));
  // 333.1 K
  const auto water = notifications("hvac.mdt.temperature");
  ASSERT_EQ(water.size(), 1u);
  // Kelvin is converted by subtracting 273.15: 333.1 - 273.15 = 59.95, written as 5995 with scale
  // -2. The scenario gives this measurement no valueState, so the member is missing here, unlike
  // in the room's report.
  EXPECT_EQ(water[0]["data"], parse(R"({"actorId": "d:dhw:[1]", "temperature": {"value": {"number": 5995, "scale": -2}}})"));
  // The circuit's scenario data holds no constraints record, and that must give no message at all,
  // not one with empty limits.
  EXPECT_TRUE(notifications("hvac.mdt.temperatureConstraints").empty());

  // A new room temperature; the outside one of the same room is not its.
  control(R"({"cmd": "notify", "actorId": "d:room:[1]", "record": "MeasurementListData", "data": {"measurementData": [
              {"measurementId": 2, "value": {"number": 1, "scale": 0}},
              {"measurementId": 1, "value": {"number": 22, "scale": 0}}]}})");
  // A description in Fahrenheit republishes the temperature under it.
  control(R"({"cmd": "notify", "actorId": "d:room:[1]", "record": "MeasurementDescriptionListData",
              "data": {"measurementDescriptionData": [
                {"measurementId": 1, "measurementType": "temperature", "unit": "degF", "scopeType": "roomAirTemperature"}]}})");
  // Three reports in all: 21.5 from the cache, 22 from the notified measurement, and a third
  // caused by the description alone, which brings no new value but gives the known 22 another
  // unit.
  ASSERT_TRUE(waitFor("hvac.mrt.temperature", 3)) << engine->Stderr();
  const auto temperatures = notifications("hvac.mrt.temperature");
  // The notify listed the outside measurement first, with the value 1; finding 22 at index 1 shows
  // that it was matched by its id and scope and not by its place in the list.
  EXPECT_EQ(temperatures[1]["data"]["temperature"]["value"], parse(R"({"number": 22, "scale": 0})"));
  // 22 degF
  EXPECT_EQ(temperatures[2]["data"]["temperature"]["value"], parse(R"({"number": -556, "scale": -2})"));

  // The outdoor sensor's adapter reports as it decodes.
  control(R"({"cmd": "report", "actorId": "d:out:[1]", "useCase": "monitoringOfOutdoorTemperature",
              "operation": "onTemperatureConstraints", "value": {"min": {"number": -40, "scale": 0}}})");
  control(R"({"cmd": "report", "actorId": "d:out:[1]", "useCase": "monitoringOfOutdoorTemperature",
              "operation": "onTemperature", "value": {"value": {"number": -35, "scale": -1}}})");
  // The temperature is reported after the constraints, so its arrival is the signal to look at
  // both. These values enter at the adapter's callbacks and carry no unit, so no conversion is
  // expected.
  ASSERT_TRUE(waitFor("hvac.mot.temperature", 1)) << engine->Stderr();
  // The report sets only min; max and stepSize must then be left out, since a member holding null
  // would make the two JSON values unequal.
  EXPECT_EQ(notifications("hvac.mot.temperatureConstraints")[0]["data"],
            parse(R"({"actorId": "d:out:[1]", "min": {"value": {"number": -40, "scale": 0}}})"));
  EXPECT_EQ(notifications("hvac.mot.temperature")[0]["data"],
            parse(R"({"actorId": "d:out:[1]", "temperature": {"value": {"number": -35, "scale": -1}}})"));
  stop();
}

// The HVAC switch alone decides about these three kinds: turning the generic client off changes
// nothing for them, while turning the HVAC client off removes them all. Every case runs its own
// engine against the same inbox.
TEST_F(HvacRoomsProgramTest, TheClientSwitchesChooseTheRoomKinds) {
  struct Case {
    const char* switches;
    // The complete list in order of arrival; an empty one demands that none of these kinds is
    // announced.
    std::vector<std::string> added;
  } cases[] = {
      {"", {"HvacRoom d:room:[1]", "DhwCircuit d:dhw:[1]", "OutdoorTemperatureSensor d:out:[1]"}},
      {"[CemClientConfiguration]\nCemGenericClientEnabled = 0\n",
       {"HvacRoom d:room:[1]", "DhwCircuit d:dhw:[1]", "OutdoorTemperatureSensor d:out:[1]"}},
      {"[CemClientConfiguration]\nCemHvacClientEnabled = 0\n", {}},
  };
  for (const auto& c : cases) {
    // The inbox lives on from case to case, so the mark is moved past what earlier engines sent.
    // This has to happen before start(), or early announcements of the new engine could fall
    // behind the mark and be missed.
    skip = replies.Size();
    start(c.switches);
    // With an empty list there is no message to wait for; then the pause below is all that tells
    // "none" from "not yet".
    if (!c.added.empty()) {
      ASSERT_TRUE(waitFor("actorAdded", c.added.size())) << c.switches;
    }
    // waitFor is content once the expected number is there, so the pause gives an unwanted further
    // announcement time to arrive and fail the comparison.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(hvacAdded(), c.added) << c.switches;
    stop();
  }
}

// The room of kDevices with its heating (function 1) and cooling (2)
// setpoints: auto cycles between 3 and 4, heating on is 5 and eco 6, cooling
// on is 7; off is described but has no setpoint.
constexpr const char* kSetpointRoom = R"(
  {"device": "d:room", "shipId": "ROOM-1", "ski": "1111111111111111111111111111111111111111",
   "entities": [{"entity": [1], "type": "HvacRoom",
     "scenarios": {"configurationOfRoomHeatingTemperature": [1], "configurationOfRoomCoolingTemperature": [1]},
     "data": {"HvacSystemFunctionDescriptionListData": {"hvacSystemFunctionDescriptionData": [
                {"systemFunctionId": 1, "systemFunctionType": "heating"},
                {"systemFunctionId": 2, "systemFunctionType": "cooling"}]},
              "HvacOperationModeDescriptionListData": {"hvacOperationModeDescriptionData": [
                {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "on"},
                {"operationModeId": 3, "operationModeType": "off"}, {"operationModeId": 4, "operationModeType": "eco"}]},
              "HvacSystemFunctionSetpointRelationListData": {"hvacSystemFunctionSetpointRelationData": [
                {"systemFunctionId": 1, "operationModeId": 1, "setpointId": [3, 4]},
                {"systemFunctionId": 1, "operationModeId": 2, "setpointId": [5]},
                {"systemFunctionId": 1, "operationModeId": 4, "setpointId": [6]},
                {"systemFunctionId": 2, "operationModeId": 2, "setpointId": [7]}]},
              "SetpointListData": {"setpointData": [
                {"setpointId": 3, "value": {"number": 18, "scale": 0}},
                {"setpointId": 4, "value": {"number": 22, "scale": 0}},
                {"setpointId": 5, "value": {"number": 215, "scale": -1}},
                {"setpointId": 6, "value": {"number": 19, "scale": 0}},
                {"setpointId": 7, "value": {"number": 24, "scale": 0}}]},
              "SetpointConstraintsListData": {"setpointConstraintsData": [
                {"setpointId": 5, "setpointRangeMin": {"number": 16, "scale": 0},
                 "setpointRangeMax": {"number": 28, "scale": 0}, "setpointStepSize": {"number": 5, "scale": -1}},
                {"setpointId": 7, "setpointRangeMin": {"number": 18, "scale": 0},
                 "setpointRangeMax": {"number": 30, "scale": 0}}]}}}]},
  {"device": "d:dhw", "shipId": "DHW-1", "ski": "2222222222222222222222222222222222222222",
   "entities": [{"entity": [1], "type": "DHWCircuit"}]})";

// A setpoint is found in three steps: the function type gives the function id, the mode type gives
// the mode id, and the relation of both gives the setpoint ids. Reports and writes both depend on
// that relation naming exactly one setpoint. The circuit is present only as a target for a
// misdirected request.
TEST_F(HvacRoomsProgramTest, SetpointsAreReportedPerModeAndWrittenForOne) {
  start("", kSetpointRoom);
  ASSERT_TRUE(waitFor("actorAdded", 2)) << engine->Stderr();
  control(R"({"cmd": "notify", "actorId": "d:room:[1]", "record": "DeviceDiagnosisStateData",
              "data": {"operatingState": "normalOperation"}})");
  // The cooling constraints serve as the mark that the burst of reports is under way to its end;
  // the short pause after it lets stragglers in before the counts are taken.
  ASSERT_TRUE(waitFor("hvac.crct.temperatureSetpointConstraints", 1)) << engine->Stderr();
  std::this_thread::sleep_for(200ms);
  std::vector<std::string> heating;
  for (const auto& v : notifications("hvac.crht.temperatureSetpoint")) {
    EXPECT_EQ(v["source"], "hvacTransformer");
    EXPECT_EQ(v["data"]["actorId"], "d:room:[1]");
    // Mode, number and scale are folded into one word, so 21.5 for mode on reads "on 215e-1". This
    // keeps the scale visible: 19 and 190e-1 are equal in value but differ here.
    heating.push_back(v["data"]["mode"].asString() + " " + v["data"]["setpoint"]["value"]["number"].asString() + "e" +
                      v["data"]["setpoint"]["value"]["scale"].asString());
  }
  // auto, mapped to two setpoints, is not reported.
  EXPECT_EQ(heating, (std::vector<std::string>{"on 215e-1", "eco 19e0"}));
  const auto cooling = notifications("hvac.crct.temperatureSetpoint");
  // Cooling has a relation for mode on only, to setpoint 7; the heating setpoints must not leak
  // into this list.
  ASSERT_EQ(cooling.size(), 1u);
  EXPECT_EQ(cooling[0]["data"], parse(R"({"actorId": "d:room:[1]", "mode": "on",
                                          "setpoint": {"value": {"number": 24, "scale": 0}}})"));
  const auto constraints = notifications("hvac.crht.temperatureSetpointConstraints");
  // Of the heating setpoints only number 5 has constraints, so there is one message for the
  // function: 16 to 28 degC in steps of 0.5.
  ASSERT_EQ(constraints.size(), 1u);
  EXPECT_EQ(constraints[0]["data"], parse(R"({"actorId": "d:room:[1]", "min": {"value": {"number": 16, "scale": 0}},
                                              "max": {"value": {"number": 28, "scale": 0}},
                                              "stepSize": {"value": {"number": 5, "scale": -1}}})"));
  // Setpoint 7 has a range but no step size in the scenario, so stepSize is absent from the
  // report.
  EXPECT_EQ(notifications("hvac.crct.temperatureSetpointConstraints")[0]["data"],
            parse(R"({"actorId": "d:room:[1]", "min": {"value": {"number": 18, "scale": 0}},
                      "max": {"value": {"number": 30, "scale": 0}}})"));

  auto reply = request("hvac.crht.temperatureSetpoint",
                       R"({"actorId": "d:room:[1]", "mode": "eco", "setpoint": {"value": {"number": 190, "scale": -1}}})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], "d:room:[1]");
  EXPECT_EQ(lines[0]["dataId"], 34);
  EXPECT_EQ(lines[0]["record"], "SetpointListData");
  // Heating is function 1 and eco is mode 4, which leads to setpoint 6. The value goes out as
  // requested, 190 with scale -1, and is not shortened to 19 with scale 0.
  EXPECT_EQ(lines[0]["data"], parse(R"({"setpointData": [{"setpointId": 6, "value": {"number": 190, "scale": -1}}]})"));
  // The list names one setpoint out of five, so it is sent as a partial update; without that
  // marking it would stand for the whole list.
  EXPECT_EQ(lines[0]["filter"], parse(R"([{"cmdControl": {"partial": {}}}])"));

  // The rows cover three grounds of refusal. The mode is known but does not lead to a single
  // setpoint: auto has two, off and cooling eco have none. The mode or the setpoint cannot be
  // read: an unknown word, an object, a string as value, a bare number. Or the actor is not a
  // room, which is answered before any use case is asked.
  struct Refusal {
    const char* type;
    const char* data;
    const char* source;       // null: the dispatcher's own
    const char* description;  // a prefix with "(": the reason follows
  } refusals[] = {
      {"hvac.crht.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "auto", "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "crht", "Could not set setpoint"},
      {"hvac.crht.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "off", "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "crht", "Could not set setpoint"},
      {"hvac.crct.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "eco", "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "crct", "Could not set setpoint"},
      {"hvac.crht.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "turbo", "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "crht", "Could not set setpoint ("},
      {"hvac.crht.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": {}, "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "crht", "Could not set setpoint ("},
      {"hvac.crct.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "on", "setpoint": {"value": "x"}})",
       "crct", "Could not set setpoint ("},
      {"hvac.crct.temperatureSetpoint", R"({"actorId": "d:room:[1]", "mode": "on", "setpoint": 5})",
       "crct", "Could not set setpoint ("},
      // The hot-water circuit is no room.
      {"hvac.crht.temperatureSetpoint", R"({"actorId": "d:dhw:[1]", "mode": "on", "setpoint": {"value": {"number": 20, "scale": 0}}})",
       "clientActorSource", "actor not found:d:dhw:[1]"},
  };
  for (const auto& r : refusals) {
    reply = request(r.type, r.data);
    if (r.source != nullptr) {
      EXPECT_EQ(reply["source"], r.source) << r.data;
    }
    EXPECT_EQ(reply["data"]["errorNumber"], 1) << r.data;
    const std::string description = reply["data"]["description"].asString();
    const std::string expected = r.description;
    // An expected text ending in "(" is checked as a beginning, with ")" as the last character, so
    // the wording of the reason inside stays free. The other texts must match completely, which
    // also shows that those refusals give no reason.
    if (expected.back() == '(') {
      EXPECT_EQ(description.rfind(expected, 0), 0u) << description;
      EXPECT_EQ(description.back(), ')') << description;
    } else {
      EXPECT_EQ(description, expected) << r.data;
    }
  }
  // The log line and the reply travel different ways, so the line is waited for instead of being
  // expected at once.
  EXPECT_TRUE(engine->WaitForOutput("No actor found with id: d:dhw:[1]", 5s)) << engine->Stderr();
  EXPECT_NE(engine->Stderr().find("warning [dorv_uc_api] Cannot determine setpoint for operation mode off"),
            std::string::npos)
      << engine->Stderr();
  // The one line is the accepted eco write from above; none of the refused requests may add to the
  // journal.
  EXPECT_EQ(writes().size(), 1u) << "refusals send nothing";

  // A setpoint sent again is reported again.
  control(R"({"cmd": "notify", "actorId": "d:room:[1]", "record": "SetpointListData", "data": {"setpointData": [
              {"setpointId": 6, "value": {"number": 19, "scale": 0}}, {"setpointId": 7, "value": {"number": 25, "scale": 0}}]}})");
  ASSERT_TRUE(waitFor("hvac.crct.temperatureSetpoint", 2)) << engine->Stderr();
  // Three heating reports: on and eco from the start, then eco again although 19 equals the value
  // first reported. Setpoint 5 is not in the notify, so mode on is not repeated. Cooling came last
  // in that notify, which is why it is the one waited for.
  EXPECT_EQ(notifications("hvac.crht.temperatureSetpoint").size(), 3u);
  stop();
}

// Silence is the expected result: without the HVAC client these request types get no reply, not
// even an error.
TEST_F(HvacRoomsProgramTest, TheGenericOnlyVariantAnswersNoRoomOrHotWaterRequest) {
  start("[CemClientConfiguration]\nCemHvacClientEnabled = 0\n", kSetpointRoom);
  // No announcement can be waited for in this variant, so a fixed pause gives the engine time to
  // come up before the requests go out.
  std::this_thread::sleep_for(300ms);
  for (const char* type : {"hvac.crht.temperatureSetpoint", "hvac.crct.temperatureSetpoint",
                           "hvac.cdt.temperatureSetpoint", "hvac.crcsf.operationMode", "hvac.crhsf.operationMode",
                           "hvac.cdsf.operationMode", "hvac.cdsf.startOverrun", "hvac.cdsf.stopOverrun"}) {
    // The message is put together by hand to give it the fixed id "g"; a reply would name that id
    // as its relation, so one scan at the end covers all eight requests.
    const std::string text = std::string(R"({"type": "org.hesk.)") + type +
                             R"(", "source": "test", "specversion": "1.0", "id": "g", "data": {"actorId": "d:room:[1]", "mode": "on"}})";
    // Checking that the publish itself succeeded keeps a failed send from passing for the silence
    // the test looks for.
    EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
  }
  // One pause after the last request serves them all, so the test does not have to sit out a
  // timeout for each type.
  std::this_thread::sleep_for(700ms);
  for (const auto& m : replies.Messages()) {
    const Json::Value v = parse(m.payload);
    EXPECT_FALSE(v.isObject() && v["relation"] == "g") << m.payload;
  }
  stop();
}

}  // namespace
