#include "norvane/activation/activation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "platform/leds/ledtree.h"
#include "platform/tools/faketools.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::activation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kPresetsPath = "apps/installed/presets/apps/norvane/activation.json";
constexpr const char* kGreen = "quarmel:green:network";
constexpr const char* kRed = "quarmel:red:network";

TEST(ActivationPresets, ReadsTheFileUnderTheRoot) {
  hesk::testing::TempDir dir;
  ::setenv("HESK_ROOT", dir.str().c_str(), 1);
  // With no file written yet, the error carries the fixed text kNoPresets.
  auto missing = ReadPresets();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kNoPresets);
  struct Case {
    const char* text;
    bool ok;
  };
  // Refused are a duration that is too large (70000) or negative, a target of the wrong type, text
  // that is not JSON, and JSON that is not an object.
  const std::vector<Case> cases{
      {R"({"target_app":"kelvo","use_case":"AutoAccept","duration":120})", true},
      {R"({"target_app":"kelvo","use_case":"AutoAccept","duration":70000})", false},
      {R"({"target_app":"kelvo","duration":-1})", false},
      {R"({"target_app":5})", false},
      {"{broken", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    dir.Write(kPresetsPath, c.text);
    auto p = ReadPresets();
    EXPECT_EQ(bool(p), c.ok) << c.text;
    if (p) {
      EXPECT_EQ(p->targetApp, "kelvo");
      EXPECT_EQ(p->useCase, "AutoAccept");
      EXPECT_EQ(p->duration, 120);
    }
  }
  ::unsetenv("HESK_ROOT");
}

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    tools.Install("/usr/bin/systemctl");
    platform::CreateLedTree(dir.path(), platform::StandardBoardLeds());
    auto s = dbus::NewService(dbus::BusName("norvane1"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // service.
    ASSERT_TRUE(s) << s.error().message;
    service = std::move(*s);
  }
  void TearDown() override {
    // Gives up the fixture's handler while HESK_ROOT is still set and the service it was created
    // on still exists.
    trigger.reset();
    ::unsetenv("HESK_ROOT");
  }

  void Presets(const std::string& useCase, int duration) {
    // The use case is pasted in unescaped, so it must hold no quote or backslash.
    dir.Write(kPresetsPath, R"({"target_app":"autoaccept","use_case":")" + useCase +
                                R"(","duration":)" + std::to_string(duration) + "}");
  }
  void StartTarget(std::vector<std::string> extra = {}) {
    Args args{"--app", "autoaccept", "--record", record.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    bus.StartStandin("autoaccept", args, "org.hesk.autoaccept1");
  }
  void Start(std::shared_ptr<clock::Clock> clock) {
    Options opts;
    // The LEDs get a clock of their own, so that their blinking never counts among the sleepers of
    // the trigger's clock, which the tests compare with exact numbers.
    opts.networkLed = led::NewRGHandler(led::NetworkPairPaths(), ledClock);
    opts.clock = std::move(clock);
    auto t = NewHandler(*service, opts);
    ASSERT_TRUE(t) << t.error().message;
    trigger = *t;
    ASSERT_TRUE(service->Serve());
  }
  testing::CommandResult SetAction(const std::string& action) {
    return bus.Busctl({"call", "org.hesk.norvane1", "/org/hesk/norvane1", "org.hesk.norvane1.Activation",
                       "SetAction", "s", action});
  }
  std::vector<std::string> TargetCalls() {
    // A record file that does not exist yet reads as no lines, which is how tests see that the
    // target was never called.
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string Led(const char* led, const char* file = "brightness") {
    return platform::ReadLed(dir.path(), led, file);
  }
  // Waits until only n timer tasks still sleep on the trigger's clock.
  void SettleTimers(int n) {
    // Gives up silently after 2000 turns of at least 1 ms; the caller's next checks must show
    // whether the timers settled.
    for (int i = 0; i < 2000 && clock->Sleepers() != n; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // let a woken timer finish its work
  }

  // Declared first because tools and record are initialised from its path; members are destroyed
  // in reverse order, so it also goes last.
  hesk::testing::TempDir dir;
  hesk::testing::PrivateBus bus;
  platform::FakeTools tools{dir.path()};
  fs::path record = dir.path() / "target.calls";
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
  std::shared_ptr<clock::ManualClock> ledClock = std::make_shared<clock::ManualClock>();
  std::unique_ptr<dbus::Service> service;
  std::shared_ptr<Handler> trigger;
};

TEST_F(ActivationTest, PeriodOfOneSecondEndsAboutTwoSecondsLater) {
  Presets("AutoAccept", 1);
  StartTarget();
  Start(clock::NewSystemClock());
  // Starts from another trigger, so that reading "none" later proves the handler wrote it.
  platform::WriteLed(dir.path(), kGreen, "trigger", "netdev");
  // Taken before the call, so the bus round trip can only lengthen the measured time: 1 s of
  // duration plus 1 s gives at least 2 s.
  auto begin = std::chrono::steady_clock::now();
  auto r = SetAction("start");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(TargetCalls(), Args{"Start 1"});
  EXPECT_EQ(trigger->Action(), "start");
  EXPECT_EQ(Led(kGreen, "trigger"), "none");  // the pair is taken over and blinks green
  ASSERT_TRUE(tools.WaitForCalls("systemctl", 1, 8s));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GT(took, 1900ms);  // duration plus one second, never early
  // Not much later either; the bound leaves room for the call over the bus
  // and the start of the fake systemctl on a busy machine.
  EXPECT_LT(took, 6000ms);
  EXPECT_EQ(tools.Calls("systemctl")[0], (Args{"start", "dravik"}));
  // Checked without another wait, so this relies on the handler being idle with its LEDs off
  // before systemctl runs.
  EXPECT_EQ(trigger->Action(), "none");
  EXPECT_EQ(Led(kGreen), "0");
  EXPECT_EQ(Led(kRed), "0");
}

TEST_F(ActivationTest, SecondStartExtendsNothingAndOldTimersEndNoLaterPeriod) {
  Presets("AutoAccept", 1);
  StartTarget();
  Start(clock);
  ASSERT_EQ(SetAction("start").status, 0);
  ASSERT_EQ(SetAction("start").status, 0);  // only logged
  EXPECT_EQ(TargetCalls().size(), 1u);
  // One sleeper means the second start armed no timer of its own.
  EXPECT_EQ(clock->Sleepers(), 1);

  // The first period is due at 2 s; stopping it at 1 s runs systemctl at once.
  clock->Advance(1s);
  ASSERT_EQ(SetAction("stop").status, 0);
  ASSERT_TRUE(tools.WaitForCalls("systemctl", 1));
  EXPECT_EQ(trigger->Action(), "none");
  ASSERT_EQ(SetAction("start").status, 0);  // second period: ends at 1 s + 2 s
  EXPECT_EQ(TargetCalls().size(), 2u);
  // The stopped period's timer is still asleep beside the new one, so a timer must be able to tell
  // whether its period is still the current one.
  ASSERT_TRUE(clock->WaitForSleepers(2, 2s));

  clock->Advance(1s);  // the first period's timer fires
  SettleTimers(1);
  EXPECT_EQ(trigger->Action(), "start");
  // The one call is still that of the stop; the old timer at 2 s added none.
  EXPECT_EQ(tools.Calls("systemctl").size(), 1u);

  clock->Advance(1s);  // the second period's own end
  ASSERT_TRUE(tools.WaitForCalls("systemctl", 2));
  SettleTimers(0);
  EXPECT_EQ(trigger->Action(), "none");
}

TEST_F(ActivationTest, StopAndUnknownActionsWhileIdleChangeNothing) {
  Presets("AutoAccept", 5);
  StartTarget();
  Start(clock);
  for (const char* action : {"stop", "restart", ""}) {
    EXPECT_EQ(SetAction(action).status, 0) << action;  // never a D-Bus error
    EXPECT_EQ(trigger->Action(), "none");
  }
  EXPECT_TRUE(TargetCalls().empty());
  EXPECT_TRUE(tools.Calls("systemctl").empty());
}

TEST_F(ActivationTest, OtherUseCaseIsNotActedOn) {
  Presets("Manual", 5);
  StartTarget();
  Start(clock);
  // The caller gets success although nothing is started, so the reply does not tell whether a
  // period runs.
  EXPECT_EQ(SetAction("start").status, 0);
  EXPECT_EQ(trigger->Action(), "none");
  EXPECT_TRUE(TargetCalls().empty());
}

TEST_F(ActivationTest, TargetFailureStillRunsThePeriod) {
  Presets("AutoAccept", 3);
  StartTarget({"--fail"});
  Start(clock);
  ASSERT_EQ(SetAction("start").status, 0);
  EXPECT_EQ(TargetCalls(), Args{"Start 3"});
  EXPECT_EQ(trigger->Action(), "start");
  ASSERT_TRUE(clock->WaitForSleepers(1, 2s));
  // 3 s of duration plus the extra second.
  clock->Advance(4s);
  ASSERT_TRUE(tools.WaitForCalls("systemctl", 1));
  SettleTimers(0);
  EXPECT_EQ(trigger->Action(), "none");
}

TEST_F(ActivationTest, FailedStartReturnsTheTriggerToIdle) {
  Presets("AutoAccept", 3);
  StartTarget();
  Start(clock);
  auto triggerFile = dir.path() / "sys/class/leds" / kGreen / "trigger";
  fs::remove(triggerFile);
  // A directory in place of the file makes the write fail even for root, whom file permissions
  // would not stop.
  fs::create_directory(triggerFile);  // the LED pair cannot be taken over
  ASSERT_EQ(SetAction("start").status, 0);
  EXPECT_EQ(trigger->Action(), "none");
  // The LEDs are taken over before the target is called, so a failure there leaves the target
  // untouched.
  EXPECT_TRUE(TargetCalls().empty());
  EXPECT_EQ(clock->Sleepers(), 0);  // no timer armed

  fs::remove(triggerFile);
  ASSERT_EQ(SetAction("start").status, 0);  // a later start works
  EXPECT_EQ(trigger->Action(), "start");
  EXPECT_EQ(TargetCalls(), Args{"Start 3"});
}

TEST_F(ActivationTest, OnlyRootAndServiceUsersMayTrigger) {
  Presets("AutoAccept", 5);
  StartTarget();
  Start(clock);
  // Lets the other user reach the bus socket, so that the refusal comes from the bus call and not
  // from the file system.
  fs::permissions(bus.Dir().path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  auto r = testing::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "busctl",
                                "--address=" + bus.Address(), "call", "org.hesk.norvane1", "/org/hesk/norvane1",
                                "org.hesk.norvane1.Activation", "SetAction", "s", "start"});
  EXPECT_NE(r.status, 0);
  // The first letter is left out so that either capitalisation matches.
  EXPECT_NE(r.output.find("ccess denied"), std::string::npos) << r.output;
  EXPECT_EQ(trigger->Action(), "none");
  EXPECT_TRUE(TargetCalls().empty());
}

TEST_F(ActivationTest, WithoutPresetsTheInterfaceIsNotOffered) {
  // Missing presets are no error: the handler is created and stays idle, but the call below finds
  // no interface to answer it.
  Start(clock);
  EXPECT_EQ(trigger->Action(), "none");
  auto r = SetAction("start");
  EXPECT_NE(r.status, 0);
  fs::create_directories(dir.path() / "apps/installed/presets/apps/norvane");
  dir.Write(kPresetsPath, "{broken");
  // Presets that exist but cannot be parsed do fail the creation, unlike missing ones.
  auto again = NewHandler(*service, Options{});
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace hesk::norvane::activation
