// Black-box runs of the pavlon binary with the grid and white-goods client
// CEMs: remote devices of a scenario file, the control FIFO, the journal and
// the JSON API on a private broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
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
using pavlon_test::Result;

// Fixture for the white-goods and grid runs. A test passes its device list and INI text to
// start(), then drives the engine through control() and request() and reads the results back with
// notifications() and writes().
class DomainRun : public pavlon_test::ScenarioRun {
 protected:
  // Runs the engine with the scenario (devices only; journal and control
  // FIFO are added) and the extra configuration, until `added` actors are
  // announced.
  DomainRun() { remoteResultsAreNoReplies = true; }

  // A fatal assertion ends this function but not the test that called it. A caller that must not
  // go on after a failed start checks HasFatalFailure() itself.
  void start(const std::string& devices, const std::string& extra, std::size_t added) {
    // The device text is pasted in unquoted, so it must be a complete JSON array; "[]" gives a
    // scenario without remote devices.
    const std::string scenario =
        dir_.Write("scenario.json", R"({"journal": "journal.jsonl", "control": "control.fifo", "devices": )" + devices +
                                        "}")
            .string();
    // Without this wrapper a fatal failure inside startEngine would merely return here, and the
    // wait below would then run against an engine that did not come up.
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, extra, "domain-test"));
    ASSERT_TRUE(waitFor("org.hesk.actorAdded", added)) << engine->Stderr();
  }
};

// ---- white goods ---------------------------------------------------------

// A washer that announces scenarios 1 and 2 of the flexible start, a dryer
// that announces nothing and a dishwasher that announces 1 to 5.
constexpr const char* kHome = R"([{"device": "d:home", "shipId": "HOME-1", "ski": "8888888888888888888888888888888888888888",
    "entities": [{"entity": [1], "type": "Washer", "scenarios": {"flexibleStartForWhiteGoods": [1, 2]}},
                 {"entity": [2], "type": "Dryer"},
                 {"entity": [3], "type": "Dishwasher", "scenarios": {"flexibleStartForWhiteGoods": [1, 2, 3, 4, 5]}}]}])";

// Follows the appliances from announcement through a report to removal. Results are gathered in
// maps keyed by actor id, so the test does not depend on the order in which the three appliances
// are announced.
TEST_F(DomainRun, WhiteGoodsAreAnnouncedWithTheScenariosTheyAnnounced) {
  start(kHome, "", 3);
  std::map<std::string, Json::Value> added;
  for (const auto& note : notifications("org.hesk.actorAdded")) {
    EXPECT_EQ(note["source"], "whitegoodsTransformer");
    // The entities here have one-element addresses such as [1] and no parent, so the announcement
    // must leave the member out rather than send it empty.
    EXPECT_FALSE(note["data"].isMember("parentId"));
    added[note["data"]["actorId"].asString()] = note["data"];
  }
  // Two announcements with the same id would collapse into one map entry, so this count also shows
  // that the three ids differ.
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added["d:home:[1]"]["actorType"], "Washer");
  EXPECT_EQ(added["d:home:[2]"]["actorType"], "Dryer");
  EXPECT_EQ(added["d:home:[3]"]["actorType"], "Dishwasher");
  EXPECT_EQ(added["d:home:[1]"]["node"]["shipId"], "HOME-1");
  EXPECT_EQ(added["d:home:[1]"]["node"]["ski"], "8888888888888888888888888888888888888888");

  // Two, not three: the dryer is announced as an actor but has no scenarios in the device list, so
  // no support message is expected for it.
  ASSERT_TRUE(waitFor("org.hesk.discovery.scenarioSupport", 2)) << engine->Stderr();
  std::map<std::string, Json::Value> supports;
  for (const auto& note : notifications("org.hesk.discovery.scenarioSupport"))
    supports[note["data"]["actorId"].asString()] = note["data"];
  // The whole object is compared, so an additional member fails as well as a missing one. Each of
  // the washer's two scenarios also gets a details entry with its name.
  EXPECT_EQ(supports["d:home:[1]"], parseOrFail(R"({"actorId": "d:home:[1]", "usecases": [
      {"name": "flexibleStartForWhiteGoods", "scenarios": [1, 2],
       "details": [{"scenario": 1, "flag": true, "names": ["Announcement"]},
                   {"scenario": 2, "flag": true, "names": ["ShiftPreferred"]}]}]})"));
  // Indexing a missing id or member yields a null value here instead of an error, so an absent
  // dishwasher shows up as failed comparisons below.
  const Json::Value& dishwasher = supports["d:home:[3]"]["usecases"][0];
  EXPECT_EQ(dishwasher["scenarios"], parseOrFail("[1, 2, 3, 4, 5]"));
  // Five scenarios give four details entries, the last being scenario 4. The two lists therefore
  // differ in length and cannot be walked side by side.
  EXPECT_EQ(dishwasher["details"].size(), 4u);
  EXPECT_EQ(dishwasher["details"][3], parseOrFail(R"({"scenario": 4, "flag": true, "names": ["ConfigureCurrent"]})"));

  // Plays the dishwasher sending its power sequences. The expected message carries the same
  // content with the actor id beside it; earliestStartTime stays 1700000000, with no change of
  // unit on this path.
  control(R"({"cmd": "report", "actorId": "d:home:[3]", "useCase": "flexibleStartForWhiteGoods",
              "operation": "powerSequencesReceived",
              "value": {"preferred": {"id": 1, "earliestStartTime": 1700000000, "slots": [{"duration": 3600,
                        "maxPower": {"number": 2, "scale": 3}}]}, "optionals": [{"id": 2, "slots": []}]}})");
  ASSERT_TRUE(waitFor("org.hesk.whitegoods.fswg.powerSequences", 1)) << engine->Stderr();
  const auto sequences = notifications("org.hesk.whitegoods.fswg.powerSequences")[0];
  EXPECT_EQ(sequences["source"], "whitegoodsTransformer");
  EXPECT_EQ(sequences["data"], parseOrFail(R"({"actorId": "d:home:[3]",
      "preferred": {"id": 1, "earliestStartTime": 1700000000, "slots": [{"duration": 3600, "maxPower": {"number": 2, "scale": 3}}]},
      "optionals": [{"id": 2, "slots": []}]})"));

  control(R"({"cmd": "remove", "actorId": "d:home:[2]"})");
  ASSERT_TRUE(waitFor("org.hesk.actorRemoved", 1)) << engine->Stderr();
  // The removal repeats the actor type next to the id, and the exact comparison also rules out a
  // parentId for this top-level appliance.
  EXPECT_EQ(notifications("org.hesk.actorRemoved")[0]["data"], parseOrFail(R"({"actorId": "d:home:[2]", "actorType": "Dryer"})"));
  stop();
}

// Separates the two answers to a write: the immediate reply to the request, and the remote's
// verdict that follows later. After that it sends requests that must be refused without leaving a
// line in the journal.
TEST_F(DomainRun, AShiftReachesTheAddressedApplianceOnlyAndRefusalsWriteNothing) {
  start(kHome, "", 3);
  const auto shifted =
      request("whitegoods.fswg.shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 1700000000})");
  // At this point the remote has not answered yet. Zero with an empty text therefore says that the
  // request was taken, not that the appliance accepted it.
  EXPECT_EQ(shifted["data"], Result(0, ""));
  auto lines = writes();
  // Fatal, because the lines below index the first entry. Exactly one entry also shows that the
  // dishwasher, which supports the same use case, was not written to.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], "d:home:[1]");
  EXPECT_EQ(lines[0]["useCase"], "flexibleStartForWhiteGoods");
  EXPECT_EQ(lines[0]["operation"], "shiftPreferred");
  // The request gives seconds and the write carries milliseconds: 1700000000 * 1000 =
  // 1700000000000. That exceeds 32 bits, hence asInt64.
  EXPECT_EQ(lines[0]["value"].asInt64(), 1700000000000);
  // Plays the washer's answer to the pending write; result 0 stands for acceptance and produces
  // the message awaited next.
  control(R"({"cmd": "answer", "actorId": "d:home:[1]", "result": 0})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  const auto verdict = notifications("org.hesk.ship.remoteResult")[0];
  // The verdict carries the same relation as the immediate reply, which is how a client matches it
  // to its request.
  EXPECT_EQ(verdict["relation"], shifted["relation"]);
  EXPECT_EQ(verdict["data"], Result(0, "Remote accepted write"));

  struct Case {
    const char* type;
    const char* data;
    // Null leaves the source of the refusal unchecked, as in the row with the unknown actor.
    const char* source;
    const char* text;
  } cases[] = {
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": "1700000000"})", "FswgSource", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 18446744073709551615})", "FswgSource",
       "Missing startTime"},
      {"selectOptional", R"({"actorId": "d:home:[1]"})", "FswgSource", "Missing startTime"},
      // The dryer does not announce the use case.
      {"pauseCurrent", R"({"actorId": "d:home:[2]"})", "FswgSource", "Could not pause"},
      {"shiftPreferred", R"({"actorId": "d:home:[2]", "startTime": 1700000000})", "FswgSource",
       "Could not set start time"},
      {"stopCurrent", R"({"actorId": "d:nobody:[1]"})", nullptr, "actor not found:d:nobody:[1]"},
  };
  // The start time must be a number that fits: the quoted "1700000000" and 18446744073709551615,
  // which is 2^64 - 1, are both answered as if the member were missing. The dryer rows name an
  // existing actor, so their texts report the failed operation instead of an unknown actor.
  for (const auto& c : cases) {
    const auto nack = request(std::string("whitegoods.fswg.") + c.type, c.data);
    if (c.source) {
      EXPECT_EQ(nack["source"], c.source) << c.data;
    }
    EXPECT_EQ(nack["data"], Result(1, c.text)) << c.data;
  }
  // The one line is the shift from the beginning of the test; none of the six refusals added
  // another.
  EXPECT_EQ(writes().size(), 1u);
  stop();
}

// ---- the grid client CEM's switches ---------------------------------------

// A submeter, a grid connection point and a remote CEM on one device; the
// server actors are off, so that only the grid client CEM takes requests.
constexpr const char* kSite = R"([{"device": "d:site", "shipId": "SITE-1", "ski": "6666666666666666666666666666666666666666",
    "entities": [{"entity": [1], "type": "SubMeterElectricity", "scenarios": {"limitationOfPowerConsumption": [1, 2, 3, 4]}},
                 {"entity": [2], "type": "GridConnectionPointOfPremises", "scenarios": {"monitoringOfGridConnectionPoint": [1]}},
                 {"entity": [3], "type": "CEM", "scenarios": {"limitationOfPowerConsumption": [1]}}]}])";
// Ends with a line break so that the next section header can be appended directly.
constexpr const char* kNoServers =
    "[CemServerConfiguration]\nCemServerActorEnabled = 0\n[GcpServerConfiguration]\nGcpServerActorEnabled = 0\n";

// Runs the engine once for each combination of the two grid switches and compares who is
// announced, who answers heartbeat and LPC requests, and which start line is logged.
TEST_F(DomainRun, TheGridSwitchesChooseWhatIsServed) {
  struct Case {
    const char* name;
    // INI lines that are appended after the [CemClientConfiguration] header, so they must be plain
    // keys of that section. Empty leaves both switches at their defaults, which serve all three
    // entities.
    const char* clients;
    // Also tells start() how many announcements to wait for, so a new row needs nothing more than
    // its map.
    std::map<std::string, std::string> actors;  // id -> actor type
    bool generic;                               // heartbeat and LPC requests taken
    // Null means that no line is required, but "Starting grid client CEM" must then be absent, as
    // with the generic use cases alone.
    const char* startLine;
  } cases[] = {
      {"both", "", {{"d:site:[1]", "Submeter"}, {"d:site:[2]", "GridConnectionPoint"}, {"d:site:[3]", "RemoteCem"}}, true,
       "Starting grid client CEM"},
      {"grid only", "CemGenericClientEnabled = 0\n", {{"d:site:[2]", "GridConnectionPoint"}}, false,
       "Starting grid client CEM"},
      {"generic only", "CemGridClientEnabled = 0\n", {{"d:site:[1]", "Submeter"}, {"d:site:[3]", "RemoteCem"}}, true,
       nullptr},
      {"off", "CemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n", {}, false, "Starting without grid client CEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The inbox keeps the messages of earlier rows. Marking its present size lets this row count
    // from here; otherwise old announcements could satisfy the waits below.
    skip = replies.Messages().size();
    // Without the inverter and EV charging client CEMs, whose heartbeat
    // senders would take "generic.heartbeat" too.
    start(kSite,
          std::string(kNoServers) + "[CemClientConfiguration]\nCemInverterClientEnabled = 0\nCemEmobClientEnabled = 0\n" + c.clients,
          c.actors.size());
    // Leaves the whole test, because the remaining checks and rows make no sense with an engine
    // that failed to start.
    if (HasFatalFailure()) return;
    // A heartbeat of the grid connection point, then its momentary power.
    control(R"({"cmd": "notify", "actorId": "d:site:[2]", "record": "DeviceDiagnosisHeartbeatData",
                "data": {"heartbeatTimeout": "PT30S", "heartbeatCounter": 1,
                         "timestamp": {"dateTime": "2026-12-16T15:00:00.000Z"}}})");
    // Sent after the heartbeat on purpose: once the power value has come out, the heartbeat before
    // it should have been handled too, so a count of zero below means it was not forwarded.
    control(R"({"cmd": "report", "actorId": "d:site:[2]", "useCase": "monitoringOfGridConnectionPoint",
                "operation": "onMomentaryPower", "value": {"value": {"number": 7, "scale": 0}}})");
    // Taken from the expected actors rather than from the engine. The control lines above are sent
    // in every row, also where the connection point is not served.
    const bool gcp = c.actors.count("d:site:[2]") != 0;
    if (gcp) {
      ASSERT_TRUE(waitFor("org.hesk.generic.mgcp.momentaryPower", 1)) << engine->Stderr();
      EXPECT_EQ(notifications("org.hesk.generic.mgcp.momentaryPower")[0]["data"],
                parseOrFail(R"({"actorId": "d:site:[2]", "momentaryPower": {"value": {"number": 7, "scale": 0}}})"));
      // Only the CEM with the generic use cases watches its heartbeat.
      EXPECT_EQ(notifications("org.hesk.generic.heartbeat").size(), c.generic ? 1u : 0u);
    }
    if (c.generic) {
      // The request names no actor, so a served generic CEM has to take it without one.
      EXPECT_EQ(request("generic.heartbeat", R"({"heartbeatTimeout": 5})")["data"], Result(0, ""));
      const auto refused = request("generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:site:[1]", "value": 7200})");
      // The submeter exists, so the refusal comes from the LPC handler itself. The loop below
      // expects a different source, which tells "refused by the actor" from "no such actor".
      EXPECT_EQ(refused["source"], "lpc");
      EXPECT_EQ(refused["data"]["errorNumber"], 1);
      // A grid connection point takes no LPC request; neither does a removed
      // submeter.  The client containers' answer and log line, although
      // several handlers (submeter, remote CEM, other domains) share the type.
      for (const char* id : {"d:site:[2]", "d:site:[1]"}) {
        // The submeter comes last because it is removed here. The same request reached its LPC
        // handler just before, so the changed answer is due to the removal.
        if (std::string(id) == "d:site:[1]") {
          control(R"({"cmd": "remove", "actorId": "d:site:[1]"})");
          ASSERT_TRUE(waitFor("org.hesk.actorRemoved", 1)) << engine->Stderr();
        }
        const auto missing = request("generic.lpc.failsafeDurationMinimum",
                                     std::string(R"({"actorId": ")") + id + R"(", "value": 7200})");
        EXPECT_EQ(missing["data"], Result(1, std::string("actor not found:") + id));
        EXPECT_EQ(missing["source"], "clientActorSource") << id;
        EXPECT_TRUE(engine->WaitForOutput(std::string("No actor found with id: ") + id, 5s)) << engine->Stderr();
      }
    } else {
      // Published raw because no reply is expected: the engine's log line is the evidence that
      // nothing handles this type.
      const std::string text = R"({"type": "org.hesk.generic.heartbeat", "source": "test", "specversion": "1.0", "id": "x", "data": {"heartbeatTimeout": 5}})";
      EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
      EXPECT_TRUE(engine->WaitForOutput("No handler for message type org.hesk.generic.heartbeat", 10s))
          << engine->Stderr();
    }
    std::map<std::string, std::string> added;
    for (const auto& note : notifications("org.hesk.actorAdded")) {
      added[note["data"]["actorId"].asString()] = note["data"]["actorType"].asString();
      EXPECT_EQ(note["source"], "gridTransformer");
      EXPECT_EQ(note["data"]["node"]["shipId"], "SITE-1");
      EXPECT_EQ(note["data"]["node"]["ski"], "6666666666666666666666666666666666666666");
      EXPECT_FALSE(note["data"].isMember("parentId"));
    }
    // Compares ids and types in both directions: an entity served although its switch is off fails
    // just like one that is missing. In the "off" row both maps are empty.
    EXPECT_EQ(added, c.actors);
    // Each served entity's scenario support, as it announced it.
    std::map<std::string, Json::Value> supports;
    // Keeps the use cases alone, without the actor id that already serves as the key.
    for (const auto& note : notifications("org.hesk.discovery.scenarioSupport"))
      supports[note["data"]["actorId"].asString()] = note["data"]["usecases"];
    // Every entity of this device announces a use case, so the number of support messages' actors
    // must equal the number of served actors.
    EXPECT_EQ(supports.size(), c.actors.size());
    if (gcp) {
      EXPECT_EQ(supports["d:site:[2]"], parseOrFail(R"([{"name": "monitoringOfGridConnectionPoint", "scenarios": [1]}])"));
    }
    // Stopped before the log is read, so that the search covers all that this run wrote, and the
    // next row can start a fresh engine.
    stop();
    const auto lines = pavlon_test::pavlonLines(engine->Stderr());
    const bool started = std::find(lines.begin(), lines.end(), "Starting grid client CEM") != lines.end();
    // Compares whole lines, so "Starting without grid client CEM" does not count as a start. Two
    // of the four rows expect true: "both" and "grid only".
    EXPECT_EQ(started, c.startLine != nullptr && std::string(c.startLine) == "Starting grid client CEM");
    if (c.startLine) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.startLine), lines.end());
    }
  }
}

// ---- the grid server actors ------------------------------------------------

// The server CEM, the grid connection point and a submeter without the
// power limitation; no client CEM, so that only the server actors take
// requests.  Each request reaches only the actor its instance holds, by its
// plain id.
TEST_F(DomainRun, ServerRequestsReachOnlyTheirOwnActorByItsPlainId) {
  // The server CEM and the grid connection point are not mentioned in the INI text, so the
  // requests below rely on their being on by default; the submeter has to be switched on. No
  // device means no announcement to wait for.
  start("[]",
        "[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemInverterClientEnabled = 0\nCemHvacClientEnabled = 0\n"
        "CemWgClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n"
        "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled = 1\nSubmeterLpcEnabled = 0\n",
        0);
  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "active": true})")["data"], Result(0, ""));
  // An empty parentId counts as none and is accepted. The first refused row sends the same id with
  // parentId "x" and is not.
  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "parentId": "", "active": false})")["data"],
            Result(0, ""));
  // Shared by the accepted and the refused request, so that the actor id is the one difference
  // between them.
  const std::string power = R"("power": {"value": {"number": 1200, "scale": 0}})";
  EXPECT_EQ(request("generic.mpc.powerTotal", R"({"actorId": "MySubmeter", )" + power + "}")["data"], Result(0, ""));
  struct Case {
    const char* type;
    std::string data;
    // The id that the refusal must name. It is the requested actor id by itself, even where the
    // parentId was the reason.
    const char* id;
  } refused[] = {
      {"generic.mgcp.active", R"({"actorId": "MyGcp", "parentId": "x", "active": true})", "MyGcp"},
      {"generic.mgcp.active", R"({"actorId": "MyServerCem", "active": true})", "MyServerCem"},
      {"generic.mpc.powerTotal", R"({"actorId": "MyGcp", )" + power + "}", "MyGcp"},
      // The submeter without the power limitation takes no LPC or heartbeat request.
      {"generic.lpc.powerConsumptionNominalMax", R"({"actorId": "MySubmeter", "value": {"number": 1, "scale": 3}})",
       "MySubmeter"},
      {"generic.heartbeat", R"({"actorId": "MySubmeter", "heartbeatTimeout": 5})", "MySubmeter"},
  };
  // MyGcp and MyServerCem belong to running actors, yet a request of another actor's type does not
  // find them: the lookup is per kind of request, not over all the actors.
  for (const auto& c : refused)
    EXPECT_EQ(request(c.type, c.data)["data"], Result(1, std::string("actor not found:") + c.id)) << c.data;
  stop();
  const auto lines = pavlon_test::pavlonLines(engine->Stderr());
  // The line names MPC alone, which matches the power limitation being switched off in the
  // configuration above.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Starting server Submeter 'MySubmeter' with MPC support"), lines.end());
}

}  // namespace
