// Black-box runs of the pavlon binary with the inverter client CEM: an
// inverter with its battery and PV string, a battery system and a PV system
// of a scenario file, values handed to their adapters by the control FIFO's
// "report", the battery control's writes in the journal, and the switches
// that choose the client CEM's composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_scenario_run.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
using pavlon_test::parseOrFail;

// An inverter (announcing the battery control) with its battery and PV
// string, a battery system and a PV system; then a washer, announced last.
constexpr const char* kPlant = R"([
  {"device": "d:pv", "shipId": "PV-1", "ski": "9999999999999999999999999999999999999999",
   "entities": [{"entity": [1], "type": "Inverter", "scenarios": {"controlOfBattery": [1, 2, 3, 4, 5]}},
                {"entity": [1, 1], "type": "Battery", "parent": [1]},
                {"entity": [1, 2], "type": "PVString", "parent": [1]},
                {"entity": [2], "type": "BatterySystem"},
                {"entity": [3], "type": "PVSystem"}]},
  {"device": "d:home", "shipId": "HOME-1", "ski": "8888888888888888888888888888888888888888",
   "entities": [{"entity": [1], "type": "Washer"}]}])";

// Each test drives its own engine through the base class: requests go out through `requests`,
// control lines through `control`, and what the engine publishes collects in `replies`. All
// readers below start at `skip`, so raising it hides everything an earlier run in the same test
// has published.
class InverterRun : public pavlon_test::ScenarioRun {
 protected:
  // A remote result carries the same relation as the engine's own reply to that request, so
  // relation alone cannot tell the two apart. Set in the constructor, the flag holds before a test
  // body sends anything; replyTo makes the same distinction by type.
  InverterRun() { remoteResultsAreNoReplies = true; }

  // Runs the engine with the plant and the extra configuration until the
  // washer is announced.
  void start(const std::string& extra) {
    // kPlant is a bare JSON array, so it is pasted in as the value of "devices" and the last "}"
    // closes the outer object.
    const std::string scenario =
        dir_.Write("scenario.json", std::string(R"({"journal": "journal.jsonl", "control": "control.fifo", "devices": )") +
                                        kPlant + "}")
            .string();
    // A fatal assertion inside a helper only returns from that helper; the wrapper makes start
    // return as well instead of waiting for a washer that cannot come.
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, extra, "inverter-test"));
    // The washer stands last in kPlant, so once it is announced the PV device's actors are
    // expected to be in the inbox too, and tests may count them without further waiting.
    ASSERT_TRUE(waitUntil([&] { return !added("Washer").empty(); })) << engine->Stderr();
  }

  // The messages since the first `skip`, parsed.
  std::vector<Json::Value> messages() {
    std::vector<Json::Value> out;
    const auto all = replies.Messages();
    for (std::size_t i = skip; i < all.size(); ++i) {
      Json::Value v = pavlon_test::parse(all[i].payload);
      // A payload that parses to null is dropped here, so an index into the result need not match
      // an index into the inbox.
      if (!v.isNull()) out.push_back(v);
    }
    return out;
  }
  // Lists announcements, not the actors present now: an actor that was removed and discovered
  // again appears twice, in order of arrival.
  std::vector<Json::Value> added(const std::string& actorType) {
    std::vector<Json::Value> out;
    for (auto& v : notifications("org.hesk.actorAdded"))
      if (v["data"]["actorType"] == actorType) out.push_back(v);
    return out;
  }
  // Polls on the test's own thread, checking first and then sleeping 20 ms, for up to 10 s. `done`
  // runs many times, so it must be repeatable; a false return means the time ran out.
  template <class F>
  bool waitUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Sends without waiting for an answer. `data` is inserted as raw JSON and must already be valid;
  // `id` is what replyTo later looks for in "relation", so it has to be unique within a run.
  void publish(const std::string& type, const std::string& data, const std::string& id) {
    const std::string text = R"({"type": "org.hesk.)" + type + R"(", "source": "test", "specversion": "1.0", "id": ")" +
                             id + R"(", "data": )" + data + "}";
    EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
  }
  // The reply to a request with this id, once it came.
  Json::Value replyTo(const std::string& id) {
    // Stays null when the wait times out. The wait's result is not passed on, so callers tell a
    // missing reply by isNull or by a failing comparison.
    Json::Value reply;
    waitUntil([&] {
      for (auto& v : messages())
        if (v["relation"] == id && v["type"] != "org.hesk.ship.remoteResult") {
          reply = v;
          return true;
        }
      return false;
    });
    return reply;
  }
  // Reports a value to an actor's adapter.
  void report(const std::string& actorId, const std::string& useCase, const std::string& operation,
              const std::string& value) {
    // `value` goes in unquoted, so a caller can pass null, a number or an object; a JSON string
    // would need its own quotes.
    control(R"({"cmd": "report", "actorId": ")" + actorId + R"(", "useCase": ")" + useCase + R"(", "operation": ")" +
            operation + R"(", "value": )" + value + "}");
  }
};

TEST_F(InverterRun, FiveActorsAnnouncedChildrenWithParentAndABatteryRediscovered) {
  start("");
  const auto all = notifications("org.hesk.actorAdded");
  std::vector<Json::Value> plant;
  for (const auto& v : all)
    if (v["source"] == "inverterTransformer") plant.push_back(v);
  // Fatal, because the loop and the type list below mean little if an actor is missing or
  // announced twice.
  ASSERT_EQ(plant.size(), 5u);
  for (const auto& v : plant) {
    const std::string type = v["data"]["actorType"].asString();
    EXPECT_EQ(v["data"]["node"]["shipId"], "PV-1") << v;
    const bool child = type == "Battery" || type == "PVString";
    // Compares presence with expectation both ways: a child must carry the key, and the other
    // three must lack it altogether rather than hold null.
    EXPECT_EQ(v["data"].isMember("parentId"), child) << v;
    if (child) {
      EXPECT_EQ(v["data"]["parentId"], "d:pv:[1]");
    }
  }
  std::vector<std::string> types;
  for (const auto& v : plant) types.push_back(v["data"]["actorType"].asString());
  // The order of announcement is not part of the check, so the names are sorted to match the
  // alphabetical list.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"Battery", "BatterySystem", "Inverter", "PVString", "PVSystem"}));

  control(R"({"cmd": "remove", "actorId": "d:pv:[1,1]"})");
  ASSERT_TRUE(waitFor("org.hesk.actorRemoved", 1)) << engine->Stderr();
  const auto removed = notifications("org.hesk.actorRemoved")[0];
  EXPECT_EQ(removed["source"], "inverterTransformer");
  // Comparing the whole object also catches an extra or missing member, which checks of single
  // fields would let through.
  EXPECT_EQ(removed["data"], parseOrFail(R"({"actorId": "d:pv:[1,1]", "parentId": "d:pv:[1]", "actorType": "Battery"})"));
  control(R"({"cmd": "discover", "device": "d:pv", "entity": [1, 1], "type": "Battery", "parent": [1]})");
  // The first announcement still counts, so rediscovery shows as the second entry, and index 1
  // below is the new one.
  ASSERT_TRUE(waitUntil([&] { return added("Battery").size() == 2; })) << engine->Stderr();
  EXPECT_EQ(added("Battery")[1]["data"]["parentId"], "d:pv:[1]");
  stop();
}

TEST_F(InverterRun, ReportedValuesComeBackUnchangedAndTheNothingRowsSendNothing) {
  start("");
  const std::string m = R"({"value": {"number": 812, "scale": -1}, "valueState": "normal"})";
  // The four reports expected to send nothing go first and onPccPower goes last. Seeing pccPower
  // arrive then serves as the sign that the earlier reports were handled, which gives the
  // emptiness checks at the end their meaning.
  report("d:pv:[1,1]", "monitoringOfBattery", "onState", "null");
  report("d:pv:[1,1]", "monitoringOfBattery", "onBatteryType", "9");
  report("d:pv:[1]", "monitoringOfInverter", "onAcBatteryTimes", "{}");
  report("d:pv:[1]", "controlOfBattery", "onControlMode", "7");
  report("d:pv:[1,1]", "monitoringOfBattery", "onStateOfCharge", m);
  report("d:pv:[1,2]", "monitoringOfPvString", "onAzimuth", R"({"number": 180, "scale": 0})");
  report("d:pv:[1]", "monitoringOfInverter", "onDetailedInformation",
         R"({"functionality": [{"isActive": true}, {"value": 1, "isActive": true}]})");
  report("d:pv:[2]", "visualizationOfAggregatedBatteryData", "onPower", m);
  report("d:pv:[3]", "visualizationOfAggregatedPhotovoltaicData", "onNominalPeakPower", R"({"number": 99, "scale": 2})");
  report("d:pv:[1]", "controlOfBattery", "onPccPower", R"({"value": {"number": -25, "scale": 2}})");
  ASSERT_TRUE(waitFor("org.hesk.inverter.cob.pccPower", 1)) << engine->Stderr();

  // Requires exactly one notification of the type. With none it returns null, so the comparison
  // fails normally instead of indexing an empty vector.
  auto only = [&](const std::string& type) {
    const auto found = notifications("org.hesk." + type);
    EXPECT_EQ(found.size(), 1u) << type;
    return found.empty() ? Json::Value() : found[0]["data"];
  };
  EXPECT_EQ(only("inverter.mob.stateOfCharge"),
            parseOrFail(R"({"actorId": "d:pv:[1,1]", "parentId": "d:pv:[1]", "charge": )" + m + "}"));
  // The bare number reported for the azimuth comes back wrapped in "value", whereas
  // nominalPeakPower further down carries its bare number directly under "value".
  EXPECT_EQ(only("inverter.mps.azimuth"),
            parseOrFail(R"({"actorId": "d:pv:[1,2]", "parentId": "d:pv:[1]", "azimuth": {"value": {"number": 180, "scale": 0}}})"));
  // The first entry has no value and is dropped, the second maps 1 to "reactivePowerControl", and
  // the failure list absent from the report comes back as an empty array.
  EXPECT_EQ(only("inverter.moi.detailedInformation"),
            parseOrFail(R"({"actorId": "d:pv:[1]", "functionality": [{"value": "reactivePowerControl", "isActive": true}],
                      "failure": []})"));
  EXPECT_EQ(only("inverter.vabd.power"), parseOrFail(R"({"actorId": "d:pv:[2]", "power": )" + m + "}"));
  EXPECT_EQ(only("inverter.vapd.nominalPeakPower"),
            parseOrFail(R"({"actorId": "d:pv:[3]", "value": {"number": 99, "scale": 2}})"));
  EXPECT_EQ(only("inverter.cob.pccPower"),
            parseOrFail(R"({"actorId": "d:pv:[1]", "setpoint": {"value": {"number": -25, "scale": 2}}})"));
  for (const char* none : {"inverter.mob.state", "inverter.mob.batteryType", "inverter.moi.acBatteryTimes",
                           "inverter.cob.controlMode"})
    EXPECT_TRUE(notifications(std::string("org.hesk.") + none).empty()) << none;
  EXPECT_NE(engine->Stderr().find("OperatingState has no value"), std::string::npos);
  EXPECT_NE(engine->Stderr().find("FunctionalityInformation has no value"), std::string::npos);
  stop();
}

TEST_F(InverterRun, BatteryControlWritesAreJournaledAndRefusalsWriteNothing) {
  start("");
  const auto pcc = request("inverter.cob.controlMode", R"({"actorId": "d:pv:[1]", "mode": "pcc"})");
  EXPECT_EQ(pcc["data"]["errorNumber"], 0) << pcc;
  // Read straight after the reply, so the write must already be in the journal when the request is
  // answered.
  auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], "d:pv:[1]");
  EXPECT_EQ(lines[0]["useCase"], "controlOfBattery");
  EXPECT_EQ(lines[0]["operation"], "setControlMode");
  // The mode travels to the adapter as a number: "pcc" in the request becomes 2 here.
  EXPECT_EQ(lines[0]["value"], 2);
  // Second stage of a write: the reply above came before the device answered, and its verdict
  // follows as a separate remoteResult tied to the request by relation. The control line names
  // only the actor, so each write is answered before the next one is made.
  control(R"({"cmd": "answer", "actorId": "d:pv:[1]", "result": 0})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  auto verdicts = notifications("org.hesk.ship.remoteResult");
  EXPECT_EQ(verdicts[0]["relation"], pcc["relation"]);
  EXPECT_EQ(verdicts[0]["data"]["errorNumber"], 0);

  const struct {
    const char* type;
    const char* data;
    const char* text;
  } refusals[] = {
      {"controlMode", R"({"actorId": "d:pv:[1]", "mode": "Power"})", "unknown value 'Power'"},
      {"maxAcChargePower", R"({"actorId": "d:pv:[1]"})", "setMaxAcChargePower failed (missing value)"},
      {"maxAcChargePower", R"({"actorId": "d:pv:[1]", "value": "3 kW"})", "setMaxAcChargePower failed (invalid value)"},
      {"failsafeDurationMinimum", R"({"actorId": "d:pv:[1]", "value": -5})",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"acPower", R"({"actorId": "d:pv:[1,1]", "setpoint": {"value": {"number": 1, "scale": 3}}})",
       "actor not found:d:pv:[1,1]"},
  };
  for (const auto& r : refusals) {
    const auto nack = request(std::string("inverter.cob.") + r.type, r.data);
    EXPECT_EQ(nack["data"]["errorNumber"], 1) << r.data;
    EXPECT_EQ(nack["data"]["description"], r.text) << nack;
  }
  // The battery is no inverter: the containers' own answer and log line.
  EXPECT_EQ(request("inverter.cob.acPower", refusals[4].data)["source"], "clientActorSource");
  EXPECT_TRUE(engine->WaitForOutput("No actor found with id: d:pv:[1,1]", 5s)) << engine->Stderr();
  // Still the one write from "pcc": neither the five refusals nor the repeated acPower request
  // added a line.
  EXPECT_EQ(writes().size(), 1u);

  const auto rejected =
      request("inverter.cob.maxDcChargePower", R"({"actorId": "d:pv:[1]", "value": {"number": 3, "scale": 3}})");
  // Zero although the device turns the write down below: the reply does not wait for the device's
  // verdict.
  EXPECT_EQ(rejected["data"]["errorNumber"], 0) << rejected;
  lines = writes();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["value"], parseOrFail(R"({"number": 3, "scale": 3})"));
  control(R"({"cmd": "answer", "actorId": "d:pv:[1]", "result": 7})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 2)) << engine->Stderr();
  verdicts = notifications("org.hesk.ship.remoteResult");
  EXPECT_EQ(verdicts[1]["relation"], rejected["relation"]);
  // The device's result 7 is reported as errorNumber 1, not passed through.
  EXPECT_EQ(verdicts[1]["data"]["errorNumber"], 1);
  stop();
}

TEST_F(InverterRun, TwoHundredWritesToASilentInverterKeepBeingAnsweredWithinTheThreadCap) {
  start("");
  for (int i = 1; i <= 200; ++i)
    publish("inverter.cob.failsafeDurationMinimum", R"({"actorId": "d:pv:[1]", "value": 7200})", "w" + std::to_string(i));
  // The last request is awaited first and fatally. If the engine had stopped answering, the loop
  // below could otherwise spend 10 s on each of 200 ids, over half an hour.
  ASSERT_FALSE(replyTo("w200").isNull()) << engine->Stderr();
  for (int i = 1; i <= 200; ++i) EXPECT_EQ(replyTo("w" + std::to_string(i))["data"]["errorNumber"], 0) << i;
  // Linux only, and read before stop while none of the 200 writes has had an answer from the
  // device. "Threads:" is 8 characters long, hence substr(8); stoi skips the blanks that follow.
  std::ifstream status("/proc/" + std::to_string(engine->pid()) + "/status");
  int threads = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
  // Catches an unreadable status file or a missing line: threads would stay -1 and pass the upper
  // bound unnoticed.
  EXPECT_GT(threads, 0);
  EXPECT_LT(threads, 300);
  EXPECT_EQ(writes().size(), 200u);
  stop();
}

// The switch table: which inverter-domain actors a run announces.
TEST_F(InverterRun, TheSwitchesChooseTheComposition) {
  // `types` is sorted, as the announced names are before comparison. `lpc` tells whether the
  // limitation request is answered by "lpc" or by another source. With only the inverter client
  // off, the Inverter is still announced but its battery, PV string and both systems are not.
  const struct {
    const char* ini;
    std::vector<std::string> types;
    bool lpc;
  } rows[] = {
      {"", {"Battery", "BatterySystem", "Inverter", "PVString", "PVSystem"}, true},
      {"[CemClientConfiguration]\nCemGenericClientEnabled = 0\n",
       {"Battery", "BatterySystem", "Inverter", "PVString", "PVSystem"}, false},
      {"[CemClientConfiguration]\nCemInverterClientEnabled = 0\n", {"Inverter"}, true},
      {"[CemClientConfiguration]\nCemInverterClientEnabled = 0\nCemGenericClientEnabled = 0\n", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ini);
    // Each row starts a new engine while the inbox keeps its messages, so the mark moves past the
    // earlier rows before start. Otherwise an old washer would end the wait at once and old actors
    // would be counted.
    skip = replies.Messages().size();
    // The washer is awaited in every row, including the one with both clients off, so an empty
    // list there is read after the plant was announced and not merely too early.
    start(row.ini);
    std::vector<std::string> types;
    for (const auto& v : notifications("org.hesk.actorAdded"))
      if (v["source"] == "inverterTransformer") types.push_back(v["data"]["actorType"].asString());
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, row.types);
    // The inverter's limitation requests reach its LPC only with the
    // generic use cases (it refuses: the inverter offers no limit); else
    // no container holds the inverter for them.
    if (!row.types.empty()) {
      const auto reply = request("generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:pv:[1]", "value": 7200})");
      // Both cases refuse with errorNumber 1, so only the source shows which part of the engine
      // answered.
      EXPECT_EQ(reply["source"] == "lpc", row.lpc) << reply;
      EXPECT_EQ(reply["data"]["errorNumber"], 1) << reply;
    }
    stop();
    requests.reset();
  }
}

}  // namespace
