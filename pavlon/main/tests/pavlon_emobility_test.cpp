// Black-box runs of pavlon with a scenario wallbox and its vehicle: the
// wallbox and the vehicle that plugs in later are announced with their data,
// the vehicle's charging measurements come every second and follow the
// current limits written to it, refused requests write nothing, the vehicle
// leaves, and the INI switches choose what is served.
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

using pavlon_test::parse;

// Builds the expected data of a reply or of a remote verdict. Success is 0 with an empty text or
// "Remote accepted write", failure is 1 with a reason, and comparisons against it cover the whole
// object.
Json::Value result(int errorNumber, const std::string& description) {
  Json::Value data(Json::objectValue);
  data["errorNumber"] = errorNumber;
  data["description"] = description;
  return data;
}

// An actor id is the device address, a colon and the entity address without spaces: entity [1, 1]
// of d:wb becomes "d:wb:[1,1]". The vehicle's address extends that of its wallbox.
constexpr const char* kEvse = "d:wb:[1]";
constexpr const char* kEv = "d:wb:[1,1]";

// The wallbox d:wb: its EVSE reports its manufacturer data; its vehicle
// plugs in 2 s after the connection, reports what it is and draws 6..16 A
// on three phases.
const char* kScenario = R"({"journal": "journal.jsonl", "control": "control.fifo", "devices": [
  {"device": "d:wb", "shipId": "WB-1", "ski": "8888888888888888888888888888888888888888",
   "entities": [
    {"entity": [1], "type": "EVSE",
     "reports": [{"useCase": "evseCommissioningAndConfiguration", "operation": "onManufacturerInformation",
                  "value": {"deviceName": "Wallbox", "deviceCode": "W1", "serialNumber": "S-1", "softwareRevision": "1.2",
                            "hardwareRevision": "B", "vendorName": "Walther", "vendorCode": "WW", "brandName": "Walther",
                            "manufacturerLabel": "W1 22kW", "manufacturerDescription": "Wallbox W1"}}]},
    {"entity": [1, 1], "type": "EV", "parent": [1], "discoverAfter": 2,
     "scenarios": {"overloadProtectionByEvChargingCurrentCurtailment": [1, 2, 3]},
     "reports": [
       {"useCase": "evCommissioningAndConfiguration", "operation": "onCommunicationStandard", "value": "iso15118-2ed1"},
       {"useCase": "evCommissioningAndConfiguration", "operation": "onAsymmetricChargingSupported", "value": true},
       {"useCase": "evCommissioningAndConfiguration", "operation": "onIdentification",
        "value": {"value": "00:11:22:33:44:55", "type": "Eui48"}},
       {"useCase": "evCommissioningAndConfiguration", "operation": "onManufacturerInformation",
        "value": {"deviceName": "Car", "vendorName": "Motors"}},
       {"useCase": "evCommissioningAndConfiguration", "operation": "onChargingPowerLimits",
        "value": {"min": {"number": 1380, "scale": 0}, "max": {"number": 11040, "scale": 0}}},
       {"useCase": "evCommissioningAndConfiguration", "operation": "onSleepMode", "value": false},
       {"useCase": "overloadProtectionByEvChargingCurrentCurtailment", "operation": "onCurrentConstraints",
        "value": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}}],
     "vehicle": {"phases": ["a", "b", "c"], "minCurrent": 6, "maxCurrent": 16}}]}]})";

// Fixture around the one scenario above. Tests differ in the INI text they pass to start() and in
// what they then send; the helpers reduce the charging measurements to a short string that is easy
// to compare.
class EmobilityProgramTest : public pavlon_test::ScenarioRun {
 protected:
  EmobilityProgramTest() {
    requestSource = "kaviro";
    requestIdPrefix = "e";
  }
  // Does not wait for any announcement, since the expected number depends on the switches; each
  // test waits for what it needs.
  void start(const std::string& clients = "") {
    const std::string scenario = dir_.Write("scenario.json", kScenario).string();
    // Taken before the engine is launched, so the connection can only be later. That makes "at
    // least 2 s since startedAt" a valid lower bound for the vehicle's arrival.
    startedAt = std::chrono::steady_clock::now();
    startEngine(scenario, clients, "emobility-test");
  }
  // The last charging measurement's currents, "a/b/c" as numbers.
  std::string lastCurrents() {
    // Keeps the messages in a local variable because the reference to the currents below points
    // into the last of them.
    auto all = notifications("emobility.evcem.chargingMeasurements");
    // Empty before the first measurement, which matches none of the strings the tests compare
    // with.
    if (all.empty()) return "";
    const Json::Value& current = all.back()["data"]["current"];
    std::string out;
    // Joins the bare numbers in the order a, b, c, for example "0/16/16". The scale is not looked
    // at, so the strings hold for the scale 0 used in this scenario.
    for (const char* p : {"a", "b", "c"}) out += (out.empty() ? "" : "/") + current[p]["value"]["number"].asString();
    return out;
  }
  // Polls because a new limit shows up no earlier than the next measurement, about a second later.
  // Returns at the first match, so it says nothing about whether the value then stays; the tests
  // add a pause where that matters.
  bool waitForCurrents(const std::string& currents) {
    // The steady clock keeps the 10 s limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (lastCurrents() == currents) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::chrono::steady_clock::time_point startedAt;
};

// Goes through a whole visit in order: the wallbox alone, its error state, the vehicle with its
// data and measurements, and the vehicle leaving. The early steps have to fit into the 2 s before
// the vehicle plugs in.
TEST_F(EmobilityProgramTest, TheWallboxAndTheVehicleThatPlugsInComeWithTheirData) {
  start();
  // Message types are written here without the "org.hesk." that the messages themselves carry.
  ASSERT_TRUE(waitFor("actorAdded", 1)) << engine->Stderr();
  ASSERT_TRUE(waitFor("emobility.evsecc.manufacturerInformation", 1)) << engine->Stderr();
  EXPECT_EQ(notifications("actorAdded").size(), 1u) << "the vehicle is not there yet";
  const auto evse = notifications("actorAdded")[0];
  EXPECT_EQ(evse["source"], "emobilityTransformer");
  EXPECT_FALSE(evse.isMember("id"));
  EXPECT_EQ(evse["data"]["actorType"], "EVSE");
  EXPECT_EQ(evse["data"]["actorId"], kEvse);
  // The wallbox stands at the top, so it has no parent. The vehicle's messages further down must
  // name the wallbox as theirs.
  EXPECT_FALSE(evse["data"].isMember("parentId"));
  EXPECT_EQ(evse["data"]["node"]["shipId"], "WB-1");
  const auto info = notifications("emobility.evsecc.manufacturerInformation")[0]["data"];
  EXPECT_EQ(info["actorId"], kEvse);
  // Checks that each of the ten members arrives as text; the values themselves are not compared.
  for (const char* key : {"deviceName", "deviceCode", "serialNumber", "softwareRevision", "hardwareRevision",
                          "vendorName", "vendorCode", "brandName", "manufacturerLabel", "manufacturerDescription"})
    EXPECT_TRUE(info[key].isString()) << key;

  // The wallbox's operating state.
  control(R"({"cmd": "notify", "actorId": "d:wb:[1]", "record": "DeviceDiagnosisStateData", "data": {"operatingState": "failure"}})");
  // The operating state "failure" set through the control FIFO is translated into a plain error
  // flag for the wallbox.
  ASSERT_TRUE(waitFor("generic.errorState", 1)) << engine->Stderr();
  EXPECT_EQ(notifications("generic.errorState")[0]["data"], parse(R"({"actorId": "d:wb:[1]", "error": true})"));

  // The vehicle plugs in.
  ASSERT_TRUE(waitFor("actorAdded", 2)) << engine->Stderr();
  // Guards the delay from below: an announcement sooner than discoverAfter would mean that the
  // vehicle was reported before it plugged in.
  EXPECT_GE(std::chrono::steady_clock::now() - startedAt, 2s);
  // Index 1 is the second announcement; the wallbox's came first, as checked above.
  const auto ev = notifications("actorAdded")[1];
  EXPECT_EQ(ev["data"]["actorType"], "EV");
  EXPECT_EQ(ev["data"]["actorId"], kEv);
  EXPECT_EQ(ev["data"]["parentId"], kEvse);
  // Pairs of message type and payload, one for each report the scenario gives the vehicle. The two
  // ids are left out here because they are the same throughout and are added in the loop.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"emobility.evcc.communicationStandard", R"({"communicationStandard": "iso15118-2ed1"})"},
      {"emobility.evcc.asymmetricChargingSupported", R"({"supported": true})"},
      {"emobility.evcc.identification", R"({"type": "Eui48", "value": "00:11:22:33:44:55"})"},
      {"emobility.evcc.manufacturerInformation", R"({"deviceName": "Car", "vendorName": "Motors"})"},
      {"emobility.evcc.chargingPowerLimits",
       R"({"limits": {"min": {"number": 1380, "scale": 0}, "max": {"number": 11040, "scale": 0}}})"},
      {"emobility.evcc.sleepMode", R"({"sleeping": false})"},
      {"emobility.opev.currentConstraints",
       R"({"permittedValues": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                               "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                               "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}})"},
  };
  for (const auto& [type, data] : expected) {
    // Waits for each type in turn, so the order in which the reports come out does not matter.
    ASSERT_TRUE(waitFor(type, 1)) << type << engine->Stderr();
    const auto note = notifications(type)[0];
    // Adding the ids to the expected payload allows a comparison of the whole object, which also
    // fails on members that were not reported, such as a deviceCode for the car.
    Json::Value withIds = parse(data);
    withIds["actorId"] = kEv;
    withIds["parentId"] = kEvse;
    EXPECT_EQ(note["data"], withIds) << type;
    EXPECT_EQ(note["source"], "emobilityTransformer");
  }
  // Measurements every second: the maximum without a limit, 230 V a phase.
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor("emobility.evcem.chargingMeasurements", 3)) << engine->Stderr();
  // At one measurement a second, three need at most about 3 s, and some may have arrived before
  // the clock was read. The bound therefore catches a slower rhythm, not a faster one.
  EXPECT_LT(std::chrono::steady_clock::now() - first, 4s);
  const auto m = notifications("emobility.evcem.chargingMeasurements").back()["data"];
  // No limit has been written yet, so each phase draws the vehicle's maxCurrent of 16 A.
  EXPECT_EQ(m["current"]["b"]["value"], parse(R"({"number": 16, "scale": 0})"));
  // 16 A at 230 V gives 16 * 230 = 3680 W for one phase.
  EXPECT_EQ(m["power"]["c"]["value"], parse(R"({"number": 3680, "scale": 0})"));
  EXPECT_EQ(m["parentId"], kEvse);

  // The vehicle leaves.
  control(R"({"cmd": "remove", "actorId": "d:wb:[1,1]"})");
  // The removal names the parent as well, unlike that of an actor without one.
  ASSERT_TRUE(waitFor("actorRemoved", 1)) << engine->Stderr();
  EXPECT_EQ(notifications("actorRemoved")[0]["data"],
            parse(R"({"actorId": "d:wb:[1,1]", "parentId": "d:wb:[1]", "actorType": "EV"})"));
  // Gives a measurement already on its way time to arrive before the count is taken. The second
  // pause is longer than the one-second rhythm, so a vehicle that still measured would raise the
  // count.
  std::this_thread::sleep_for(1500ms);
  const auto count = notifications("emobility.evcem.chargingMeasurements").size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(notifications("emobility.evcem.chargingMeasurements").size(), count);
  stop();
}

// A limit passes through three stages: the reply to the request, the journal line of the write,
// and the remote's answer. The vehicle's currents may change after the last of these and not
// before.
TEST_F(EmobilityProgramTest, CurrentLimitsAreWrittenAndTheVehicleFollowsTheAcceptedOnes) {
  start();
  // The first measurement shows that the vehicle is there and drawing, so the limits below have an
  // actor to go to.
  ASSERT_TRUE(waitFor("emobility.evcem.chargingMeasurements", 1)) << engine->Stderr();
  const std::string limits10 = R"({"actorId": "d:wb:[1,1]", "parentId": "d:wb:[1]", "limits": {
      "a": {"value": {"number": 10, "scale": 0}, "active": true}, "b": {"value": {"number": 10, "scale": 0}, "active": true},
      "c": {"value": {"number": 10, "scale": 0}, "active": true}}})";
  const auto accepted = request("emobility.opev.chargingCurrentLimits", limits10);
  EXPECT_EQ(accepted["type"], "org.hesk.emobility.result");
  // Means that the write went out; the remote has not decided yet.
  EXPECT_EQ(accepted["data"], result(0, ""));
  auto lines = writes();
  // Fatal, because the checks below read the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], kEv);
  EXPECT_EQ(lines[0]["useCase"], "overloadProtectionByEvChargingCurrentCurtailment");
  EXPECT_EQ(lines[0]["operation"], "setChargingCurrentLimits");
  EXPECT_EQ(lines[0]["value"]["b"], parse(R"({"value": {"number": 10, "scale": 0}, "active": true})"));
  // Longer than one measurement period, so at least one measurement is made while the write is
  // pending. It must still show 16 A on each phase.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(lastCurrents(), "16/16/16") << "not accepted yet";
  // Accepts the pending write on behalf of the vehicle, which releases both the verdict and the
  // new currents.
  control(R"({"cmd": "answer", "actorId": "d:wb:[1,1]", "result": 0})");
  ASSERT_TRUE(waitFor("ship.remoteResult", 1)) << engine->Stderr();
  const auto verdict = notifications("ship.remoteResult")[0];
  // The reply and the later verdict refer to the same request through the relation.
  EXPECT_EQ(verdict["relation"], accepted["relation"]);
  EXPECT_EQ(verdict["data"], result(0, "Remote accepted write"));
  EXPECT_TRUE(waitForCurrents("10/10/10")) << lastCurrents();

  // Rejected: the vehicle keeps drawing what it drew.
  const auto rejected = request("emobility.opev.chargingCurrentLimits", R"({"actorId": "d:wb:[1,1]", "limits": {
      "a": {"value": {"number": 4, "scale": 0}, "active": true}}})");
  // Still 0 although the remote will reject it: a limit of 4 A is passed on without being checked
  // against the vehicle's minimum. The request also lacks the parentId that the first one had, and
  // is taken all the same.
  EXPECT_EQ(rejected["data"], result(0, ""));
  // The remote's own number is not handed on: result 7 arrives as error number 1 in the verdict.
  control(R"({"cmd": "answer", "actorId": "d:wb:[1,1]", "result": 7})");
  ASSERT_TRUE(waitFor("ship.remoteResult", 2)) << engine->Stderr();
  EXPECT_EQ(notifications("ship.remoteResult")[1]["data"], result(1, "Remote rejected write"));
  std::this_thread::sleep_for(1500ms);
  // Had the rejected limit been applied, phase a would show 0, since 4 A is below the minimum of 6
  // A.
  EXPECT_EQ(lastCurrents(), "10/10/10");
  // Accepted below the vehicle's minimum on one phase: nothing drawn there.
  request("emobility.opev.chargingCurrentLimits", R"({"actorId": "d:wb:[1,1]", "limits": {
      "a": {"value": {"number": 4, "scale": 0}, "active": true}, "b": {"value": {"number": 32, "scale": 0}, "active": true}}})");
  control(R"({"cmd": "answer", "actorId": "d:wb:[1,1]", "result": 0})");
  // Phase a gets 4 A, below the minimum of 6, and draws nothing; b gets 32 A and is held to the
  // maximum of 16. Phase c is absent from the request and returns from 10 to 16, so new limits
  // replace the former set instead of being merged into it.
  EXPECT_TRUE(waitForCurrents("0/16/16")) << lastCurrents();

  // Refusals: their nacks, nothing written.
  const std::size_t written = writes().size();
  // The actor id that the refused requests below share. It names the real vehicle, so they fail on
  // their content and not on the lookup of the actor.
  const std::string a = R"("actorId": "d:wb:[1,1]")";
  // The second string holds the request and the expected text with a '|' between them. Neither
  // part may contain that sign itself, because the loop splits at the first one.
  const std::vector<std::pair<std::string, std::string>> nacks = {
      {"emobility.cevc.powerLimitationCurve", "{" + a + "}|Power limit not sent. [noArrivalTime]"},
      {"emobility.cevc.powerLimitationCurve", "{" + a + R"(, "arrivalTime": 1, "slots": [{"pMax": {"number": 1, "scale": 0}}]})" +
                                                  "|Power limit not sent. [no duration in slot]"},
      {"emobility.cevc.powerLimitationCurve",
       "{" + a + R"(, "arrivalTime": 1, "slots": [{"duration": 60}]})" + "|Power limit not sent. [no pMax in slot]"},
      {"emobility.cevc.incentiveTableDescription", "{" + a + "}|Incentive table description not sent. [noCurrency]"},
      {"emobility.cevc.incentiveTableDescription",
       "{" + a + R"(, "currency": "EUR"})" + "|Incentive table description not sent. [nuNumberOfTiers]"},
      {"emobility.cevc.incentiveTableDescription",
       "{" + a + R"(, "currency": "EUR", "numberOfTiers": 1})" + "|Incentive table description not sent. [noIncentiveTypes]"},
      {"emobility.cevc.incentiveTable", "{" + a + "}|Incentive table not sent. [noIncentiveTableSlots]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"tiers": []}]})" + "|Incentive table not sent. [noStartTime]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"startTime": 5, "tiers": [{"pMin": {"number": 0, "scale": 0}}]}]})" +
                                            "|Incentive table not sent. [noIncentives]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"startTime": 5}]})" + "|Incentive table not sent. [noTiers]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": []})" + "|Incentive table not sent. [noSlots]"},
  };
  for (const auto& [type, both] : nacks) {
    // For the first row this leaves {"actorId": "d:wb:[1,1]"} as the request and "Power limit not
    // sent. [noArrivalTime]" as the text.
    const std::string data = both.substr(0, both.find('|'));
    const std::string text = both.substr(both.find('|') + 1);
    const auto reply = request(type, data);
    EXPECT_EQ(reply["source"], "emobilitySource") << data;
    // The texts are compared letter by letter, including the reason in brackets, so changing the
    // wording in the engine means changing the table too.
    EXPECT_EQ(reply["data"], result(1, text)) << data;
  }
  // A point in time that no millisecond count holds fails the request.
  const auto huge = request("emobility.cevc.powerLimitationCurve", "{" + a + R"(, "arrivalTime": 18446744073709551615})");
  // 18446744073709551615 is 2^64 - 1 and overflows 64 bits when multiplied by 1000. Just the error
  // number is checked, not the text.
  EXPECT_EQ(huge["data"]["errorNumber"], 1);
  // An actor that no EV charging container holds: the messenger's failed
  // request, not the containers' answer, and no line of theirs.
  for (const char* type : {"emobility.opev.chargingCurrentLimits", "emobility.evcs.chargingSessionSummary",
                           "emobility.cevc.powerLimitationCurve"}) {
    // The same payload serves all three types. It has no arrivalTime, yet the power limitation
    // curve is answered with the unknown actor, so the actor is looked up before the content is
    // examined.
    const auto missing = request(type, R"({"actorId": "d:wb:[9]", "limits": {}})");
    EXPECT_EQ(missing["data"], result(1, "actor not found:d:wb:[9]")) << type;
    // The rows above came from "emobilitySource"; the different source shows that the request got
    // no further than the messenger.
    EXPECT_EQ(missing["source"], "jsonMessenger") << type;
  }
  EXPECT_EQ(engine->Stderr().find("No actor found with id: d:wb:[9]"), std::string::npos) << engine->Stderr();
  // Compared with the count taken before the refusals, so the three limit writes from earlier do
  // not disturb the check.
  EXPECT_EQ(writes().size(), written);
  stop();
}

// With the EV charging client off and the generic one on, the wallbox is still served, but by its
// power use cases instead of its charging data.
TEST_F(EmobilityProgramTest, TheSwitchesChooseWhatIsServed) {
  // The generic kind: the wallbox with MPC and LPC, no vehicle.
  start("[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 1\n");
  ASSERT_TRUE(waitFor("actorAdded", 1)) << engine->Stderr();
  // Well beyond the 2 s after which the vehicle plugs in, so an announcement of it would have
  // arrived by now.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(notifications("actorAdded").size(), 1u);
  EXPECT_EQ(notifications("actorAdded")[0]["data"]["actorType"], "EVSE");
  // The scenario does report the manufacturer data, so its absence here is due to the switch.
  EXPECT_TRUE(notifications("emobility.evsecc.manufacturerInformation").empty());
  // Its LPC requests are bound (the wallbox described no limit: refused).
  const auto lpc = request("generic.lpc.consumptionPowerLimit",
                           R"({"actorId": "d:wb:[1]", "limit": {"value": {"number": 1, "scale": 0}, "isActive": true}})");
  // The source is what matters: it shows that the LPC handler took the request, even though it
  // refused it.
  EXPECT_EQ(lpc["source"], "lpc");
  stop();
}

// The counterpart to the run above: wallbox and vehicle are both announced, but LPC requests for
// the wallbox find no taker.
TEST_F(EmobilityProgramTest, WithoutTheGenericSwitchNoLpcIsBound) {
  start("[CemClientConfiguration]\nCemEmobClientEnabled = 1\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n");
  // Waiting for the vehicle too makes sure that start-up is finished, so the silence below cannot
  // come from an engine that is not ready.
  ASSERT_TRUE(waitFor("actorAdded", 2)) << engine->Stderr();
  // Nothing takes the request: no answer at all.
  const std::string text = R"({"type": "org.hesk.generic.lpc.consumptionPowerLimit", "source": "kaviro",
      "specversion": "1.0", "id": "unbound", "data": {"actorId": "d:wb:[1]",
      "limit": {"value": {"number": 1, "scale": 0}, "isActive": true}}})";
  // Published by hand with a fixed id, because no reply is expected and the check below has to
  // look for that id.
  EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
  // A reply of any kind, even a refusal, would carry "unbound" as its relation. None within 2 s
  // counts as no answer.
  EXPECT_FALSE(replies.WaitUntil(
      [](const hesk::testing::MqttMessage& m) { return parse(m.payload)["relation"] == "unbound"; }, 2s));
  // The EV charging requests are bound.
  EXPECT_EQ(request("emobility.evcs.chargingSessionSummary", R"({"actorId": "d:wb:[9]"})")["data"]["errorNumber"], 1);
  // The request just before names an actor that does not exist; getting a refusal for it is enough
  // to show that a handler is bound.
  stop();
}

// The generic switch is off here as well, so neither kind of client is left to announce the
// wallbox or the vehicle.
TEST_F(EmobilityProgramTest, WithBothSwitchesOffNothingIsServed) {
  start("[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n");
  // Nothing can be waited for when nothing is expected, so the test sleeps past the vehicle's 2 s
  // delay before it looks.
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(notifications("actorAdded").empty());
  stop();
}

}  // namespace
