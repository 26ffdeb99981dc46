// Remote-device simulator: discovery and removal by entity type, cached data
// and notifications, recorded and answered writes, late deliveries, and the
// scenario file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/scenario_file.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/measurement.h"

namespace {

using namespace dorv::remote_sim;
using dorv::usecase::core::client::RemoteActor;
using dorv::usecase::core::client::Result;
using dorv_datagram::EntityType;

// Keeps a copy of each datagram in arrival order, so a test can check both how many arrived and
// what they held. Scenario support is passed on through notifyScenarioSupport, which is how a
// listener set with setScenarioSupportListener gets to see it.
class Recorder : public RemoteActor {
 public:
  void receivedDatagram(const dorv_datagram::Datagram& d) override { datagrams.push_back(d); }
  void scenarioSupportChanged(const ScenarioSupport& s) override { notifyScenarioSupport(s); }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
  std::vector<dorv_datagram::Datagram> datagrams;
};

// Stands for the client side of discovery. The two lists keep order and repeats, so a second
// discovery of the same id shows up, while engines holds only the latest actor for an id.
struct Client {
  std::vector<std::string> discovered, removed;
  std::map<std::string, RemoteEngineActor*> engines;
  // Both callbacks capture this, so a Client must stay alive and in place for as long as the
  // simulator may call them.
  void serveOn(Simulator& sim, EntityType type) {
    sim.serve(
        type,
        [this](const std::string& id, RemoteEngineActor* e) {
          discovered.push_back(id);
          engines[id] = e;
        },
        [this](const std::string& id) { removed.push_back(id); });
  }
};

// The two specs share a device and its identity and differ in address and parent: the EVSE at {1}
// has an empty parent address, the EV at {1, 1} names {1} as its parent.
EntitySpec evse() { return {"d:wallbox", {1}, EntityType::EVSE, "WB-1", "0123456789abcdef0123456789abcdef01234567", {}}; }
EntitySpec ev() { return {"d:wallbox", {1, 1}, EntityType::EV, "WB-1", "0123456789abcdef0123456789abcdef01234567", {1}}; }

// Three clients serve three types, but only two of those types are discovered, so the third client
// shows that discoveries are not sent to everyone.
TEST(Simulator, DiscoveryReachesTheClientsOfTheTypeWithAddressParentAndIdentity) {
  Simulator sim;
  Client evseClient, evClient, gridClient;
  evseClient.serveOn(sim, EntityType::EVSE);
  evClient.serveOn(sim, EntityType::EV);
  gridClient.serveOn(sim, EntityType::GridConnectionPointOfPremises);
  std::vector<std::string> nodes;
  // Writes each call as one string, "device/ship" with "/gone" added on removal, so that a single
  // comparison at the end covers order, number and kind of the calls.
  sim.setNodeObserver([&](const std::string& device, const std::string& ship, const std::string&, bool removed) {
    nodes.push_back(device + "/" + ship + (removed ? "/gone" : ""));
  });

  const auto evseId = sim.discover(evse());
  const auto evId = sim.discover(ev());
  // An actor id is the device address, a colon and the entity address in brackets, so {1} on
  // d:wallbox becomes "d:wallbox:[1]".
  EXPECT_EQ(evseId, "d:wallbox:[1]");
  EXPECT_EQ(evClient.discovered, std::vector<std::string>{evId});
  EXPECT_EQ(evseClient.discovered, std::vector<std::string>{evseId});
  EXPECT_TRUE(gridClient.discovered.empty());
  RemoteEngineActor* e = evClient.engines[evId];
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getId().toString(), evId);
  EXPECT_EQ(e->getParentId().toString(), evseId);
  EXPECT_EQ(e->getSpineDataGetter(), sim.getter(evId));
  EXPECT_EQ(sim.getShipId("d:wallbox"), "WB-1");
  EXPECT_EQ(sim.getSki("d:wallbox"), evse().ski);
  // An unknown device gives an empty id, and so does a known one once it has been removed further
  // down.
  EXPECT_EQ(sim.getShipId("d:other"), "");

  sim.removeDevice("d:wallbox");
  // Sub-entities go before their parents.
  EXPECT_EQ(evClient.removed, std::vector<std::string>{evId});
  EXPECT_EQ(evseClient.removed, std::vector<std::string>{evseId});
  EXPECT_TRUE(sim.entities().empty());
  EXPECT_EQ(sim.getShipId("d:wallbox"), "");
  // The observer is called once for each discovered entity, even on the same device, but only once
  // for the removal of the whole device: two entities give two equal entries and one "/gone".
  EXPECT_EQ(nodes, (std::vector<std::string>{"d:wallbox/WB-1", "d:wallbox/WB-1", "d:wallbox/WB-1/gone"}));
  // The device took its entities with it, so removing one of them again reports false.
  EXPECT_FALSE(sim.remove(evseId));
}

TEST(Simulator, NotifyCachesFullListsAndDeliversPartialOnesAsTheyAre) {
  Simulator sim;
  Client client;
  client.serveOn(sim, EntityType::EVSE);
  const auto id = sim.discover(evse());
  Recorder actor;
  client.engines[id]->setListener(&actor);

  // The list has no entries. What matters below is which object is cached, not what it contains.
  auto full = std::make_shared<dorv_datagram::MeasurementListData>();
  EXPECT_TRUE(sim.notify(id, full));
  ASSERT_EQ(actor.datagrams.size(), 1u);
  EXPECT_TRUE(actor.datagrams[0].isNotify());
  EXPECT_EQ(actor.datagrams[0].getSourceAddress().getEntityAddress().toString(), id);
  // Compares handles: the cache must give back the very object that was passed to notify.
  EXPECT_EQ(sim.getter(id)->getCachedDataByFunction(dorv_datagram::functionOfType(full->getDataType())), full);

  // A second object, equal in content to the first, so the handle comparison below can tell which
  // of the two is in the cache.
  auto partial = std::make_shared<dorv_datagram::MeasurementListData>();
  EXPECT_TRUE(sim.notify(id, partial, true));
  ASSERT_EQ(actor.datagrams.size(), 2u);
  // The third argument of notify marks the datagram as partial, which travels as one filter whose
  // command control has the partial flag set.
  ASSERT_EQ(actor.datagrams[1].getCmd().getFilter().size(), 1u);
  EXPECT_TRUE(actor.datagrams[1].getCmd().getFilter()[0].getCmdControl().getPartialIsSet());
  // A partial list leaves the cache alone, so the earlier full list is still there.
  EXPECT_EQ(sim.getter(id)->getCachedDataByFunction(dorv_datagram::functionOfType(full->getDataType())), full);
  // With no listener there is nobody to deliver to and notify returns false, as it does for an id
  // that was never discovered.
  client.engines[id]->setListener(nullptr);
  EXPECT_FALSE(sim.notify(id, full));
  EXPECT_FALSE(sim.notify("d:none:[9]", full));
}

TEST(Simulator, WritesAreRecordedAndAnsweredOrTimedOut) {
  Simulator sim;
  Client client;
  client.serveOn(sim, EntityType::EVSE);
  const auto id = sim.discover(evse());
  Recorder actor;
  RemoteEngineActor* engine = client.engines[id];
  engine->setListener(&actor);
  // The actor is started on its engine actor before getRemoteAccess is used to send writes.
  actor.start(engine);
  dorv_datagram::Cmd cmd(std::make_shared<dorv_datagram::MeasurementListData>());

  // The first argument comes back as write.id in the record. Neither write is answered yet,
  // because no automatic answer has been set.
  Result a = actor.getRemoteAccess()->sendWrite(10002, cmd);
  Result b = actor.getRemoteAccess()->sendWrite(10006, cmd);
  auto writes = sim.writes(id);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].write.id, 10002);
  EXPECT_EQ(writes[1].write.id, 10006);
  // Answers find their write by message counter. Code 0 turns the future true, while a timeout
  // turns it false; both happen before get(), which would otherwise block.
  EXPECT_TRUE(sim.answerWrite(id, writes[0].write.msgCounter, 0));
  EXPECT_TRUE(sim.timeOutWrite(id, writes[1].write.msgCounter));
  EXPECT_TRUE(a.remote().get());
  EXPECT_FALSE(b.remote().get());

  // From here on, writes to this entity are answered at once with code 7. A code other than 0
  // counts as a refusal, so the future holds false.
  sim.setAutoAnswer(id, 7u);
  Result c = actor.getRemoteAccess()->sendWrite(10008, cmd);
  // A wait of zero seconds only looks at the state. The ASSERT keeps get() from hanging the test
  // if no answer came.
  ASSERT_EQ(c.remote().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(c.remote().get());
  // Without an id, writes() covers all entities. Answered and timed-out writes stay on record
  // until clearWrites, hence a, b and c make three.
  EXPECT_EQ(sim.writes().size(), 3u);
  sim.clearWrites();
  EXPECT_TRUE(sim.writes().empty());
  // The actor is a local declared after the simulator and is destroyed first, so the engine actor
  // must let go of its pointer before that.
  engine->setListener(nullptr);
}

TEST(Simulator, LateDeliveriesAfterRemovalReachTheRetiredEngineActor) {
  Simulator sim;
  Client client;
  client.serveOn(sim, EntityType::EVSE);
  const auto id = sim.discover(evse());
  Recorder actor;
  RemoteEngineActor* engine = client.engines[id];
  engine->setListener(&actor);
  ASSERT_TRUE(sim.remove(id));
  // The simulator no longer finds the entity by id, yet the pointer the client kept is still used
  // below: a removed engine actor is retired, not destroyed.
  EXPECT_EQ(sim.engine(id), nullptr);
  // Nobody cleared the listener: the late datagram still arrives.
  EXPECT_TRUE(sim.deliverDatagram(id, dorv_datagram::Datagram()));
  engine->setListener(nullptr);
  // Once the listener is cleared, the same call has no receiver and returns false.
  EXPECT_FALSE(sim.deliverDatagram(id, dorv_datagram::Datagram()));
  // No write was ever sent, so counter 1 matches nothing to answer or to time out.
  EXPECT_FALSE(sim.answerWrite(id, 1));
  EXPECT_FALSE(sim.timeOutWrite(id, 1));
  // Only the delivery made while the listener was still set has arrived.
  EXPECT_EQ(actor.datagrams.size(), 1u);

  // A new discovery of the same address gets a new engine actor.
  sim.discover(evse());
  // The client's map was overwritten by the second discovery, and the simulator must return that
  // same actor for the id.
  EXPECT_NE(client.engines[id], nullptr);
  EXPECT_EQ(sim.engine(id), client.engines[id]);
}

// A private folder for the scenario files of one test.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the path
    // may only be stored after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "dorv-remote-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~Folder() {
    // The error_code overload reports a failed clean-up without throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// GoogleTest builds a new fixture for each test, so each one works in its own folder, which goes
// away with the fixture.
struct ScenarioFile : ::testing::Test {
  Folder dir;
  // Each call overwrites the same scenario.json. The temporary stream is closed at the end of its
  // statement, so the text is on file before the path is returned.
  std::string write(const std::string& text) {
    auto path = (dir.path() / "scenario.json").string();
    std::ofstream(path) << text;
    return path;
  }
};

// The type may be given by name or by number: 15 reaches the client that serves HeatPumpAppliance.
TEST_F(ScenarioFile, DiscoversEveryEntityInFileOrder) {
  Simulator sim;
  Client evseClient, evClient, hp;
  evseClient.serveOn(sim, EntityType::EVSE);
  evClient.serveOn(sim, EntityType::EV);
  hp.serveOn(sim, EntityType::HeatPumpAppliance);
  auto r = loadScenario(write(R"({"devices": [
      {"device": "d:wb", "shipId": "WB", "ski": "aa", "entities": [
          {"entity": [1], "type": "EVSE", "writeAnswer": 7},
          {"entity": [1, 1], "type": "EV", "parent": [1], "scenarios": {"evStateOfCharge": [1, 2], "other": []}}]},
      {"device": "d:hp", "shipId": "HP", "ski": "bb", "entities": [{"entity": [2], "type": 15}]}]})"),
                        sim);
  ASSERT_TRUE(r.ok) << r.error;
  // The order is that of the file across devices as well, with the parent [1] ahead of its child
  // [1,1].
  EXPECT_EQ(r.actorIds, (std::vector<std::string>{"d:wb:[1]", "d:wb:[1,1]", "d:hp:[2]"}));
  EXPECT_EQ(evClient.engines["d:wb:[1,1]"]->getParentId().toString(), "d:wb:[1]");
  EXPECT_EQ(hp.discovered, std::vector<std::string>{"d:hp:[2]"});
  EXPECT_EQ(sim.getShipId("d:hp"), "HP");

  // ... and the EVSE answers writes at once with its code.
  Recorder wb;
  RemoteEngineActor* wbEngine = evseClient.engines["d:wb:[1]"];
  wbEngine->setListener(&wb);
  Result w = wbEngine->sendWrite(1, dorv_datagram::Cmd(std::make_shared<dorv_datagram::MeasurementListData>()));
  ASSERT_EQ(w.remote().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // writeAnswer was 7, not 0, so the write is answered at once but as refused.
  EXPECT_FALSE(w.remote().get());
  wbEngine->setListener(nullptr);
}

TEST_F(ScenarioFile, EntitiesAnnounceTheirScenariosRightAfterDiscovery) {
  Simulator sim;
  // A client that hooks an actor at discovery, as the containers do.
  Recorder ev;
  dorv::usecase::core::client::ScenarioSupport seen;
  // Must be set before loading, because the scenarios are announced during loadScenario and not
  // repeated by this test.
  ev.setScenarioSupportListener([&](const auto& s) { seen = s; });
  RemoteEngineActor* engine = nullptr;
  sim.serve(
      EntityType::EV,
      [&](const std::string&, RemoteEngineActor* e) {
        engine = e;
        e->setListener(&ev);
      },
      [&](const std::string&) { engine->setListener(nullptr); });
  auto r = loadScenario(write(R"({"devices": [{"device": "d:wb", "shipId": "WB", "ski": "aa", "entities": [
      {"entity": [1, 1], "type": "EV", "parent": [1], "scenarios": {"evStateOfCharge": [1, 2], "other": []}}]}]})"),
                        sim);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(seen.getScenarioNumbers("evStateOfCharge"), (std::set<std::uint32_t>{1, 2}));
  // A use case with an empty scenario list is still announced, as an entry without numbers.
  EXPECT_EQ(seen.all().count("other"), 1u);
  sim.removeDevice("d:wb");
  // The removal callback has cleared the listener, and the retired engine actor can still be asked
  // about it.
  EXPECT_EQ(engine->getListener(), nullptr);
}

TEST_F(ScenarioFile, AMalformedFileDiscoversNothing) {
  // Covers text that is no JSON, missing keys, wrong types, an unknown type name or number, an
  // empty address, a port above 65535, and certificates with a non-hex digit or an odd number of
  // digits.
  const char* bad[] = {
      "not json",
      R"({"devices": 3})",
      R"({"devices": [{"shipId": "x", "ski": "y", "entities": []}]})",
      R"({"devices": [{"device": "d:a", "ski": "y", "entities": []}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [1], "type": "NoSuchType"}]}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [], "type": "EVSE"}]}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [1], "type": 4000}]}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [1], "type": "EVSE", "scenarios": {"a": ["x"]}}]}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [1], "type": "EVSE", "writeAnswer": -1}]}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "service": {"port": 70000}}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "service": {"hostname": 1}}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "service": {"isRegister": "yes"}}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "certificate": "30g1"}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "certificate": "301"}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "connected": "no"}]})",
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "waitForConnectTo": 1}]})",
      // The first entity is fine, the second is not: nothing at all is discovered.
      R"({"devices": [{"device": "d:a", "shipId": "x", "ski": "y", "entities": [{"entity": [1], "type": "EVSE"},
          {"entity": [2], "type": "EVSE", "parent": "x"}]}]})",
  };
  // Each text gets a fresh simulator, so nothing left from one case can hide or cause a failure in
  // the next; the trace names the text that failed.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Simulator sim;
    auto r = loadScenario(write(text), sim);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(sim.entities().empty());
    // A rejected file leaves no ship nodes either, even when its first entity was well formed.
    EXPECT_TRUE(sim.shipNetwork()->nodes().empty());
  }
  Simulator sim;
  // A file that does not exist is reported through the result, like a malformed one.
  EXPECT_FALSE(loadScenario((dir.path() / "missing.json").string(), sim).ok);
}

TEST_F(ScenarioFile, EveryDeviceIsAShipNodeWithItsServiceCertificateAndConnection) {
  Simulator sim;
  auto r = loadScenario(write(R"({"devices": [
      {"device": "d:wb", "shipId": "WB", "ski": "AA11", "entities": [{"entity": [1], "type": "EVSE"}]},
      {"device": "d:hp", "shipId": "HP", "ski": "bb22", "certificate": "30820aFF", "connected": false,
       "service": {"brand": "B", "hostname": "hp.lan", "instanceName": "Heat pump", "isRegister": true,
                   "model": "M", "nodeId": "n1", "path": "/s", "port": 4000, "type": "HeatPump"}}]})"),
                        sim);
  ASSERT_TRUE(r.ok) << r.error;
  // The second device lists no entities, which is allowed: it adds a ship node but no actor id.
  EXPECT_EQ(r.actorIds, std::vector<std::string>{"d:wb:[1]"});
  auto nodes = sim.shipNetwork()->nodes();
  ASSERT_EQ(nodes.size(), 2u);
  // Without a "service" object the node gets defaults: the ship id plus ".local" as host name,
  // port 4712 and path "/ship/".
  dorv_uc_com_connector::ShipService wb;
  wb.shipId = "WB";
  wb.ski = "AA11";
  wb.hostname = "WB.local";
  wb.port = 4712;
  wb.path = "/ship/";
  EXPECT_EQ(nodes[0].service, wb);
  EXPECT_TRUE(nodes[0].certificate.empty());
  EXPECT_TRUE(nodes[0].connected);
  const dorv_uc_com_connector::ShipService hp{"B", "hp.lan", "Heat pump", true, "M", "n1", "/s", 4000, "HP", "bb22",
                                              "HeatPump"};
  EXPECT_EQ(nodes[1].service, hp);
  // Two hex digits make one byte and both cases are accepted, so "30820aFF" becomes four bytes.
  EXPECT_EQ(nodes[1].certificate, (std::vector<unsigned char>{0x30, 0x82, 0x0a, 0xff}));
  EXPECT_FALSE(nodes[1].connected);

  auto network = sim.shipNetwork();
  // A node is found by the URI built from its host name, port and path. Port 4001 instead of 4000
  // is enough to find nothing.
  EXPECT_EQ(network->findByUri("wss://WB.local:4712/ship/")->service.shipId, "WB");
  EXPECT_EQ(network->findByUri("wss://hp.lan:4000/s")->service.shipId, "HP");
  EXPECT_FALSE(network->findByUri("wss://hp.lan:4001/s"));
  // SKI lookups ignore case: "AA11" from the file is found as "aa11", and "bb22" is set through
  // "BB22".
  EXPECT_EQ(network->findBySki("aa11")->service.shipId, "WB");
  EXPECT_TRUE(network->setConnected("BB22", true));
  EXPECT_TRUE(network->findBySki("bb22")->connected);
  // An SKI that belongs to no node reports false.
  EXPECT_FALSE(network->setConnected("cc33", true));
}

TEST_F(ScenarioFile, EntitiesFollowTheirDevicesShipConnection) {
  Simulator sim;
  Client evseClient, evClient, hp;
  evseClient.serveOn(sim, EntityType::EVSE);
  evClient.serveOn(sim, EntityType::EV);
  hp.serveOn(sim, EntityType::HeatPumpAppliance);
  auto r = loadScenario(write(R"({"devices": [
      {"device": "d:wb", "shipId": "WB", "ski": "AA", "connected": false, "waitForConnectTo": true, "entities": [
          {"entity": [1], "type": "EVSE", "writeAnswer": 0},
          {"entity": [1, 1], "type": "EV", "parent": [1], "scenarios": {"evStateOfCharge": [1]}}]},
      {"device": "d:hp", "shipId": "HP", "ski": "bb", "entities": [{"entity": [2], "type": 15}]}]})"),
                        sim);
  ASSERT_TRUE(r.ok) << r.error;
  // Not connected at load: nothing of the wallbox is discovered.
  EXPECT_EQ(r.actorIds, std::vector<std::string>{"d:hp:[2]"});
  EXPECT_TRUE(evseClient.discovered.empty());
  EXPECT_TRUE(sim.shipNetwork()->findBySki("aa")->waitForConnectTo);
  EXPECT_FALSE(sim.shipNetwork()->findBySki("bb")->waitForConnectTo);

  // The connector opens the connection: the entities come in file order,
  // with their automatic answer and their scenarios.
  auto network = sim.shipNetwork();
  // The state is set first and then reported; the entities are expected only after both calls.
  network->setConnected("aa", true);
  network->reportConnection("aa", true);
  EXPECT_EQ(evseClient.discovered, std::vector<std::string>{"d:wb:[1]"});
  EXPECT_EQ(evClient.discovered, std::vector<std::string>{"d:wb:[1,1]"});
  EXPECT_EQ(sim.announcedScenarios("d:wb:[1,1]").getScenarioNumbers("evStateOfCharge"), std::set<std::uint32_t>{1});
  // Kept to compare with the actor that the reconnection brings.
  RemoteEngineActor* first = evseClient.engines["d:wb:[1]"];
  Result w = first->sendWrite(1, dorv_datagram::Cmd(std::make_shared<dorv_datagram::MeasurementListData>()));
  // The automatic answer from the file must also hold for entities that are discovered later than
  // the load.
  ASSERT_EQ(w.remote().wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // It closes: children first; the identity stays, other devices stay.
  network->markClosed("aa");
  network->reportConnection("AA", false);
  EXPECT_EQ(evClient.removed, std::vector<std::string>{"d:wb:[1,1]"});
  EXPECT_EQ(evseClient.removed, std::vector<std::string>{"d:wb:[1]"});
  // Only the closed device loses its entities. Its identity stays known, unlike after
  // removeDevice.
  EXPECT_EQ(sim.entities(), std::vector<std::string>{"d:hp:[2]"});
  EXPECT_EQ(sim.getShipId("d:wb"), "WB");
  EXPECT_FALSE(sim.isConnected("d:wb"));

  // And comes back with fresh engine actors.
  network->setConnected("aa", true);
  network->reportConnection("aa", true);
  // The repeated id shows a second discovery on the same client, and the differing pointer shows
  // that the first actor was not reused.
  EXPECT_EQ(evseClient.discovered, (std::vector<std::string>{"d:wb:[1]", "d:wb:[1]"}));
  EXPECT_NE(evseClient.engines["d:wb:[1]"], first);
  EXPECT_TRUE(sim.isConnected("d:wb"));
  EXPECT_EQ(hp.removed.size(), 0u);
}

TEST_F(ScenarioFile, NamedByTheEnvironment) {
  Simulator sim;
  ::unsetenv(kScenarioEnv);
  // The variable is unset first so that a value from the caller's environment cannot leak in.
  // Having no scenario is a success with no actors, not an error.
  auto none = loadScenarioFromEnvironment(sim);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.actorIds.empty());
  ::setenv(kScenarioEnv, write(R"({"devices": [{"device": "d:g", "shipId": "G", "ski": "cc",
      "entities": [{"entity": [1], "type": "GridConnectionPointOfPremises"}]}]})")
                              .c_str(),
           1);
  // setenv copied the path, so the temporary string may be gone by now; the file itself lasts as
  // long as the fixture's folder.
  auto r = loadScenarioFromEnvironment(sim);
  ::unsetenv(kScenarioEnv);
  // The variable is cleared before this check, because a failing ASSERT leaves the test at once
  // and would keep it set for later tests in the same process.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.actorIds, std::vector<std::string>{"d:g:[1]"});
}

}  // namespace
