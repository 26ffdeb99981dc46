// Black-box runs of the kaviro binary: a private broker with the fake engine,
// a private bus with the token stand-in (and, where a test says so, the real
// lumora as heartbeat manager), its root below a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/logline.h"
#include "kaviro/configuration/configuration.h"
#include "platform/tools/faketools.h"
#include "tests/support/dbus.h"
#include "tests/support/fakeengine.h"
#include "tests/support/flood.h"
#include "tests/support/http.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::FakeEngine;
using hesk::testing::Process;
using Json = nlohmann::ordered_json;

// The first topic carries the configuration records (GCRs), the second the value records (GDRs);
// both are keyed by the wallbox's uuid.
constexpr const char* kConfigTopic = "gdr/local/config/eebus/evse";
constexpr const char* kValuesTopic = "gdr/local/values/eebus/evse";

// Each test gets a broker, a bus and temporary folders of its own, so nothing is carried over from
// one test to the next. The tests act on kaviro from three sides: as the engine over MQTT
// (Announce, Plug), as a D-Bus caller (Call) and as a REST client on Socket(). They judge it by
// its messages, its log and its exit status.
class KaviroProgramTest : public ::testing::Test {
 protected:
  KaviroProgramTest() {
    bus_.Dir().Write("tokens.json", R"({"tokens":{"utok":{"user":"u","roles":["user"]}}})");
    bus_.StartStandin("gatrin", {"--tokens", (bus_.Dir().path() / "tokens.json").string()},
                      hesk::dbus::BusName("gatrin1"));
    bus_.StartStandin("vitomar", {}, hesk::dbus::BusName("vitomar1"));
    // The engine needs the address of the running broker, so it is created here and not in the
    // member list.
    engine_ = std::make_unique<FakeEngine>(broker_.host(), broker_.port());
  }

  // The path is kDefaultListen below the temporary root, since Start gives no -l and sets
  // HESK_ROOT to that root.
  std::string Socket() const { return (root_.path() / "run/hesk/apps/kaviro/socket").string(); }

  // Returns at once, without waiting for the program to be ready: the second-instance test needs a
  // process that is expected to end by itself. Callers that want a working kaviro use StartReady.
  std::unique_ptr<Process> Start(std::vector<std::string> extra = {}) {
    hesk::testing::ProcessOptions o;
    o.argv = {hesk::testing::Built(KAVIRO_BINARY), "-b", broker_.host(), "-m", std::to_string(broker_.port()), "-g", "",
              "-logconsole", "-loglevel", "debug"};
    // The extra arguments come last, after the fixed ones.
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.env = {{"HESK_ROOT", root_.str()}};
    o.cwd = work_.path();
    return std::make_unique<Process>(o);
  }
  // Waits for three things in turn: the object on the bus, the line main writes just before it
  // waits for a signal, and the end of the engine's first report. The waits are expectations, not
  // assertions, so the process is returned even if one fails, and the test goes on with its stderr
  // already in the report.
  std::unique_ptr<Process> StartReady() {
    auto p = Start();
    EXPECT_TRUE(bus_.WaitForObject("org.hesk.kaviro1", 10s)) << p->Stderr();
    EXPECT_TRUE(p->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s)) << p->Stderr();
    // It has learnt what the engine holds (nothing): what comes next is new.
    EXPECT_TRUE(p->WaitForOutput("The EEBus stack has announced the wallboxes and vehicles it holds", 10s))
        << p->Stderr();
    return p;
  }
  std::unique_ptr<Process> StartLumora() {
    root_.Write("etc/quillon.conf", "product_name=home controller\nmanufacturer_name=hesk\nproduct_code=HC1\n");
    root_.Write("apps/installed/presets/apps/lumora/config.json", R"({"max_nr_connections": 0})");
    tools_.Install("/usr/bin/sudo");
    engine_->SetOwnSki("own-ski");
    hesk::testing::ProcessOptions o;
    o.argv = {hesk::testing::Built(LUMORA_BINARY), "-b", broker_.host(), "-m", std::to_string(broker_.port()), "-listen",
              "127.0.0.1:" + std::to_string(hesk::testing::FreeLoopbackPort()), "-logconsole", "-loglevel", "info"};
    o.env = {{"HESK_ROOT", root_.str()}};
    o.cwd = work_.path();
    auto p = std::make_unique<Process>(o);
    EXPECT_TRUE(bus_.WaitForObject("org.hesk.lumora_heartbeat1", 10s)) << p->Stderr();
    return p;
  }
  // Exit status 0 means that main went through its whole teardown, as its failure paths end with
  // 1. The ASSERT leaves only this helper: the calling test continues after it.
  void Stop(Process& p) {
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(10s));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Stderr();
  }

  // A call of MaxChargingCurrent: nothing, or the error text.
  template <class... A>
  std::string Call(const std::string& method, const A&... args) {
    // The connection is opened by the first call and kept, so later calls, the timed ones among
    // them, do not include the cost of connecting.
    if (!conn_) {
      auto c = hesk::dbus::Connection::Open();
      if (!c) return "no bus: " + c.error().message;
      conn_ = *c;
    }
    hesk::dbus::Proxy proxy(conn_, "org.hesk.kaviro1", "/org/hesk/kaviro1", 1s);
    auto r = proxy.Call("org.hesk.kaviro1.MaxChargingCurrent", method, args...);
    // Success is the empty string, which is why the tests compare the result with "".
    return r ? std::string() : r.error().message;
  }

  // The wallbox is added first and gets its name from the second message. Its uuid is derived from
  // both the actor id and the device name, so a test must pass the same two texts to MakeUUID:
  // "evse-1" and "Driveway", for example.
  void Announce(const std::string& evse, const std::string& name) {
    engine_->Notify("actorAdded", {{"actorId", evse}, {"actorType", "EVSE"}, {"node", Json::object()}}, "emobilityTransformer");
    engine_->Notify("emobility.evsecc.manufacturerInformation",
                    {{"actorId", evse}, {"deviceName", name}, {"vendorName", "Acme"}, {"serialNumber", "S-1"}},
                    "emobilityTransformer");
  }
  // parentId ties the vehicle to its wallbox, so call Announce for that wallbox first. The tests
  // then expect one request for charging current limits without having set anything.
  void Plug(const std::string& evse, const std::string& ev) {
    engine_->Notify("actorAdded", {{"actorId", ev}, {"parentId", evse}, {"actorType", "EV"}, {"node", Json::object()}},
                    "emobilityTransformer");
  }
  // Decodes the newest message only. It gives nullopt when none has arrived or when decoding
  // fails, so a test that dereferences the result must have waited for a message before.
  static std::optional<GCRs> LastGcrs(hesk::testing::MqttInbox& inbox) {
    auto all = inbox.Messages();
    if (all.empty()) return std::nullopt;
    auto r = hesk::gdr::Decode<GCRs>(all.back().payload);
    if (!r) return std::nullopt;
    return *r;
  }

  // Members are destroyed in reverse order: the D-Bus connection and the engine go before the bus
  // and the broker they talk to.
  hesk::testing::Mosquitto broker_;
  hesk::testing::PrivateBus bus_;
  hesk::testing::TempDir root_;
  hesk::testing::TempDir work_;
  // Takes its folder from root_, which therefore has to be declared above it.
  hesk::platform::FakeTools tools_{root_.path()};
  std::unique_ptr<FakeEngine> engine_;
  std::shared_ptr<hesk::dbus::Connection> conn_;
};

TEST_F(KaviroProgramTest, VersionWithoutConnectionsAndSecondInstanceEnds) {
  hesk::testing::ProcessOptions v;
  // The broker address points to port 1 and not to the test's broker: the version has to be
  // printed and the program ended before any connection is tried.
  v.argv = {hesk::testing::Built(KAVIRO_BINARY), "-v", "-b", "127.0.0.1", "-m", "1"};
  Process version(v);
  ASSERT_TRUE(version.Wait(10s));
  EXPECT_EQ(version.ExitStatus(), 0);
  EXPECT_EQ(version.Stdout(), "2.1.1\n");

  auto first = StartReady();
  // The first instance still holds the bus name, so the second fails at NewService and exits with
  // 1. At that point it has not created its MQTT client, so it cannot disturb the first one's
  // session at the broker.
  auto second = Start();
  ASSERT_TRUE(second->Wait(10s));
  EXPECT_EQ(second->ExitStatus(), 1);
  EXPECT_NE(second->Stderr().find("Name already taken"), std::string::npos) << second->Stderr();
  Stop(*first);
}

TEST_F(KaviroProgramTest, RecordsSetPointsAndDetails) {
  hesk::testing::MqttInbox gcrs(broker_.host(), broker_.port(), kConfigTopic);
  hesk::testing::MqttInbox gdrs(broker_.host(), broker_.port(), kValuesTopic);
  auto p = StartReady();
  ASSERT_TRUE(gcrs.WaitFor(1, 5s));
  // The handler is created with publishAtStart false, so this first record comes after the
  // engine's report. It is sent even though the list is empty, so that a reader can tell "no
  // wallboxes" from "not known yet".
  EXPECT_EQ(LastGcrs(gcrs)->gcrs_size(), 0);
  // The SHA-256 of the two characters {}, the JSON text of an empty list.
  EXPECT_EQ(LastGcrs(gcrs)->config_uuid(), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");

  Announce("evse-1", "Driveway");
  const std::string uuid = hesk::kaviro::configuration::MakeUUID("evse-1", "Driveway");
  ASSERT_TRUE(gcrs.WaitUntil([&](const auto& m) {
    auto r = hesk::gdr::Decode<GCRs>(m.payload);
    return r && r->gcrs().contains(uuid);
  }, 5s));
  Plug("evse-1", "ev-1");
  // This first request follows from plugging in alone, so the one caused by the set point below
  // has to be number 2.
  ASSERT_TRUE(engine_->WaitForCount("emobility.opev.chargingCurrentLimits", 1, 5s));

  // The three amounts are milliamperes, one per phase, followed by one active flag per phase.
  // 16000 comes out as number 16000 with scale -3, that is 16000 x 0.001 = 16 A.
  EXPECT_EQ(Call("SetMaxChargingCurrent", uuid, std::uint64_t(16000), std::uint64_t(16000), std::uint64_t(16000), true,
                 true, true),
            "");
  ASSERT_TRUE(engine_->WaitForCount("emobility.opev.chargingCurrentLimits", 2, 5s));
  auto last = engine_->Requests("emobility.opev.chargingCurrentLimits").back();
  // The text is compared as a whole, so the order of the members counts as well as their values.
  EXPECT_EQ(last.data.dump(),
            R"({"parentId":"evse-1","actorId":"ev-1","limits":{"a":{"value":{"number":16000,"scale":-3},"active":true},)"
            R"("b":{"value":{"number":16000,"scale":-3},"active":true},"c":{"value":{"number":16000,"scale":-3},"active":true}}})");
  EXPECT_EQ(last.envelope["type"], "org.hesk.emobility.opev.chargingCurrentLimits");

  // An unknown uuid is turned into an empty actor id by GetActorIDfromUUID, hence the two spaces
  // in the expected text where the id would stand.
  EXPECT_EQ(Call("SetMaxChargingCurrent", std::string("nope"), std::uint64_t(6000), std::uint64_t(6000),
                 std::uint64_t(6000), true, true, true),
            "EEBus EVSE with ID  does not exist");
  // With all three phases inactive, the same unknown uuid is accepted without an error.
  EXPECT_EQ(Call("SetMaxChargingCurrent", std::string("nope"), std::uint64_t(6000), std::uint64_t(6000),
                 std::uint64_t(6000), false, false, false),
            "");
  // The value 14 has to turn up as evse_status in the value records further down.
  EXPECT_EQ(Call("SetStateOverride", uuid, true, std::uint64_t(14)), "");
  // This method is not exported on the object, so the answer is the bus's own error for an unknown
  // method.
  const std::string phase = Call("SetPhaseUsageDBUS", uuid, std::uint8_t(1));
  EXPECT_NE(phase.find("Unknown method"), std::string::npos) << phase;

  // Value records every second: the override shows.
  ASSERT_TRUE(gdrs.WaitUntil([&](const auto& m) {
    auto r = hesk::gdr::Decode<GDRs>(m.payload);
    return r && r->gdrs().contains(uuid) && r->gdrs().at(uuid).flexvalues().at("evse_status").int_value() == 14;
  }, 5s));

  // Details over the socket, with a user's token.
  auto details = hesk::testing::HttpCallUnix(Socket(), "GET", "/api/kaviro/evse/" + uuid + "/details", "utok");
  EXPECT_EQ(details.status, 200);
  auto body = Json::parse(details.body);
  // The number of members is fixed, whatever the wallbox has reported: hardwareRevision was not
  // announced and is still there as an empty string.
  EXPECT_EQ(body.size(), 11u);
  EXPECT_EQ(body["deviceName"], "Driveway");
  EXPECT_EQ(body["serialNumber"], "S-1");
  EXPECT_EQ(body["hardwareRevision"], "");
  auto missing = hesk::testing::HttpCallUnix(Socket(), "GET", "/api/kaviro/evse/nope/details", "utok");
  EXPECT_EQ(missing.status, 404);
  // The body is a JSON string, so the quotation marks belong to it.
  EXPECT_EQ(missing.body, "\"Resource not found: nope\"");
  // The uuid is a valid one here, so the 401 is due to the missing token alone.
  EXPECT_EQ(hesk::testing::HttpCallUnix(Socket(), "GET", "/api/kaviro/evse/" + uuid + "/details").status, 401);
  // A clean stop takes the socket file with it.
  ASSERT_TRUE(std::filesystem::exists(Socket()));
  Stop(*p);
  EXPECT_FALSE(std::filesystem::exists(Socket())) << "the REST socket file is left behind";
}

// Outside input reaches kaviro's log: an actor id of 1 MB stays one bounded
// line, an id with a newline cannot start a line of its own, and a flood of
// 65,000 malformed messages is summarised instead of written line by line.
TEST_F(KaviroProgramTest, HostileActorIdsAndFloodsLeaveTheLogBounded) {
  auto p = StartReady();
  auto add = [&](const std::string& id) {
    engine_->Notify("actorAdded", {{"actorId", id}, {"actorType", "EVSE"}, {"node", Json::object()}},
                    "emobilityTransformer");
  };
  // 1 << 20 is 1,048,576 characters, far more than one log line may hold.
  add(std::string(1 << 20, 'a'));
  add("ev-x\nAdding EEBus EVSE forged");
  // The newline in the id is written as a backslash and an n. Messages are taken in the order they
  // were sent, so once this line is there the line of the huge id has been written too.
  ASSERT_TRUE(p->WaitForOutput("Adding EEBus EVSE ev-x\\nAdding EEBus EVSE forged\n", 20s)) << p->Stderr().size();
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(p->Stderr());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::string prefix = "Adding EEBus EVSE ";
  // The prefix has 18 bytes, so the full line would have 18 + 1,048,576 = 1,048,594. The log keeps
  // the first kMaxLine of them and states the number of the rest in this mark.
  const std::string mark = "\u2026[cut " + std::to_string(prefix.size() + (1 << 20) - hesk::log::kMaxLine) + " bytes]";
  int huge = 0;
  for (const auto& line : lines()) {
    EXPECT_NE(line, "Adding EEBus EVSE forged");
    if (line.rfind(prefix + "aaaa", 0) != 0) continue;
    ++huge;
    EXPECT_EQ(line, prefix + std::string(hesk::log::kMaxLine - prefix.size(), 'a') + mark);
  }
  // Exactly one such line: the id was neither dropped nor spread over several lines.
  EXPECT_EQ(huge, 1);

  // The same malformed message again and again, then one that is fine.  In
  // rounds, each closed by a good message that kaviro must take: kaviro
  // reads its messages on the MQTT client's network thread, and one that has
  // fallen more than two keep-alive periods behind (a slow machine and the
  // sanitizers) takes the broker's answer to its ping for lost and connects
  // anew, and the rest of a flood sent at once is gone with the old session.
  const size_t before = p->Stderr().size();
  const int kFlood = 65000, kRound = 5000;
  const auto floodStart = std::chrono::steady_clock::now();
  for (int sent = 0; sent < kFlood; sent += kRound) {
    // The JSON breaks off after "actorId":, so parsing fails each time and, the payload being the
    // same, with the same text.
    for (int i = 0; i < kRound; ++i) engine_->PublishRaw("actorAdded", R"({"id":"x","data":{"actorId":)");
    // The 13 rounds end with the ids evse-after-5000 to evse-after-65000. Each id is new, so the
    // wait cannot be met by the line of an earlier round.
    const std::string after = "evse-after-" + std::to_string(sent + kRound);
    add(after);
    ASSERT_TRUE(p->WaitForOutput("Adding EEBus EVSE " + after + "\n", 60s)) << sent;
  }
  // A text is written as a line of its own at most kRepeatsWritten times a
  // window, however long the flood lasts.
  const auto windows = static_cast<uint64_t>((std::chrono::steady_clock::now() - floodStart) / hesk::log::kRepeatWindow) + 1;
  // The process has to end before the log is evaluated: ExitNow flushes the summary of repeats
  // still being counted, and without it the sum below would fall short.
  Stop(*p);
  const std::string all = p->Stderr();
  const size_t written = all.size() - before;
  std::cout << "[ measure  ] " << kFlood << " malformed messages: " << written << " bytes of log" << std::endl;
  // 256 KiB for 65,000 messages is about 4 bytes each, far less than a line per message would
  // take.
  EXPECT_LT(written, 256u * 1024) << "the flood is summarised";

  // Every malformed message is either a line of its own or counted in a summary.
  std::string error;
  uint64_t asLines = 0, summarised = 0;
  const std::string repeated = "\u2026 repeated ";
  std::istringstream in(all.substr(before));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(repeated, 0) == 0) {
      // A summary reads "repeated N times: text". The 8 skips " times: ", and a summary counts
      // only if its text is the parse error met before, so repeats of other lines stay out of the
      // sum.
      const size_t times = line.find(" times: ");
      if (times == std::string::npos || line.substr(times + 8) != error) continue;
      summarised += std::stoull(line.substr(repeated.size(), times - repeated.size()));
    } else if (line.find("parse error") != std::string::npos || (!error.empty() && line == error)) {
      // The first parse error found fixes the text that later lines and summaries are compared
      // with.
      if (error.empty()) error = line;
      if (line == error) ++asLines;
    }
  }
  ASSERT_FALSE(error.empty()) << all.substr(before, 4096);
  // The count of windows is rounded up, as a flood may end within one: 2.5 windows give 2 + 1 = 3,
  // and so at most 3 x kRepeatsWritten full lines.
  EXPECT_LE(asLines, hesk::log::kRepeatsWritten * windows) << windows << " windows";
  EXPECT_GT(summarised, 0u);
  // The sum has to be exact: a lost message makes it smaller, and one both written and summarised
  // makes it larger.
  EXPECT_EQ(asLines + summarised, uint64_t(kFlood)) << error;
}

// One message of 300,000 members (3.6 MB) costs kaviro a fraction of a second
// on its MQTT thread, and it charges the next vehicle at once.
TEST_F(KaviroProgramTest, MessageOfManyMembersCostsLittle) {
  auto p = StartReady();
  // Read when kaviro is ready, so that the cost of its start is not included.
  const auto before = hesk::testing::ProcessorTime(p->pid());
  const auto start = std::chrono::steady_clock::now();
  // Sent as raw text, but a complete and valid envelope: the cost measured is that of reading a
  // message kaviro accepts, not of refusing it.
  engine_->PublishRaw("actorAdded", R"({"id":"wide","source":"emobilityTransformer","specversion":"1.0",)"
                                    R"("type":"org.hesk.actorAdded","data":{"actorId":"evse-wide","actorType":"EVSE",)"
                                    R"("node":{},)" +
                                        hesk::testing::ManyMembers(hesk::testing::kManyMembers) + "}}");
  // Both calls queue behind the wide message, so the vehicle gets its limits only when that
  // message has been dealt with.
  Announce("evse-1", "Driveway");
  Plug("evse-1", "ev-1");
  // Kept in a variable and asserted further down, so that the measurement is printed even when the
  // vehicle was not charged in time.
  const bool charged = engine_->WaitForCount("emobility.opev.chargingCurrentLimits", 1, 120s);
  const auto took = std::chrono::steady_clock::now() - start;
  const auto spent = hesk::testing::ProcessorTime(p->pid()) - before;
  std::cout << "[ measure  ] " << hesk::testing::kManyMembers << " members: " << spent.count()
            << " ms of processor time, vehicle charged after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
  // The limit applies to processor time, which a busy machine distorts less than elapsed time.
  EXPECT_LT(spent, hesk::testing::kManyMembersCost);
  ASSERT_TRUE(charged);
  EXPECT_TRUE(p->WaitForOutput("Adding EEBus EVSE evse-wide\n", 1s)) << "the wide message is read";

  const std::string uuid = hesk::kaviro::configuration::MakeUUID("evse-1", "Driveway");
  EXPECT_EQ(Call("SetMaxChargingCurrent", uuid, std::uint64_t(10000), std::uint64_t(10000), std::uint64_t(10000), true,
                 true, true),
            "");
  EXPECT_TRUE(engine_->WaitForCount("emobility.opev.chargingCurrentLimits", 2, 5s));
  Stop(*p);
}

TEST_F(KaviroProgramTest, ChecksInAtLumoraWhileItRunsAndOutWhenItEnds) {
  auto lumora = StartLumora();
  auto p = StartReady();
  // Two heartbeats rather than one show that they keep coming while kaviro is checked in.
  ASSERT_TRUE(engine_->WaitForCount("generic.heartbeat", 2, 10s)) << lumora->Stderr();
  Stop(*p);
  // Half a second lets heartbeats already on their way arrive before the count is taken; the four
  // seconds after it must then add none.
  std::this_thread::sleep_for(500ms);
  const size_t atStop = engine_->Count("generic.heartbeat");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(engine_->Count("generic.heartbeat"), atStop) << "no heartbeat after kaviro checked out";
  lumora->Signal(SIGTERM);
  lumora->Wait(10s);
}

TEST_F(KaviroProgramTest, WithoutLumoraTheFailedCheckInIsLoggedAndRecordsKeepTheirPace) {
  hesk::testing::MqttInbox gdrs(broker_.host(), broker_.port(), kValuesTopic);
  auto p = StartReady();
  Announce("evse-1", "Driveway");
  ASSERT_TRUE(gdrs.WaitFor(1, 5s));
  // Counting starts after the first record, so the time kaviro needs to learn of the wallbox is
  // left out.
  const size_t from = gdrs.Size();
  std::this_thread::sleep_for(6s);
  // One record a second gives about 6 in 6 seconds; 5 leaves room for one that falls just outside.
  // A failing check-in that held up the records would show here.
  EXPECT_GE(gdrs.Size() - from, 5u);
  auto err = p->Stderr();
  size_t fails = 0;
  // The step by one after each hit moves the search past it; otherwise find would return the same
  // place for ever.
  for (size_t at = 0; (at = err.find("Failed to check in to EEBus heartbeat management", at)) != std::string::npos; ++at)
    ++fails;
  // Several failures show that the check-in is tried again and not given up after the first.
  EXPECT_GE(fails, 3u);
  Stop(*p);
}

TEST_F(KaviroProgramTest, SetPointsAnswerQuicklyEvenWithTheBrokerStopped) {
  auto p = StartReady();
  Announce("evse-1", "Driveway");
  Plug("evse-1", "ev-1");
  const std::string uuid = hesk::kaviro::configuration::MakeUUID("evse-1", "Driveway");
  ASSERT_TRUE(engine_->WaitForCount("emobility.opev.chargingCurrentLimits", 1, 5s));
  // Returns the durations in milliseconds, sorted, so that the middle element is the median and
  // the last one the slowest call. With 20 calls the middle is index 10.
  auto timeCalls = [&](int n) {
    std::vector<long> took;
    for (int i = 0; i < n; ++i) {
      // The first phase gets 10000 + i, so each call within a series brings a new value and is not
      // a mere repeat. The result is dropped, as only the time counts.
      const auto start = std::chrono::steady_clock::now();
      (void)Call("SetMaxChargingCurrent", uuid, std::uint64_t(10000 + i), std::uint64_t(10000), std::uint64_t(10000),
                 true, true, true);
      took.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    return took;
  };
  auto running = timeCalls(20);
  EXPECT_LT(running[running.size() / 2], 100);
  EXPECT_LT(running.back(), 1000);
  broker_.Stop();
  // The same bounds as with the broker running: a call must not wait for a broker that does not
  // answer.
  auto stopped = timeCalls(20);
  EXPECT_LT(stopped[stopped.size() / 2], 100);
  EXPECT_LT(stopped.back(), 1000);
  // The broker runs again before the stop, because the teardown includes closing the MQTT client
  // and Stop expects it to finish within 10 seconds.
  broker_.Start();
  Stop(*p);
}

}  // namespace
