// The white-goods client CEM on the JSON API: its start on the white-goods
// domain, washers and dryers of the simulator announced with their scenario
// support and power sequences, the five Fswg requests by actor id with their
// refusals and verdicts, and the removal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/whitegoods/client.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::whitegoods::client {
namespace {

using namespace std::chrono_literals;
namespace dd = dorv_datagram;
using usecase::test_support::parse;

// Runs the JSON client against a simulated home, with recorders in place of the network. A request
// handed to the recording transport passes through the messenger and the transformer's bindings to
// the CEM and ends as a write that the simulator keeps. Appliances, scenario support and power
// sequences take the opposite path, from the simulator to JSON messages in the transport. The
// fixture wires both directions once per test, and the helpers read the two ends. Requests only
// find an appliance that was discovered first, and its commands only go out once it has announced
// the use case.
class WhitegoodsClientJsonTest : public ::testing::Test {
 protected:
  // The CEM joins the domain, the request bindings are registered and all three appliance kinds
  // are served before the domain starts, so nothing is wired up on a running domain.
  WhitegoodsClientJsonTest() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    usecase::connectToDomain(domain, transformer.cem);
    transformer.addBindings(messenger);
    auto& cem = transformer.cem;
    // The callbacks refer to the CEM inside the transformer and to the simulator, without copying
    // either, so they may run only while the fixture lives. The returned number is kept because
    // unserve needs it.
    clients.push_back(sim.serve(
        dd::EntityType::Washer,
        [this, &cem](const std::string& id, usecase::core::client::RemoteEngineActor* e) { cem.washerDiscovered(id, e, &sim); },
        [&cem](const std::string& id) { cem.washerRemoved(id); }));
    clients.push_back(sim.serve(
        dd::EntityType::Dryer,
        [this, &cem](const std::string& id, usecase::core::client::RemoteEngineActor* e) { cem.dryerDiscovered(id, e, &sim); },
        [&cem](const std::string& id) { cem.dryerRemoved(id); }));
    clients.push_back(sim.serve(
        dd::EntityType::Dishwasher,
        [this, &cem](const std::string& id, usecase::core::client::RemoteEngineActor* e) {
          cem.dishwasherDiscovered(id, e, &sim);
        },
        [&cem](const std::string& id) { cem.dishwasherRemoved(id); }));
    domain.start(device);
  }
  ~WhitegoodsClientJsonTest() override {
    // Members are destroyed in reverse order, the transformer before the simulator. Unserving
    // first keeps the simulator from holding callbacks that refer to a CEM already gone.
    for (int client : clients) sim.unserve(client);
    domain.stop();
  }

  // Covers everything sent since the test began, in sending order, so counts grow through a test
  // and an index picks the n-th message of that type.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }
  // All appliances share one device, SHIP id and SKI; only the entity number tells them apart.
  // Entity 2 gets the id "d:home:[2]", which the tests also write out literally, so a test must
  // not use a number twice.
  std::string discover(std::uint32_t entity, dd::EntityType::Value type) {
    remote_sim::EntitySpec spec;
    spec.device = "d:home";
    spec.entity = {entity};
    spec.type = type;
    spec.shipId = "HOME-1";
    spec.ski = "7777777777777777777777777777777777777777";
    return sim.discover(spec);
  }
  void announce(const std::string& id, const std::string& useCase, std::set<std::uint32_t> scenarios) {
    usecase::core::client::ScenarioSupport support;
    support.setScenarioNumbers(useCase, scenarios);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(sim.announceScenarios(id, support));
  }
  // The answer to one request.
  jsoncpp::Value request(const std::string& type, const std::string& data) {
    // Earlier answers stay in the record, so the new one is recognised by the count growing by
    // exactly one.
    const std::size_t before = sent("org.hesk.whitegoods.result").size();
    // The ids run r1, r2 and so on within a test, and later verdicts refer to them. The data text
    // is pasted in unquoted, so it must be valid JSON itself. "whitegoods.fswg.stopCurrent" goes
    // out as "org.hesk.whitegoods.fswg.stopCurrent".
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": "r)" + std::to_string(++lastId) +
                       R"(", "data": )" + data + "}");
    // Read without waiting: the answer must already be there when deliver returns.
    const auto results = sent("org.hesk.whitegoods.result");
    EXPECT_EQ(results.size(), before + 1) << type << " " << data;
    // A null value stands in when nothing was ever answered, since back() on an empty vector is
    // undefined.
    return results.empty() ? jsoncpp::Value() : results.back();
  }
  // use case / operation / value of the entity's writes.
  std::vector<std::string> commands(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& w : sim.writes(id)) {
      auto* c = dynamic_cast<const usecase::core::client::AdapterWrite*>(w.write.cmd.getData().get());
      // A write of another kind becomes "?" instead of being skipped, so it still upsets the
      // comparison with the expected list.
      if (c == nullptr) {
        out.push_back("?");
        continue;
      }
      std::string text = c->getUseCase() + " " + c->getOperation();
      // The pointer form of any_cast gives null for another type instead of throwing. A command
      // with neither value type, such as pauseCurrent, therefore keeps just its two words.
      if (auto* t = std::any_cast<dd::DorvDateTime>(&c->getValue()))
        text += " " + std::to_string(t->toEpochMilliSeconds());
      // A selection is written as id@milliseconds: sequence 3 at 60 seconds would read "3@60000".
      if (auto* s = std::any_cast<usecase::whitegoods::client::FswgSelection>(&c->getValue()))
        text += " " + std::to_string(s->id) + "@" + std::to_string(s->startTime.toEpochMilliSeconds());
      out.push_back(text);
    }
    return out;
  }

  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  // Must stay below the transport, because members are initialised in the order of their
  // declaration and this one is built from it.
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  remote_sim::Simulator sim;
  usecase::Whitegoods domain;
  detail::Transformer transformer;
  std::vector<int> clients;
  int lastId = 0;
};

TEST_F(WhitegoodsClientJsonTest, TheCemAnnouncesOneFswgPerKindAndBindsEveryRequestThrice) {
  const auto infos = transformer.cem.getUseCaseInformation();
  // An ASSERT, since fewer entries would let the loop pass without having checked all kinds.
  ASSERT_EQ(infos.size(), 3u);
  for (const auto& info : infos) {
    EXPECT_EQ(info.getActor(), "CEM");
    const auto& support = info.getUseCaseSupport().at(0);
    EXPECT_EQ(support.getUseCaseName(), "flexibleStartForWhiteGoods");
    EXPECT_EQ(support.getUseCaseVersion(), "1.0.0");
    EXPECT_EQ(support.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  }
  for (std::uint32_t type : {31u, 6u, 5u}) {
    const auto scenarios = transformer.cem.scenariosOf(type);
    ASSERT_EQ(scenarios.size(), 1u) << type;
    EXPECT_EQ(scenarios[0]->getIdentifier(), "fswg");
  }
  // Alphabetical, unlike the order in which addBindings fills its map, because the registrations
  // are compared in exact order.
  std::vector<std::string> names = {"org.hesk.whitegoods.fswg.pauseCurrent", "org.hesk.whitegoods.fswg.resumeCurrent",
                                    "org.hesk.whitegoods.fswg.selectOptional",
                                    "org.hesk.whitegoods.fswg.shiftPreferred", "org.hesk.whitegoods.fswg.stopCurrent"};
  std::vector<std::string> expected;
  // Each appliance kind registers the same five names, which makes 15 entries in three equal runs.
  for (int kind = 0; kind < 3; ++kind) expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(messenger->registrations(), expected);
}

TEST_F(WhitegoodsClientJsonTest, AppliancesAreAnnouncedWithTheScenariosTheyAnnounced) {
  const std::string washer = discover(1, dd::EntityType::Washer);
  const std::string dryer = discover(2, dd::EntityType::Dryer);
  const std::string dishwasher = discover(3, dd::EntityType::Dishwasher);
  const auto added = sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 3u);
  const char* types[] = {"Washer", "Dryer", "Dishwasher"};
  // The messages are expected in the order of discovery, so index i fits both lists.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(added[i]["source"], "whitegoodsTransformer");
    EXPECT_EQ(added[i]["data"]["actorType"], types[i]);
    EXPECT_EQ(added[i]["data"]["node"]["shipId"], "HOME-1");
    EXPECT_FALSE(added[i]["data"].isMember("parentId"));
  }
  EXPECT_EQ(added[0]["data"]["actorId"], washer);

  // The appliance named scenarios 1, 2 and 7: exactly those are passed on,
  // flag and name on 1 and 2; another use case passes unchanged.
  usecase::core::client::ScenarioSupport support;
  // Scenario 7 is listed among the numbers but gets no entry in the details.
  support.setScenarioNumbers("flexibleStartForWhiteGoods", {1, 2, 7});
  support.setScenarioNumbers("other", {3});
  ASSERT_TRUE(sim.announceScenarios(dryer, support));
  announce(dishwasher, "other", {1});
  const auto supports = sent("org.hesk.discovery.scenarioSupport");
  // The washer announced nothing and so produces no message; index 0 is the dryer and index 1 the
  // dishwasher.
  ASSERT_EQ(supports.size(), 2u);
  EXPECT_EQ(supports[0]["data"], parse(R"({"actorId": "d:home:[2]", "usecases": [
      {"name": "flexibleStartForWhiteGoods", "scenarios": [1, 2, 7],
       "details": [{"scenario": 1, "flag": true, "names": ["Announcement"]},
                   {"scenario": 2, "flag": true, "names": ["ShiftPreferred"]}]},
      {"name": "other", "scenarios": [3]}]})"));
  EXPECT_EQ(supports[1]["data"], parse(R"({"actorId": "d:home:[3]", "usecases": [{"name": "other", "scenarios": [1]}]})"));

  EXPECT_TRUE(sim.remove(washer));
  const auto removed = sent("org.hesk.actorRemoved");
  // Only the removed washer is reported, although two more appliances of the same device remain.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorId": "d:home:[1]", "actorType": "Washer"})"));
}

TEST_F(WhitegoodsClientJsonTest, PowerSequencesBecomeOneNotificationEach) {
  const std::string washer = discover(1, dd::EntityType::Washer);
  // Builds the report from JSON and sends it as the washer's. The error text is filled for the
  // failure message, and the ASSERT leaves only the lambda.
  auto report = [&](const std::string& value) {
    std::string error;
    auto r = remote_sim::makeAdapterReport("flexibleStartForWhiteGoods", "powerSequencesReceived", parse(value), error);
    ASSERT_TRUE(r) << error;
    EXPECT_TRUE(sim.report(washer, r));
  };
  // Covers the optional parts too: the second slot has no maxPower, and the optional sequence has
  // neither times nor slots.
  const std::string full = R"({"preferred": {"id": 1, "earliestStartTime": 1700000000, "latestEndTime": 1700007200,
                                              "slots": [{"duration": 600, "maxPower": {"number": 2000, "scale": 0}},
                                                        {"duration": 1200}]},
                               "optionals": [{"id": 2, "slots": []}]})";
  report(full);
  report("{}");
  // An empty list counts as no optional sequences, so this gives the same message as the empty
  // report before it.
  report(R"({"optionals": []})");
  const auto notes = sent("org.hesk.whitegoods.fswg.powerSequences");
  ASSERT_EQ(notes.size(), 3u);
  // The input itself serves as the expectation: times, durations and powers must come out as they
  // went in, with only the actor id added.
  jsoncpp::Value expected = parse(full);
  expected["actorId"] = washer;
  EXPECT_EQ(notes[0]["data"], expected);
  EXPECT_EQ(notes[0]["source"], "whitegoodsTransformer");
  EXPECT_EQ(notes[1]["data"], parse(R"({"actorId": "d:home:[1]"})"));
  EXPECT_EQ(notes[2]["data"], parse(R"({"actorId": "d:home:[1]"})"));
  std::string error;
  // The preferred sequence here has no id, and already the making of the report fails, so nothing
  // reaches the washer.
  EXPECT_FALSE(remote_sim::makeAdapterReport("flexibleStartForWhiteGoods", "powerSequencesReceived",
                                             parse(R"({"preferred": {"slots": []}})"), error));
}

TEST_F(WhitegoodsClientJsonTest, CommandsGoToTheAddressedApplianceOnly) {
  const std::string washer = discover(1, dd::EntityType::Washer);
  const std::string dryer = discover(2, dd::EntityType::Dryer);
  announce(washer, "flexibleStartForWhiteGoods", {1, 2, 3, 4});
  // One announced scenario is enough for the dryer's pause, resume and stop below; the commands do
  // not each need a scenario of their own.
  announce(dryer, "flexibleStartForWhiteGoods", {1});

  EXPECT_EQ(request("whitegoods.fswg.shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 1700000000})")["data"],
            parse(R"({"errorNumber": 0, "description": ""})"));
  // Written as a decimal but whole in value, so it is accepted and yields the same write as the
  // request before.
  EXPECT_EQ(request("whitegoods.fswg.shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 1700000000.0})")["data"]
                ["errorNumber"],
            0);
  // Without idPowerSequence the id is 0, and 60 seconds become 60000 milliseconds, hence "0@60000"
  // below.
  EXPECT_EQ(request("whitegoods.fswg.selectOptional", R"({"actorId": "d:home:[1]", "startTime": 60})")["data"]["errorNumber"],
            0);
  // The latest start time allowed: times 1000 it is 9223372036854775000, only 807 below the
  // largest signed 64-bit number.
  EXPECT_EQ(request("whitegoods.fswg.selectOptional",
                    R"({"actorId": "d:home:[1]", "startTime": 9223372036854775, "idPowerSequence": 3})")["data"]
                ["errorNumber"],
            0);
  for (const char* op : {"pauseCurrent", "resumeCurrent", "stopCurrent"})
    EXPECT_EQ(request(std::string("whitegoods.fswg.") + op, R"({"actorId": "d:home:[2]"})")["data"]["errorNumber"], 0);
  EXPECT_EQ(commands(washer), (std::vector<std::string>{
                                  "flexibleStartForWhiteGoods shiftPreferred 1700000000000",
                                  "flexibleStartForWhiteGoods shiftPreferred 1700000000000",
                                  "flexibleStartForWhiteGoods selectOptional 0@60000",
                                  "flexibleStartForWhiteGoods selectOptional 3@9223372036854775000"}));
  EXPECT_EQ(commands(dryer), (std::vector<std::string>{"flexibleStartForWhiteGoods pauseCurrent",
                                                       "flexibleStartForWhiteGoods resumeCurrent",
                                                       "flexibleStartForWhiteGoods stopCurrent"}));

  // The verdict of the first write follows with the request's id.
  ASSERT_TRUE(sim.answerOldestWrite(washer, 0));
  // The verdict is waited for, up to five seconds, unlike the direct answers that request reads at
  // once.
  ASSERT_TRUE(transport->waitFor("org.hesk.ship.remoteResult", 1, 5s));
  const auto verdict = sent("org.hesk.ship.remoteResult").at(0);
  // The first request of the test had the id r1, and its write is the oldest one of the washer.
  EXPECT_EQ(verdict["relation"], "r1");
  EXPECT_EQ(verdict["data"], parse(R"({"errorNumber": 0, "description": "Remote accepted write"})"));
}

TEST_F(WhitegoodsClientJsonTest, RefusedCommandsWriteNothing) {
  const std::string washer = discover(1, dd::EntityType::Washer);
  const std::string silent = discover(2, dd::EntityType::Dryer);
  // The washer supports the use case, so its cases below can fail on the start time alone.
  announce(washer, "flexibleStartForWhiteGoods", {1, 2});
  // The type is given without its "whitegoods.fswg." prefix. Among the times, 9223372036854776 is
  // one above the limit, and 18446744073709551615 still fits an unsigned 64-bit number but not the
  // limit.
  struct Case {
    const char* type;
    const char* data;
    const char* nack;
  } cases[] = {
      {"shiftPreferred", R"({"actorId": "d:home:[1]"})", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": "1700000000"})", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 1700000000.5})", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": -1})", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 9223372036854776})", "Missing startTime"},
      {"shiftPreferred", R"({"actorId": "d:home:[1]", "startTime": 18446744073709551615})", "Missing startTime"},
      {"selectOptional", R"({"actorId": "d:home:[1]", "idPowerSequence": 1})", "Missing startTime"},
      // The dryer has not announced the use case.
      {"shiftPreferred", R"({"actorId": "d:home:[2]", "startTime": 1})", "Could not set start time"},
      {"selectOptional", R"({"actorId": "d:home:[2]", "startTime": 1})", "Could not set start time"},
      {"pauseCurrent", R"({"actorId": "d:home:[2]"})", "Could not pause"},
      {"resumeCurrent", R"({"actorId": "d:home:[2]"})", "Could not resume"},
      {"stopCurrent", R"({"actorId": "d:home:[2]"})", "Could not stop"},
  };
  for (const auto& c : cases) {
    const auto nack = request(std::string("whitegoods.fswg.") + c.type, c.data);
    EXPECT_EQ(nack["source"], "FswgSource") << c.data;
    EXPECT_EQ(nack["data"]["errorNumber"], 1) << c.data;
    EXPECT_EQ(nack["data"]["description"], c.nack) << c.data;
  }
  // An unknown actor id gets a different text, not one of the Fswg refusals, because no appliance
  // is there to take the command.
  EXPECT_EQ(request("whitegoods.fswg.pauseCurrent", R"({"actorId": "d:home:[9]"})")["data"]["description"],
            "actor not found:d:home:[9]");
  // Asked without an id, this covers the writes of both appliances after all the refusals.
  EXPECT_TRUE(sim.writes().empty());
  (void)silent;
}

}  // namespace
}  // namespace dorv::json_api::whitegoods::client
