// The grid client CEM on the JSON API: its start on the grid domain, a remote
// CEM of the simulator announced, its LPC values and heartbeat as
// notifications, the LPC requests by actor id with their verdicts, and the
// removal; a submeter's and a grid connection point's measurements.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/grid/client.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::grid::client {
namespace {

using namespace std::chrono_literals;
namespace dd = dorv_datagram;
using usecase::test_support::parse;
using usecase::test_support::record;

// The constructor connects the CEM to the grid domain, binds the messenger, registers the
// simulator's callbacks and then starts the domain. A test then plays the remote device through
// sim and the application through transport->deliver, and reads the engine's answers from the
// messages the transport recorded.
class GridClientJsonTest : public ::testing::Test {
 protected:
  GridClientJsonTest() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    usecase::connectToDomain(grid, transformer.cem);
    transformer.addBindings(messenger);
    // The entity type given to serve decides which pair of CEM methods a discovered entity
    // reaches. The callbacks capture this, and the CEM is handed a pointer to sim, so both have to
    // live as long as the registration does.
    clients.push_back(sim.serve(
        dd::EntityType::CEM,
        [this](const std::string& id, usecase::core::client::RemoteEngineActor* engine) {
          transformer.cem.remoteCemDiscovered(id, engine, &sim);
        },
        [this](const std::string& id) { transformer.cem.remoteCemRemoved(id); }));
    clients.push_back(sim.serve(
        dd::EntityType::SubMeterElectricity,
        [this](const std::string& id, usecase::core::client::RemoteEngineActor* engine) {
          transformer.cem.submeterDiscovered(id, engine, &sim);
        },
        [this](const std::string& id) { transformer.cem.submeterRemoved(id); }));
    clients.push_back(sim.serve(
        dd::EntityType::GridConnectionPointOfPremises,
        [this](const std::string& id, usecase::core::client::RemoteEngineActor* engine) {
          transformer.cem.gcpDiscovered(id, engine, &sim);
        },
        [this](const std::string& id) { transformer.cem.gcpRemoved(id); }));
    // Started last, so that an entity discovered by a test finds the use cases connected and the
    // callbacks in place.
    grid.start(device);
  }
  ~GridClientJsonTest() override {
    // The callbacks point into the transformer, which is destroyed before sim because it is
    // declared after it. Unserving first keeps sim from holding callbacks into a dead object.
    for (int client : clients) sim.unserve(client);
    grid.stop();
  }

  // Returns the recorded messages whose type matches exactly, in sending order, or an empty
  // vector. The record is not cleared by reading, so a count covers everything since the fixture
  // was built, not just what came after the last call.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }
  // A remote CEM whose descriptions name limit 3 and keys 1 and 2.
  std::string discover() {
    remote_sim::EntitySpec spec;
    spec.device = "d:dso";
    spec.entity = {1};
    spec.type = dd::EntityType::CEM;
    spec.shipId = "DSO-1";
    spec.ski = "4444444444444444444444444444444444444444";
    // Later values carry only numeric ids, so these descriptions must come first: a value for
    // keyId 1 is recognised as the failsafe limit, and one for keyId 2 as the duration, only
    // through the names given here. The same holds for limitId 3 and its scope and direction.
    spec.data = {record("LoadControlLimitDescriptionListData",
                        R"({"loadControlLimitDescriptionData": [{"limitId": 3, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})"),
                 record("DeviceConfigurationKeyValueDescriptionListData",
                        R"({"deviceConfigurationKeyValueDescriptionData": [{"keyId": 1, "keyName": "failsafeConsumptionActivePowerLimit"},
                            {"keyId": 2, "keyName": "failsafeDurationMinimum"}]})")};
    return sim.discover(spec);
  }

  // Members are initialised in declaration order and the messenger takes the transport in its
  // initialiser, so the transport has to stay above it.
  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // Declared before the transformer, and therefore destroyed after it: the CEM's remote actors
  // were given a pointer to this simulator. The same order lets the grid domain outlive the CEM
  // connected to it.
  remote_sim::Simulator sim;
  usecase::Grid grid;
  detail::Transformer transformer;
  std::vector<int> clients;
};

TEST_F(GridClientJsonTest, TheClientCemAnnouncesItsUseCasesAndServesRemoteCems) {
  // The limitation use case is expected twice because two kinds of remote actor host it, submeters
  // and remote CEMs. The comparison is between vectors, so the order of the announcements counts
  // too.
  const auto infos = transformer.cem.getUseCaseInformation();
  std::vector<std::string> announced;
  for (const auto& info : infos)
    announced.push_back(info.getActor() + " " + info.getUseCaseSupport().at(0).getUseCaseName());
  EXPECT_EQ(announced, (std::vector<std::string>{"MonitoringAppliance monitoringOfGridConnectionPoint",
                                                 "MonitoringAppliance monitoringOfPowerConsumption",
                                                 "EnergyGuard limitationOfPowerConsumption",
                                                 "EnergyGuard limitationOfPowerConsumption"}));
  auto scenariosOf = [&](std::uint32_t type) {
    std::vector<std::string> scenarios;
    for (const auto& s : transformer.cem.scenariosOf(type)) scenarios.push_back(s->getIdentifier());
    return scenarios;
  };
  const std::vector<std::string> lpc = {"lpcConsumptionPowerLimit", "lpcPowerConsumptionNominalMax",
                                        "lpcFailsafeDurationMinimum", "lpcFailsafeConsumptionPowerLimit",
                                        "lpcContractualConsumptionNominalMax"};
  // Builds an expected list as head, middle, tail. For example, with({"mpc"}, lpc, "heartbeat")
  // gives seven names: mpc, the five LPC scenarios, then heartbeat. An empty head gives six. The
  // head is taken by value because it is extended and returned.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& middle, std::string tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.push_back(std::move(tail));
    return head;
  };
  // The heartbeat scenario comes last for each of the three types. Type 41 has LPC without a
  // measurement, type 29 has both, and type 35 has its measurement without LPC.
  EXPECT_EQ(scenariosOf(41), with({}, lpc, "heartbeat"));
  EXPECT_EQ(scenariosOf(29), with({"mpc"}, lpc, "heartbeat"));
  EXPECT_EQ(scenariosOf(35), (std::vector<std::string>{"mgcp", "heartbeat"}));
  // The request types: the LPC writes of submeters and of remote CEMs, and
  // the CEM's heartbeat, in order.
  EXPECT_EQ(messenger->registrations(),
            (std::vector<std::string>{"org.hesk.generic.lpc.consumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeDurationMinimum",
                                      "org.hesk.generic.lpc.consumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeDurationMinimum", "org.hesk.generic.errorState",
                                      "org.hesk.generic.heartbeat"}));
  // The heartbeat sender sits on the client entity.
  bool senderFound = false;
  const auto discovery = device->getDetailedDiscovery();
  // One matching entry is enough, but feature type and feature number must match on the same
  // entry; a type 5 feature at another number would not count.
  for (const auto& f : discovery.getFeatureInformation())
    senderFound = senderFound || (f.getFeatureType().getValue() == 5 && f.getFeatureAddress().getFeature() == 1000);
  EXPECT_TRUE(senderFound);
}

TEST_F(GridClientJsonTest, ARemoteCemsValuesBecomeNotifications) {
  // The id is the device address followed by the entity path in brackets, so device d:dso with
  // entity {1} becomes d:dso:[1]. Requests and notifications name the actor by this string.
  const std::string id = discover();
  EXPECT_EQ(id, "d:dso:[1]");
  auto added = sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["source"], "gridTransformer");
  EXPECT_EQ(added[0]["data"]["actorType"], "RemoteCem");
  EXPECT_EQ(added[0]["data"]["actorId"], id);
  // A remote CEM has no parent actor; the check is that the key is absent, not that it is null or
  // empty.
  EXPECT_FALSE(added[0]["data"].isMember("parentId"));

  // Announcing the scenarios produces a message of its own, which is why the expected list starts
  // with a scenarioSupport entry ahead of the values.
  usecase::core::client::ScenarioSupport support;
  support.setScenarioNumbers("limitationOfPowerConsumption", {1, 2, 3, 4});
  sim.announceScenarios(id, support);
  sim.notify(id, record("LoadControlLimitListData",
                        R"({"loadControlLimitData": [{"limitId": 3, "isLimitActive": true, "value": {"number": 4200, "scale": 0}}]})"));
  // One record with two keys yields two notifications, in the order of the keys. The duration
  // PT7200S reaches the application as the plain number of seconds, 7200.
  sim.notify(id, record("DeviceConfigurationKeyValueListData",
                        R"({"deviceConfigurationKeyValueData": [{"keyId": 1, "value": {"scaledNumber": {"number": 3000, "scale": 0}}},
                            {"keyId": 2, "value": {"duration": "PT7200S"}}]})"));
  // Again two notifications from one record. Number and scale are passed on as they came: 40 with
  // scale 3, meaning 40000, is still the pair 40 and 3 in the JSON.
  sim.notify(id, record("ElectricalConnectionCharacteristicListData",
                        R"({"electricalConnectionCharacteristicData": [
                            {"characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax", "value": {"number": 11000, "scale": 0}},
                            {"characteristicContext": "entity", "characteristicType": "contractualConsumptionNominalMax", "value": {"number": 40, "scale": 3}}]})"));
  // Only the timeout is passed on, PT4S as 4. The expected data is compared as a whole, so a
  // counter or timestamp appearing in the notification would fail the test.
  sim.notify(id, record("DeviceDiagnosisHeartbeatData", R"({"heartbeatTimeout": "PT4S", "heartbeatCounter": 1,
                                                           "timestamp": {"dateTime": "2026-12-16T15:00:00.000Z"}})"));
  // Listed in the order of the calls above. An empty second string means that the message's data
  // is not compared, only its type and source.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"org.hesk.discovery.scenarioSupport", ""},
      {"org.hesk.generic.lpc.consumptionPowerLimit",
       R"({"actorId": "d:dso:[1]", "limit": {"value": {"number": 4200, "scale": 0}, "isActive": true}})"},
      {"org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
       R"({"actorId": "d:dso:[1]", "value": {"number": 3000, "scale": 0}})"},
      {"org.hesk.generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": 7200})"},
      {"org.hesk.generic.lpc.powerConsumptionNominalMax", R"({"actorId": "d:dso:[1]", "value": {"number": 11000, "scale": 0}})"},
      {"org.hesk.generic.lpc.contractualPowerConsumptionNominalMax",
       R"({"actorId": "d:dso:[1]", "value": {"number": 40, "scale": 3}})"},
      {"org.hesk.generic.heartbeat", R"({"actorId": "d:dso:[1]", "heartbeatTimeout": 4})"},
  };
  const auto all = transport->sent();
  // The extra message is the actorAdded from discover() at index 0, so seven expected entries make
  // eight messages and entry i is found at i + 1. This has to be an ASSERT, since the loop would
  // otherwise index past the end.
  ASSERT_EQ(all.size(), expected.size() + 1) << all.back().payload;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i + 1].type, expected[i].first);
    if (!expected[i].second.empty()) {
      // Both sides are parsed before comparing, so key order and spacing in the payload do not
      // matter.
      EXPECT_EQ(parse(all[i + 1].payload)["data"], parse(expected[i].second)) << i;
    }
    EXPECT_EQ(parse(all[i + 1].payload)["source"], "gridTransformer");
  }

  sim.remove(id);
  auto removed = sent("org.hesk.actorRemoved");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorId": "d:dso:[1]", "actorType": "RemoteCem"})"));
}

TEST_F(GridClientJsonTest, LpcRequestsReachTheRemoteCemByActorId) {
  const std::string id = discover();
  // This request is the one that passes the local checks and is sent on to the remote CEM. Its id
  // w1 returns later as the relation of the remote's verdict.
  transport->deliver(R"({"type": "org.hesk.generic.lpc.consumptionPowerLimit", "id": "w1",
      "data": {"actorId": "d:dso:[1]", "limit": {"value": {"number": 5000, "scale": 0}, "isActive": true, "duration": 600}}})");
  // Refused locally by the LPC use case: the result carries an error, and nothing is sent to the
  // remote, as the single write counted further down shows.
  transport->deliver(R"({"type": "org.hesk.generic.lpc.failsafeDurationMinimum", "id": "w2",
      "data": {"actorId": "d:dso:[1]", "value": 7199}})");
  // The actor lookup fails before any use case sees the value, so the error comes from
  // clientActorSource and not from lpc as in the request before.
  transport->deliver(R"({"type": "org.hesk.generic.lpc.failsafeDurationMinimum", "id": "w3",
      "data": {"actorId": "d:nobody:[1]", "value": 7200}})");
  // The three results are read without waiting, because each is sent while its request is being
  // delivered.
  const auto results = sent("org.hesk.generic.result");
  ASSERT_EQ(results.size(), 3u);
  // Error number 0 here means only that the request was accepted and the write issued. Whether the
  // remote agrees is reported separately in a remoteResult message.
  EXPECT_EQ(results[0]["data"], parse(R"({"errorNumber": 0, "description": ""})"));
  EXPECT_EQ(results[1]["source"], "lpc");
  EXPECT_EQ(results[1]["data"], parse(R"({"errorNumber": 1, "description": "Could not set failsafe duration minimum"})"));
  EXPECT_EQ(results[2]["data"]["description"], "actor not found:d:nobody:[1]");
  EXPECT_EQ(results[2]["source"], "clientActorSource");

  const auto writes = sim.writes(id);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].write.id, 10002);
  // The remote answers with error 7, yet the application gets error number 1 and a fixed
  // description: the remote's own number is not passed on.
  ASSERT_TRUE(sim.answerOldestWrite(id, 7));
  // The verdict may be sent after answerOldestWrite has returned, so the test waits up to five
  // seconds for one such message instead of reading the record at once.
  ASSERT_TRUE(transport->waitFor("org.hesk.ship.remoteResult", 1, 5s));
  const auto verdict = sent("org.hesk.ship.remoteResult").at(0);
  EXPECT_EQ(verdict["relation"], "w1");
  EXPECT_EQ(verdict["data"], parse(R"({"errorNumber": 1, "description": "Remote rejected write"})"));
}

TEST_F(GridClientJsonTest, SubmetersAndGridConnectionPointsReportTheirMeasurements) {
  remote_sim::EntitySpec meterSpec;
  meterSpec.device = "d:meter";
  meterSpec.entity = {1};
  meterSpec.type = dd::EntityType::SubMeterElectricity;
  meterSpec.shipId = "METER-1";
  meterSpec.ski = "5555555555555555555555555555555555555555";
  const std::string meter = sim.discover(meterSpec);
  // The copy keeps device, ship id and ski, so both entities belong to one device and differ only
  // in entity path and type. Their ids are d:meter:[1] and d:meter:[2].
  remote_sim::EntitySpec gcpSpec = meterSpec;
  gcpSpec.entity = {2};
  gcpSpec.type = dd::EntityType::GridConnectionPointOfPremises;
  const std::string gcp = sim.discover(gcpSpec);
  auto added = sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["data"]["actorType"], "Submeter");
  EXPECT_EQ(added[1]["data"]["actorType"], "GridConnectionPoint");

  // An ASSERT inside a lambda leaves only the lambda. If the report cannot be built, its error
  // text is printed, nothing is sent, and the test carries on with the checks below.
  auto report = [&](const std::string& id, const std::string& useCase, const std::string& operation,
                    const std::string& value) {
    std::string error;
    auto r = remote_sim::makeAdapterReport(useCase, operation, parse(value), error);
    ASSERT_TRUE(r) << error;
    // True means that the id is known to the simulator, not that a use case took the report: the
    // mismatched report to the connection point further down returns true as well.
    EXPECT_TRUE(sim.report(id, r));
  };
  report(meter, "monitoringOfPowerConsumption", "onPowerTotal", R"({"value": {"number": 1200, "scale": 0}})");
  report(gcp, "monitoringOfGridConnectionPoint", "onGridVoltage",
         R"({"a-n": {"value": {"number": 230, "scale": 0}, "valueState": "normal"}})");
  // A report of one use case is nothing to the other's host.
  report(gcp, "monitoringOfPowerConsumption", "onPowerTotal", R"({"value": {"number": 1, "scale": 0}})");
  auto power = sent("org.hesk.generic.mpc.powerTotal");
  // A count of one also proves that the mismatched report with value 1 produced no notification.
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0]["source"], "gridTransformer");
  // The reported measurement is nested unchanged under a key specific to the notification, here
  // power and below voltage, next to the id of the actor that reported it.
  EXPECT_EQ(power[0]["data"], parse(R"({"actorId": "d:meter:[1]", "power": {"value": {"number": 1200, "scale": 0}}})"));
  auto voltage = sent("org.hesk.generic.mgcp.gridVoltage");
  ASSERT_EQ(voltage.size(), 1u);
  EXPECT_EQ(voltage[0]["data"],
            parse(R"({"actorId": "d:meter:[2]", "voltage": {"a-n": {"value": {"number": 230, "scale": 0}, "valueState": "normal"}}})"));

  sim.remove(meter);
  // Built by hand because the helper above expects the report to be delivered, while after the
  // removal it must be turned away. The count that follows is still one, so no late notification
  // slipped out.
  EXPECT_FALSE(sim.report(meter, std::make_shared<usecase::core::client::AdapterReport>(
                                     "monitoringOfPowerConsumption", "onPowerTotal",
                                     std::any(usecase::Measurement(usecase::Number(1, 0))))));
  EXPECT_EQ(sent("org.hesk.generic.mpc.powerTotal").size(), 1u);
  auto removed = sent("org.hesk.actorRemoved");
  // Only the submeter was removed; the connection point on the same device stays and is not
  // reported as gone.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorId": "d:meter:[1]", "actorType": "Submeter"})"));
}

// The grid use cases alone: grid connection points with their MGCP values,
// no heartbeat on either side, no request type, nothing of submeters.
TEST(GridGcpOnlyClientJsonTest, GridConnectionPointsAloneWithoutHeartbeat) {
  auto transport = std::make_shared<dorv_json_api::transport::RecordingTransport>();
  auto messenger = std::make_shared<messenger::JsonMessenger>(transport);
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  dd::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  device->setDeviceDescription(description);
  device->setLink(std::make_shared<dorv_spine::RecordingLink>());
  remote_sim::Simulator sim;
  usecase::Grid grid;
  // Declared after sim and grid, as in the fixture, so that it is destroyed before both of them.
  detail::GcpOnlyTransformer transformer;
  usecase::connectToDomain(grid, transformer.cem);
  transformer.addBindings(messenger);
  std::vector<int> clients;
  clients.push_back(sim.serve(
      dd::EntityType::GridConnectionPointOfPremises,
      [&](const std::string& id, usecase::core::client::RemoteEngineActor* e) { transformer.cem.gcpDiscovered(id, e, &sim); },
      [&](const std::string& id) { transformer.cem.gcpRemoved(id); }));
  // Submeters are served on purpose although this variant does not host them: the CEM still
  // accepts the call, and the test shows that nothing is announced for it.
  clients.push_back(sim.serve(
      dd::EntityType::SubMeterElectricity,
      [&](const std::string& id, usecase::core::client::RemoteEngineActor* e) {
        transformer.cem.submeterDiscovered(id, e, &sim);
      },
      [&](const std::string& id) { transformer.cem.submeterRemoved(id); }));
  grid.start(device);
  auto sent = [&](const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& m : transport->sent())
      if (m.type == type) out.push_back(parse(m.payload));
    return out;
  };

  const auto infos = transformer.cem.getUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].getUseCaseSupport().at(0).getUseCaseName(), "monitoringOfGridConnectionPoint");
  // The full client lists mgcp and heartbeat for this type; here mgcp stands alone.
  ASSERT_EQ(transformer.cem.scenariosOf(35).size(), 1u);
  EXPECT_EQ(transformer.cem.scenariosOf(35)[0]->getIdentifier(), "mgcp");
  EXPECT_TRUE(transformer.cem.scenariosOf(29).empty());
  EXPECT_TRUE(transformer.cem.scenariosOf(41).empty());
  // addBindings ran above, so an empty list means that this variant has no request to offer, not
  // that binding was left out.
  EXPECT_TRUE(messenger->registrations().empty());
  const auto discovery = device->getDetailedDiscovery();
  for (const auto& f : discovery.getFeatureInformation())
    EXPECT_NE(f.getFeatureType().getValue(), 5u) << "no heartbeat sender";

  remote_sim::EntitySpec spec;
  spec.device = "d:site";
  spec.entity = {1};
  spec.type = dd::EntityType::GridConnectionPointOfPremises;
  spec.shipId = "SITE";
  spec.ski = "6666666666666666666666666666666666666666";
  const std::string gcp = sim.discover(spec);
  // The same spec is reused for a submeter at entity 2. Its id is not kept, because the single
  // actorAdded checked next must belong to the connection point.
  spec.entity = {2};
  spec.type = dd::EntityType::SubMeterElectricity;
  sim.discover(spec);
  auto added = sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["data"]["actorType"], "GridConnectionPoint");
  EXPECT_EQ(added[0]["source"], "gridTransformer");

  std::string error;
  auto report = remote_sim::makeAdapterReport("monitoringOfGridConnectionPoint", "onMomentaryPower",
                                               parse(R"({"value": {"number": 5, "scale": 0}})"), error);
  ASSERT_TRUE(report) << error;
  EXPECT_TRUE(sim.report(gcp, report));
  // The heartbeat is delivered, hence true, but no use case here listens for it, so no heartbeat
  // message may follow.
  EXPECT_TRUE(sim.notify(gcp, record("DeviceDiagnosisHeartbeatData", R"({"heartbeatCounter": 1, "heartbeatTimeout": "PT30S"})")));
  EXPECT_EQ(sent("org.hesk.generic.mgcp.momentaryPower").size(), 1u);
  EXPECT_TRUE(sent("org.hesk.generic.heartbeat").empty());
  sim.remove(gcp);
  EXPECT_EQ(sent("org.hesk.actorRemoved").size(), 1u);
  // The callbacks hold references to this function's locals, so they are withdrawn before the
  // domain stops and the locals go out of scope.
  for (int client : clients) sim.unserve(client);
  grid.stop();
}

// The generic use cases alone: no grid connection point is served.
TEST_F(GridClientJsonTest, WithoutTheGridUseCasesNoGridConnectionPointIsAnnounced) {
  // A separate CEM that is never connected to a domain; its use case information can be read
  // straight after construction. The expected names are those of the full client without the first
  // entry.
  usecase::grid::client::GenericOnlyCem cem;
  std::vector<std::string> names;
  for (const auto& info : cem.getUseCaseInformation()) names.push_back(info.getUseCaseSupport().at(0).getUseCaseName());
  EXPECT_EQ(names, (std::vector<std::string>{"monitoringOfPowerConsumption", "limitationOfPowerConsumption",
                                             "limitationOfPowerConsumption"}));
}

}  // namespace
}  // namespace dorv::json_api::grid::client
