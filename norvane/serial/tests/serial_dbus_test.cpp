// SerialControl on a private bus, called as the drivers call it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/serial/serial.h"
#include "norvane/led/led.h"
#include "norvane/serial/serial.h"
#include "platform/leds/ledtree.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::serial {
namespace {

namespace fs = std::filesystem;

// Runs the real registry and LED handlers in this process while busctl or the client library calls
// them over the bus. Members are destroyed in reverse order, so the registry, handlers and service
// go before the bus and the folder they use.
class SerialControlTest : public ::testing::Test {
 protected:
  // The order matters: the root variable, the nodes and the LED tree have to be there before
  // Start, because the registry discovers its interfaces while it is being built.
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    // Empty plain files do for device nodes, since discovery goes by name; these two become APP1
    // and APP2.
    dir.Write("dev/ttyAPP1", "");
    dir.Write("dev/ttyAPP2", "");
    platform::CreateLedTree(dir.path(), platform::StandardBoardLeds());
    Start();
  }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }

  // The service as the program builds it: LED handlers, then the registry.
  void Start() {
    // A test may call Start again to act out a restart, so the old registry and service are
    // dropped before a new service asks for the same bus name. The registry file stays where it
    // is.
    registry.reset();
    service.reset();
    auto s = dbus::NewService(dbus::BusName("norvane1"));
    ASSERT_TRUE(s) << s.error().message;
    service = std::move(*s);
    led::Options opts;
    opts.localConfig = (dir.path() / "led.json").string();
    auto leds = led::NewLEDHandlers(*service, opts);
    ASSERT_TRUE(leds);
    handlers = *leds;
    auto reg = NewConfigHandler(*service, file, handlers.sensor);
    ASSERT_TRUE(reg) << reg.error().message;
    registry = *reg;
    // Serving comes last, when the LED handlers and the registry have both been added to the
    // service.
    ASSERT_TRUE(service->Serve());
  }

  // The arguments begin with the method name, then the signature, then one string per value, as
  // busctl expects: "SetOperState", "ssy", "brisko", "APP1", "1".
  testing::CommandResult Call(std::vector<std::string> args) {
    std::vector<std::string> argv{"call", "org.hesk.norvane1", "/org/hesk/norvane1",
                                  "org.hesk.norvane1.SerialControl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return bus.Busctl(argv);
  }
  std::string Led(const char* led) { return platform::ReadLed(dir.path(), led, "brightness"); }

  hesk::testing::TempDir dir;
  hesk::testing::PrivateBus bus;
  // Initialised from dir, so it has to be declared after it.
  std::string file = (dir.path() / "serial_config.json").string();
  std::unique_ptr<dbus::Service> service;
  led::Handlers handlers;
  std::shared_ptr<ConfigHandler> registry;
};

TEST_F(SerialControlTest, BindShowUnbindAndTheFileSurvivesARestart) {
  auto r = Call({"BindInterface", "sssb", "brisko", "APP1", R"({"serial":{"baudrate":19200}})", "false"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = Call({"ListInterfaces", "s", "brisko"});
  // busctl prints the type, the number of entries and then name and value pairs: APP1 is 1, bound
  // to the asker, and APP2 is 0, unbound.
  EXPECT_EQ(r.output, "a{sy} 2 \"APP1\" 1 \"APP2\" 0\n");
  r = Call({"SetOperState", "ssy", "brisko", "APP1", "1"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Led("quarmel:green:sensor"), "1");
  EXPECT_EQ(Led("quarmel:red:sensor"), "0");
  // State 5 is steady red, so the green LED lit by state 1 has to go out as well.
  r = Call({"SetOperState", "ssy", "brisko", "APP1", "5"});
  EXPECT_EQ(Led("quarmel:green:sensor"), "0");
  EXPECT_EQ(Led("quarmel:red:sensor"), "1");

  // The binding is kept across a restart of the service; states are not.
  Start();
  // The text now comes from the file, not from memory. It was bound without spaces, so the compact
  // form read back is the same.
  r = Call({"GetInterface", "ss", "brisko", "APP1"});
  EXPECT_EQ(r.output, "s \"{\\\"serial\\\":{\\\"baudrate\\\":19200}}\"\n");
  r = Call({"UnbindInterface", "ss", "brisko", "APP1"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Unbinding takes the interface's state to 0, and with no other state reported the pair is dark.
  EXPECT_EQ(Led("quarmel:green:sensor"), "0");
  EXPECT_EQ(Led("quarmel:red:sensor"), "0");
  r = Call({"ListInterfaces", "s", "brisko"});
  EXPECT_EQ(r.output, "a{sy} 2 \"APP1\" 0 \"APP2\" 0\n");
}

TEST_F(SerialControlTest, RefusalsArriveAsFailedErrorsWithTheirTexts) {
  // "null" is valid JSON and therefore an acceptable configuration; it does not mean unbound, as
  // the last check of this test shows.
  ASSERT_EQ(Call({"BindInterface", "sssb", "brisko", "APP1", "null", "false"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  // APP1 belongs to brisko throughout. For kaviro the rebind flag alone changes the refusal: false
  // gives "interface not available", true gives "interface not bound".
  const std::vector<Case> cases{
      {{"BindInterface", "sssb", "", "APP2", "{}", "false"}, "invalid configuration"},
      {{"BindInterface", "sssb", "kaviro", "APP7", "{}", "false"}, "invalid interface name"},
      {{"BindInterface", "sssb", "kaviro", "APP1", "{}", "false"}, "interface not available"},
      {{"BindInterface", "sssb", "kaviro", "APP1", "{}", "true"}, "interface not bound"},
      {{"GetInterface", "ss", "kaviro", "APP1"}, "interface not bound"},
      {{"Reset", "ss", "brisko", "APP7"}, "interface not bound"},
      {{"SetOperState", "ssy", "brisko", "APP1", "6"}, "error setting led state: invalid state (6) requested"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.args);
    EXPECT_NE(r.status, 0) << c.args[0];
    // Searches for the text instead of comparing the whole output, which leaves room for what
    // busctl prints around it.
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.args[0] << ": " << r.output;
  }
  auto r = Call({"GetInterface", "ss", "brisko", "APP1"});
  EXPECT_EQ(r.output, "s \"null\"\n");
}

TEST_F(SerialControlTest, DriverRoadThroughTheSerialClient) {
  auto driver = hesk::serial::NewClient("brisko");
  ASSERT_TRUE(driver) << driver.error().message;
  // A second client under another application name, so that ownership is tested between two
  // callers of one registry.
  auto other = hesk::serial::NewClient("kaviro");
  ASSERT_TRUE(other);
  using hesk::serial::BindState;
  auto list = (*driver)->ListInterfaces();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::map<std::string, BindState>{{"APP1", BindState::Unbound}, {"APP2", BindState::Unbound}}));

  ASSERT_TRUE((*driver)->BindInterface("APP1", nullptr, false));  // configuration "null"
  EXPECT_EQ(*(*driver)->GetInterfaceRaw("APP1"), "null");
  EXPECT_EQ((*other)->ListInterfaces()->at("APP1"), BindState::Unavailable);
  auto refused = (*other)->BindInterface("APP1", nullptr, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("interface not available"), std::string::npos) << refused.error().message;

  ASSERT_TRUE((*driver)->SetOperState("APP1", 1));
  EXPECT_EQ(Led("quarmel:green:sensor"), "1");
  ASSERT_TRUE((*driver)->UnbindInterface("APP1"));
  EXPECT_EQ(Led("quarmel:green:sensor"), "0");
  EXPECT_EQ(Led("quarmel:red:sensor"), "0");
  // Ownership is checked on each report: the state accepted before the unbind is now refused.
  auto unbound = (*driver)->SetOperState("APP1", 1);
  ASSERT_FALSE(unbound);
  EXPECT_NE(unbound.error().message.find("interface not bound"), std::string::npos);
}

TEST_F(SerialControlTest, OnlyRootAndServiceUsersMayCall) {
  // Let an unprivileged user reach the bus socket at all; the policy decides.
  fs::permissions(bus.Dir().path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Runs busctl as user and group 65534 without supplementary groups, so no group membership of
  // the test process can let the call through. The private bus has to be named by its address.
  auto asNobody = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  "busctl", "--address=" + bus.Address(), "call", "org.hesk.norvane1",
                                  "/org/hesk/norvane1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunCommand(argv);
  };
  // Both interfaces are tried, each with a well-formed call, so that the failure comes from the
  // policy and not from bad arguments.
  for (const auto& iface : {"org.hesk.norvane1.SerialControl", "org.hesk.norvane1.LED"}) {
    auto r = std::string(iface).ends_with("LED")
                 ? asNobody({iface, "HandleLEDDBus", "ii", "3", "1"})
                 : asNobody({iface, "BindInterface", "sssb", "brisko", "APP1", "{}", "false"});
    EXPECT_NE(r.status, 0) << iface;
    // The first letter is left out so that both "Access denied" and "access denied" match.
    EXPECT_NE(r.output.find("ccess denied"), std::string::npos) << iface << ": " << r.output;
  }
  // Asks the registry directly, past the bus, to show that the refused bind changed nothing.
  EXPECT_EQ(registry->ListInterfaces("brisko").at("APP1"), kUnbound);
}

}  // namespace
}  // namespace hesk::norvane::serial
