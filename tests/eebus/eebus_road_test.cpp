// The EEBUS road end to end on real programs: the engine (pavlon) with a
// scenario wallbox that needs trust and a vehicle that plugs in later,
// lumora pre-trusting it and keeping the heartbeat, kaviro turning the
// engine's notifications into wallbox records and tavessa's set-points into
// charging current limits, and tavessa charging the vehicle under its fuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"
#include "kaviro/configuration/configuration.h"
#include "kaviro/eebus/eebus.h"
#include "platform/tools/faketools.h"
#include "tests/charging/road.h"
#include "tests/support/certificates.h"
#include "tests/support/eventually.h"
#include "tests/support/http.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::MqttInbox;
using hesk::testing::MqttMessage;
using hesk::testing::Process;
using hesk::testing::ProcessOptions;
using Json = nlohmann::ordered_json;

const std::string kWallbox = "d:wb:[1]";
const std::string kVehicle = "d:wb:[1,1]";
const std::string kSecond = "d:wb:[1,2]";
const std::string kWbSki = hesk::testing::SkiText(31);
const std::string kEmptySum = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
const hesk::gdr::ObisKey kCurrentL1 = hesk::gdr::PackObis(1, 0, 31, 4, 0);

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return hesk::testing::Eventually(pred, timeout, 50ms);
}

class EebusRoadTest : public ::testing::Test {
 protected:
  EebusRoadTest() {
    const auto own = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(30));
    engineDir_.Write("prime256v1CertDER.bin", std::string(own.certificate.begin(), own.certificate.end()));
    engineDir_.Write("prime256v1KeyDER.bin", std::string(own.privateKey.begin(), own.privateKey.end()));
    engineDir_.Write("logger.config", "[default]\nlevel = notice\n[loggers]\npavlon = notice\n");
    const auto wb = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(31)).certificate;
    // The wallbox needs trust; its vehicle plugs in 3 s after the connection
    // and knows its current range only when the test reports it.
    const Json scenario = {
        {"control", "control.fifo"},
        {"journal", "journal.jsonl"},
        {"devices",
         {{{"device", "d:wb"},
           {"shipId", "WB-EEBUS"},
           {"ski", kWbSki},
           {"certificate", hesk::testing::HexText(wb)},
           {"connected", false},
           {"service", {{"hostname", "wb.local"}, {"brand", "Acme"}, {"model", "E1"}, {"type", "EVSE"},
                        {"instanceName", "Driveway"}, {"nodeId", "n-wb"}}},
           {"entities",
            {{{"entity", {1}},
              {"type", "EVSE"},
              {"reports",
               {{{"useCase", "evseCommissioningAndConfiguration"},
                 {"operation", "onManufacturerInformation"},
                 {"value", {{"deviceName", "Driveway"}, {"vendorName", "Acme"}, {"serialNumber", "E1-0001"}}}}}}},
             {{"entity", {1, 1}},
              {"type", "EV"},
              {"parent", {1}},
              {"discoverAfter", 3},
              {"writeAnswer", 0},
              {"vehicle", {{"phases", {"a", "b", "c"}}, {"minCurrent", 6}, {"maxCurrent", 16}}}}}}}}}};
    scenarioPath_ = engineDir_.Write("scenario.json", scenario.dump()).string();
    engineDir_.Write("pavlon.ini", "[DeviceConfiguration]\nShipId = HOME\nSpineDeviceAddress = d:engine\n"
                                   "\n[MqttConfiguration]\nClientId = pavlon-road\nHost = " +
                                       road_.Broker().host() + "\nPort = " + std::to_string(road_.Broker().port()) +
                                       "\nRxTopic = eebus/to_eebus\nTxTopic = eebus/from_eebus\n");
    const auto& root = road_.Root();
    root.Write("etc/quillon.conf", "product_name=home controller\nmanufacturer_name=hesk\nproduct_code=HC1\n"
                                   "device_type=hesk-hc1\n");
    root.Write("apps/installed/presets/apps/lumora/config.json", R"({"max_nr_connections": 0})");
    tools_.Install("/usr/bin/sudo");
  }
  ~EebusRoadTest() override {
    for (auto* p : {&kaviro_, &lumora_, &engine_}) {
      if (*p) (*p)->Stop(5s);
    }
  }

  void StartEngine() {
    ProcessOptions o;
    o.argv = {hesk::testing::Built(PAVLON_BINARY), (engineDir_.path() / "pavlon.ini").string()};
    o.env = {{"PAVLON_REMOTE_SCENARIO", scenarioPath_}};
    o.cwd = engineDir_.path();
    engine_ = std::make_unique<Process>(o);
    ASSERT_TRUE(engine_->WaitForOutput("We are connected.", 10s)) << engine_->Stderr();
  }
  void StartLumora() {
    ProcessOptions o;
    o.argv = {hesk::testing::Built(LUMORA_BINARY), "-b", road_.Broker().host(), "-m", std::to_string(road_.Broker().port()),
              "-listen", "127.0.0.1:" + std::to_string(lumoraPort_), "-logconsole", "-loglevel", "info"};
    o.env = {{"HESK_ROOT", road_.Root().str()}};
    o.cwd = lumoraWork_.path();
    lumora_ = std::make_unique<Process>(o);
    ASSERT_TRUE(road_.Bus().WaitForObject("org.hesk.lumora_heartbeat1", 10s)) << lumora_->Stderr();
  }
  void StartKaviro() {
    ProcessOptions o;
    o.argv = {hesk::testing::Built(KAVIRO_BINARY), "-b", road_.Broker().host(), "-m", std::to_string(road_.Broker().port()),
              "-g", "", "-logconsole", "-loglevel", "debug"};
    o.env = {{"HESK_ROOT", road_.Root().str()}};
    kaviro_ = std::make_unique<Process>(o);
    ASSERT_TRUE(road_.Bus().WaitForObject("org.hesk.kaviro1", 10s)) << kaviro_->Stderr();
    ASSERT_TRUE(kaviro_->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s)) << kaviro_->Stderr();
  }
  // The user pre-trusts the wallbox once lumora has initialised the engine.
  void PreTrust() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    long status = 0;
    while (std::chrono::steady_clock::now() < until) {
      status = hesk::testing::HttpCall(lumoraPort_, "POST", "/api/lumora/pretrust", "admintoken",
                                       R"({"remotedevice":{"ski":")" + kWbSki + R"("}})")
                   .status;
      if (status == 200) return;
      std::this_thread::sleep_for(250ms);
    }
    FAIL() << "pre-trust answered " << status << "\n" << lumora_->Stderr();
  }
  // One command line on the engine's control FIFO.
  void Control(const Json& command) {
    const int fd = ::open((engineDir_.path() / "control.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "control FIFO";
    const std::string line = command.dump() + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  // The vehicle reports its current range.
  void Range(const std::string& vehicle) {
    const Json range = {{"min", {{"number", 6}, {"scale", 0}}}, {"max", {{"number", 16}, {"scale", 0}}}};
    Control({{"cmd", "report"},
             {"actorId", vehicle},
             {"useCase", "overloadProtectionByEvChargingCurrentCurtailment"},
             {"operation", "onCurrentConstraints"},
             {"value", {{"a", range}, {"b", range}, {"c", range}}}});
  }

  static std::optional<GDR> Record(const MqttMessage& m, const std::string& id) {
    auto r = hesk::gdr::Decode<GDRs>(m.payload);
    if (!r || !r->gdrs().contains(id)) return std::nullopt;
    return r->gdrs().at(id);
  }
  static std::int64_t Flex(const GDR& r, const std::string& name) {
    auto it = r.flexvalues().find(name);
    return it == r.flexvalues().end() ? -1 : it->second.int_value();
  }
  // A record with the status among those that came after the first `from`.
  bool WaitForStatus(MqttInbox& gdrs, const std::string& id, std::int64_t status, std::chrono::milliseconds timeout,
                     size_t from = 0) {
    return gdrs.WaitUntil([&](const MqttMessage& m) {
      auto r = Record(m, id);
      return r && Flex(*r, "evse_status") == status;
    }, timeout, from);
  }
  // The limits kaviro sent to a vehicle, in order.
  std::vector<Json> LimitsTo(const std::string& vehicle) {
    std::vector<Json> out;
    for (const auto& m : toEngine_.Messages()) {
      auto v = Json::parse(m.payload, nullptr, false);
      if (v.is_object() && v["type"] == "org.hesk.emobility.opev.chargingCurrentLimits" &&
          v["data"]["actorId"] == vehicle)
        out.push_back(v["data"]);
    }
    return out;
  }
  // The engine's writes of charging current limits to a vehicle (its journal).
  std::vector<Json> WritesTo(const std::string& vehicle) {
    std::vector<Json> out;
    std::ifstream in(engineDir_.path() / "journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto v = Json::parse(line, nullptr, false);
      if (v.is_object() && v["kind"] == "write" && v["actorId"] == vehicle &&
          v["operation"] == "setChargingCurrentLimits")
        out.push_back(v["value"]);
    }
    return out;
  }

  // The limit (A) of phase a of a journaled write.
  static double LimitA(const Json& value) {
    const Json& v = value["a"]["value"];
    double limit = v["number"].get<double>();
    for (int s = v["scale"].get<int>(); s < 0; ++s) limit /= 10;
    return limit;
  }
  // The wallbox watches the engine's heartbeat and holds its vehicle to
  // 4140 W (6 A on three phases) when it stops.
  void WithFailsafe() {
    std::ifstream in(scenarioPath_);
    Json scenario = Json::parse(in);
    scenario["devices"][0]["entities"][0]["subscribeDeviceDiagnosis"] = true;
    scenario["devices"][0]["entities"][1]["vehicle"]["failsafeLimit"] = 4140;
    std::ofstream(scenarioPath_) << scenario.dump();
  }
  // The failsafe lines of the journal: true when the wallbox went into it.
  std::vector<bool> FailsafeLines() {
    std::vector<bool> out;
    std::ifstream in(engineDir_.path() / "journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto v = Json::parse(line, nullptr, false);
      if (v.is_object() && v["kind"] == "failsafe" && v["device"] == "d:wb") out.push_back(v["failsafe"].get<bool>());
    }
    return out;
  }
  // A configuration record that lists the wallbox `uuid`.
  static std::function<bool(const MqttMessage&)> HoldsWallbox(const std::string& uuid) {
    return [uuid](const MqttMessage& m) {
      auto r = hesk::gdr::Decode<GCRs>(m.payload);
      return r && r->gcrs().contains(uuid);
    };
  }
  // The meter, the engine, lumora, kaviro and tavessa, with the house drawing
  // 2 A on each phase.
  void StartPrograms() {
    road_.SetMeter(2000, 2000, 2000);
    road_.StartMeter();
    StartEngine();
    StartLumora();
    StartKaviro();
    road_.StartTavessa();
  }
  // The road up to a charging vehicle: the programs, the pre-trust, the
  // vehicle's range, and tavessa's limits written to it.
  void ChargingVehicle() {
    StartPrograms();
    PreTrust();
    ASSERT_TRUE(Eventually([&] { return !LimitsTo(kVehicle).empty(); }, 30s)) << kaviro_->Stderr();
    Range(kVehicle);
    ASSERT_TRUE(Eventually([&] { return !WritesTo(kVehicle).empty(); }, 30s)) << engine_->Stderr();
  }
  // A record of the wallbox, among those after `from`, in which the vehicle
  // charges at a limit that the engine wrote to it after its first
  // `writesFrom` writes (its most is 16 A).
  bool WaitForVehicleFollowing(const std::string& uuid, std::chrono::milliseconds timeout, size_t from,
                               size_t writesFrom = 0) {
    return gdrs_.WaitUntil([&](const MqttMessage& m) {
      auto r = Record(m, uuid);
      if (!r || Flex(*r, "evse_status") != 10 || !r->values().contains(kCurrentL1)) return false;
      const double drawn = static_cast<double>(r->values().at(kCurrentL1));
      auto writes = WritesTo(kVehicle);
      for (size_t i = writesFrom; i < writes.size(); ++i) {
        const double want = std::min(16.0, LimitA(writes[i])) * 1000;
        if (want >= 6000 && std::abs(drawn - want) < 1) return true;
      }
      return false;
    }, timeout, from);
  }

  hesk::testing::ChargingRoad road_;
  hesk::testing::TempDir engineDir_;
  hesk::testing::TempDir lumoraWork_;
  hesk::platform::FakeTools tools_{road_.Root().path()};
  std::string scenarioPath_;
  int lumoraPort_ = hesk::testing::FreeLoopbackPort();
  MqttInbox gcrs_{road_.Broker().host(), road_.Broker().port(), "gdr/local/config/eebus/evse"};
  MqttInbox gdrs_{road_.Broker().host(), road_.Broker().port(), "gdr/local/values/eebus/evse"};
  MqttInbox toEngine_{road_.Broker().host(), road_.Broker().port(), "eebus/to_eebus"};
  std::unique_ptr<Process> engine_, lumora_, kaviro_;
};

// One document nested 200,000 levels deep (1.2 MB) on every topic the
// engine, lumora and kaviro read and as the body of every REST route that
// takes JSON: each is refused as malformed JSON, and every program goes on
// and answers valid requests.
TEST_F(EebusRoadTest, DeeplyNestedJsonLeavesEveryProgramRunning) {
  StartPrograms();
  road_.StartBrisko();

  std::string deep = R"({"data":)";
  for (int i = 0; i < 200000; ++i) deep += R"({"a":)";
  deep += "1";
  deep.append(200000, '}');
  deep += "}";
  ASSERT_GT(deep.size(), 1'000'000u);
  const std::string refused = "nested deeper than 256 levels";
  // Records of a text: the lines written and, where the logger summarised a
  // flood of them ("… repeated N times: <text>"), the N it counted.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(what) == std::string::npos) continue;
      const auto repeated = line.find("repeated ");
      n += repeated == std::string::npos ? 1 : std::stoul(line.substr(repeated + 9));
    }
    return n;
  };

  // MQTT: kaviro's notifications, lumora's replies and notifications of the
  // pairing API, the engine's requests.
  const std::vector<std::string> kaviroTopics = hesk::kaviro::eebus::NotificationSuffixes();
  const std::vector<std::string> lumoraTopics = {
      "result",    "announcementEnabled", "connected", "discoveredServices",   "discoveryEnabled",  "ownSki",
      "preTrustList", "serverEnabled",    "trustedNodes", "onClose", "onDataExchangeEnabled", "onTrustCertificate"};
  auto& mqtt = road_.Mqtt();
  for (const auto& suffix : kaviroTopics)
    ASSERT_TRUE(mqtt.PublishRaw(hesk::kaviro::eebus::NotificationTopic(suffix), 1, false, deep)) << suffix;
  for (const auto& name : lumoraTopics)
    ASSERT_TRUE(mqtt.PublishRaw("eebus/from_eebus/org/hesk/ship/" + name, 1, false, deep)) << name;
  ASSERT_TRUE(mqtt.PublishRaw("eebus/to_eebus", 1, false, deep));
  // Each reached its reader and was refused there, not lost on the way.  The
  // loggers write the first refusals of the flood and summarise the rest at
  // their next record after a second: one more document each, later, makes
  // them write the summary.
  const auto refusedAll = [&](Process& p, size_t n) { return count(p.Stderr(), refused) >= n; };
  ASSERT_TRUE(Eventually([&] { return refusedAll(*kaviro_, std::min<size_t>(kaviroTopics.size(), 10)); }, 30s))
      << kaviro_->Stderr();
  ASSERT_TRUE(Eventually([&] { return refusedAll(*lumora_, std::min<size_t>(lumoraTopics.size(), 10)); }, 30s))
      << lumora_->Stderr();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(mqtt.PublishRaw(hesk::kaviro::eebus::NotificationTopic(kaviroTopics.front()), 1, false, deep));
  ASSERT_TRUE(mqtt.PublishRaw("eebus/from_eebus/org/hesk/ship/" + lumoraTopics.front(), 1, false, deep));
  ASSERT_TRUE(Eventually([&] { return refusedAll(*kaviro_, kaviroTopics.size() + 1); }, 30s)) << kaviro_->Stderr();
  ASSERT_TRUE(Eventually([&] { return refusedAll(*lumora_, lumoraTopics.size() + 1); }, 30s)) << lumora_->Stderr();
  ASSERT_TRUE(engine_->WaitForOutput("Dropped a message that is not a JSON object", 30s)) << engine_->Stderr();

  // REST: every route that reads a JSON body (kaviro's only route reads none).
  const auto root = road_.Root().path();
  struct Route {
    std::string socket;  // "" for lumora's TCP port
    std::string method, path;
  };
  const std::string tavessa = (root / "run/tavessa.sock").string();
  const std::string brisko = (root / "run/hesk/apps/brisko/socket").string();
  const std::string kaviro = (root / "run/hesk/apps/kaviro/socket").string();
  const std::vector<Route> routes = {
      {tavessa, "PUT", "/api/tavessa/config/overloadprotection"},
      {tavessa, "PUT", "/api/tavessa/config/chargemode"},
      {tavessa, "PUT", "/api/tavessa/timebasedCharge"},
      {tavessa, "PUT", "/api/tavessa/config/probingparameters"},
      {tavessa, "PUT", "/api/tavessa/phaseusage"},
      {brisko, "POST", "/api/brisko/evse"},
      {"", "POST", "/api/lumora/pretrust"},
      {"", "POST", "/api/lumora/revoketrust"},
      {"", "POST", "/api/lumora/connect"},
      {"", "POST", "/api/lumora/disconnect"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.method + " " + r.path);
    const auto reply = r.socket.empty() ? hesk::testing::HttpCall(lumoraPort_, r.method, r.path, "admintoken", deep)
                                        : hesk::testing::HttpCallUnix(r.socket, r.method, r.path, "admintoken", deep);
    EXPECT_EQ(reply.status, 400) << reply.body;
  }

  for (auto* p : {&engine_, &lumora_, &kaviro_}) ASSERT_TRUE((*p)->Running());
  ASSERT_TRUE(road_.Tavessa().Running());

  // Valid requests are served as ever: the wallbox is pre-trusted through
  // lumora and the engine, kaviro announces it, brisko adds a Modbus
  // wallbox, tavessa and kaviro answer their REST routes.
  PreTrust();
  const std::string uuid = hesk::kaviro::configuration::MakeUUID(kWallbox, "Driveway");
  ASSERT_TRUE(gcrs_.WaitUntil(HoldsWallbox(uuid), 20s)) << engine_->Stderr() << kaviro_->Stderr();
  EXPECT_NE(road_.AddWallbox(), "");
  EXPECT_EQ(Json::parse(road_.TavessaGet("/config/chargemode"), nullptr, false).value("mode", ""), "grid");
  const auto details = hesk::testing::HttpCallUnix(kaviro, "GET", "/api/kaviro/evse/" + uuid + "/details", "admintoken");
  EXPECT_EQ(details.status, 200) << details.body;
  for (auto* p : {&engine_, &lumora_, &kaviro_}) EXPECT_TRUE((*p)->Running());
  EXPECT_TRUE(road_.Tavessa().Running());
}

TEST_F(EebusRoadTest, TavessaChargesTheEebusVehicleThroughKaviroAndTheEngine) {
  StartPrograms();

  // Empty records at start.
  ASSERT_TRUE(gcrs_.WaitFor(1, 5s));
  auto first = hesk::gdr::Decode<GCRs>(gcrs_.Messages().front().payload);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gcrs_size(), 0);
  EXPECT_EQ(first->config_uuid(), kEmptySum);

  // Pre-trusted, connected, announced: one record with its meta.
  PreTrust();
  const std::string uuid = hesk::kaviro::configuration::MakeUUID(kWallbox, "Driveway");
  ASSERT_TRUE(gcrs_.WaitUntil(HoldsWallbox(uuid), 20s)) << engine_->Stderr() << kaviro_->Stderr();
  auto set = hesk::gdr::Decode<GCRs>(gcrs_.Messages().back().payload);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->gcrs_size(), 1);
  const GCR& gcr = set->gcrs().at(uuid);
  EXPECT_EQ(gcr.label(), "Driveway");
  EXPECT_EQ(gcr.codes_size(), 8);
  EXPECT_EQ(gcr.flexdefinitions().size(), 6u);
  EXPECT_EQ(gcr.meta().at("dbus_interface_name"), "org.hesk.kaviro1");
  EXPECT_EQ(gcr.meta().at("dbus_path_name"), "/org/hesk/kaviro1");
  EXPECT_EQ(gcr.meta().at("manufacturer"), "eebus");

  // The wallbox alone (1), its vehicle without a range (11), an error of the
  // wallbox (20), the range (10) with the vehicle's bounds and phases.
  ASSERT_TRUE(WaitForStatus(gdrs_, uuid, 1, 10s)) << kaviro_->Stderr();
  ASSERT_TRUE(WaitForStatus(gdrs_, uuid, 11, 10s)) << kaviro_->Stderr();
  size_t from = gdrs_.Size();
  Control({{"cmd", "notify"}, {"actorId", kWallbox}, {"record", "DeviceDiagnosisStateData"},
           {"data", {{"operatingState", "failure"}}}});
  ASSERT_TRUE(WaitForStatus(gdrs_, uuid, 20, 5s, from)) << kaviro_->Stderr();
  from = gdrs_.Size();
  Control({{"cmd", "notify"}, {"actorId", kWallbox}, {"record", "DeviceDiagnosisStateData"},
           {"data", {{"operatingState", "normalOperation"}}}});
  ASSERT_TRUE(WaitForStatus(gdrs_, uuid, 11, 5s, from)) << kaviro_->Stderr();
  Range(kVehicle);
  ASSERT_TRUE(gdrs_.WaitUntil([&](const MqttMessage& m) {
    auto r = Record(m, uuid);
    return r && Flex(*r, "evse_status") == 10 && Flex(*r, "ev_imin") == 6000 && Flex(*r, "ev_imax") == 16000 &&
           Flex(*r, "evse_ev_phases_used") == 7;
  }, 10s)) << kaviro_->Stderr() << engine_->Stderr();

  // tavessa's set-points reach the vehicle as symmetric limits, and its
  // currents come back in the records.
  ASSERT_TRUE(gdrs_.WaitUntil([&](const MqttMessage& m) {
    auto r = Record(m, uuid);
    return r && r->values().contains(kCurrentL1) && r->values().at(kCurrentL1) >= 6000;
  }, 30s)) << road_.Tavessa().Stderr() << kaviro_->Stderr();
  auto sent = LimitsTo(kVehicle);
  ASSERT_FALSE(sent.empty());
  const Json& last = sent.back();
  EXPECT_EQ(last["parentId"], kWallbox);
  EXPECT_EQ(last["limits"]["a"]["value"], last["limits"]["b"]["value"]);
  EXPECT_EQ(last["limits"]["a"]["value"], last["limits"]["c"]["value"]);
  auto writes = WritesTo(kVehicle);
  ASSERT_FALSE(writes.empty()) << "the engine wrote the limits to the vehicle";

  // A second vehicle on the wallbox: the set-point is split between them.
  Control({{"cmd", "discover"}, {"device", "d:wb"}, {"entity", {1, 2}}, {"type", "EV"}, {"parent", {1}},
           {"writeAnswer", 0}});
  ASSERT_TRUE(Eventually([&] { return !LimitsTo(kSecond).empty(); }, 10s)) << kaviro_->Stderr();
  Range(kSecond);
  ASSERT_TRUE(Eventually([&] {
    auto a = LimitsTo(kVehicle), b = LimitsTo(kSecond);
    return !a.empty() && !b.empty() && a.back()["limits"] == b.back()["limits"] &&
           a.back()["limits"]["a"]["active"] == true;
  }, 15s)) << kaviro_->Stderr();

  // SIGTERM: kaviro checks out and ends.
  kaviro_->Signal(SIGTERM);
  ASSERT_TRUE(kaviro_->Wait(10s));
  EXPECT_EQ(kaviro_->ExitStatus(), 0) << kaviro_->Stderr();
  kaviro_.reset();
}

// kill -9 of kaviro while the vehicle charges: the restarted driver learns
// the wallbox and its vehicle from the engine within 5 s, never publishes a
// configuration without it, and tavessa drives the vehicle again.
TEST_F(EebusRoadTest, ARestartedKaviroTakesTheChargingVehicleBack) {
  WithFailsafe();
  MqttInbox measured{road_.Broker().host(), road_.Broker().port(),
                     "eebus/from_eebus/org/hesk/emobility/evcem/chargingMeasurements"};
  ChargingVehicle();
  const std::string uuid = hesk::kaviro::configuration::MakeUUID(kWallbox, "Driveway");
  ASSERT_TRUE(WaitForVehicleFollowing(uuid, 30s, 0)) << kaviro_->Stderr();

  // Without its driver the heartbeat stops (kaviro's check-in runs out at
  // lumora), and the wallbox holds the vehicle to its failsafe limit.
  const size_t failsafeBefore = FailsafeLines().size();
  const auto killed = std::chrono::steady_clock::now();
  kaviro_->Signal(SIGKILL);
  ASSERT_TRUE(kaviro_->Wait(10s));
  ASSERT_TRUE(Eventually([&] { return FailsafeLines().size() > failsafeBefore && FailsafeLines().back(); }, 20s))
      << lumora_->Stderr();
  const auto failsafeAfter = std::chrono::steady_clock::now() - killed;
  EXPECT_LE(failsafeAfter, 12s) << "the heartbeat's bound";
  std::cout << "failsafe " << std::chrono::duration_cast<std::chrono::milliseconds>(failsafeAfter).count()
            << " ms after the driver was killed\n";
  const size_t fromMeasured = measured.Size();
  ASSERT_TRUE(measured.WaitUntil([&](const MqttMessage& m) {
    auto v = Json::parse(m.payload, nullptr, false);
    return v.is_object() && v["data"]["current"]["a"]["value"] == Json{{"number", 6}, {"scale", 0}};
  }, 5s, fromMeasured)) << "6 A in failsafe";

  const size_t configsBefore = gcrs_.Size();
  const size_t valuesBefore = gdrs_.Size();
  const size_t writesBefore = WritesTo(kVehicle).size();
  const auto restart = std::chrono::steady_clock::now();
  StartKaviro();

  // Its records within 5 s: the wallbox with the vehicle's range.
  ASSERT_TRUE(gdrs_.WaitUntil([&](const MqttMessage& m) {
    auto r = Record(m, uuid);
    return r && Flex(*r, "evse_status") == 10 && Flex(*r, "ev_imin") == 6000 && Flex(*r, "ev_imax") == 16000;
  }, 5s, valuesBefore)) << kaviro_->Stderr();
  ASSERT_TRUE(gcrs_.WaitUntil(HoldsWallbox(uuid), 5s, configsBefore)) << kaviro_->Stderr();
  EXPECT_LE(std::chrono::steady_clock::now() - restart, 6s);
  // No configuration record of the restarted driver lacks the wallbox.
  auto configs = gcrs_.Messages();
  for (size_t i = configsBefore; i < configs.size(); ++i) {
    auto r = hesk::gdr::Decode<GCRs>(configs[i].payload);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->gcrs().contains(uuid)) << "record " << i << " without the wallbox";
  }

  // The heartbeat is back: the wallbox leaves failsafe (the vehicle draws
  // the last limit written to it again).
  ASSERT_TRUE(Eventually([&] { return !FailsafeLines().empty() && !FailsafeLines().back(); }, 10s))
      << lumora_->Stderr();
  // The house load rises: tavessa's new set-point reaches the engine, and
  // the vehicle follows it.
  road_.SetMeter(30000, 30000, 30000);
  ASSERT_TRUE(Eventually([&] { return WritesTo(kVehicle).size() > writesBefore; }, 15s))
      << kaviro_->Stderr() << road_.Tavessa().Stderr();
  ASSERT_TRUE(WaitForVehicleFollowing(uuid, 20s, valuesBefore, writesBefore)) << [&] {
    std::string out;
    auto r = Record(gdrs_.Messages().back(), uuid);
    if (r) out += "last record: status " + std::to_string(Flex(*r, "evse_status")) + ", L1 " +
                  std::to_string(r->values().contains(kCurrentL1) ? r->values().at(kCurrentL1) : 0) + "\n";
    for (const auto& w : WritesTo(kVehicle)) out += w.dump() + "\n";
    return out;
  }();
  EXPECT_EQ(road_.Tavessa().Stderr().find("Unknown object"), std::string::npos);
}

// kill -9 of the engine: restarted, it connects the wallbox it trusts again
// within 10 s; lumora shows the connection as it stands, and kaviro and
// tavessa drive the vehicle again.
TEST_F(EebusRoadTest, ARestartedEngineHasTheTrustedWallboxConnectedAgain) {
  ChargingVehicle();
  const std::string uuid = hesk::kaviro::configuration::MakeUUID(kWallbox, "Driveway");
  ASSERT_TRUE(WaitForVehicleFollowing(uuid, 30s, 0)) << kaviro_->Stderr();
  MqttInbox connected{road_.Broker().host(), road_.Broker().port(), "eebus/local/values/connectedDevices"};
  ASSERT_TRUE(connected.WaitUntil([&](const MqttMessage& m) { return m.payload.find(kWbSki) != std::string::npos; },
                                  5s));

  size_t from = connected.Size();
  engine_->Signal(SIGKILL);
  ASSERT_TRUE(engine_->Wait(10s));
  // Gone with the engine: the connection is no longer listed.
  ASSERT_TRUE(connected.WaitUntil([&](const MqttMessage& m) { return m.payload == R"({"devices":null})"; }, 5s, from))
      << lumora_->Stderr();

  const size_t valuesBefore = gdrs_.Size();
  from = connected.Size();
  const auto restart = std::chrono::steady_clock::now();
  StartEngine();
  ASSERT_TRUE(connected.WaitUntil([&](const MqttMessage& m) { return m.payload.find(kWbSki) != std::string::npos; },
                                  10s, from))
      << lumora_->Stderr() << engine_->Stderr();
  EXPECT_LE(std::chrono::steady_clock::now() - restart, 11s);

  // kaviro and tavessa drive it again (the journal starts anew with the engine).
  ASSERT_TRUE(Eventually([&] { return !WritesTo(kVehicle).empty(); }, 20s))
      << kaviro_->Stderr() << road_.Tavessa().Stderr() << engine_->Stderr();
  ASSERT_TRUE(WaitForVehicleFollowing(uuid, 20s, valuesBefore)) << kaviro_->Stderr();

  // Pre-trust and connect of the connected wallbox answer at once; lumora
  // asks the engine for what it does not know to stand.
  EXPECT_EQ(hesk::testing::HttpCall(lumoraPort_, "POST", "/api/lumora/connect", "admintoken",
                                    R"({"remotedevice":{"ski":")" + kWbSki + R"("}})")
                .status,
            200);
}

// The broker restarts: kaviro and the engine reconnect, kaviro asks the
// engine again for what it holds, its configuration record is there, and
// tavessa drives the vehicle.
TEST_F(EebusRoadTest, AfterABrokerRestartKaviroLearnsAgainAndTavessaDrivesTheVehicle) {
  ChargingVehicle();
  const std::string uuid = hesk::kaviro::configuration::MakeUUID(kWallbox, "Driveway");
  ASSERT_TRUE(WaitForVehicleFollowing(uuid, 30s, 0)) << kaviro_->Stderr();
  const std::string asking = "Asking the EEBus stack for the wallboxes and vehicles it holds";
  auto count = [&](const std::string& text) {
    const std::string all = kaviro_->Stderr();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  const size_t asked = count(asking);

  road_.Broker().Stop();
  road_.Broker().Start();
  ASSERT_TRUE(Eventually([&] { return count(asking) > asked; }, 20s)) << kaviro_->Stderr();
  MqttInbox configs{road_.Broker().host(), road_.Broker().port(), "gdr/local/config/eebus/evse"};
  ASSERT_TRUE(configs.WaitUntil(HoldsWallbox(uuid), 10s)) << "the retained configuration is there again";
  MqttInbox values{road_.Broker().host(), road_.Broker().port(), "gdr/local/values/eebus/evse"};
  ASSERT_TRUE(values.WaitUntil([&](const MqttMessage& m) {
    auto r = Record(m, uuid);
    return r && Flex(*r, "evse_status") == 10 && Flex(*r, "ev_imax") == 16000;
  }, 10s)) << kaviro_->Stderr();
  const size_t writesBefore = WritesTo(kVehicle).size();
  road_.SetMeter(30000, 30000, 30000);
  ASSERT_TRUE(Eventually([&] { return WritesTo(kVehicle).size() > writesBefore; }, 20s))
      << road_.Tavessa().Stderr() << kaviro_->Stderr();
}


// kill -STOP of kaviro for longer than the bus lets one connection keep 128
// calls pending (tavessa retries a set-point that failed every second):
// tavessa's calls to the stopped driver time out once, and until it answers
// nothing more is sent to it, so the Modbus wallbox follows every set-point
// of the load steps meanwhile and no call to brisko fails; kaviro's thread
// count stays as it was, also when it goes on (SIGCONT) and answers, and the
// EEBUS vehicle follows tavessa again.
constexpr auto kKaviroStall = 210s;
constexpr auto kLoadStepEvery = 20s;

// Threads of a process.
int Threads(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

TEST_F(EebusRoadTest, AStoppedKaviroCostsTheModbusWallboxNoSetpoint) {
  ChargingVehicle();
  road_.StartBrisko();
  const std::string garage = road_.AddWallbox();
  ASSERT_FALSE(garage.empty());
  ASSERT_TRUE(road_.Sim("hwmax 1 32"));
  ASSERT_TRUE(road_.Sim("state 1 charging"));
  ASSERT_TRUE(road_.Tavessa().WaitForOutput("Finished probing of " + garage, 150s)) << road_.Tavessa().Stderr();

  // The register value of the last set-point tavessa sent the Modbus
  // wallbox at or after log offset `from` (the smallest current of the
  // phases it uses, in 0.1 A), or -1.
  const std::string sendTo = "SendMaxCurrent to ID " + garage + " with setpoints: {Currents:{Total:";
  auto lastSetpoint = [&](size_t from) {
    const std::string log = road_.Tavessa().Stderr();
    const auto at = log.rfind(sendTo);
    if (at == std::string::npos || at < from) return -1;
    unsigned long long total, l[3];
    char used[3][6] = {};
    if (std::sscanf(log.c_str() + at + sendTo.size(), "%llu L1:%llu L2:%llu L3:%llu} UsedPhases:{Total:%*5[a-z] "
                    "L1:%5[a-z] L2:%5[a-z] L3:%5[a-z]}", &total, &l[0], &l[1], &l[2], used[0], used[1], used[2]) != 7)
      return -1;
    unsigned long long smallest = ~0ULL;
    for (int i = 0; i < 3; ++i)
      if (std::string(used[i]) == "true") smallest = std::min(smallest, l[i]);
    return smallest == ~0ULL ? -1 : static_cast<int>(smallest / 100);
  };
  // The wallbox's register holds the last set-point sent (within a few s).
  auto onSetpoint = [&](size_t from) {
    return Eventually([&] {
      const auto w = road_.Writes261();
      return !w.empty() && w.back() == lastSetpoint(from);
    }, 5s);
  };
  ASSERT_TRUE(onSetpoint(0)) << road_.Tavessa().Stderr();

  const int threadsBefore = Threads(kaviro_->pid());
  ASSERT_GT(threadsBefore, 0);
  const size_t logFrom = road_.Tavessa().Stderr().size();
  const size_t writesFrom = road_.Writes261().size();
  kaviro_->Signal(SIGSTOP);
  struct Continue {
    Process& p;
    ~Continue() { p.Signal(SIGCONT); }
  } continueAtEnd{*kaviro_};

  // The grid connection steps between 2 A and 34 A (over the 32 A fuse) on
  // each phase; each step the Modbus wallbox gets its new set-point.
  const auto start = std::chrono::steady_clock::now();
  bool high = false;
  int steps = 0;
  for (auto next = start; next < start + kKaviroStall; next += kLoadStepEvery) {
    std::this_thread::sleep_until(next);
    high = !high;
    const std::uint64_t load = high ? 34000 : 2000;
    road_.SetMeter(load, load, load);
    ++steps;
    std::this_thread::sleep_until(std::min(next + kLoadStepEvery, start + kKaviroStall) - 5s);
    EXPECT_TRUE(onSetpoint(logFrom)) << "step " << steps << ": register " << road_.Writes261().back()
                                     << ", set-point " << lastSetpoint(logFrom);
    EXPECT_EQ(Threads(kaviro_->pid()), threadsBefore);
  }
  std::this_thread::sleep_until(start + kKaviroStall);

  const std::string log = road_.Tavessa().Stderr().substr(logFrom);
  // The set-points followed the steps (the register moved both ways).
  const auto writes = road_.Writes261();
  ASSERT_GT(writes.size(), writesFrom);
  const auto [low, top] = std::minmax_element(writes.begin() + static_cast<std::ptrdiff_t>(writesFrom), writes.end());
  EXPECT_GE(*top - *low, 20) << "the register did not follow the load steps";
  // Nothing failed but the calls of the stopped driver.
  EXPECT_EQ(log.find("Failed sending max current to evse: " + garage), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed resetting setpoints of EVSE " + garage), std::string::npos) << log;
  EXPECT_EQ(log.find("org.hesk.brisko1.MaxChargingCurrent"), std::string::npos) << log;
  EXPECT_EQ(log.find("maximum number of pending replies"), std::string::npos) << log;
  // tavessa kept trying the stopped driver, which had its first call only.
  EXPECT_NE(log.find("org.hesk.kaviro1.MaxChargingCurrent.SetMaxChargingCurrent not sent"), std::string::npos);

  // Going on, kaviro answers the one call waiting for it, its threads stay
  // bounded, and tavessa's next set-point reaches the vehicle.
  const size_t writesToVehicle = WritesTo(kVehicle).size();
  kaviro_->Signal(SIGCONT);
  int most = 0;
  const auto resumed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < resumed + 5s) {
    most = std::max(most, Threads(kaviro_->pid()));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(most, threadsBefore + 3);
  const std::uint64_t load = high ? 2000 : 34000;
  road_.SetMeter(load, load, load);
  EXPECT_TRUE(Eventually([&] { return WritesTo(kVehicle).size() > writesToVehicle; }, 20s))
      << kaviro_->Stderr() << road_.Tavessa().Stderr();
  std::cout << "kaviro stopped " << kKaviroStall.count() << " s: " << steps << " load steps, register 261 between "
            << *low << " and " << *top << ", kaviro's threads " << threadsBefore << " before, at most " << most
            << " after it went on\n";
}

}  // namespace
