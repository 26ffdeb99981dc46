// Pairing end to end: the lumora binary drives the running engine (pavlon
// with its own certificate and a scenario wallbox that is not connected and
// needs trust) over a private broker, with its bus stand-ins on a private
// bus.  The user pre-trusts the wallbox over REST, the engine connects it,
// its entities come to the client CEMs; revoking the trust closes it; the
// trusted wallbox stays listed across a restart of lumora while it is
// offline; after a restart of lumora or of the engine the pairing view and
// the published values say what the engine holds within seconds.  The
// wallbox carries a sub-meter entity, which the grid client CEM serves and
// which subscribes to the engine's heartbeat.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/json/nlohmann.h"
#include "foundation/mqtt/mqtt.h"
#include "lumora/testsupport/lumorarun.h"
#include "pavlon/main/tests/pavlon_run.h"
#include "tests/support/certificates.h"
#include "tests/support/http.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
using hesk::lumora::testing::HostName;
using hesk::lumora::testing::LumoraRun;
using hesk::testing::HttpCall;
using hesk::testing::MqttInbox;
using hesk::testing::MqttMessage;
using hesk::testing::Process;
using Json = nlohmann::ordered_json;

const std::string kOwnSki = hesk::testing::SkiText(20);
const std::string kWbSki = hesk::testing::SkiText(21);
const std::string kSubmeter = "d:wb:[2]";
const std::string kConnectedTopic = "eebus/local/values/connectedDevices";
const std::string kFromEngine = "eebus/from_eebus/org/hesk/";
const std::string kWallboxListed = R"({"devices":[{"ski":")" + kWbSki + R"(","shipId":"WB-1"}]})";
const std::string kNoneListed = R"({"devices":null})";

Json Parse(const std::string& text) { return Json::parse(text, nullptr, false); }

class PairingEndToEndTest : public pavlon_test::PavlonRun {
 protected:
  PairingEndToEndTest() {
    const auto own = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(20));
    dir_.Write("prime256v1CertDER.bin", std::string(own.certificate.begin(), own.certificate.end()));
    dir_.Write("prime256v1KeyDER.bin", std::string(own.privateKey.begin(), own.privateKey.end()));
    const auto wb = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(21)).certificate;
    wallbox_ = R"({"device": "d:wb", "shipId": "WB-1", "ski": ")" + kWbSki + R"(", "certificate": ")" +
               hesk::testing::HexText(wb) + R"(", "connected": false,
         "service": {"hostname": "wb.local", "brand": "Walther", "model": "W1", "type": "EVSE",
                     "instanceName": "Garage", "nodeId": "n-wb"},
         "entities": [{"entity": [1], "type": "EVSE"},
                      {"entity": [1, 1], "type": "EV", "parent": [1]},
                      {"entity": [2], "type": "SubMeterElectricity", "subscribeDeviceDiagnosis": true,
                       "scenarios": {"monitoringOfPowerConsumption": [1, 2, 3, 4, 5]}}]})";
  }

  // Starts the engine with the wallbox (or with no device) and waits until
  // it is connected to the broker.
  void StartEngine(bool withWallbox) {
    const std::string scenario = dir_.Write("scenario.json", R"({"journal": "journal.jsonl", "devices": [)" +
                                                                 (withWallbox ? wallbox_ : "") + "]}")
                                     .string();
    engine_ = run({writeConfiguration("", "SpineDeviceAddress = d:engine\n")}, {{"PAVLON_REMOTE_SCENARIO", scenario}});
    ASSERT_TRUE(engine_->WaitForOutput("We are connected.", 10s)) << engine_->Stderr();
  }
  void StopEngine() {
    engine_->Signal(SIGTERM);
    ASSERT_TRUE(engine_->Wait(10s));
    EXPECT_EQ(engine_->ExitStatus(), 0) << engine_->Stderr();
  }

  // The pairing view; test failures when it is not answered with 200.
  Json View() {
    auto r = HttpCall(lumora_.Port(), "GET", "/api/lumora/pairing", "utok");
    EXPECT_EQ(r.status, 200) << r.body;
    return Parse(r.body);
  }
  long Post(const std::string& path, const std::string& ski) {
    auto r = HttpCall(lumora_.Port(), "POST", "/api/lumora" + path, "atok",
                      R"({"remotedevice":{"ski":")" + ski + R"("}})");
    EXPECT_EQ(r.body, "") << path;
    return r.status;
  }
  bool WaitFor(MqttInbox& inbox, const std::function<bool(const MqttMessage&)>& pred) {
    return inbox.WaitUntil(pred, 10s);
  }
  bool Value(const std::string& topic, const std::string& payload) {
    return WaitFor(values_, [&](const MqttMessage& m) { return m.topic == topic && m.payload == payload; });
  }
  // The ids of the engine's notifications of one type ("actorAdded").
  std::set<std::string> ActorIds(const std::string& type) {
    std::set<std::string> ids;
    for (const auto& m : fromEngine_.Messages()) {
      if (m.topic != kFromEngine + type) continue;
      auto v = Parse(m.payload);
      if (v.is_object() && v["data"].is_object() && v["data"]["actorId"].is_string()) ids.insert(v["data"]["actorId"]);
    }
    return ids;
  }
  bool WaitForActors(const std::string& type, const std::set<std::string>& ids) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto got = ActorIds(type);
      if (std::includes(got.begin(), got.end(), ids.begin(), ids.end())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The heartbeat notifications that the engine sent to the wallbox's
  // sub-meter, as their time-outs.
  std::vector<std::string> HeartbeatsToWallbox() {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto v = Parse(line);
      if (v.is_object() && v["kind"] == "datagram" && v["to"] == kSubmeter + ":2" && v["classifier"] == "notify" &&
          v["record"] == "DeviceDiagnosisHeartbeatData")
        out.push_back(v["data"].value("heartbeatTimeout", ""));
    }
    return out;
  }
  size_t CountHeartbeatRequests() {
    size_t n = 0;
    for (const auto& m : toEngine_.Messages()) n += m.payload.find("generic.heartbeat") != std::string::npos;
    return n;
  }
  Json TrustedFile() const {
    std::ifstream in(lumora_.Work().path() / "trusted-devices.json");
    if (!in) return nullptr;
    return Json::parse(in, nullptr, false);
  }
  static const Json* Find(const Json& list, const std::string& ski) {
    if (!list.is_array()) return nullptr;
    for (const auto& d : list)
      if (d.value("ski", "") == ski) return &d;
    return nullptr;
  }
  // The wallbox's flags in the view: "trusted" and "connected" in
  // remoteDevices and in trustedDevices ("-" where it is not listed).
  static std::string Flags(const Json& view) {
    std::string out;
    for (const char* list : {"remoteDevices", "trustedDevices"}) {
      const Json* wb = view.is_object() && view.contains(list) ? Find(view[list], kWbSki) : nullptr;
      out += std::string(list) + ":";
      out += wb ? std::string((*wb)["trusted"] == true ? "T" : "t") + ((*wb)["connected"] == true ? "C" : "c") : "-";
      out += " ";
    }
    return out;
  }
  // The wallbox trusted and connected in both lists, and the own SKI.
  static bool HoldsTheWallbox(const Json& view) {
    return view.is_object() && view.value("localSKI", "") == kOwnSki && Flags(view) == "remoteDevices:TC trustedDevices:TC ";
  }
  // Asks for the view until it satisfies the predicate; the views seen.
  bool ViewUntil(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout,
                 std::string* seen = nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      auto r = HttpCall(lumora_.Port(), "GET", "/api/lumora/pairing", "utok");
      const Json view = r.status == 200 ? Parse(r.body) : Json();
      if (seen) *seen += std::to_string(r.status) + " " + (view.is_object() ? view.value("localSKI", "?") : "") + " " +
                         Flags(view) + "\n";
      if (pred(view)) return true;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // The last value published on the topic (retained), as a new subscriber sees it.
  std::string Retained(const std::string& topic) {
    MqttInbox inbox(broker_.host(), broker_.port(), topic);
    if (!inbox.WaitFor(1, 2s)) return "(none)";
    return inbox.Messages().front().payload;
  }
  // A SHIP request to the engine from the test, as another JSON client.
  void ToEngine(const std::string& name, const Json& data) {
    auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "pairing-test-client");
    ASSERT_TRUE(client) << client.error().message;
    const Json message = {{"id", "test-" + name}, {"source", "test"}, {"specversion", "1.0"},
                          {"type", "org.hesk.ship." + name}, {"data", data}};
    ASSERT_TRUE((*client)->PublishRaw("eebus/to_eebus", 1, false, message.dump()));
  }
  // kill -9 of lumora (its unit would start it again).
  void KillLumora(Process& p) {
    p.Signal(SIGKILL);
    ASSERT_TRUE(p.Wait(10s));
  }
  // The pre-trusted wallbox connected, listed as trusted, its value published.
  void ConnectedWallbox() {
    ASSERT_TRUE(Value("eebus/local/values/ski", R"({"ski":")" + kOwnSki + R"("})"));
    ASSERT_EQ(Post("/pretrust", kWbSki), 200);
    ASSERT_TRUE(Value(kConnectedTopic, kWallboxListed)) << engine_->Stderr();
    ASSERT_TRUE(ViewUntil(HoldsTheWallbox, 5s));
  }

  LumoraRun lumora_;
  MqttInbox values_{broker_.host(), broker_.port(), "eebus/local/values/#"};
  MqttInbox fromEngine_{broker_.host(), broker_.port(), "eebus/from_eebus/#"};
  MqttInbox toEngine_{broker_.host(), broker_.port(), "eebus/to_eebus"};
  std::string wallbox_;
  std::unique_ptr<Process> engine_;
};

TEST_F(PairingEndToEndTest, PreTrustConnectsTheWallboxAndRevokingTheTrustClosesIt) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());

  // The engine gets its identity and the own values are published.
  ASSERT_TRUE(WaitFor(toEngine_, [](const MqttMessage& m) { return m.payload.find("ship.initialize") != std::string::npos; }));
  for (const auto& m : toEngine_.Messages()) {
    auto v = Parse(m.payload);
    if (v["type"] != "org.hesk.ship.initialize") continue;
    EXPECT_EQ(v["data"].dump(), R"({"host":"0.0.0.0","port":16369,"shipId":")" + HostName() +
                                    R"(","instanceName":"home controller","pinRequirement":"none","maxConnections":0,)"
                                    R"("brand":"hesk","type":"hesk-hc1","model":"HC1"})");
  }
  ASSERT_TRUE(Value("eebus/local/values/shipID", R"({"shipId":")" + HostName() + R"("})"));
  ASSERT_TRUE(Value("eebus/local/values/ski", R"({"ski":")" + kOwnSki + R"("})"));
  EXPECT_EQ(lumora_.CountNotes("lumora.notifications.init_eebus_successful"), 1u);

  // Discovered, not trusted, not connected; no entity yet.
  Json view = View();
  EXPECT_EQ(view["localSKI"], kOwnSki);
  ASSERT_EQ(view["remoteDevices"].size(), 1u) << view.dump();
  EXPECT_EQ(view["remoteDevices"][0].dump(),
            R"({"hostname":"wb.local","ski":")" + kWbSki +
                R"(","brand":"Walther","model":"W1","nodeid":"n-wb","port":4712,"trusted":false,"connected":false,)"
                R"("shipId":"WB-1"})");
  EXPECT_EQ(view["trustedDevices"], Json::array());
  EXPECT_TRUE(ActorIds("actorAdded").empty());

  // Pre-trusted: the engine connects it and serves its entities.
  ASSERT_EQ(Post("/pretrust", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, R"({"devices":[{"ski":")" + kWbSki + R"(","shipId":"WB-1"}]})"))
      << engine_->Stderr();
  {
    MqttInbox later(broker_.host(), broker_.port(), kConnectedTopic);
    EXPECT_TRUE(later.WaitFor(1, 5s)) << "retained";
  }
  ASSERT_TRUE(WaitForActors("actorAdded", {kSubmeter})) << engine_->Stderr();
  for (const auto& m : fromEngine_.Messages()) {
    if (m.topic == kFromEngine + "actorAdded" && m.payload.find(kSubmeter) != std::string::npos) {
      EXPECT_EQ(Parse(m.payload)["data"]["actorType"], "Submeter");
    }
  }
  const auto added = ActorIds("actorAdded");
  view = View();
  const Json* wb = Find(view["remoteDevices"], kWbSki);
  ASSERT_NE(wb, nullptr) << view.dump();
  EXPECT_EQ((*wb)["trusted"], true);
  EXPECT_EQ((*wb)["connected"], true);
  ASSERT_NE(Find(view["trustedDevices"], kWbSki), nullptr) << view.dump();
  Json file = TrustedFile();
  ASSERT_TRUE(file.is_object()) << "trusted-devices.json";
  EXPECT_EQ(file[kWbSki]["shipId"], "WB-1");
  EXPECT_EQ(file[kWbSki]["trusted"], true);

  // A local program checks in: the engine's heartbeat reaches the wallbox.
  EXPECT_EQ(lumora_.Call("lumora_heartbeat1", "Heartbeat", "CheckInClient", std::string("kaviro"), std::uint32_t(3)),
            "");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (HeartbeatsToWallbox().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(HeartbeatsToWallbox().empty()) << engine_->Stderr();
  EXPECT_EQ(HeartbeatsToWallbox().back(), "PT4S");

  // Revoked: closed, its entities removed, no longer trusted anywhere.
  ASSERT_EQ(Post("/revoketrust", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, R"({"devices":null})"));
  ASSERT_TRUE(WaitForActors("actorRemoved", added)) << engine_->Stderr();
  view = View();
  wb = Find(view["remoteDevices"], kWbSki);
  ASSERT_NE(wb, nullptr) << view.dump();
  EXPECT_EQ((*wb)["trusted"], false);
  EXPECT_EQ((*wb)["connected"], false);
  EXPECT_EQ(view["trustedDevices"], Json::array());
  EXPECT_EQ(TrustedFile(), Json::object());
  // The closed wallbox hears no more heartbeats while local programs check in.
  const size_t heard = HeartbeatsToWallbox().size();
  const size_t sent = CountHeartbeatRequests();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lumora_.Call("lumora_heartbeat1", "Heartbeat", "CheckInClient", std::string("kaviro"), std::uint32_t(3)),
              "");
    std::this_thread::sleep_for(2s);
  }
  EXPECT_GT(CountHeartbeatRequests(), sent);
  EXPECT_EQ(HeartbeatsToWallbox().size(), heard);

  LumoraRun::Stop(*lumora);
  EXPECT_TRUE(toEngine_.WaitUntil(
      [](const MqttMessage& m) { return m.payload.find("ship.stopShipServer") != std::string::npos; }, 1s));
  StopEngine();
}

TEST_F(PairingEndToEndTest, TrustedWallboxStaysListedAfterARestartWhileOffline) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ASSERT_TRUE(Value("eebus/local/values/ski", R"({"ski":")" + kOwnSki + R"("})"));
  ASSERT_EQ(Post("/pretrust", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, R"({"devices":[{"ski":")" + kWbSki + R"(","shipId":"WB-1"}]})"));
  ASSERT_NE(Find(View()["trustedDevices"], kWbSki), nullptr);
  LumoraRun::Stop(*lumora);

  // The engine comes back without the wallbox (it keeps its trust store).
  StopEngine();
  StartEngine(false);
  lumora = lumora_.StartReady(broker_.host(), broker_.port());
  Json view = View();
  const Json* trusted = Find(view["trustedDevices"], kWbSki);
  ASSERT_NE(trusted, nullptr) << view.dump();
  EXPECT_EQ((*trusted)["trusted"], true);
  EXPECT_EQ((*trusted)["connected"], false);
  EXPECT_EQ((*trusted)["hostname"], "wb.local");
  const Json* listed = Find(view["remoteDevices"], kWbSki);
  ASSERT_NE(listed, nullptr) << view.dump();
  EXPECT_EQ((*listed)["trusted"], true);
  EXPECT_EQ(TrustedFile()[kWbSki]["trusted"], true);
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// kill -9 of lumora while the wallbox is connected: the restarted lumora
// asks the engine what stands and shows the wallbox connected within
// seconds, as the published list says.  A connection closed while lumora
// is away is gone from the view and from the published list within seconds
// of its start.
TEST_F(PairingEndToEndTest, ARestartedLumoraShowsTheConnectionsTheEngineHolds) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();

  KillLumora(*lumora);
  auto restart = std::chrono::steady_clock::now();
  lumora = lumora_.StartReady(broker_.host(), broker_.port());
  std::string seen;
  ASSERT_TRUE(ViewUntil(HoldsTheWallbox, 5s, &seen)) << seen << lumora->Stderr();
  EXPECT_LE(std::chrono::steady_clock::now() - restart, 6s);
  EXPECT_EQ(Retained(kConnectedTopic), kWallboxListed);

  // Closed while lumora is away: the engine reports it to no one.
  KillLumora(*lumora);
  const size_t from = fromEngine_.Size();
  ToEngine("closeConnection", {{"ski", kWbSki}});
  ASSERT_TRUE(fromEngine_.WaitUntil([](const MqttMessage& m) { return m.topic == kFromEngine + "ship/onClose"; }, 5s,
                                    from))
      << engine_->Stderr();
  EXPECT_EQ(Retained(kConnectedTopic), kWallboxListed) << "the list of the run before";
  restart = std::chrono::steady_clock::now();
  lumora = lumora_.StartReady(broker_.host(), broker_.port());
  seen.clear();
  ASSERT_TRUE(ViewUntil(
      [](const Json& v) {
        return v.is_object() && v.value("localSKI", "") == kOwnSki && Flags(v) == "remoteDevices:Tc trustedDevices:Tc ";
      },
      5s, &seen))
      << seen << lumora->Stderr();
  const auto until = restart + 6s;
  while (Retained(kConnectedTopic) != kNoneListed && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Retained(kConnectedTopic), kNoneListed) << lumora->Stderr();
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// kill -9 of the engine while the wallbox is connected, then a new run of
// it: within seconds lumora shows its own SKI again, the wallbox trusted
// and connected in both lists (the new run connects what it trusts once
// initialised), and publishes the SKI and the connection again; it stays
// so over the next supervision ticks, and no unit restart is asked for the
// new run (whose announcement lumora starts).
TEST_F(PairingEndToEndTest, ARestartedEngineIsShownAsItHoldsTheWallboxWithinSeconds) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();
  ASSERT_TRUE(lumora_.Tools().Calls("sudo").empty());

  engine_->Signal(SIGKILL);
  ASSERT_TRUE(engine_->Wait(10s));
  ASSERT_TRUE(Value(kConnectedTopic, kNoneListed)) << lumora->Stderr();
  const size_t values = values_.Size();
  const auto restart = std::chrono::steady_clock::now();
  StartEngine(true);
  std::string seen;
  ASSERT_TRUE(ViewUntil(HoldsTheWallbox, 6s, &seen)) << seen << lumora->Stderr();
  EXPECT_LE(std::chrono::steady_clock::now() - restart, 7s);
  EXPECT_TRUE(values_.WaitUntil(
      [](const MqttMessage& m) { return m.topic == "eebus/local/values/ski" && m.payload.find(kOwnSki) != std::string::npos; },
      5s, values));
  EXPECT_TRUE(values_.WaitUntil([](const MqttMessage& m) { return m.topic == kConnectedTopic && m.payload == kWallboxListed; },
                                5s, values));

  // The ticks 4 s and 14 s after the new run change nothing.
  seen.clear();
  EXPECT_FALSE(ViewUntil([](const Json& v) { return !HoldsTheWallbox(v); }, 16s, &seen)) << seen << lumora->Stderr();
  EXPECT_TRUE(lumora_.Tools().Calls("sudo").empty()) << lumora->Stderr();
  EXPECT_EQ(Retained("eebus/local/values/ski"), R"({"ski":")" + kOwnSki + R"("})");
  EXPECT_EQ(Retained(kConnectedTopic), kWallboxListed);
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// The wallbox disconnected over REST stays trusted: pre-trusting it again
// succeeds and asks the engine nothing; a connect brings it back.
TEST_F(PairingEndToEndTest, PreTrustOfATrustedWallboxThatIsNotConnectedAsksNothing) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();
  ASSERT_EQ(Post("/disconnect", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, kNoneListed));
  ASSERT_EQ(Flags(View()), "remoteDevices:Tc trustedDevices:Tc ");

  const size_t from = toEngine_.Size();
  ASSERT_EQ(Post("/pretrust", kWbSki), 200);
  ASSERT_EQ(Flags(View()), "remoteDevices:Tc trustedDevices:Tc ");
  // The view's scan is answered after the pre-trust: whatever it sent came before.
  auto messages = toEngine_.Messages();
  for (size_t i = from; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].payload.find("ship.addPreTrustEntry"), std::string::npos) << messages[i].payload;

  ASSERT_EQ(Post("/connect", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, kWallboxListed)) << engine_->Stderr();
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// Revoking the trust closes the wallbox's connection; pre-trusting it again
// makes it trusted, and the engine leaves it unconnected until a connect
// asks for it (a closed connection waits for connectTo).
TEST_F(PairingEndToEndTest, AfterARevokeThePreTrustedWallboxWaitsForConnect) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();
  ASSERT_EQ(Post("/revoketrust", kWbSki), 200);
  ASSERT_TRUE(Value(kConnectedTopic, kNoneListed));
  ASSERT_EQ(Flags(View()), "remoteDevices:tc trustedDevices:- ");

  const size_t from = values_.Size();
  ASSERT_EQ(Post("/pretrust", kWbSki), 200);
  EXPECT_FALSE(values_.WaitUntil([](const MqttMessage& m) { return m.payload == kWallboxListed; }, 3s, from));
  EXPECT_EQ(Flags(View()), "remoteDevices:Tc trustedDevices:- ");
  ASSERT_EQ(Post("/connect", kWbSki), 200);
  ASSERT_TRUE(values_.WaitUntil([](const MqttMessage& m) { return m.payload == kWallboxListed; }, 10s, from))
      << engine_->Stderr();
  EXPECT_TRUE(ViewUntil(HoldsTheWallbox, 5s));
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// DbusDisconnect of an SKI that no device has succeeds and asks the engine
// for nothing beyond its lists, where DbusConnect of it fails; the wallbox
// stays connected.
TEST_F(PairingEndToEndTest, DbusDisconnectOfAnUnknownSkiSucceedsWhereDbusConnectFails) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();
  ASSERT_EQ(lumora_.Call("lumora_ship1", "SHIP", "DbusSearchDevices"), "");
  const size_t from = toEngine_.Size();
  for (const std::string& ski : {hesk::testing::SkiText(99), std::string("not an ski")}) {
    EXPECT_EQ(lumora_.Call("lumora_ship1", "SHIP", "DbusConnect", ski),
              "EEBus error: EEBus Device with passed SKI does not exist");
    EXPECT_EQ(lumora_.Call("lumora_ship1", "SHIP", "DbusDisconnect", ski), "") << ski;
  }
  auto messages = toEngine_.Messages();
  for (size_t i = from; i < messages.size(); ++i) {
    for (const char* asked : {"removePreTrustEntry", "revokeTrustNode", "isConnected", "closeConnection"})
      EXPECT_EQ(messages[i].payload.find(std::string("ship.") + asked), std::string::npos) << messages[i].payload;
  }
  EXPECT_TRUE(HoldsTheWallbox(View()));
  EXPECT_EQ(Retained(kConnectedTopic), kWallboxListed);
  LumoraRun::Stop(*lumora);
  StopEngine();
}

// The engine's run drops off the broker and comes back (its last will,
// then its presence again, as after a stall longer than its keep-alive):
// gone, lumora lists no connection; back, it asks the engine what stands and
// shows and publishes the wallbox connected again within seconds.
TEST_F(PairingEndToEndTest, TheSameRunBackOnTheBrokerHasItsConnectionsShownAgain) {
  StartEngine(true);
  auto lumora = lumora_.StartReady(broker_.host(), broker_.port());
  ConnectedWallbox();
  const std::string presenceTopic = kFromEngine + "engine/state";
  const std::string online = Retained(presenceTopic);
  Json offline = Parse(online);
  ASSERT_TRUE(offline.is_object() && offline["data"].is_object()) << online;
  ASSERT_EQ(offline["data"]["online"], true) << online;
  offline["data"]["online"] = false;

  auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "pairing-test-presence");
  ASSERT_TRUE(client) << client.error().message;
  size_t from = values_.Size();
  ASSERT_TRUE((*client)->PublishRaw(presenceTopic, 1, true, offline.dump()));
  ASSERT_TRUE(values_.WaitUntil([](const MqttMessage& m) { return m.topic == kConnectedTopic && m.payload == kNoneListed; },
                                5s, from))
      << lumora->Stderr();
  from = values_.Size();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE((*client)->PublishRaw(presenceTopic, 1, true, online));
  std::string seen;
  ASSERT_TRUE(ViewUntil(HoldsTheWallbox, 5s, &seen)) << seen << lumora->Stderr();
  EXPECT_TRUE(values_.WaitUntil(
      [](const MqttMessage& m) { return m.topic == kConnectedTopic && m.payload == kWallboxListed; }, 5s, from))
      << lumora->Stderr();
  EXPECT_LE(std::chrono::steady_clock::now() - back, 6s);
  EXPECT_EQ(lumora_.CountNotes("lumora.notifications.init_eebus_successful"), 1u);
  LumoraRun::Stop(*lumora);
  StopEngine();
}

}  // namespace
