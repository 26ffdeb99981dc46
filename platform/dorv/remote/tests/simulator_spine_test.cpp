// The simulator's SPINE side: simulated DeviceDiagnosis servers that answer
// reads from the entity's data and accept or reject subscriptions, entities
// that subscribe to the engine's DeviceDiagnosis servers, the SHIP
// connection, the journal form of the traffic, and the scenario keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/scenario_file.h"
#include "platform/dorv/remote/scenario_spine.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/framework/lpc_scenarios.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/loadcontrol.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace {

using namespace dorv::remote_sim;
using dorv_datagram::CmdClassifier;
using dorv_datagram::EntityType;
using dorv_datagram::FeatureAddress;

Json::Value Parse(const std::string& text) { return dorv_test::parseJson(text); }

// The engine's side: a DeviceDiagnosis server that grants subscriptions and
// answers reads, and a client feature that records what reaches it.
struct EngineServer : dorv_spine::ServerFeature {
  // Every datagram that arrives here gets the same reply, an empty heartbeat record, whatever its
  // classifier or function. The journal test therefore expects "data": {} in the reply to the
  // entity's read.
  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    sendDatagram(record.createReply(dorv_datagram::Cmd(std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>())));
    return true;
  }
  // Grants any client, so a subscription test depends only on the request reaching this feature
  // and not on its address.
  bool allowSubscription(const FeatureAddress&) override { return true; }
};

struct EngineClient : dorv_spine::ClientFeature {
  // Holds what arrives unasked, such as notifications. Answers to the client's own requests go to
  // onResponse instead, so a test can count the two kinds separately.
  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    std::lock_guard lock(mutex);
    datagrams.push_back(record.getDatagram());
    return true;
  }
  // Takes replies to reads as well as results of subscription requests. The tests index the vector
  // in the order in which the requests were sent.
  bool onResponse(const dorv_spine::DatagramRecord& record, const dorv_spine::DatagramMemo&) override {
    std::lock_guard lock(mutex);
    responses.push_back(record.getDatagram());
    return true;
  }
  // Guards the appends to both vectors. The tests read them without the lock, so they do it only
  // after sim.settle().
  std::mutex mutex;
  std::vector<dorv_datagram::Datagram> datagrams, responses;
};

// Puts feature `index` under entity [1] with the given type and role, and hands back the same
// pointer with its concrete type, so that the fixture can still reach EngineClient's vectors. Role
// 1 is used for the server and 0 for the client.
template <class F>
std::shared_ptr<F> describe(std::shared_ptr<F> f, std::uint32_t index, std::uint32_t type, std::uint32_t role) {
  dorv_datagram::NetworkManagementFeatureDescriptionData d;
  d.setFeatureAddress(FeatureAddress("", {1}, index));
  d.setFeatureType(dorv_datagram::FeatureType(type));
  d.setRole(dorv_datagram::Role(role));
  f->setFeatureDescription(d);
  return f;
}

class SimulatorSpineTest : public ::testing::Test {
 protected:
  // Builds the device "d:engine" with one CEM entity [1] that holds both features. It does not
  // attach the engine to the simulator: each test does so itself, because whether discovery or
  // attachment comes first is part of what is tested.
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    engine->setDeviceDescription(description);
    dorv_datagram::NetworkManagementEntityDescriptionData e;
    e.setEntityAddress(dorv_datagram::EntityAddress(1u));
    e.setEntityType(EntityType::CEM);
    auto entity = std::make_shared<dorv_spine::Entity>(e);
    entity->addFeature(server);
    entity->addFeature(client);
    ASSERT_TRUE(engine->addEntity(entity));
    // Turns each observed datagram into its journal form at once, so the tests compare JSON and
    // not datagram objects. The lock is needed because the simulator has a delivery thread of its
    // own, while takeJournal() runs on the test's thread.
    sim.setDatagramObserver([this](const std::string& device, const dorv_datagram::Datagram& d) {
      std::lock_guard lock(journalMutex);
      journal.push_back(datagramJournalLine(device, d));
    });
  }

  // The leading values are positional, so they must follow the field order of EntitySpec: device,
  // entity address, type, then the identifiers. The subscription flag is set by name and stays off
  // by default, which keeps traffic the test did not ask for out of the journal.
  EntitySpec meter(bool subscribe = false) {
    EntitySpec spec{"d:meter", {1}, EntityType::SubMeterElectricity, "M-1", "0123456789abcdef0123456789abcdef01234567",
                    {}};
    spec.subscribeDeviceDiagnosis = subscribe;
    return spec;
  }

  // Empties the journal in the same locked step that returns it, so a second call gives only the
  // lines added since the first.
  std::vector<Json::Value> takeJournal() {
    std::lock_guard lock(journalMutex);
    return std::exchange(journal, {});
  }

  std::shared_ptr<dorv_spine::SmartDevice> engine = std::make_shared<dorv_spine::SmartDevice>();
  // Becomes d:engine:[1]:1000. Type 5 is the feature type the tests pass when they subscribe or
  // bind to DeviceDiagnosis.
  std::shared_ptr<EngineServer> server = describe(std::make_shared<EngineServer>(), 1000, 5, 1);
  std::shared_ptr<EngineClient> client = describe(std::make_shared<EngineClient>(), 1001, 8, 0);
  std::mutex journalMutex;
  std::vector<Json::Value> journal;
  // Last: it stops its delivery thread before the rest goes.
  Simulator sim;
};

// Discovery with the flag set must produce both a subscription and reads without further calls.
// Three datagrams come back to the entity, and the result of the subscription is the last of them.
TEST_F(SimulatorSpineTest, AnEntitySubscribesToAndReadsTheEnginesDeviceDiagnosisServers) {
  sim.attachEngine(engine);
  sim.discover(meter(true));
  sim.settle();
  const auto subscriptions = server->getSubscriptions();
  ASSERT_EQ(subscriptions.size(), 1u);
  // Feature 2 of the entity is the address it acts from as a client. The reply below is sent to
  // it, and the binding test finds it again.
  EXPECT_EQ(subscriptions[0].getClientAddress().toString(), "d:meter:[1]:2");

  const auto lines = takeJournal();
  ASSERT_EQ(lines.size(), 3u);
  // The whole object is compared, so adding, dropping or renaming a key of the journal form fails
  // here.
  EXPECT_EQ(lines[0], Parse(R"({"kind": "datagram", "device": "d:meter", "from": "d:engine:[1]:1000",
                               "to": "d:meter:[1]:2", "classifier": "reply",
                               "record": "DeviceDiagnosisHeartbeatData", "data": {}})"));
  // The subscription is answered by the engine's node management at [0]:0, not by the
  // DeviceDiagnosis server itself. Error number 0 means it was accepted.
  EXPECT_EQ(lines[2]["classifier"], "result");
  EXPECT_EQ(lines[2]["from"], "d:engine:[0]:0");
  EXPECT_EQ(lines[2]["data"], Parse(R"({"errorNumber": 0})"));
  // The entity id is the device address followed by the entity path in brackets. What the
  // simulator keeps per entity must agree in number with the journal.
  EXPECT_EQ(sim.received("d:meter:[1]").size(), 3u);
}

// At discovery there is no engine to subscribe to, so the wish has to be kept with the entity and
// carried out by attachEngine().
TEST_F(SimulatorSpineTest, EntitiesDiscoveredBeforeTheEngineSubscribeWhenItComes) {
  sim.discover(meter(true));
  EXPECT_TRUE(server->getSubscriptions().empty());
  sim.attachEngine(engine);
  sim.settle();
  EXPECT_EQ(server->getSubscriptions().size(), 1u);
}

// Follows one server through reading, subscribing, notifying and unsubscribing, with the engine's
// client feature on the other end.
TEST_F(SimulatorSpineTest, TheDeviceDiagnosisServerAnswersFromTheEntitysData) {
  auto spec = meter();
  auto failure = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
  failure->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::failure);
  spec.data.push_back(failure);
  sim.attachEngine(engine);
  const auto id = sim.discover(spec);
  const FeatureAddress ddServer("d:meter", {1}, kDeviceDiagnosisServerIndex);
  // The first read asks for a record that the spec supplies and gets an equal one back. The second
  // asks for a heartbeat the spec lacks and still gets a reply, with an empty record instead of an
  // error.
  client->sendRead(ddServer, dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisStateData));
  client->sendRead(ddServer, dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData));
  sim.settle();
  ASSERT_EQ(client->responses.size(), 2u);
  EXPECT_TRUE(client->responses[0].getCmdData()->equals(*failure));
  EXPECT_TRUE(client->responses[1].getCmdData()->isEmpty());

  // Accepted subscription: the entity's notifications reach the engine.
  client->subscribe(ddServer, dorv_datagram::FeatureType(5u), true);
  sim.settle();
  // The subscriber is recorded under the client's full address, device part included: entity [1],
  // feature 1001 of d:engine.
  EXPECT_EQ(sim.deviceDiagnosisSubscribers(id), (std::vector<FeatureAddress>{FeatureAddress("d:engine", {1}, 1001)}));
  auto hb = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>();
  hb->setHeartbeatCounter(3);
  sim.notify(id, hb);
  sim.settle();
  // The notification lands in datagrams, not in responses, since it answers no request. The count
  // of one also shows that neither read replies nor the subscription result ended up there.
  ASSERT_EQ(client->datagrams.size(), 1u);
  EXPECT_EQ(client->datagrams[0].getHeader().getCmdClassifier(), CmdClassifier::notify);
  EXPECT_EQ(client->datagrams[0].getSourceAddress(), ddServer);

  // Unsubscribed: no more notifications.
  client->unsubscribe(ddServer, false);
  // There is no settle() in between, so the subscriber has to be gone by the time unsubscribe()
  // returns.
  EXPECT_TRUE(sim.deviceDiagnosisSubscribers(id).empty());
}

// Two refusals with different origins: entity [1] exists and answers with the 7 from its spec,
// while entity [4] was never discovered and the request is answered with 4.
TEST_F(SimulatorSpineTest, ARejectedSubscriptionIsAnsweredWithTheEntitysCode) {
  auto spec = meter();
  spec.subscriptionAnswer = 7;
  sim.attachEngine(engine);
  const auto id = sim.discover(spec);
  client->subscribe(FeatureAddress("d:meter", {1}, kDeviceDiagnosisServerIndex), dorv_datagram::FeatureType(5u), true);
  client->subscribe(FeatureAddress("d:meter", {4}, kDeviceDiagnosisServerIndex), dorv_datagram::FeatureType(5u), true);
  sim.settle();
  ASSERT_EQ(client->responses.size(), 2u);
  EXPECT_EQ(static_cast<const dorv_datagram::ResultData&>(*client->responses[0].getCmdData()).getErrorNumber(), 7u);
  EXPECT_EQ(static_cast<const dorv_datagram::ResultData&>(*client->responses[1].getCmdData()).getErrorNumber(), 4u);
  // A refused request must leave no subscriber behind, or later notifications would still go out
  // to it.
  EXPECT_TRUE(sim.deviceDiagnosisSubscribers(id).empty());
}

// Disconnecting affects the link only. The device stays discovered, so setting it connected again
// is enough and no second discover() is needed.
TEST_F(SimulatorSpineTest, ADisconnectedDeviceTakesNothing) {
  sim.attachEngine(engine);
  sim.discover(meter());
  EXPECT_TRUE(client->isConnected("d:meter"));
  EXPECT_FALSE(client->isConnected("d:unknown"));
  sim.setConnected("d:meter", false);
  EXPECT_FALSE(client->isConnected("d:meter"));
  // A return value of 0 in place of a message counter tells the caller that nothing was sent.
  EXPECT_EQ(client->sendRead(FeatureAddress("d:meter", {1}, 1),
                             dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisStateData)),
            0u);
  EXPECT_TRUE(takeJournal().empty());
  sim.setConnected("d:meter", true);
  EXPECT_TRUE(client->isConnected("d:meter"));
}

// The engine has a server of type 5 but none of type 10, so the first request succeeds and the
// second returns false without leaving a binding.
TEST_F(SimulatorSpineTest, BindingAsksTheEnginesNodeManagement) {
  sim.attachEngine(engine);
  const auto id = sim.discover(meter());
  EXPECT_TRUE(sim.bind(id, dorv_datagram::FeatureType(5u)));
  EXPECT_FALSE(sim.bind(id, dorv_datagram::FeatureType(10u)));
  sim.settle();
  EXPECT_EQ(server->getBindings(), (std::vector<FeatureAddress>{FeatureAddress("d:meter", {1}, 2)}));
}

TEST_F(SimulatorSpineTest, TheEngineLearnsTheDetailedDiscovery) {
  dorv::util::RemoteInfos infos;
  // The feed is connected before the device is discovered, and no engine is attached: the
  // discovery data reaches infos through the feed alone.
  feedRemoteInfos(sim, infos);
  sim.discover(meter());
  const auto discovery = infos.getDetailedDiscovery("d:meter");
  EXPECT_EQ(discovery.getFeaturesByFeatureType({1}, dorv_datagram::FeatureType(5u)),
            (std::vector<std::uint32_t>{kDeviceDiagnosisServerIndex}));
  EXPECT_EQ(discovery.getDetailedDiscoveryFeatureInformation({1}, kClientFeatureIndex).getRole().getValue(), 0u);
  sim.removeDevice("d:meter");
  // Removing the device must drop its entry altogether, so that a lookup throws and does not
  // return stale discovery data.
  EXPECT_THROW(infos.getDetailedDiscovery("d:meter"), std::out_of_range);
}

// Records are keyed by their class name. An empty object is still a record, so the two entries
// under "data" give two elements.
TEST(ScenarioSpineKeysTest, DataSubscriptionAndErrors) {
  EntitySpec spec;
  std::string error;
  ASSERT_TRUE(readEntitySpineKeys(Parse(R"({"data": {"DeviceDiagnosisStateData": {"operatingState": "failure"},
                                                      "DeviceDiagnosisHeartbeatData": {}},
                                             "subscribeDeviceDiagnosis": true, "subscriptionAnswer": 7})"),
                                  spec, error))
      << error;
  ASSERT_EQ(spec.data.size(), 2u);
  EXPECT_TRUE(spec.subscribeDeviceDiagnosis);
  EXPECT_EQ(spec.subscriptionAnswer, 7u);

  struct Case {
    const char* json;
    const char* error;
  };
  // Each case breaks one rule: wrong container, unknown record, unknown enumerator, a number where
  // a boolean belongs, and a negative number for an unsigned code. A fresh spec and error string
  // per case keep one failure from hiding another.
  for (const auto& c : std::vector<Case>{
           {R"({"data": []})", "bad \"data\""},
           {R"({"data": {"Nothing": {}}})", "unknown record \"Nothing\""},
           {R"({"data": {"DeviceDiagnosisStateData": {"operatingState": "fine"}}})",
            "DeviceDiagnosisStateData.operatingState: unknown value \"fine\""},
           {R"({"subscribeDeviceDiagnosis": 1})", "bad \"subscribeDeviceDiagnosis\""},
           {R"({"subscriptionAnswer": -1})", "bad \"subscriptionAnswer\""},
       }) {
    EntitySpec s;
    std::string e;
    EXPECT_FALSE(readEntitySpineKeys(Parse(c.json), s, e)) << c.json;
    // Only a part of the message is matched, so the reader may add context around it.
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
}

// "selectors" pins an entity's data ids: what a scenario makes does not
// replace them, for the entity's whole life.
TEST(ScenarioSpineKeysTest, PinnedSelectorsStandOverTheScenarios) {
  EntitySpec spec;
  std::string error;
  // Data id 10003 is pinned to limits 2 and 5. Data id 10006 is pinned to an empty list, which
  // means it must have no selectors, and that differs from not being mentioned.
  ASSERT_TRUE(readEntitySpineKeys(Parse(R"({"selectors": {
      "10003": [{"LoadControlLimitListDataSelectors": {"limitId": 2}}, {"LoadControlLimitListDataSelectors": {"limitId": 5}}],
      "10006": []}})"),
                                  spec, error))
      << error;
  ASSERT_EQ(spec.selectors.size(), 2u);
  // The function is derived from the class of the selectors in the list. An empty list has no
  // class to derive it from, so function stays unset for 10006.
  ASSERT_TRUE(spec.selectors.at(10003).function.has_value());
  EXPECT_EQ(*spec.selectors.at(10003).function, dorv_datagram::Function::loadControlLimitListData);
  EXPECT_EQ(spec.selectors.at(10003).selectors.size(), 2u);
  EXPECT_FALSE(spec.selectors.at(10006).function.has_value());

  spec.device = "d:c";
  spec.entity = {1};
  spec.type = dorv_datagram::EntityType(dorv_datagram::EntityType::Compressor);
  Simulator sim;
  const std::string id = sim.discover(spec);
  auto getter = sim.getter(id);
  // The description offers only limitId 1 for consumption. Had makeSelectors() replaced the pinned
  // list, the entries 2 and 5 checked below would be gone.
  getter->storeReceivedData(readRecord(
      "LoadControlLimitDescriptionListData",
      Parse(R"({"loadControlLimitDescriptionData": [{"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})"),
      error));
  dorv::usecase::generic::client::LimitationOfPowerConsumptionConsumptionPowerLimit().makeSelectors(*getter);
  const auto selected = getter->getSelectorList(10003);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<dorv_datagram::LoadControlLimitListDataSelectors>(selected[0])->getLimitId(), 2u);
  // Pins also withstand direct calls on the getter: clearing 10003 leaves both entries, and
  // registering a selector for 10006 leaves it without any.
  getter->clearSelectors(10003);
  getter->registerSelector(10006, dorv_datagram::Function::deviceConfigurationKeyValueListData,
                           std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListDataSelectors>());
  EXPECT_EQ(getter->getSelectorList(10003).size(), 2u);
  EXPECT_FALSE(getter->hasSelectors(10006));

  struct Case {
    const char* json;
    const char* error;
  };
  // The last case mixes two selector classes under one data id. That is refused because a data id
  // reads a single function, and two classes would point to two.
  for (const auto& c : std::vector<Case>{
           {R"({"selectors": []})", "bad \"selectors\""},
           {R"({"selectors": {"x1": []}})", "bad data id \"x1\""},
           {R"({"selectors": {"1": {}}})", "bad selector list of data id 1"},
           {R"({"selectors": {"1": [{"NoSuchSelectors": {}}]}})", "NoSuchSelectors"},
           {R"({"selectors": {"1": [{"LoadControlLimitListDataSelectors": {"limitId": 1}},
                                    {"MeasurementListDataSelectors": {}}]}})", "more than one class"},
       }) {
    EntitySpec s;
    std::string e;
    EXPECT_FALSE(readEntitySpineKeys(Parse(c.json), s, e)) << c.json;
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
}

// addWriteData() adds "data" and "filter" to an existing JSON object. A partial filter without
// selectors becomes only its cmdControl entry, and the enumerator is written by name.
TEST(ScenarioSpineKeysTest, WriteLinesCarryDataAndFilter) {
  auto state = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
  state->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::standby);
  dorv_datagram::Cmd cmd(state);
  cmd.getFilter().push_back(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
  Json::Value line(Json::objectValue);
  addWriteData(line, cmd);
  EXPECT_EQ(line, Parse(R"({"data": {"operatingState": "standby"}, "filter": [{"cmdControl": {"partial": {}}}]})"));
}

TEST(ScenarioSpineKeysTest, TheScenarioFileTakesTheKeys) {
  // The process id in the directory name keeps test processes that run at the same time from
  // overwriting each other's scenario file.
  const auto dir = std::filesystem::temp_directory_path() / ("sim_spine_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "scenario.json").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before loadScenario() opens it. The operating state is given as the number 2 here,
  // whereas other tests use the enumerator's name; both forms are accepted.
  std::ofstream(path) << R"({"devices": [{"device": "d:m", "shipId": "M", "ski": "x", "entities": [
      {"entity": [1], "type": "SubMeterElectricity", "data": {"DeviceDiagnosisStateData": {"operatingState": 2}}}]}]})";
  Simulator sim;
  const auto load = loadScenario(path, sim);
  ASSERT_TRUE(load.ok) << load.error;
  // The record is in the getter's cache as soon as loading is done, with no engine attached and no
  // read sent.
  auto cached = sim.getter("d:m:[1]")->getCachedDataByFunction(dorv_datagram::Function::deviceDiagnosisStateData);
  ASSERT_TRUE(cached);
  EXPECT_EQ(static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*cached).getOperatingState().getValue(), 2u);

  // Opening the path again truncates it, so the second scenario fully replaces the first. It loads
  // into a new Simulator, where d:m is not yet known.
  std::ofstream(path) << R"({"devices": [{"device": "d:m", "shipId": "M", "ski": "x", "entities": [
      {"entity": [1], "type": "SubMeterElectricity", "data": {"DeviceDiagnosisStateData": {"upTime": 5}}}]}]})";
  Simulator other;
  const auto bad = loadScenario(path, other);
  EXPECT_FALSE(bad.ok);
  // The error has to name record and field, so that the author of a scenario can find the wrong
  // value: upTime is given as the number 5 but is read as a string.
  EXPECT_NE(bad.error.find("DeviceDiagnosisStateData.upTime: expected a string"), std::string::npos) << bad.error;
  std::filesystem::remove_all(dir);
}

}  // namespace
