/*
 * Tests the LED handlers against a temporary directory tree used in place of sysfs, reading back
 * the files they write. Blink sequences are stepped with a manual clock: a test waits until the
 * task sleeps, advances the time and then polls the file, because the write comes from another
 * thread. One test measures the period on the real clock, and the concurrent ones check that mode
 * changes arriving while a task blinks return in time.
 */
#include "norvane/led/led.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/leds/ledtree.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::led {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both boards' LED files exist side by side in one root, so a test can build either kind of
// handler and see that the other board's LEDs stay untouched.
class LedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    platform::CreateLedTree(dir.path(), platform::StandardBoardLeds());
    platform::CreateLedTree(dir.path(), platform::GatewayBoardLeds());
  }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }

  std::string Read(std::string_view led, std::string_view file = "brightness") {
    return platform::ReadLed(dir.path(), led, file);
  }
  // Waits (bounded) until the LED shows the value; the blink tasks write
  // from their own thread.
  bool WaitFor(std::string_view led, std::string_view value) {
    auto until = std::chrono::steady_clock::now() + 2s;
    while (Read(led) != value) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Moves time on once the blink task waits for its next tick.
  void Step(std::chrono::milliseconds d) {
    // The task works out its first deadline from the clock once it runs. Advancing before that
    // would move the deadline along too, and the expected tick would not come.
    ASSERT_TRUE(clock->WaitForSleepers(1, 2s));
    clock->Advance(d);
  }

  hesk::testing::TempDir dir;
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
};

const char* kGreenNet = "quarmel:green:network";
const char* kRedNet = "quarmel:red:network";

TEST_F(LedTest, BoardKindComesFromTheLocalFileElseThePreset) {
  struct Case {
    const char* local;   // nullptr: no file
    const char* preset;  // nullptr: no file
    uint8_t board;
  };
  // A local file that parses decides, even with type 2 or without the field, and the preset's 1 is
  // ignored. Broken JSON, a string and 300 count as errors and fall back to the preset, or to 0
  // where there is none.
  const std::vector<Case> cases{
      {nullptr, nullptr, 0},
      {R"({"leddevicetype":1})", nullptr, 1},
      {R"({"leddevicetype":2})", R"({"leddevicetype":1})", 2},
      {nullptr, R"({"leddevicetype":1})", 1},
      {"{broken", R"({"leddevicetype":1})", 1},
      {R"({"leddevicetype":"1"})", nullptr, 0},
      {R"({"leddevicetype":300})", R"({"leddevicetype":1})", 1},
      {R"({"other":5})", R"({"leddevicetype":1})", 0},
  };
  auto local = dir.path() / "cwd/led.json";
  auto preset = dir.path() / "apps/installed/presets/apps/norvane/led.json";
  for (const auto& c : cases) {
    // Clears what the previous case wrote; removing a file that is not there is no error.
    fs::remove(local);
    fs::remove(preset);
    if (c.local) dir.Write("cwd/led.json", c.local);
    if (c.preset) dir.Write("apps/installed/presets/apps/norvane/led.json", c.preset);
    EXPECT_EQ(ReadBoardType(local.string()), c.board)
        << (c.local ? c.local : "-") << " / " << (c.preset ? c.preset : "-");
  }
}

TEST_F(LedTest, StandardBoardIgnoresTheLedInterface) {
  Options opts;
  opts.localConfig = (dir.path() / "missing.json").string();
  opts.clock = clock;
  auto h = MakeLEDHandlers(opts);
  EXPECT_EQ(h.board, 0);
  // A marker that the gateway handler would replace with "none". Finding it unchanged shows that
  // the call succeeded without writing.
  platform::WriteLed(dir.path(), "vexa:blue", "trigger", "x");
  EXPECT_TRUE(h.service->HandleLEDDBus(3, 1));
  EXPECT_EQ(Read("vexa:blue", "trigger"), "x");
  EXPECT_EQ(Read("vexa:blue"), "0");
  // The pairs are real handlers on the standard board.
  ASSERT_TRUE(h.sensor->SetLEDMode(kOn, kRed));
  EXPECT_EQ(Read("quarmel:red:sensor"), "1");
  EXPECT_EQ(Read("quarmel:red:sensor", "trigger"), "none");
  h.service->Destructor();
}

TEST_F(LedTest, PairSwitchesColoursAndResetsTriggers) {
  auto pair = NewRGHandler(NetworkPairPaths(), clock);
  struct Step {
    int mode, colour;
    const char *green, *red;
  };
  // Each step builds on the one before: red switched on leaves green lit, and green switched off
  // leaves red lit. Colour 7 and mode 9 are unknown, so the brightness stays as it was.
  const std::vector<Step> steps{
      {kOn, kGreen, "1", "0"},  {kOn, kRed, "1", "1"},   {kOff, kGreen, "0", "1"},
      {kOff, kBoth, "0", "0"},  {kOn, kBoth, "1", "1"},  {kOn, 7, "1", "1"},
      {kOff, 7, "1", "1"},      {9, kGreen, "1", "1"},
  };
  for (const auto& s : steps) {
    // Set anew before each step, so "none" afterwards proves that this very call reset the
    // triggers, the invalid ones included.
    platform::WriteLed(dir.path(), kGreenNet, "trigger", "timer");
    platform::WriteLed(dir.path(), kRedNet, "trigger", "timer");
    ASSERT_TRUE(pair->SetLEDMode(s.mode, s.colour)) << s.mode << "," << s.colour;
    EXPECT_EQ(Read(kGreenNet), s.green) << s.mode << "," << s.colour;
    EXPECT_EQ(Read(kRedNet), s.red) << s.mode << "," << s.colour;
    EXPECT_EQ(Read(kGreenNet, "trigger"), "none");
    EXPECT_EQ(Read(kRedNet, "trigger"), "none");
  }
}

TEST_F(LedTest, PairReportsAFailedTriggerWrite) {
  auto pair = NewRGHandler(NetworkPairPaths(), clock);
  fs::remove(dir.path() / "sys/class/leds" / kRedNet / "trigger");
  // A directory in the file's place makes opening it for writing fail, whatever rights the test
  // runs with.
  fs::create_directory(dir.path() / "sys/class/leds" / kRedNet / "trigger");
  // The green trigger is written before the red one fails, and SetLEDMode returns before it looks
  // at the mode.
  auto r = pair->SetLEDMode(kOn, kGreen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("failed to set mode for red LED: ", 0), 0u) << r.error().message;
  EXPECT_EQ(Read(kGreenNet), "0");  // nothing further done
}

TEST_F(LedTest, PairBlinksBothColoursTogetherStartingDark) {
  auto pair = NewRGHandler(NetworkPairPaths(), clock);
  // Lit beforehand, so the dark readings below must come from the reset that starts the blinking.
  // The three ticks end lit, which gives the slow mode the same starting point.
  ASSERT_TRUE(pair->SetLEDMode(kOn, kBoth));
  for (auto [mode, period] : {std::pair{kBlinkFast, 250ms}, std::pair{kBlinkSlow, 500ms}}) {
    ASSERT_TRUE(pair->SetLEDMode(mode, kBoth));
    EXPECT_EQ(Read(kGreenNet), "0");
    EXPECT_EQ(Read(kRedNet), "0");
    for (const char* expected : {"1", "0", "1"}) {
      Step(period);
      ASSERT_TRUE(WaitFor(kGreenNet, expected));
      ASSERT_TRUE(WaitFor(kRedNet, expected));
    }
  }
  // An invalid mode stops the blink, resets the triggers and succeeds.
  platform::WriteLed(dir.path(), kGreenNet, "trigger", "timer");
  ASSERT_TRUE(pair->SetLEDMode(4, kGreen));
  EXPECT_EQ(Read(kGreenNet, "trigger"), "none");
  // No sleeper left on the clock means that the blink task has ended.
  EXPECT_EQ(clock->Sleepers(), 0);
}

TEST_F(LedTest, PairBlinkTimingOnTheRealClock) {
  auto pair = NewRGHandler(NetworkPairPaths(), clock::NewSystemClock());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pair->SetLEDMode(kBlinkSlow, kGreen));
  std::vector<std::chrono::milliseconds> changes;
  std::string last = Read(kGreenNet);
  EXPECT_EQ(last, "0");
  while (changes.size() < 2 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(2ms);
    auto now = Read(kGreenNet);
    // WriteSysfs truncates the file before it writes, so a read in between can find it empty; that
    // is not counted as a change.
    if (now != last && !now.empty()) {
      changes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start));
      last = now;
    }
  }
  pair->Destructor();
  ASSERT_EQ(changes.size(), 2u);
  // Never early; late only by what a loaded machine adds.
  EXPECT_GE(changes[0].count(), 480);
  EXPECT_LE(changes[0].count(), 850);
  EXPECT_GE(changes[1].count(), 980);
  EXPECT_LE(changes[1].count(), 1400);
  EXPECT_EQ(Read(kRedNet), "0");
}

// Gateway LED: which LEDs show steady, or blink.
struct Shown {
  std::vector<std::string> lit;
  bool blink;
};

class GatewayTest : public LedTest {
 protected:
  // The first reading needs no wait, since the handler writes this state before its call returns:
  // steady LEDs lit, blinking ones dark. For a blink, one step must light them and the next darken
  // them again.
  void ExpectShown(const Shown& s, const std::string& what) {
    for (const auto& led : platform::GatewayBoardLeds()) {
      bool lit = std::find(s.lit.begin(), s.lit.end(), led) != s.lit.end();
      EXPECT_EQ(Read(led), lit && !s.blink ? "1" : "0") << what << " " << led;
    }
    if (!s.blink) return;
    Step(500ms);
    for (const auto& led : s.lit) EXPECT_TRUE(WaitFor(led, "1")) << what << " " << led;
    Step(500ms);
    for (const auto& led : s.lit) EXPECT_TRUE(WaitFor(led, "0")) << what << " " << led;
  }
};

TEST_F(GatewayTest, PriorityListDecidesWhatIsShown) {
  auto gw = NewGWHandler(GatewayPaths(), clock);
  ExpectShown({{"vexa:green_br"}, false}, "start");
  struct Step {
    int index, state;
    Shown shown;
  };
  // The lowest active index wins: 5 stays hidden until 2 is cleared, 4 overrides 7, and 0
  // overrides both. Setting 0 to 2 makes it inactive, so 4 returns. At the end 1 overrides 3.
  const std::vector<Step> steps{
      {2, 1, {{"vexa:green_br"}, true}},
      {5, 1, {{"vexa:green_br"}, true}},
      {2, 0, {{"vexa:blue"}, true}},
      {5, 0, {{"vexa:green_br"}, false}},
      {7, 1, {{"vexa:blue", "vexa:red_br"}, false}},
      {4, 1, {{"vexa:green_dk", "vexa:red_br"}, true}},
      {0, 1, {{"vexa:red_br"}, false}},
      {0, 2, {{"vexa:green_dk", "vexa:red_br"}, true}},  // 2 is stored but inactive
      {4, 0, {{"vexa:blue", "vexa:red_br"}, false}},
      {7, 0, {{"vexa:green_br"}, false}},
      {3, 1, {{"vexa:blue"}, false}},
      {1, 1, {{"vexa:red_br"}, true}},
  };
  for (const auto& s : steps) {
    std::string what = std::to_string(s.index) + "," + std::to_string(s.state);
    ASSERT_TRUE(gw->SetLEDMode(s.index, s.state)) << what;
    ExpectShown(s.shown, what);
  }
}

TEST_F(GatewayTest, RefusesUnknownModesAndSkipsUnchangedStates) {
  auto gw = NewGWHandler(GatewayPaths(), clock);
  for (int index : {9, -1, 100}) {
    auto r = gw->LedDBus(index, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "unknown LED mode " + std::to_string(index) + ". Mode exceeds number of possible modes");
  }
  // A call that was carried out would turn this into "none".
  platform::WriteLed(dir.path(), "vexa:red_br", "trigger", "timer");
  ASSERT_TRUE(gw->SetLEDMode(0, 0));  // already 0: nothing written
  EXPECT_EQ(Read("vexa:red_br", "trigger"), "timer");
  EXPECT_EQ(Read("vexa:green_br"), "1");
}

TEST_F(GatewayTest, FailedWriteLeavesTheStateSoARepeatIsNotSkipped) {
  auto gw = NewGWHandler(GatewayPaths(), clock);
  auto trigger = dir.path() / "sys/class/leds/vexa:blue/trigger";
  fs::remove(trigger);
  fs::create_directory(trigger);
  // Fails at the blue trigger, before the state is recorded, so entry 3 is still 0. With the
  // directory gone, the repeat is carried out and WriteSysfs creates the file anew.
  EXPECT_FALSE(gw->SetLEDMode(3, 1));
  fs::remove(trigger);
  ASSERT_TRUE(gw->SetLEDMode(3, 1));
  EXPECT_EQ(Read("vexa:blue", "trigger"), "none");
  EXPECT_EQ(Read("vexa:blue"), "1");
}

TEST_F(GatewayTest, ConcurrentCallsWhileBlinkingAllReturn) {
  Options opts;
  dir.Write("cwd/led.json", R"({"leddevicetype":1})");
  opts.localConfig = (dir.path() / "cwd/led.json").string();
  // Real clock with the blink task writing while calls come in.
  auto h = MakeLEDHandlers(opts);
  ASSERT_EQ(h.board, kGatewayBoard);
  auto caller = [&](int index) {
    // For each entry the first call sends 0 and is skipped as unchanged; after that the state
    // alternates, so each call rebuilds the display. The pauses of 0, 200 and 400 microseconds
    // vary how the callers interleave.
    for (int i = 0; i < 40; ++i) {
      (void)h.service->HandleLEDDBus(index, i % 2);
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
    }
  };
  auto a = std::async(std::launch::async, caller, 1);
  auto b = std::async(std::launch::async, caller, 4);
  auto c = std::async(std::launch::async, caller, 6);
  // A deadlock between a caller and the blink task would show here as a timeout.
  EXPECT_EQ(a.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(c.wait_for(10s), std::future_status::ready);
  h.service->Destructor();
}

TEST_F(LedTest, ConcurrentPairCallsWhileBlinkingAllReturn) {
  auto pair = std::shared_ptr<Handler>(NewRGHandler(SensorPairPaths(), clock::NewSystemClock()));
  auto caller = [&](int colour) {
    // Alternates modes 2 and 3, so after the first call each one has a running task to join before
    // it starts its own.
    for (int i = 0; i < 40; ++i) (void)pair->SetLEDMode(kBlinkFast + i % 2, colour);
  };
  auto a = std::async(std::launch::async, caller, kGreen);
  auto b = std::async(std::launch::async, caller, kBoth);
  EXPECT_EQ(a.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(b.wait_for(10s), std::future_status::ready);
  pair->Destructor();
}

}  // namespace
}  // namespace hesk::norvane::led
