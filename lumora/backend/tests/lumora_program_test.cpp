// Black-box runs of the lumora binary against the fake engine: a private
// broker, a private bus with the token and monitoring stand-ins, its root
// below a temporary folder (preset, device information, the "sudo" stand-in).
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "foundation/json/nlohmann.h"
#include "lumora/testsupport/lumorarun.h"
#include "tests/support/fakeengine.h"
#include "tests/support/flood.h"
#include "tests/support/http.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mounts.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::FakeEngine;
using hesk::testing::HttpCall;
using hesk::testing::Process;
using Json = nlohmann::json;
using hesk::lumora::testing::HostName;
using hesk::lumora::testing::LumoraRun;

// Lower case and starting with letters, so that a test can send the same SKI in upper case and see
// which form reaches the engine.
const std::string kSki = "aa00000000000000000000000000000000000001";

// Gives each test its own broker, bus, root folder and fake engine, with one wallbox waiting to be
// discovered. The program itself is not started here, so a test can first change the preset, the
// engine or the files.
class LumoraProgramTest : public ::testing::Test {
 protected:
  LumoraProgramTest() {
    // The engine talks to lumora through the broker, which as an earlier member is already up and
    // is destroyed after the engine.
    engine_ = std::make_unique<FakeEngine>(broker_.host(), broker_.port());
    engine_->SetOwnSki("own-ski");
    engine_->AddDiscovered({kSki, "WB-1", "wb.local", 4712, "Walther", "W1", "n1", "EVSE"});
  }

  // For runs that are expected to end by themselves, or that need extra arguments; the others use
  // StartReady.
  std::unique_ptr<Process> Start(std::vector<std::string> extra = {}) {
    return lumora_.Start(broker_.host(), broker_.port(), extra);
  }
  std::unique_ptr<Process> StartReady() { return lumora_.StartReady(broker_.host(), broker_.port()); }
  void Stop(Process& p) { LumoraRun::Stop(p); }
  size_t CountNotes(const std::string& key) { return lumora_.CountNotes(key); }
  // Gives back the error text of the D-Bus method, which is empty when the call succeeded.
  template <class... A>
  std::string Call(const std::string& word, const std::string& iface, const std::string& method, const A&... args) {
    return lumora_.Call(word, iface, method, args...);
  }

  hesk::testing::Mosquitto broker_;
  LumoraRun lumora_;
  // Refers into lumora_, as tools_ does, so both must stay declared after it.
  hesk::testing::PrivateBus& bus_ = lumora_.Bus();
  const hesk::platform::FakeTools& tools_ = lumora_.Tools();
  std::unique_ptr<FakeEngine> engine_;
  int port_ = lumora_.Port();
};

// Each of these runs ends while the options are read, before main takes the bus names or opens the
// MQTT client. The version goes to standard output, the help to standard error, and an unknown
// option ends with status 2.
TEST_F(LumoraProgramTest, VersionHelpAndUnknownOptions) {
  auto version = Start({"-version"});
  ASSERT_TRUE(version->Wait(10s));
  EXPECT_EQ(version->ExitStatus(), 0);
  EXPECT_EQ(version->Stdout(), "1.0.0\n");
  auto help = Start({"-h"});
  ASSERT_TRUE(help->Wait(10s));
  EXPECT_EQ(help->ExitStatus(), 0);
  EXPECT_NE(help->Stderr().find("Usage of lumora"), std::string::npos);
  auto bad = Start({"-nosuch"});
  ASSERT_TRUE(bad->Wait(10s));
  EXPECT_EQ(bad->ExitStatus(), 2);
  EXPECT_EQ(broker_.Count("hesk-app-lumora-app"), 0) << "no connection for these";
  EXPECT_FALSE(bus_.HasOwner("org.hesk.lumora_ship1"));
}

// Follows one run from start to stop: the first request to the engine, REST, D-Bus, a second
// instance beside it, and the shutdown.
TEST_F(LumoraProgramTest, StartServeAndStop) {
  // Opened before the program starts, so that the values published during start-up are not missed.
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/#");
  auto p = StartReady();
  ASSERT_TRUE(engine_->WaitForCount("ship.initialize", 1, 5s));
  auto init = engine_->Requests("ship.initialize")[0];
  // Compared as text, which fixes the order of the members as well as their values. The host name
  // serves as ship ID here, and as source of the message below.
  EXPECT_EQ(init.data.dump(), R"({"host":"0.0.0.0","port":16369,"shipId":")" + HostName() +
                                  R"(","instanceName":"home controller","pinRequirement":"none","maxConnections":0,)"
                                  R"("brand":"hesk","type":"hesk-hc1","model":"HC1"})");
  EXPECT_EQ(init.source, HostName());
  ASSERT_TRUE(values.WaitFor(2, 5s));
  EXPECT_EQ(CountNotes("lumora.notifications.init_eebus_successful"), 1u);

  // REST: the token check, the pairing view, a body that is not JSON.
  EXPECT_EQ(HttpCall(port_, "GET", "/api/lumora/pairing").status, 401);
  // "utok" is accepted as a user and "atok" as an admin: the same pretrust path answers 401 to the
  // first and handles the body of the second.
  auto pairing = HttpCall(port_, "GET", "/api/lumora/pairing", "utok");
  ASSERT_EQ(pairing.status, 200) << pairing.body;
  EXPECT_EQ(pairing.contentType, "application/json");
  auto view = Json::parse(pairing.body);
  EXPECT_EQ(view["localDevices"], HostName());
  EXPECT_EQ(view["localSKI"], "own-ski");
  ASSERT_EQ(view["remoteDevices"].size(), 1u);
  EXPECT_EQ(view["remoteDevices"][0]["trusted"], false);
  // An empty table is shown as [], unlike the device lists on MQTT, which become null when empty.
  EXPECT_EQ(view["trustedDevices"], Json::array());
  EXPECT_EQ(HttpCall(port_, "POST", "/api/lumora/pretrust", "utok", "{}").status, 401) << "admin only";
  auto bad = HttpCall(port_, "POST", "/api/lumora/pretrust", "atok", "{not json");
  EXPECT_EQ(bad.status, 400);
  // Even the answer to a body that cannot be parsed is itself valid JSON, a single string.
  EXPECT_TRUE(Json::parse(bad.body).is_string()) << bad.body;
  // The device was discovered by the pairing request above, so "ff" is refused for being unknown
  // and not for want of a scan.
  auto unknown = HttpCall(port_, "POST", "/api/lumora/connect", "atok", R"({"remotedevice":{"ski":"ff"}})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"("EEBus error: device does not exist")");
  // The same SKI with "AA" in place of "aa". The engine must end up with the lower-case form and
  // no second entry.
  auto pretrust = HttpCall(port_, "POST", "/api/lumora/pretrust", "atok",
                           R"({"remotedevice":{"ski":")" + std::string("AA") + kSki.substr(2) + R"("}})");
  EXPECT_EQ(pretrust.status, 200) << pretrust.body;
  EXPECT_EQ(pretrust.body, "");
  EXPECT_EQ(engine_->PreTrust(), (std::set<std::string>{kSki}));

  // D-Bus texts.
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusInitializeEEBus", std::string("a"), std::string("b"), std::string("c"),
                 std::string("d"), std::string("e")),
            "EEBus Device has already been initialised internally. Cannot Re-Initialise externally");
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusConnect", std::string("ff")),
            "EEBus error: EEBus Device with passed SKI does not exist");
  // The text is built up in layers: the D-Bus method, the registry and the cause each add their
  // part, and the test fixes all three.
  EXPECT_EQ(Call("lumora_heartbeat1", "Heartbeat", "CheckOutClient", std::string("never")),
            "failed to check out client from EEBus heartbeat management: failed to check out of registry: use case "
            "'never' is not registered");
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusSearchDevices"), "");
  // The inbox holds all topics below eebus/local/values/, so the message is picked by topic and
  // payload and not by its position.
  ASSERT_TRUE(values.WaitUntil(
      [](const hesk::testing::MqttMessage& m) {
        return m.topic == "eebus/local/values/discoveredDevices" &&
               m.payload == R"({"devices":[{"ski":")" + kSki + R"(","shipId":"WB-1"}]})";
      },
      5s));

  // A second instance ends at the bus names and leaves the first alone.
  auto second = Start();
  // Waited for before the counts are read: only after its end is it certain that the second
  // instance sent no further ship.initialize.
  ASSERT_TRUE(second->Wait(10s));
  EXPECT_EQ(second->ExitStatus(), 1);
  EXPECT_NE(second->Stderr().find("Name already taken"), std::string::npos) << second->Stderr();
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);
  EXPECT_TRUE(p->Running());

  // The count is read after the process has ended. It proves the order in main, where the pairing
  // handler is taken down while the MQTT client is still open.
  Stop(*p);
  EXPECT_EQ(engine_->Count("ship.stopShipServer"), 1u) << "sent before the client closed";
  EXPECT_FALSE(engine_->IsServerOn());
}

// Checks that a REST request stuck waiting for the engine does not hold up the heartbeats.
// Check-ins run for 12 s, and the blocked request falls into the middle of them.
TEST_F(LumoraProgramTest, HeartbeatCadenceHoldsWhilePairingWaitsOnASilentEngine) {
  auto p = StartReady();
  // Only this request stays unanswered; the engine goes on recording heartbeats.
  engine_->SetSilence("ship.getDiscoveredServices");
  std::jthread pairing([&] {
    // Puts the wait at about 3 s to 7 s, when the heartbeats are already running.
    std::this_thread::sleep_for(3s);
    auto r = HttpCall(port_, "GET", "/api/lumora/pairing", "utok");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    // Two attempts of 1500 ms with a pause of 1000 ms between them make 4000 ms; the bounds leave
    // room on both sides.
    EXPECT_GE(r.took, 3500ms);
    EXPECT_LE(r.took, 6000ms);
  });
  // Six check-ins, 2 s apart, keep the client registered; the last one is made at about 10 s.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Call("lumora_heartbeat1", "Heartbeat", "CheckInClient", std::string("kaviro"), std::uint32_t(3)), "");
    std::this_thread::sleep_for(2s);
  }
  // Taken 2 s after the last check-in. The 5 s that follow cover a whole heartbeat period, so a
  // beat still to come has arrived before the list is read.
  const size_t atStop = engine_->Count("generic.heartbeat");
  std::this_thread::sleep_for(5s);
  // Joined here so that the request is finished before the program is stopped; the jthread would
  // otherwise join only at the end of the test, after Stop.
  pairing.join();
  auto beats = engine_->Requests("generic.heartbeat");
  ASSERT_GE(beats.size(), 3u);
  EXPECT_LE(beats.size(), atStop + 1) << "at most one more after the calls stop";
  // The blocked request lasts longer than one period, so if it held the heartbeats back, at least
  // one gap would leave the range of 2700 to 3300 ms.
  for (size_t i = 1; i < beats.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(beats[i].at - beats[i - 1].at);
    EXPECT_NEAR(gap.count(), 3000, 300) << "between heartbeats " << i - 1 << " and " << i;
  }
  // Without a server check-in the actor ID is empty. The timeout is 4 although the client passed
  // 3; the server test passes 5 and sees 4 as well.
  EXPECT_EQ(beats[0].data.dump(), R"({"actorId":"","heartbeatTimeout":4})");
  Stop(*p);
}

TEST_F(LumoraProgramTest, LateAnswerIsTakenOnTheRetry) {
  auto p = StartReady();
  // Delays one answer to 1600 ms, 100 ms past the reply timeout and inside the pause before the
  // retry. The second request is answered without delay.
  engine_->SetDelay("ship.getDiscoveredServices", 1600ms, 1);
  auto r = HttpCall(port_, "GET", "/api/lumora/pairing", "utok");
  EXPECT_EQ(r.status, 200);
  // The reply timeout and the pause before the retry (1500 + 1000 ms) are
  // waited on lumora's clock, the wall clock, and measured here on a steady
  // one: a virtual machine's wall clock can run a few per mille fast.
  EXPECT_GE(r.took, 2400ms);
  // Exactly two: the late answer neither failed the request nor led to a third attempt.
  EXPECT_EQ(engine_->Count("ship.getDiscoveredServices"), 2u);
  Stop(*p);
}

// The engine accepts the initialisation but its announcement stays off, which makes lumora restart
// the engine's unit and start over.
TEST_F(LumoraProgramTest, AnnouncementOffTwiceRestartsTheEngineUnitAndInitialisesAgain) {
  engine_->SetAnnouncementStaysOff(true);
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/shipID");
  auto p = StartReady();
  ASSERT_TRUE(tools_.WaitForCalls("sudo", 1, 10s));
  EXPECT_EQ(tools_.Calls("sudo")[0], (std::vector<std::string>{"systemctl", "restart", "hesk-app-pavlon.service"}));
  ASSERT_TRUE(engine_->WaitForCount("ship.initialize", 2, 15s)) << "the next tick initialises again";
  // One ship ID message belongs to each of the two initialisations.
  ASSERT_TRUE(values.WaitFor(2, 5s)) << "and publishes the ship ID again";
  Stop(*p);
}

}  // namespace

namespace {

// Waits up to 5 s for a message with exactly this topic and payload, and gives false if none
// comes. With from set to the inbox's size, messages received earlier do not count, which matters
// when the same state can be published twice.
bool Payload(hesk::testing::MqttInbox& inbox, const std::string& topic, const std::string& payload, size_t from = 0) {
  return inbox.WaitUntil(
      [&](const hesk::testing::MqttMessage& m) { return m.topic == topic && m.payload == payload; }, 5s, from);
}

// With require_external_init set, lumora sends nothing to the engine until the identity arrives
// over D-Bus. The first valid call is sent at once, the next tick repeats it, and from then on a
// further call is refused.
TEST_F(LumoraProgramTest, ExternalInitialisationAndSearchOverDbus) {
  // Has to be written before the start, because main loads the preset once while creating the
  // handlers.
  lumora_.Root().Write("apps/installed/presets/apps/lumora/config.json", R"({"require_external_init": 1})");
  // Takes away the wallbox the fixture added, for the empty search at the end.
  engine_->ClearDiscovered();
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/#");
  auto p = StartReady();
  // The method takes the model before the type, while the request to the engine lists the type
  // before the model; the different words would show a mix-up.
  const auto init = [&](const std::string& brand) {
    return Call("lumora_ship1", "SHIP", "DbusInitializeEEBus", std::string("ext-id"), std::string("inst"), brand,
                std::string("model"), std::string("type"));
  };
  // One empty argument is enough for a refusal, and the text repeats all five so that the caller
  // sees which one is missing.
  EXPECT_EQ(init(""), "invalid arguments: shipID: ext-id, instanceName: inst, brand: , modelName: model, deviceType: type");
  EXPECT_EQ(engine_->Count("ship.initialize"), 0u) << "waits for the identity from outside";
  EXPECT_EQ(init("brand"), "");
  // Read without waiting: the request must have reached the engine by the time the D-Bus call
  // returns.
  auto sent = engine_->Requests("ship.initialize");
  ASSERT_EQ(sent.size(), 1u) << "sent at once";
  EXPECT_EQ(sent[0].data.dump(), R"({"host":"0.0.0.0","port":16369,"shipId":"ext-id","instanceName":"inst",)"
                                 R"("pinRequirement":"none","maxConnections":0,"brand":"brand","type":"type","model":"model"})");
  // The next tick sends it once more and fixes it.
  ASSERT_TRUE(engine_->WaitForCount("ship.initialize", 2, 10s));
  ASSERT_TRUE(Payload(values, "eebus/local/values/shipID", R"({"shipId":"ext-id"})"));
  // Refused with another text than after an internal initialisation, and the count below shows
  // that nothing more was sent.
  EXPECT_EQ(init("brand"), "eebus device has already been initialised");
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
  // Nothing discovered and nothing trusted.
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusSearchDevices"), "");
  // The empty list is published as null, not as [], and subscribers have to cope with that.
  EXPECT_TRUE(Payload(values, "eebus/local/values/discoveredDevices", R"({"devices":null})"));
  Stop(*p);
}

// Over D-Bus, connecting places the device among the engine's pre-trusted ones, and disconnecting
// takes it out again and closes the connection.
TEST_F(LumoraProgramTest, DbusPreTrustThenDisconnectClosesTheConnection) {
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/connectedDevices");
  auto p = StartReady();
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusConnect", kSki),
            "EEBus error: EEBus Device with passed SKI does not exist")
      << "no scan yet";
  // The search makes the device known, so the call that failed above now succeeds with the same
  // SKI.
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusSearchDevices"), "");
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusConnect", kSki), "");
  EXPECT_EQ(engine_->PreTrust(), (std::set<std::string>{kSki}));
  // The fake engine opens no connection by itself. Its state is set before the notice goes out, so
  // that both agree if lumora asks back.
  engine_->SetConnected(kSki, true);
  engine_->Notify("ship.onDataExchangeEnabled", {{"connection", FakeEngine::Connection(kSki, "WB-1", true, 100)}});
  ASSERT_TRUE(Payload(values, "eebus/local/values/connectedDevices",
                      R"({"devices":[{"ski":")" + kSki + R"(","shipId":"WB-1"}]})"));
  // Only messages from here on count, so an empty list published before the connection cannot pass
  // for the result of the disconnect.
  const size_t from = values.Size();
  EXPECT_EQ(Call("lumora_ship1", "SHIP", "DbusDisconnect", kSki), "");
  EXPECT_TRUE(engine_->PreTrust().empty());
  EXPECT_EQ(engine_->Count("ship.closeConnection"), 1u);
  EXPECT_TRUE(Payload(values, "eebus/local/values/connectedDevices", R"({"devices":null})", from));
  Stop(*p);
}

TEST_F(LumoraProgramTest, RestConnectDisconnectAndARevokeTheEngineDoesNotApply) {
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/connectedDevices");
  auto p = StartReady();
  // Sends one body to every path, with a host and port that differ from the discovered ones, to
  // show that only the SKI picks the device.
  const auto post = [&](const std::string& path) {
    // Host name and port of the body are not where lumora connects to.
    return HttpCall(port_, "POST", "/api/lumora" + path, "atok",
                    R"({"pin":"1234","remotedevice":{"ski":")" + kSki + R"(","hostname":"evil.example","port":1}})");
  };
  auto r = post("/connect");
  EXPECT_EQ(r.status, 400);
  // The delimiter x is needed because the text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(r.body, R"x("EEBus error: Device has to be trusted first (EebusErrCode:1)")x");
  ASSERT_EQ(post("/pretrust").status, 200);
  r = post("/connect");
  EXPECT_EQ(r.status, 200) << r.body;
  auto connects = engine_->Requests("ship.connectTo");
  ASSERT_EQ(connects.size(), 1u);
  // Built from the discovered host and port, not from evil.example and port 1 in the body.
  EXPECT_EQ(connects[0].data.dump(), R"({"uri":"wss://wb.local:4712/ship/"})");
  engine_->SetConnected(kSki, true);
  engine_->Notify("ship.onDataExchangeEnabled", {{"connection", FakeEngine::Connection(kSki, "WB-1", true, 100)}});
  ASSERT_TRUE(Payload(values, "eebus/local/values/connectedDevices",
                      R"({"devices":[{"ski":")" + kSki + R"(","shipId":"WB-1"}]})"));

  // The engine acknowledges the removal but keeps the device pre-trusted:
  // refused, and the device is not disconnected.
  engine_->SetAnswer("ship.removePreTrustEntry", "result", {{"errorNumber", 0}, {"description", ""}});
  const size_t asked = engine_->Count("ship.isConnected");  // at start, which connections stand
  r = post("/revoketrust");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("revoking trust failed. Please try again")");
  // Neither a connection query nor a close was sent: the failed revoke stops before it touches the
  // connection.
  EXPECT_EQ(engine_->Count("ship.isConnected"), asked);
  EXPECT_EQ(engine_->Count("ship.closeConnection"), 0u);
  // Brings back the engine's normal answers; the disconnect below needs them.
  engine_->ClearFaults();

  // Marks the place in the inbox, so that only an empty list published after this disconnect is
  // accepted.
  const size_t from = values.Size();
  r = post("/disconnect");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(engine_->Count("ship.closeConnection"), 1u);
  EXPECT_TRUE(Payload(values, "eebus/local/values/connectedDevices", R"({"devices":null})", from));
  Stop(*p);
}

// The first server to check in sets the actor ID for the heartbeats. A second one with another ID
// gets an error, but is still registered and has to check out.
TEST_F(LumoraProgramTest, ServerCheckInsOverDbus) {
  auto p = StartReady();
  const auto checkIn = [&](const std::string& name, const std::string& actor) {
    return Call("lumora_heartbeat1", "Heartbeat", "CheckInServer", name, std::uint32_t(5), actor);
  };
  EXPECT_EQ(checkIn("a", "MyServerCem"), "");
  EXPECT_EQ(checkIn("b", "Other"),
            "failed to check in to EEBus heartbeat management: server use case 'b' checked in with actor ID 'Other', "
            "but actor ID is already set to 'MyServerCem' (heartbeats for multiple actor IDs are currently not "
            "supported)");
  ASSERT_TRUE(engine_->WaitForCount("generic.heartbeat", 1, 5s));
  // The refused check-in did not replace the actor ID of the first.
  EXPECT_EQ(engine_->Requests("generic.heartbeat")[0].data.dump(), R"({"actorId":"MyServerCem","heartbeatTimeout":4})");
  EXPECT_EQ(Call("lumora_heartbeat1", "Heartbeat", "CheckOutServer", std::string("b")), "") << "b counted all the same";
  // The same call a second time: the first check-out used up b's only registration.
  EXPECT_EQ(Call("lumora_heartbeat1", "Heartbeat", "CheckOutServer", std::string("b")),
            "failed to check out server from EEBus heartbeat management: failed to check out of registry: use case "
            "'b' is not registered");
  Stop(*p);
}

// lumora's working folder read-only: a pre-trust is no stored setting (the
// engine holds it in memory) and answers 200, the device shown trusted as
// the engine says; the trusted table takes the device only once
// "trusted-devices.json" holds it, and a revoke whose removal cannot be
// stored fails, the file and the table keeping the device.  With the folder
// writable again both go through.
TEST_F(LumoraProgramTest, TrustedDevicesChangeOnlyOnceStored) {
  // Declared before the process, so that the process is gone before the file system it works in is
  // taken away.
  std::unique_ptr<hesk::testing::SmallFileSystem> disk;
  try {
    disk = std::make_unique<hesk::testing::SmallFileSystem>(lumora_.Work().path(), 256 * 1024);
  } catch (const std::exception& e) {
    // FAIL also leaves the test, so disk is set wherever it is used below.
    FAIL() << "no file system of our own: " << e.what();
  }
  const auto file = lumora_.Work().path() / "trusted-devices.json";
  // Null means that there is no file, which the checks keep apart from {}, a stored but empty
  // table.
  auto onDisk = [&]() -> Json {
    if (!std::filesystem::exists(file)) return nullptr;
    return Json::parse(lumora_.Work().Read("trusted-devices.json"));
  };
  auto view = [&] {
    auto r = HttpCall(port_, "GET", "/api/lumora/pairing", "utok");
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
  };
  const std::string device = R"({"remotedevice":{"ski":")" + kSki + R"("}})";
  // Started while the folder is still writable; only the later changes meet the read-only state.
  auto p = StartReady();
  disk->ReadOnly(true);
  auto r = HttpCall(port_, "POST", "/api/lumora/pretrust", "atok", device);
  EXPECT_EQ(r.status, 200) << r.body;
  // The engine now reports the device as trusted. The next view brings this to lumora, which then
  // tries to store it and cannot.
  engine_->AddTrusted(kSki, "WB-1");
  auto v = view();
  ASSERT_EQ(v["remoteDevices"].size(), 1u) << v;
  EXPECT_EQ(v["remoteDevices"][0]["trusted"], true) << "the engine trusts it";
  EXPECT_EQ(v["trustedDevices"], Json::array()) << "not stored, not taken";
  EXPECT_TRUE(onDisk().is_null());
  disk->ReadOnly(false);
  // No new pre-trust is sent: once the folder is writable, the device still missing from the table
  // is taken and stored.
  v = view();
  ASSERT_EQ(v["trustedDevices"].size(), 1u) << v;
  EXPECT_TRUE(onDisk().contains(kSki));

  disk->ReadOnly(true);
  r = HttpCall(port_, "POST", "/api/lumora/revoketrust", "atok", device);
  EXPECT_EQ(r.status, 400) << r.body;
  // Table and file must agree after the failed revoke; a table changed first would lose a device
  // that the file brings back at the next start.
  EXPECT_EQ(view()["trustedDevices"].size(), 1u);
  EXPECT_TRUE(onDisk().contains(kSki));
  disk->ReadOnly(false);
  r = HttpCall(port_, "POST", "/api/lumora/revoketrust", "atok", device);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(view()["trustedDevices"], Json::array());
  // Removing the last device leaves a file with an empty object, not a missing file.
  EXPECT_EQ(onDisk(), Json::object());
  Stop(*p);
}

// A "trusted-devices.json" that cannot be read: lumora starts with an empty
// trusted table as before, and the file is kept beside under a name with the
// time, named in one line at error level.
TEST_F(LumoraProgramTest, UnreadableTrustedDevicesAreKeptAtStart) {
  // Valid JSON up to the point where it breaks off after "port":, like a file that was only partly
  // written.
  const std::string broken = R"({")" + kSki + R"(":{"hostname":"wb.local","port":)";
  lumora_.Work().Write("trusted-devices.json", broken);
  // Runs at level error, so the line looked for below cannot be one of a lower level.
  auto p = Start({"-loglevel", "error"});
  std::filesystem::path kept;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The time in the name is not known beforehand, so the folder is searched by prefix every 20 ms,
  // for at most 10 s.
  while (kept.empty() && std::chrono::steady_clock::now() < end) {
    for (const auto& e : std::filesystem::directory_iterator(lumora_.Work().path()))
      if (e.path().filename().string().starts_with("trusted-devices.json.unreadable-")) kept = e.path();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(kept.empty()) << p->Stderr();
  // The kept file must hold the unreadable text unchanged, so that its content can still be
  // recovered by hand.
  EXPECT_EQ(lumora_.Work().Read(kept.filename().string()), broken);
  ASSERT_TRUE(p->WaitForOutput("kept as " + kept.filename().string(), 5s)) << p->Stderr();
  EXPECT_NE(p->Stderr().find("trusted-devices.json cannot be read"), std::string::npos) << p->Stderr();
  p->Stop(10s);
}

// A REST body and an MQTT message of 300,000 members (3.6 MB) each cost
// lumora a fraction of a second, and it does its work right after.
TEST_F(LumoraProgramTest, BodyAndMessageOfManyMembersCostLittle) {
  hesk::testing::MqttInbox values(broker_.host(), broker_.port(), "eebus/local/values/connectedDevices");
  auto p = StartReady();
  // A run of members without braces around it, to be placed inside an object after a comma; about
  // 12 bytes for each member.
  const std::string wide = hesk::testing::ManyMembers(hesk::testing::kManyMembers);
  const auto bound = hesk::testing::kManyMembersCost;

  // Measures the program's own processor time as a difference, so that waiting and other load on
  // the machine count little.
  auto before = hesk::testing::ProcessorTime(p->pid());
  // The extra members sit beside "ski" inside remotedevice, so the reader has to get past them to
  // finish the object it needs.
  auto pretrust = HttpCall(port_, "POST", "/api/lumora/pretrust", "atok",
                           R"({"remotedevice":{"ski":")" + kSki + R"(",)" + wide + "}}");
  auto spent = hesk::testing::ProcessorTime(p->pid()) - before;
  EXPECT_EQ(pretrust.status, 200) << pretrust.body;
  EXPECT_EQ(engine_->PreTrust(), (std::set<std::string>{kSki}));
  std::cout << "[ measure  ] pre-trust of " << hesk::testing::kManyMembers << " members: " << spent.count()
            << " ms of processor time, answered in " << pretrust.took.count() << " ms" << std::endl;
  EXPECT_LT(spent, bound);

  engine_->SetConnected(kSki, true);
  before = hesk::testing::ProcessorTime(p->pid());
  const auto start = std::chrono::steady_clock::now();
  // The envelope is put together as text, so that the many members stand in "data" next to the
  // connection.
  engine_->PublishRaw("ship.onDataExchangeEnabled",
                      R"({"id":"wide","source":"ship","specversion":"1.0",)"
                      R"("type":"org.hesk.ship.onDataExchangeEnabled","data":{"connection":)" +
                          FakeEngine::Connection(kSki, "WB-1", true, 100).dump() + "," + wide + "}}");
  const std::string connected = R"({"devices":[{"ski":")" + kSki + R"(","shipId":"WB-1"}]})";
  // The limit of 30 s only ends a hopeless run; a merely slow one still gets its figures printed
  // before the bound is checked.
  ASSERT_TRUE(values.WaitUntil([&](const hesk::testing::MqttMessage& m) { return m.payload == connected; }, 30s));
  const auto took = std::chrono::steady_clock::now() - start;
  spent = hesk::testing::ProcessorTime(p->pid()) - before;
  std::cout << "[ measure  ] notice of " << hesk::testing::kManyMembers << " members: " << spent.count()
            << " ms of processor time, taken after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
  EXPECT_LT(spent, bound);
  // A plain request right afterwards, held to the same bound in elapsed time, shows that no work
  // from the large message is still blocking the program.
  auto pairing = HttpCall(port_, "GET", "/api/lumora/pairing", "utok");
  EXPECT_EQ(pairing.status, 200);
  EXPECT_LT(pairing.took, bound);
  Stop(*p);
}

}  // namespace
