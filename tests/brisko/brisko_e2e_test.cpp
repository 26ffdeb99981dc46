// brisko as the device runs it, seen from outside: REST over its UNIX socket,
// records on the broker, set-points over D-Bus, the wallbox line's register
// writes, the serial registry's bindings.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "evse/configuration/wallboxes/wallboxes.h"
#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"
#include "norvane/led/led.h"
#include "norvane/serial/serial.h"
#include "tests/support/dbus.h"
#include "tests/support/flood.h"
#include "tests/support/http.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mounts.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/wallboxsim.h"

namespace hesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The configuration topic carries GCRs, the list of configured wallboxes; the value topic carries
// GDRs, their readings and status.
constexpr const char* kConfigTopic = "gdr/local/config/waltherwerke/evse";
constexpr const char* kValuesTopic = "gdr/local/values/waltherwerke/evse";
// Address and line are those of the simulator started in SetUp, so this wallbox gets answers.
constexpr const char* kWallbox = R"({"label":"Garage","slave_addr":"1","modbus_interface":"APP1"})";

// A status of 0 means that no HTTP answer could be read.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Gives a test its own broker, bus, directory tree, simulator and serial registry. brisko itself
// is not started here, so that a test can first write a configuration file, subscribe to topics or
// set the simulator's state.
class BriskoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", root.str().c_str(), 1);
    root.Write("etc/gatrin/tokens.json",
               R"({"tokens":{"admintoken":{"user":"admin","roles":["user","admin"]},)"
               R"("usertoken":{"user":"user","roles":["user"]}}})");
    bus.StartStandin("gatrin", {"--tokens", (root.path() / "etc/gatrin/tokens.json").string()}, "org.hesk.gatrin1");
    bus.StartStandin("vitomar", {}, "org.hesk.vitomar1");
    sim = std::make_unique<testing::WallboxSimProcess>(testing::WallboxSimOptions{root.path(), "APP1", "1"});

    // The configuration service's serial registry, on a connection of its own.
    auto conn = dbus::Connection::Open();
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can use
    // registry without checking it.
    ASSERT_TRUE(conn) << conn.error().message;
    auto s = dbus::NewService(dbus::BusName("norvane1"), *conn);
    ASSERT_TRUE(s) << s.error().message;
    norvane = std::move(*s);
    // The registry lives in the test process, which lets BindState ask it directly while brisko
    // reaches it over the bus.
    auto reg = norvane::serial::NewConfigHandler(*norvane, (root.path() / "serial_config.json").string(),
                                                 norvane::led::NewEmptyHandler());
    ASSERT_TRUE(reg) << reg.error().message;
    registry = *reg;
    ASSERT_TRUE(norvane->Serve());
  }
  void TearDown() override {
    // Lets go of brisko first, while the broker, the bus and the registry it talks to are still
    // there.
    brisko.reset();
    ::unsetenv("HESK_ROOT");
  }

  // configFile is read at the time of the call, so a test that wants another path must set it
  // before Spawn or StartBrisko. Extra arguments go after the common ones.
  std::vector<std::string> Command(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{hesk::testing::Built("brisko/backend/brisko"),
                                  "--logconsole", "--loglevel", "info", "-b", broker.host(),
                                  "-m", std::to_string(broker.port()), "-g", "",
                                  "-c", configFile.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Does not wait for anything: tests use it directly when the process is expected to end by
  // itself or when its start is what they watch.
  std::unique_ptr<testing::Process> Spawn(std::vector<std::string> extra = {}) {
    testing::ProcessOptions o;
    o.argv = Command(std::move(extra));
    o.env = {{"HESK_ROOT", root.str()}};
    return std::make_unique<testing::Process>(o);
  }

  // Starts brisko and waits until it serves.
  void StartBrisko() {
    // Also used for a restart: the assignment replaces the earlier process object, which the test
    // has stopped before.
    brisko = Spawn();
    // This line of output is the sign that requests can be sent. A failure here returns from this
    // helper only; the test body carries on unless it checks for it.
    ASSERT_TRUE(brisko->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s))
        << brisko->Stderr();
  }

  // Runs curl against the UNIX socket and splits its output into body and status. The path is
  // relative to /api/brisko, and an empty token or body leaves out the matching headers.
  HttpAnswer Http(const std::string& method, const std::string& path, const std::string& token,
                  const std::string& body = "") {
    // The -w format puts a newline and the status code after the body. curl gives up after 10 s,
    // before the 15 s limit on the command ends it from outside.
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "10", "--unix-socket", socket.string(), "-X", method,
                                  "-w", "\n%{http_code}"};
    if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
    if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    // The host name only completes the URL; the connection goes to the socket.
    argv.push_back("http://localhost/api/brisko" + path);
    auto r = testing::RunCommand(argv, 15s);
    HttpAnswer a;
    // Searching from the end keeps newlines inside the body intact: "[]\n200" gives the body "[]"
    // and status 200.
    auto nl = r.output.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::atoi(r.output.c_str() + nl + 1);
    a.body = r.output.substr(0, nl);
    return a;
  }

  // Empty both for a payload that does not decode and for one without this wallbox, so callers
  // simply pass over such messages.
  static std::optional<GDR> RecordOf(const testing::MqttMessage& m, const std::string& uuid) {
    auto d = gdr::Decode<GDRs>(m.payload);
    if (!d || !d->gdrs().count(uuid)) return std::nullopt;
    return d->gdrs().at(uuid);
  }

  // The value records of a wallbox heard from message `from` on, until n arrived.
  std::vector<std::pair<GDR, std::chrono::steady_clock::time_point>> Records(testing::MqttInbox& inbox,
                                                                              const std::string& uuid, size_t n,
                                                                              size_t from,
                                                                              std::chrono::seconds timeout) {
    std::vector<std::pair<GDR, std::chrono::steady_clock::time_point>> out;
    // The predicate collects as a side effect and ends the wait at the n-th record. On a timeout
    // the list is shorter than n, so callers check its size before using it. Passing values.Size()
    // as from skips what was heard earlier; 0 takes it in.
    inbox.WaitUntil(
        [&](const testing::MqttMessage& m) {
          if (auto g = RecordOf(m, uuid)) out.emplace_back(*g, m.at);
          return out.size() >= n;
        },
        timeout, from);
    return out;
  }

  // The tests expect 1 while brisko holds the line and 0 once it has given it back.
  uint8_t BindState(const std::string& iface) { return registry->ListInterfaces("brisko")[iface]; }

  // The order of the members matters: socket and configFile are built from root and must follow
  // it. Destruction runs the other way, so the simulator and the registry go before the directory,
  // the bus and the broker.
  testing::Mosquitto broker;
  testing::PrivateBus bus;
  testing::TempDir root;
  fs::path socket = root.path() / "run/hesk/apps/brisko/socket";
  fs::path configFile = root.path() / "brisko-config.json";
  std::unique_ptr<testing::WallboxSimProcess> sim;
  std::unique_ptr<dbus::Service> norvane;
  std::shared_ptr<norvane::serial::ConfigHandler> registry;
  std::unique_ptr<testing::Process> brisko;
};

// Follows one wallbox through its whole life: added over REST, published, given a set-point, read
// back after a restart and deleted. The later steps build on the uuid and the checksum gathered in
// the earlier ones.
TEST_F(BriskoTest, WallboxFromRestToRecordsSetPointsAndBackAfterRestart) {
  // Subscribed before brisko starts, so that the records sent at start are heard live.
  testing::MqttInbox configs(broker.host(), broker.port(), kConfigTopic);
  testing::MqttInbox values(broker.host(), broker.port(), kValuesTopic);
  StartBrisko();
  ASSERT_TRUE(configs.WaitFor(1, 5s)) << "records of the empty list at start";

  // Both a token without the admin role and a missing token are answered with 401.
  EXPECT_EQ(Http("POST", "/evse", "usertoken", kWallbox).status, 401) << "adding needs the admin role";
  EXPECT_EQ(Http("POST", "/evse", "", kWallbox).status, 401);
  auto added = Http("POST", "/evse", "admintoken", kWallbox);
  ASSERT_EQ(added.status, 200) << added.body << brisko->Stderr();
  const std::string uuid = Json::parse(added.body)["uuid"];
  EXPECT_EQ(BindState("APP1"), 1) << "the line is claimed";
  EXPECT_EQ(Http("GET", "/device", "usertoken").body, R"({"APP1":"bound"})");

  // The configuration record is retained: a late subscriber gets it.
  std::string checksum;
  {
    testing::MqttInbox late(broker.host(), broker.port(), kConfigTopic);
    ASSERT_TRUE(late.WaitFor(1, 5s));
    auto gcrs = gdr::Decode<GCRs>(late.Messages().back().payload);
    ASSERT_TRUE(gcrs);
    ASSERT_EQ(gcrs->gcrs().count(uuid), 1u);
    EXPECT_EQ(gcrs->gcrs().at(uuid).meta().at("dbus_interface_name"), "org.hesk.brisko1");
    // Kept for the comparison after the restart, where an unchanged configuration must give the
    // same value.
    checksum = gcrs->config_uuid();
  }

  // A set-point over D-Bus is on the line when the call returns.
  ASSERT_TRUE(sim->Command("state 1 charging"));
  // In the signature s is the uuid, ttt are three unsigned 64-bit currents in mA, one per phase,
  // and bbb are the flags of the phases.
  auto call = bus.Busctl({"call", "org.hesk.brisko1", "/org/hesk/brisko1", "org.hesk.brisko1.MaxChargingCurrent",
                          "SetMaxChargingCurrent", "stttbbb", uuid, "16000", "16000", "16000", "true", "true", "true"});
  ASSERT_EQ(call.status, 0) << call.output;
  // The register takes steps of 100 mA: 16000 mA is written as 160. The log is read without
  // waiting, because the write must be done by the time the call has returned.
  EXPECT_NE(sim->Log().find("slave=1 write register=261 value=160"), std::string::npos) << sim->Log();
  // An unknown uuid must be refused with a readable error; the text is what is checked here.
  call = bus.Busctl({"call", "org.hesk.brisko1", "/org/hesk/brisko1", "org.hesk.brisko1.MaxChargingCurrent",
                     "SetMaxChargingCurrent", "stttbbb", "nope", "6000", "6000", "6000", "true", "true", "true"});
  EXPECT_NE(call.output.find("EVSE not found"), std::string::npos) << call.output;

  // Value records every second, with the simulated values.  The reads keep
  // to a one-second grid, but one that comes late (a busy machine) leaves the
  // next one a shorter gap: the records' pace is taken over all of them.
  auto records = Records(values, uuid, 4, values.Size(), 8s);
  ASSERT_EQ(records.size(), 4u);
  // Four records have three gaps, hence the minus one. Arrivals at 0, 1.3, 2.0 and 3.0 s give a
  // pace of 1.0 s, although one gap was 1.3 s and the next 0.7 s.
  const auto pace = (records.back().second - records.front().second) / (records.size() - 1);
  EXPECT_GT(pace, 700ms);
  EXPECT_LT(pace, 1300ms);
  const GDR& last = records.back().first;
  EXPECT_EQ(last.status(), STATUS_OK);
  // 10 is the charging state set in the simulator above, and the current below is the set-point of
  // 16000 mA coming back as a measured value.
  EXPECT_EQ(last.flexvalues().at("evse_status").int_value(), 10);
  EXPECT_EQ(last.values().at(evse::configuration::kObisCurrentL1), 16000u);

  // A restart reads the same configuration back.  A clean stop takes its
  // socket file with it.
  ASSERT_TRUE(fs::exists(socket));
  ASSERT_TRUE(brisko->Stop(5000ms));
  EXPECT_TRUE(brisko->Exited());
  EXPECT_EQ(brisko->ExitStatus(), 0);
  EXPECT_FALSE(fs::exists(socket)) << "the REST socket file is left behind";
  // Taken while brisko is stopped, so the next message on this topic comes from the second run.
  const size_t heardConfigs = configs.Size();
  StartBrisko();
  auto list = Http("GET", "/evse", "usertoken");
  ASSERT_EQ(list.status, 200);
  auto entries = Json::parse(list.body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["uuid"], uuid);
  EXPECT_EQ(entries[0]["label"], "Garage");
  ASSERT_TRUE(configs.WaitFor(heardConfigs + 1, 5s));
  // The same checksum shows that the restart neither lost nor changed anything in the stored list.
  EXPECT_EQ(gdr::Decode<GCRs>(configs.Messages().back().payload)->config_uuid(), checksum);
  EXPECT_EQ(Records(values, uuid, 1, values.Size(), 5s).size(), 1u);

  // Deleting the line's last wallbox gives the line back.
  EXPECT_EQ(Http("DELETE", "/evse/" + uuid, "usertoken").status, 401);
  EXPECT_EQ(Http("DELETE", "/evse/" + uuid, "admintoken").status, 204);
  EXPECT_EQ(BindState("APP1"), 0);
  EXPECT_EQ(Http("GET", "/evse", "usertoken").body, "[]");
  // The search starts one message after the first one of the restart and looks for a list without
  // entries.
  ASSERT_TRUE(configs.WaitUntil(
      [](const testing::MqttMessage& m) {
        auto g = gdr::Decode<GCRs>(m.payload);
        return g && g->gcrs_size() == 0;
      },
      5s, heardConfigs + 1));
}

// A wallbox that stops answering keeps its last state for three cycles before it is reported as
// unreachable (21), and returns to normal once it answers again.
TEST_F(BriskoTest, SilentWallboxIsBridgedThreeTimesThenReportedUnreachableAndRecovers) {
  testing::MqttInbox values(broker.host(), broker.port(), kValuesTopic);
  StartBrisko();
  auto added = Http("POST", "/evse", "admintoken", kWallbox);
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string uuid = Json::parse(added.body)["uuid"];
  ASSERT_TRUE(sim->Command("state 1 charging"));
  // Charging must have been published before the fault, since the bridged records are expected to
  // repeat that state.
  ASSERT_TRUE(values.WaitUntil(
      [&](const testing::MqttMessage& m) {
        auto g = RecordOf(m, uuid);
        return g && g->flexvalues().at("evse_status").int_value() == 10;
      },
      5s));

  ASSERT_TRUE(sim->Command("fault 1 silence"));
  const size_t from = values.Size();
  std::vector<std::int64_t> states;
  // Gathers the states in order and stops at the first 21. That record must carry the error status
  // and a current of 0, not the last reading.
  values.WaitUntil(
      [&](const testing::MqttMessage& m) {
        auto g = RecordOf(m, uuid);
        if (!g) return false;
        states.push_back(g->flexvalues().at("evse_status").int_value());
        if (states.back() == 21) {
          EXPECT_EQ(g->status(), STATUS_ERROR);
          EXPECT_EQ(g->values().at(evse::configuration::kObisCurrentL1), 0u);
        }
        return states.back() == 21;
      },
      10s, from);
  // Guards the back() below, as the list is empty if no record arrived in time.
  ASSERT_FALSE(states.empty());
  ASSERT_EQ(states.back(), 21);
  // Three bridged cycles, plus at most one read that was already done when
  // the line fell silent.
  const auto bridged = states.size() - 1;
  EXPECT_GE(bridged, 3u);
  EXPECT_LE(bridged, 4u);
  for (size_t i = 0; i < bridged; ++i) EXPECT_EQ(states[i], 10);

  ASSERT_TRUE(sim->Command("fault 1 none"));
  // Looks only at records heard from here on, so an old charging record cannot satisfy it.
  // Unreachable records that still arrive are passed over until a good one comes.
  EXPECT_TRUE(values.WaitUntil(
      [&](const testing::MqttMessage& m) {
        auto g = RecordOf(m, uuid);
        return g && g->status() == STATUS_OK && g->flexvalues().at("evse_status").int_value() == 10;
      },
      5s, values.Size()));
}

// What a demo or another program's test can hand brisko: a configuration
// file written by hand (no checksum needed), read at start.
TEST_F(BriskoTest, HandWrittenConfigurationIsConnectedAndPublished) {
  // The uuid is chosen by the test, so it can look for the records without asking over REST.
  const std::string uuid = "0b7c5a52-3c1e-4d7e-9d53-2a9f0c6e1a11";
  root.Write("brisko-config.json",
             R"({"evse":[{"uuid":")" + uuid + R"(","parent_uuid":")" + uuid +
                 R"(","label":"Demo","slave_addr":"1","modbus_interface":"APP1","number_of_outlets":1}]})");
  testing::MqttInbox configs(broker.host(), broker.port(), kConfigTopic);
  testing::MqttInbox values(broker.host(), broker.port(), kValuesTopic);
  // Set before the start, so that the first record already shows the connected state, 12.
  ASSERT_TRUE(sim->Command("state 1 connected"));
  StartBrisko();
  ASSERT_TRUE(configs.WaitFor(1, 5s));
  auto gcrs = gdr::Decode<GCRs>(configs.Messages().back().payload);
  ASSERT_TRUE(gcrs);
  EXPECT_EQ(gcrs->gcrs().count(uuid), 1u);
  // Counts from message 0, because the inbox was opened before brisko ran and the first record is
  // the one wanted.
  auto records = Records(values, uuid, 1, 0, 5s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first.flexvalues().at("evse_status").int_value(), 12);
  EXPECT_NE(sim->Log().find("slave=1 write register=258 value=4"), std::string::npos) << "connected at start";
}

// A wallbox body of 300,000 members (3.6 MB) costs brisko a fraction of a
// second; the wallbox it names is added and takes its set-point.
TEST_F(BriskoTest, BodyOfManyMembersCostsLittle) {
  StartBrisko();
  // Builds one large object by taking off the closing brace, adding the extra members and closing
  // it again.
  std::string body = kWallbox;
  body.pop_back();  // the closing brace
  body += "," + testing::ManyMembers(testing::kManyMembers) + "}";
  // Processor time of brisko is measured rather than elapsed time, so other load on the machine
  // has little effect on the limit.
  const auto before = testing::ProcessorTime(brisko->pid());
  // Does not go through Http, which hands the body to curl as a command-line argument; Linux does
  // not accept a single argument of this size. This helper takes the full path.
  auto added = testing::HttpCallUnix(socket.string(), "POST", "/api/brisko/evse", "admintoken", body);
  const auto spent = testing::ProcessorTime(brisko->pid()) - before;
  ASSERT_EQ(added.status, 200) << added.body << brisko->Stderr();
  std::cout << "[ measure  ] wallbox body of " << testing::kManyMembers << " members: " << spent.count()
            << " ms of processor time, answered in " << added.took.count() << " ms" << std::endl;
  EXPECT_LT(spent, testing::kManyMembersCost);

  const std::string uuid = Json::parse(added.body)["uuid"];
  auto list = Http("GET", "/evse", "usertoken");
  ASSERT_EQ(list.status, 200);
  // The label and, further down, the set-point show that the known members were still read among
  // the many others: 10000 mA arrives as 100.
  EXPECT_EQ(Json::parse(list.body)[0]["label"], "Garage");
  ASSERT_TRUE(sim->Command("state 1 charging"));
  auto call = bus.Busctl({"call", "org.hesk.brisko1", "/org/hesk/brisko1", "org.hesk.brisko1.MaxChargingCurrent",
                          "SetMaxChargingCurrent", "stttbbb", uuid, "10000", "10000", "10000", "true", "true", "true"});
  ASSERT_EQ(call.status, 0) << call.output;
  EXPECT_NE(sim->Log().find("slave=1 write register=261 value=100"), std::string::npos) << sim->Log();
}

TEST_F(BriskoTest, SecondInstanceAndMissingBrokerEndWithStatusOne) {
  StartBrisko();
  // The second instance gets a socket path of its own, so that the clash is over the bus name and
  // not over the socket file.
  auto second = Spawn({"-l", (root.path() / "second.sock").string()});
  ASSERT_TRUE(second->Wait(10s));
  EXPECT_TRUE(second->Exited());
  EXPECT_EQ(second->ExitStatus(), 1);
  EXPECT_NE(second->Stderr().find("Name already taken"), std::string::npos) << second->Stderr();
  EXPECT_TRUE(brisko->Running());
  // The first instance has to be gone before the next part, or the new process would end over the
  // taken name instead of the missing broker.
  brisko->Stop();

  broker.Stop();
  auto orphan = Spawn();
  ASSERT_TRUE(orphan->Wait(15s));
  EXPECT_TRUE(orphan->Exited());
  EXPECT_EQ(orphan->ExitStatus(), 1);
  EXPECT_NE(orphan->Stderr().find("Unable to connect to MQTT broker"), std::string::npos) << orphan->Stderr();

  auto version = testing::RunCommand({Command()[0], "--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 tests for a prefix: the output must begin with the program's name and a
  // space.
  EXPECT_EQ(version.output.rfind("brisko ", 0), 0u) << version.output;
}

// A change of the wallbox list that cannot be stored is not made: on a
// read-only or full configuration folder POST, PUT and DELETE answer 500
// with the write error (before the connect error of a wallbox that is not
// there), GET "/evse", the retained records, the serial binding and the file
// stay as they were; once the folder takes writes the same POST goes through.
TEST_F(BriskoTest, ChangeThatCannotBeStoredIsNotMade) {
  // A small file system of its own lets the test make writes fail for the configuration folder
  // alone.
  std::unique_ptr<testing::SmallFileSystem> disk;
  try {
    disk = std::make_unique<testing::SmallFileSystem>(root.path() / "cfg", 256 * 1024);
  } catch (const std::exception& e) {
    // FAIL ends the test here, so disk is set in everything that follows.
    FAIL() << "no file system of our own: " << e.what();
  }
  // Has to come before StartBrisko, which builds the command line from this member.
  configFile = root.path() / "cfg/config.json";
  testing::MqttInbox configs(broker.host(), broker.port(), kConfigTopic);
  StartBrisko();
  auto added = Http("POST", "/evse", "admintoken", kWallbox);
  ASSERT_EQ(added.status, 200) << added.body << brisko->Stderr();
  const std::string uuid = Json::parse(added.body)["uuid"];
  // The list as configured (the wallbox's live state left out).
  auto configured = [&] {
    auto entries = Json::parse(Http("GET", "/evse", "usertoken").body);
    for (auto& e : entries) e.erase("state");
    return entries;
  };
  const Json list = configured();
  const std::string stored = root.Read("cfg/config.json");
  // The record may arrive after the POST has been answered. Waiting for it makes sure that record
  // holds the list with this wallbox and that the message is not counted later as a reaction to a
  // refused change.
  ASSERT_TRUE(configs.WaitUntil(
      [&](const testing::MqttMessage& m) {
        auto g = gdr::Decode<GCRs>(m.payload);
        return g && g->gcrs().count(uuid);
      },
      5s));
  const std::string record = configs.Messages().back().payload;

  const auto cases = hesk::testing::WriteFaults(*disk);
  // Address 2 is not the simulator's. A refused write must therefore show up as 500 before any
  // failure to connect to this wallbox.
  const std::string second = R"({"label":"Carport","slave_addr":"2","modbus_interface":"APP1"})";
  // For each kind of write fault all three changes are tried, then the list, the binding, the
  // topic and the file are compared with what they were before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.refuse();
    const size_t heard = configs.Size();
    auto r = Http("POST", "/evse", "admintoken", second);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("Writing to configuration file failed"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
    r = Http("PUT", "/evse/" + uuid, "admintoken",
             R"({"uuid":")" + uuid + R"(","parent_uuid":")" + uuid +
                 R"(","label":"Renamed","slave_addr":"1","modbus_interface":"APP1"})");
    EXPECT_EQ(r.status, 500) << r.body;
    r = Http("DELETE", "/evse/" + uuid, "admintoken");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(configured(), list);
    EXPECT_EQ(BindState("APP1"), 1) << "the line stays claimed";
    // Proves that nothing was sent by waiting the full half second, which is spent once per case.
    EXPECT_FALSE(configs.WaitFor(heard + 1, 500ms)) << "no records of a list that is not stored";
    c.allow();
    EXPECT_EQ(root.Read("cfg/config.json"), stored);
  }
  EXPECT_EQ(configs.Messages().back().payload, record);
  auto r = Http("POST", "/evse", "admintoken", second);
  // Both answers are accepted because the wallbox may not be reachable: with 502 it has still been
  // stored, as the two entries in the file and in the list confirm.
  EXPECT_TRUE(r.status == 200 || r.status == 502) << r.status << " " << r.body;
  auto file = Json::parse(root.Read("cfg/config.json"));
  EXPECT_EQ(file["evse"].size(), 2u) << file;
  EXPECT_EQ(Json::parse(Http("GET", "/evse", "usertoken").body).size(), 2u);
}

// A configuration file that cannot be read: brisko starts with no wallbox as
// before, and the file is kept beside under a name with the time, named in
// one line at error level, so that the next change does not replace it.
TEST_F(BriskoTest, UnreadableConfigurationIsKeptAtStart) {
  // The text breaks off inside the first entry, so it is not valid JSON.
  const std::string broken = R"({"evse":[{"uuid":"11111111-1111-4111-8111-111111111111","label":"Garage")";
  root.Write("brisko-config.json", broken);
  // Spawn rather than StartBrisko, since the test first watches the folder for the kept file and
  // only later waits for the ready line.
  brisko = Spawn();
  fs::path kept;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The name ends in a time the test cannot know, so it polls for the fixed beginning, every 20 ms
  // for at most 10 s.
  while (kept.empty() && std::chrono::steady_clock::now() < end) {
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.path().filename().string().starts_with("brisko-config.json.unreadable-")) kept = e.path();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(kept.empty()) << brisko->Stderr();
  EXPECT_EQ(root.Read(kept.filename().string()), broken);
  ASSERT_TRUE(brisko->WaitForOutput(kept.string(), 5s)) << brisko->Stderr();
  // The trailing space matters: the kept file's name begins with the same path but goes on with
  // ".unreadable-", so it cannot match in place of the original name.
  EXPECT_NE(brisko->Stderr().find(configFile.string() + " "), std::string::npos) << brisko->Stderr();
  ASSERT_TRUE(brisko->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s)) << brisko->Stderr();
  auto added = Http("POST", "/evse", "admintoken", kWallbox);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(root.Read(kept.filename().string()), broken) << "the change leaves the kept file alone";
  // The change has written a new, readable file under the usual name, holding just the added
  // wallbox.
  EXPECT_EQ(Json::parse(root.Read("brisko-config.json"))["evse"].size(), 1u);
}

}  // namespace
}  // namespace hesk
