// Pairing end to end: the lumora binary drives the running engine (pavlon
// with its own certificate and a scenario wallbox that is not connected and
// needs trust) over a private broker, with its bus stand-ins on a private
// bus.  The user pre-trusts the wallbox over REST, the engine connects it,
// its entities come to the client CEMs; revoking the trust closes it; the
// trusted wallbox stays listed across a restart of lumora while it is
// offline.  The wallbox carries a sub-meter entity, which the grid client
// CEM serves and which subscribes to the engine's heartbeat.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "foundation/json/nlohmann.h"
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

}  // namespace
