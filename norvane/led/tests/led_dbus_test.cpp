// The "LED" interface on a private bus, called with busctl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "foundation/dbus/dbus.h"
#include "norvane/led/led.h"
#include "platform/leds/ledtree.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::led {
namespace {

using namespace std::chrono_literals;

// Runs the real service on a private bus. HESK_ROOT moves the sysfs paths into a temporary
// directory with the gateway board's LED files, and led.json selects that board.
class LedInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    platform::CreateLedTree(dir.path(), platform::GatewayBoardLeds());
    dir.Write("led.json", R"({"leddevicetype":1})");
  }
  void TearDown() override {
    if (handlers.service) handlers.service->Destructor();
    ::unsetenv("HESK_ROOT");
  }
  void Start(std::shared_ptr<clock::Clock> clock) {
    auto s = dbus::NewService(dbus::BusName("norvane1"));
    ASSERT_TRUE(s) << s.error().message;
    service = std::move(*s);
    Options opts;
    opts.localConfig = (dir.path() / "led.json").string();
    opts.clock = std::move(clock);
    // The interface is registered before Serve, which is what publishes it.
    auto h = NewLEDHandlers(*service, opts);
    ASSERT_TRUE(h);
    handlers = *h;
    ASSERT_TRUE(service->Serve());
  }
  testing::CommandResult Call(int mode, int state) {
    return bus.Busctl({"call", "org.hesk.norvane1", "/org/hesk/norvane1", "org.hesk.norvane1.LED",
                       "HandleLEDDBus", "ii", std::to_string(mode), std::to_string(state)});
  }
  // Joins the lit LEDs in the order of GatewayBoardLeds(), so the expected strings must name them
  // in that order, red_br before blue.
  std::string Lit() {
    std::string lit;
    for (const auto& led : platform::GatewayBoardLeds()) {
      if (platform::ReadLed(dir.path(), led, "brightness") == "1") lit += (lit.empty() ? "" : " ") + led;
    }
    return lit;
  }

  hesk::testing::TempDir dir;
  hesk::testing::PrivateBus bus;
  std::unique_ptr<dbus::Service> service;
  Handlers handlers;
};

TEST_F(LedInterfaceTest, PriorityTableThroughTheBus) {
  Start(std::make_shared<clock::ManualClock>());  // blinking modes stay at their dark start
  EXPECT_EQ(Lit(), "vexa:green_br");
  struct Step {
    int mode, state;
    const char* lit;  // steady LEDs after the call ("" while a blinking mode starts dark)
  };
  // States add up from step to step. At {0, 0} entries 2, 3 and 7 are still active, so 2, a
  // blinking mode, takes over dark; clearing 2 uncovers 3, clearing 3 uncovers 7, and clearing 7
  // leaves the idle mode.
  const std::vector<Step> steps{
      {7, 1, "vexa:red_br vexa:blue"},  // violet on
      {3, 1, "vexa:blue"},              // blue on wins over violet on
      {0, 1, "vexa:red_br"},            // red on wins over all
      {2, 1, "vexa:red_br"},            // lower priority: still red on
      {0, 0, ""},                       // green blinking
      {2, 0, "vexa:blue"},
      {3, 0, "vexa:red_br vexa:blue"},
      {7, 0, "vexa:green_br"},
  };
  for (const auto& s : steps) {
    auto r = Call(s.mode, s.state);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Lit(), s.lit) << s.mode << "," << s.state;
  }
  // 9 is the first index past the table's entries 0 to 8. The handler's error must reach the
  // caller as a failed busctl call with its text.
  auto r = Call(9, 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("unknown LED mode 9. Mode exceeds number of possible modes"), std::string::npos)
      << r.output;
}

TEST_F(LedInterfaceTest, ConcurrentCallsAllReturn) {
  Start(clock::NewSystemClock());
  std::vector<std::future<testing::CommandResult>> calls;
  for (int i = 0; i < 12; ++i) {
    // These are the blinking modes. Calls 0 to 4 set them, 5 to 9 clear them, and 10 and 11 set
    // the first two again; the threads may get through in another order, so the test checks no
    // more than that each call returns with success.
    int mode = std::vector<int>{1, 2, 4, 5, 6}[i % 5];
    calls.push_back(std::async(std::launch::async, [this, mode, i] { return Call(mode, (i / 5) % 2 == 0); }));
  }
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(c.get().status, 0);
  }
}

}  // namespace
}  // namespace hesk::norvane::led
