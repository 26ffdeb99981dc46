// The EVSE handler with the Walther-Werke driver on simulated lines (pseudo-
// terminals), a real broker, a private bus with a small serial registry, and
// its REST operations called as the server calls them.
#include "evse/evsehandler/evsehandler.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "brisko/evse/evse.h"
#include "evse/configuration/wallboxes/wallboxes.h"
#include "foundation/config/config.h"
#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/serial/serial.h"
#include "platform/wallboxsim/wallboxsim.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/serialregistry.h"
#include "tests/support/tempdir.h"

namespace hesk::evse::evsehandler {
namespace {

using namespace std::chrono_literals;
namespace sim = hesk::platform::wallboxsim;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The last but one part is the maker name that Start passes to the handler. The two must stay
// equal, or the inbox hears nothing.
constexpr const char* kValues = "gdr/local/values/waltherwerke/evse";

std::string Body(const std::string& label, const std::string& slave, const std::string& iface = "APP1",
                 const std::string& extra = "") {
  // Doubled braces are fmt's way to write a literal one; the last slot takes `extra` just before
  // the closing brace.
  return fmt::format(R"({{"label":"{}","slave_addr":"{}","modbus_interface":"{}"{}}})", label, slave, iface, extra);
}

// Starts the surroundings in SetUp but no handler. Each test calls Start itself, and may call it
// again to act as a restart over the same configuration file, broker and registry.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    // The links lie under the directory HESK_ROOT names. APP1 has slaves 1 and 2 and APP2 only
    // slave 1, so a wallbox configured as slave 7 on APP1 gets no answer.
    auto s1 = sim::Start({.slaves = {1, 2}, .linkPath = dir.str() + "/dev/ttyAPP1"});
    ASSERT_TRUE(s1) << s1.error().message;
    line1 = std::move(*s1);
    auto s2 = sim::Start({.slaves = {1}, .linkPath = dir.str() + "/dev/ttyAPP2"});
    ASSERT_TRUE(s2) << s2.error().message;
    line2 = std::move(*s2);
    // APP3 is known to the registry but has no simulated line behind it; tests use it for an
    // interface that belongs to someone else.
    registry = std::make_unique<testing::SerialRegistry>(std::vector<std::string>{"APP1", "APP2", "APP3"});
    auto m = mqtt::NewClient(broker.host(), broker.port(), "hesk-app-brisko");
    ASSERT_TRUE(m) << m.error().message;
    mqttClient = std::move(*m);
    // This is the owner name the tests later expect in the registry for a claimed interface.
    auto sc = serial::NewClient("brisko");
    ASSERT_TRUE(sc) << sc.error().message;
    serialClient = std::move(*sc);
    // Created before any handler, so the tests can use its message count as a position and ask for
    // records after it.
    values = std::make_unique<testing::MqttInbox>(broker.host(), broker.port(), kValues);
  }
  void TearDown() override {
    // The handler is null when an assertion in SetUp or Start failed, because TearDown still runs
    // then. Its wallboxes are ended while the clients and the service still exist.
    if (handler) (void)handler->Destructor();
    handler.reset();
    service.reset();
    ::unsetenv("HESK_ROOT");
  }

  // Ends a running handler before building the next one from the same file. The assertions in here
  // leave only this function, not the calling test.
  void Start(std::chrono::milliseconds interval = 200ms) {
    if (handler) (void)handler->Destructor();
    // The handler uses the service and the configuration without owning them, so it has to go
    // first.
    handler.reset();
    service.reset();
    config.reset();
    config = configuration::NewHandler(file.string(), nullptr, mqttClient.get(), "waltherwerke");
    // The previous service was dropped above, so that two of them do not compete for the same bus
    // name.
    auto s = dbus::NewService(dbus::BusName("brisko1"));
    ASSERT_TRUE(s) << s.error().message;
    service = std::move(*s);
    brisko::evse::Options o;
    // Both timeouts are shorter than the default read interval of 200 ms, to keep the wait for a
    // silent slave short.
    o.responseTimeout = 100ms;
    o.byteTimeout = 20ms;
    // Clock and details interval keep their defaults. The factory stays unset, which is why an
    // entry with an "ip" is refused in RestAnswers.
    Options ho;
    ho.readInterval = interval;
    handler = NewSerialEVSEHandler(*config, brisko::evse::MakeSerialConstructor(o), mqttClient.get(),
                                   serialClient.get(), service.get(), "waltherwerke", ho);
    // Comes after the handler is built, since the handler's exported interface is published only
    // when the service serves.
    ASSERT_TRUE(service->Serve());
  }

  // Takes the place of the server's routing and checks no role. "DETAILS" and "DEVICE" are made-up
  // method names that tell those GET routes apart; what is left is a GET, of the list without a
  // uuid and of one wallbox with it.
  rest::Response Call(const std::string& method, const std::string& uuid, const std::string& body = "") {
    rest::Request r;
    r.Method = method;
    r.Body = body;
    if (!uuid.empty()) r.Params["uuid"] = uuid;
    if (method == "POST") return handler->AddEVSEHTTP(r);
    if (method == "PUT") return handler->UpdateEVSEHTTP(r);
    if (method == "DELETE") return handler->DeleteEVSEHTTP(r);
    if (method == "DETAILS") return handler->GetEVSEDetailsHTTP(r);
    if (method == "DEVICE") return handler->GetSerialConfiguration(r);
    if (uuid.empty()) return handler->GetEVSEListHTTP(r);
    return handler->GetEVSEConfigHTTP(r);
  }

  // Returns the new uuid. On another status it records a failure and returns an empty string, and
  // the test runs on.
  std::string Add(const std::string& body) {
    auto r = Call("POST", "", body);
    EXPECT_EQ(r.Status, 200) << r.Body.value_or("");
    return r.Status == 200 ? Json::parse(*r.Body)["uuid"].get<std::string>() : "";
  }

  // The next value record of a wallbox heard after `from` messages.
  std::optional<GDR> NextGDR(const std::string& uuid, size_t from, std::chrono::milliseconds timeout = 3s) {
    // Filled by the predicate below as a side effect; it stays empty when the time runs out first.
    std::optional<GDR> out;
    values->WaitUntil(
        [&](const testing::MqttMessage& m) {
          auto d = gdr::Decode<GDRs>(m.payload);
          // Messages that do not decode or that carry only other wallboxes are passed over, so one
          // topic can serve several wallboxes.
          if (!d || !d->gdrs().count(uuid)) return false;
          out = d->gdrs().at(uuid);
          return true;
        },
        timeout, from);
    return out;
  }

  // `args` holds the method, its D-Bus signature and the values. In "stttbbb", s is the uuid, each
  // t an unsigned 64-bit current and each b a phase flag.
  testing::CommandResult Busctl(std::vector<std::string> args) {
    std::vector<std::string> argv{"call", "org.hesk.brisko1", "/org/hesk/brisko1", "org.hesk.brisko1.MaxChargingCurrent"};
    argv.insert(argv.end(), args.begin(), args.end());
    return bus.Busctl(argv);
  }

  // Members are destroyed in reverse order, so the declaration order matters: broker and bus
  // outlive the clients, and the handler, declared last, goes before everything it points to.
  testing::Mosquitto broker;
  testing::PrivateBus bus;
  testing::TempDir dir;
  // Needs `dir` declared before it. Nothing here creates the file, so the first Start of a test
  // finds no saved wallboxes.
  fs::path file = dir.path() / "config.json";
  std::unique_ptr<sim::Simulator> line1, line2;
  std::unique_ptr<testing::SerialRegistry> registry;
  std::unique_ptr<mqtt::Client> mqttClient;
  std::unique_ptr<serial::Client> serialClient;
  std::unique_ptr<testing::MqttInbox> values;
  std::unique_ptr<configuration::Handler> config;
  std::unique_ptr<dbus::Service> service;
  std::unique_ptr<Handler> handler;
};

TEST(ValueRecord, StatusAndLedStateFollowTheWallboxStateAndTheClock) {
  struct Case {
    ei::State state;
    bool timeValid;
    Status status;
    std::uint8_t led;
  };
  // An invalid clock turns states 0 and 10 into a warning, but state 20 stays an error either way.
  // The LED value ignores the clock, and state 22 shows that an error status can go with LED 0.
  const Case cases[] = {
      {0, true, STATUS_UNKNOWN, 0},   {0, false, STATUS_WARNING, 0}, {1, true, STATUS_OK, 2},
      {10, false, STATUS_WARNING, 2}, {19, true, STATUS_OK, 2},      {20, true, STATUS_ERROR, 5},
      {20, false, STATUS_ERROR, 5},   {21, true, STATUS_ERROR, 4},   {22, true, STATUS_ERROR, 0},
  };
  ei::Details d;
  d.Serial = "-";
  d.Model = "M";
  d.Updateable = true;
  for (const auto& c : cases) {
    ei::Reading r;
    r.state = c.state;
    r.values.EssentialValues.CurrentL2 = 7000;
    r.values.EssentialValues.SessionEnergy = 1234;
    r.values.AdditionalValues.PhaseUsageResult = 0;
    // 1700000000.250 s must be split into whole seconds and 250 ms, which is 250000000 ns.
    const auto now = clock::TimePoint{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(250);
    GDR g = BuildGDR("id", r, d, now, c.timeValid);
    EXPECT_EQ(g.status(), c.status) << c.state << " " << c.timeValid;
    EXPECT_EQ(LedState(c.state), c.led) << c.state;
    EXPECT_EQ(g.flexvalues().at("evse_status").int_value(), c.state);
    EXPECT_EQ(g.timestamp().seconds(), 1700000000);
    EXPECT_EQ(g.timestamp().nanos(), 250000000);
    EXPECT_EQ(g.values().at(configuration::kObisCurrentL2), 7000u);
    EXPECT_EQ(g.values().at(configuration::kObisSessionEnergy), 1234u);
    EXPECT_EQ(g.flexvalues().at("evse_model").string_value(), "M");
    // The flag travels as an integer, true as 1.
    EXPECT_EQ(g.flexvalues().at("evse_updateable").int_value(), 1);
    EXPECT_EQ(g.flexvalues().at("evse_phase_usage_result").int_value(), 0) << "the record's, not the driver's 2";
  }
}

// Every answer of the REST routes, in one sequence: {A} and {B} stand for the
// uuids of the wallboxes the table creates.
TEST_F(HandlerTest, RestAnswers) {
  Start();
  // Makes the registry refuse APP3 to this program, for the row that expects "Unable to bind RS485
  // interface".
  registry->SetOwner("APP3", "other");
  // Together with the refused label of 21 one-byte letters this shows that the limit of 20 counts
  // characters: 40 bytes pass where 21 do not.
  const std::string twenty = "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöü";  // 20 letters, 40 bytes
  // `saveAs` names the placeholder under which the uuid from a 200 answer is kept for later rows.
  struct Case {
    const char* what;
    std::string method, uuid, body;
    int status;
    std::string answer;  // part of the body; "" for none expected
    const char* saveAs = nullptr;
  };
  // The rows build on each other and must keep their order. A takes slave 1 on APP1, which makes
  // the copy a conflict; B takes slave 2, which later blocks A's move there; A is deleted last.
  const std::vector<Case> cases = {
      {"body is not JSON", "POST", "", "{label", 400, "not valid JSON"},
      {"21 characters", "POST", "", Body(std::string(21, 'x'), "1"), 400, "\"invalid label\""},
      {"empty label", "POST", "", Body("", "1"), 400, "\"invalid label\""},
      {"null body", "POST", "", "null", 400, "expected an object"},
      {"array body", "POST", "", "[]", 400, "expected an object"},
      {"label with a newline", "POST", "", Body(R"(Gar\nage)", "1"), 400, "\"invalid label\""},
      {"label with NUL", "POST", "", Body(R"(Gar\u0000age)", "1"), 400, "\"invalid label\""},
      {"label with a C1 control", "POST", "", Body(R"(Gar\u0085age)", "1"), 400, "\"invalid label\""},
      {"interface with a newline", "POST", "", Body("Garage", "1", R"(APP1\n)"), 400, "modbus_interface"},
      {"no ip, no interface", "POST", "", Body("Garage", "1", ""), 400,
       "\"new evse has no ip address and no modbus interface\""},
      {"network wallbox in a serial driver", "POST", "", Body("Garage", "", "", R"(,"ip":"10.0.0.9")"), 400,
       "network"},
      {"interface name that is a path", "POST", "", Body("Garage", "1", "../../x"), 400, "letters and digits"},
      {"slave address out of range", "POST", "", Body("Garage", "300", "APP1"), 400, "1 to 247"},
      {"first wallbox", "POST", "", Body("Garage", "1"), 200, "\"label\":\"Garage\"", "A"},
      {"same line and slave, uuids in the body", "POST", "",
       Body("Copy", "1", "APP1", R"(,"uuid":"x-1","parent_uuid":"x-2")"), 409, "\"Resource already exists\""},
      {"20 letters of two bytes each, same line", "POST", "", Body(twenty, "2"), 200, twenty, "B"},
      {"slave that does not answer", "POST", "", Body("Silent", "7"), 502, "", "C"},
      {"interface the registry refuses", "POST", "", Body("Refused", "1", "APP3"), 400,
       "\"Unable to bind RS485 interface\""},
      {"unknown uuid", "GET", "nope", "", 404, "\"Resource not found: nope\""},
      {"details of unknown uuid", "DETAILS", "nope", "", 404, "\"Resource not found: nope\""},
      {"details", "DETAILS", "{A}", "", 200, "\"serial\":\"-\""},
      {"config", "GET", "{A}", "", 200, "\"slave_addr\":\"1\""},
      {"change of unknown uuid", "PUT", "nope", Body("X", "1"), 404, "\"Resource not found: nope\""},
      {"body without parent uuid", "PUT", "{A}", Body("Carport", "1", "APP1", R"(,"uuid":"{A}")"), 400,
       "parent_uuid"},
      {"body naming another wallbox", "PUT", "{A}",
       Body("Carport", "1", "APP1", R"(,"uuid":"{B}","parent_uuid":"{B}")"), 400, "uuid"},
      {"body naming another station", "PUT", "{A}",
       Body("Carport", "1", "APP1", R"(,"uuid":"{A}","parent_uuid":"{B}")"), 400, "parent_uuid"},
      {"body without uuid collides with itself", "PUT", "{A}",
       Body("Carport", "1", "APP1", R"(,"parent_uuid":"{A}")"), 409, "\"Resource already exists\""},
      {"label too long", "PUT", "{A}", Body(std::string(21, 'y'), "1", "APP1", R"(,"uuid":"{A}","parent_uuid":"{A}")"),
       400, "\"invalid label\""},
      {"label with a tab", "PUT", "{A}", Body(R"(Car\tport)", "1", "APP1", R"(,"uuid":"{A}","parent_uuid":"{A}")"),
       400, "\"invalid label\""},
      {"null body on change", "PUT", "{A}", "null", 400, "expected an object"},
      {"new label", "PUT", "{A}", Body("Carport", "1", "APP1", R"(,"uuid":"{A}","parent_uuid":"{A}")"), 200,
       "\"label\":\"Carport\""},
      {"onto the slave of another station", "PUT", "{A}",
       Body("Carport", "2", "APP1", R"(,"uuid":"{A}","parent_uuid":"{A}")"), 409, "\"Resource already exists\""},
      {"delete unknown", "DELETE", "nope", "", 404, "\"Resource not found: nope\""},
      {"delete", "DELETE", "{A}", "", 204, ""},
      {"deleted is gone", "GET", "{A}", "", 404, "Resource not found"},
  };
  std::map<std::string, std::string> ids;
  // Puts the saved uuids in place of their marks. Before A is saved the text passes unchanged, and
  // the brace that opens a JSON body is no mark because a quote follows it.
  auto fill = [&](std::string s) {
    for (const auto& [k, v] : ids) {
      for (auto at = s.find("{" + k + "}"); at != std::string::npos; at = s.find("{" + k + "}"))
        s.replace(at, k.size() + 2, v);
    }
    return s;
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, fill(c.uuid), fill(c.body));
    // Does not stop the test, so the remaining rows still run and report after a mismatch.
    EXPECT_EQ(r.Status, c.status) << c.what << ": " << r.Body.value_or("(no body)");
    if (!c.answer.empty()) {
      EXPECT_NE(r.Body.value_or("").find(fill(c.answer)), std::string::npos) << c.what << ": " << r.Body.value_or("");
    }
    if (c.saveAs && r.Body) {
      // The silent wallbox has a `saveAs` too, but its row expects 502, so no uuid is stored for
      // it.
      if (c.status == 200) ids[c.saveAs] = Json::parse(*r.Body)["uuid"].get<std::string>();
    }
  }
  // The silent wallbox answered 502 and is still listed and saved, state 21.
  auto list = Json::parse(*Call("GET", "").Body);
  // B and the silent wallbox remain, as A was deleted by the table. This has to stop the test on
  // failure because both elements are indexed below.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  bool silentListed = false;
  for (const auto& e : list) {
    EXPECT_EQ(e["manufacturer"], "waltherwerke");
    if (e["label"] == "Silent") {
      silentListed = true;
      EXPECT_EQ(e["state"], 21);
    }
  }
  EXPECT_TRUE(silentListed);
  EXPECT_LT(list[0]["uuid"].get<std::string>(), list[1]["uuid"].get<std::string>()) << "sorted by uuid";
  auto saved = config->GetConfig();
  ASSERT_TRUE(saved.EVSE);
  EXPECT_EQ(saved.EVSE->size(), 2u) << "the refused interface left nothing behind";
}

TEST_F(HandlerTest, InterfaceIsBoundOnceAndReleasedWithItsLastWallbox) {
  Start();
  // An interface owned by another program must be missing from the "/device" answer, which lists
  // only APP1 and APP2 below.
  registry->SetOwner("APP3", "other");
  std::string a = Add(Body("A", "1"));
  EXPECT_EQ(registry->Owner("APP1"), "brisko");
  std::string b = Add(Body("B", "2"));
  EXPECT_EQ(registry->Binds(), 1) << "a shared line is claimed once";

  auto device = Call("DEVICE", "");
  EXPECT_EQ(device.Status, 200);
  // Compared as exact text, so the order of the interfaces and the spacing count as well.
  EXPECT_EQ(*device.Body, R"({"APP1":"bound","APP2":"unbound"})");

  ASSERT_EQ(Call("DELETE", a).Status, 204);
  EXPECT_EQ(registry->Owner("APP1"), "brisko") << "still used by B";
  ASSERT_EQ(Call("DELETE", b).Status, 204);
  EXPECT_EQ(registry->Owner("APP1"), "");
  // Deleting the last wallbox leaves the list absent from the configuration, not present and
  // empty.
  EXPECT_FALSE(config->GetConfig().EVSE.has_value());
}

TEST_F(HandlerTest, MovingToAnotherLineAndUndoingARefusedMove) {
  Start();
  std::string a = Add(Body("A", "1"));
  // The whole configuration is kept, so the refused moves below are checked for changes in every
  // field, the label included.
  const auto before = config->GetConfig();
  // A change must carry both ids in its body, and both equal the uuid in the path here.
  const std::string ids = R"(,"uuid":")" + a + R"(","parent_uuid":")" + a + "\"";

  // The new line is refused: the wallbox stays on its old line, unchanged.
  registry->RefuseBind("APP2");
  auto r = Call("PUT", a, Body("Moved", "1", "APP2", ids));
  EXPECT_EQ(r.Status, 400);
  EXPECT_EQ(*r.Body, "\"Unable to bind RS485 interface\"");
  EXPECT_EQ(config->GetConfig(), before);
  auto now = Json::parse(*Call("GET", a).Body);
  EXPECT_EQ(now["modbus_interface"], "APP1");
  EXPECT_EQ(now["label"], "A");
  EXPECT_EQ(registry->Owner("APP1"), "brisko");
  EXPECT_EQ(registry->Owner("APP2"), "");

  // The old line cannot be released: the new claim is given back too.
  registry = nullptr;
  // The old registry was destroyed first; assigning directly would have built the second while the
  // first was still on the bus. The new one also forgets the earlier refusal for APP2.
  registry = std::make_unique<testing::SerialRegistry>(std::vector<std::string>{"APP1", "APP2", "APP3"});
  // A fresh registry knows no owners, so the claim the running handler already holds is put back
  // by hand.
  registry->SetOwner("APP1", "brisko");
  registry->RefuseUnbind("APP1");
  r = Call("PUT", a, Body("Moved", "1", "APP2", ids));
  EXPECT_EQ(r.Status, 400);
  EXPECT_EQ(*r.Body, "\"Unable to unbind RS485 interface\"");
  // Binding the new line succeeded before the release of the old one failed, so an empty owner
  // here means the new claim was undone.
  EXPECT_EQ(registry->Owner("APP2"), "");
  EXPECT_EQ(config->GetConfig(), before);

  // Both fine: bound, released, saved.
  registry = nullptr;
  registry = std::make_unique<testing::SerialRegistry>(std::vector<std::string>{"APP1", "APP2", "APP3"});
  registry->SetOwner("APP1", "brisko");
  r = Call("PUT", a, Body("Moved", "1", "APP2", ids));
  EXPECT_EQ(r.Status, 200) << r.Body.value_or("");
  EXPECT_EQ(registry->Owner("APP2"), "brisko");
  EXPECT_EQ(registry->Owner("APP1"), "");
  // Index 0 is enough, since this test has only one wallbox.
  EXPECT_EQ(config->GetConfig().EVSE->at(0).ModbusInterface, "APP2");
  EXPECT_EQ(config->GetConfig().EVSE->at(0).Label, "Moved");
}

TEST_F(HandlerTest, ValueRecordsSetPointsAndOverride) {
  Start();
  std::string a = Add(Body("A", "1"));
  line1->SetVehicle(1, sim::Vehicle::kCharging);
  line1->SetHardwareMax(1, 32);
  // The set-points of 16000 arrive in the register as 160, a division by 100. The wallbox's own
  // limit of 32 is reported as 32000, so 16000 lies below it.
  ASSERT_EQ(Busctl({"SetMaxChargingCurrent", "stttbbb", a, "16000", "16000", "16000", "true", "true", "true"}).status,
            0);
  EXPECT_EQ(line1->Holding(1, 261), 160) << "written before the call returned";

  // This record may come from a cycle that read the wallbox before the set-point took effect, so
  // it is only waited for; the values are checked on the following one.
  auto g = NextGDR(a, values->Size());
  ASSERT_TRUE(g);
  g = NextGDR(a, values->Size());  // one with the set-point in force
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status(), STATUS_OK);
  EXPECT_EQ(g->flexvalues().at("evse_status").int_value(), 10);
  EXPECT_EQ(g->values().at(configuration::kObisCurrentL1), 16000u);
  EXPECT_EQ(g->flexvalues().at("evse_hw_imax").int_value(), 32000);
  EXPECT_EQ(g->flexvalues().at("evse_serial").string_value(), "-");
  // Exact counts: a value added to or dropped from the record has to be matched here.
  EXPECT_EQ(g->flexvalues().size(), 16u);
  EXPECT_EQ(g->values().size(), 5u);

  auto r = Busctl({"SetMaxChargingCurrent", "stttbbb", "nope", "6000", "6000", "6000", "true", "true", "true"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("EVSE not found"), std::string::npos) << r.output;
  // With all three phases unused the wallbox's own error comes back and nothing is written, so the
  // register still holds 160 below.
  r = Busctl({"SetMaxChargingCurrent", "stttbbb", a, "6000", "6000", "6000", "false", "false", "false"});
  EXPECT_NE(r.output.find("no phase is used, so we do not send setpoints"), std::string::npos) << r.output;
  EXPECT_EQ(line1->Holding(1, 261), 160);

  // The simulated car goes on charging, so a reported 14 instead of 10 can only come from the
  // override.
  ASSERT_EQ(Busctl({"SetStateOverride", "sbt", a, "true", "14"}).status, 0);
  g = NextGDR(a, values->Size());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->flexvalues().at("evse_status").int_value(), 14);
  // The y in the signature is a single byte, the width in which the phase usage crosses the bus.
  EXPECT_EQ(Busctl({"SetPhaseUsageDBUS", "sy", a, "1"}).status, 0);
}

TEST_F(HandlerTest, SilentWallboxIsBridgedThenReportedAndEachLineShowsItsOwnState) {
  Start();
  std::string a = Add(Body("A", "1"));
  std::string b = Add(Body("B", "1", "APP2"));
  line1->SetVehicle(1, sim::Vehicle::kCharging);
  // The active power of 2850000 expected below is this 3000 times 950.
  line1->SetInput(1, 14, 3000);
  auto g = NextGDR(a, values->Size());
  // The first record may have been read before the simulator was set up, so the second one is
  // used.
  g = NextGDR(a, values->Size());
  ASSERT_TRUE(g);
  ASSERT_EQ(g->flexvalues().at("evse_status").int_value(), 10);
  // Kept for comparison with the bridged records after the wallbox falls silent.
  const auto power = g->values().at(configuration::kObisActivePower);
  EXPECT_EQ(power, 2850000u);

  line1->InjectFault(1, sim::Fault::kSilence);
  // Three cycles repeat the last values, the fourth reports 21.
  std::vector<std::int64_t> seen;
  size_t from = values->Size();
  // The bound of eight ends the loop if 21 never comes. It leaves room for records of cycles that
  // ran before the fault took hold.
  while (seen.size() < 8) {
    auto next = NextGDR(a, from);
    ASSERT_TRUE(next);
    from = values->Size();
    seen.push_back(next->flexvalues().at("evse_status").int_value());
    if (seen.back() == 21) {
      EXPECT_EQ(next->status(), STATUS_ERROR);
      // Once the silence is reported the old measurements are dropped, and the power reads 0.
      EXPECT_EQ(next->values().at(configuration::kObisActivePower), 0u);
      break;
    }
    EXPECT_EQ(next->values().at(configuration::kObisActivePower), power) << "bridged with the last values";
  }
  ASSERT_EQ(seen.back(), 21);
  // Three bridged records and the one with 21 make four. More are allowed, because a good reading
  // may still come in first.
  EXPECT_GE(seen.size(), 4u) << "three bridged cycles come first";

  line1->InjectFault(1, sim::Fault::kNone);
  ASSERT_TRUE(values->WaitUntil(
      [&](const testing::MqttMessage& m) {
        auto d = gdr::Decode<GDRs>(m.payload);
        return d && d->gdrs().count(a) && d->gdrs().at(a).flexvalues().at("evse_status").int_value() == 10;
      },
      5s, values->Size()));
  // The LED state reaches the registry over D-Bus, apart from the MQTT record just seen, so it
  // gets some time to arrive.
  std::this_thread::sleep_for(300ms);

  // APP1 went 2 -> 4 -> 2 while APP2 stayed 2: each line's own state, and
  // the way back is reported too.
  std::vector<std::uint8_t> app1, app2;
  // Whatever is not APP1 counts as APP2, which holds because this test uses only these two
  // interfaces.
  for (const auto& [iface, state] : registry->OperStates()) (iface == "APP1" ? app1 : app2).push_back(state);
  // State 10 gives LED 2 and state 21 gives LED 4. The exact list also shows that a state is
  // reported when it changes and not again in each cycle.
  EXPECT_EQ(app1, (std::vector<std::uint8_t>{2, 4, 2}));
  EXPECT_EQ(app2, (std::vector<std::uint8_t>{2}));
  (void)b;
}

TEST_F(HandlerTest, RestartReadsTheListBackAndAnEmptyStartReleasesOldClaims) {
  Start();
  std::string a = Add(Body("A", "1"));
  // Nothing was deleted, so the second handler has to find the wallbox in the file, under the same
  // uuid.
  Start();
  EXPECT_NE(handler->GetEVSE(a), nullptr);
  EXPECT_EQ(handler->GetEVSE("nope"), nullptr);
  // The object alone is not enough: the reloaded wallbox must also take part in the read cycle.
  EXPECT_TRUE(NextGDR(a, values->Size()));

  // Nothing configured at all: a binding left from before is given back.
  fs::remove(file);
  // No wallbox used APP2 in this test, so this claim can be given back only by a start that looks
  // beyond its own configuration.
  registry->SetOwner("APP2", "brisko");
  Start();
  EXPECT_EQ(registry->Owner("APP1"), "");
  EXPECT_EQ(registry->Owner("APP2"), "");
  // Counted after Start, so records of the earlier handler do not disturb the comparison. The 600
  // ms that follow span three read intervals.
  const size_t heard = values->Size();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(values->Size(), heard) << "no wallbox, no value records";
}

}  // namespace
}  // namespace hesk::evse::evsehandler
