/*
 * Checks Run, RunChecked and Start against fake tools installed under a temporary root. A test
 * sets what the fake prints, how it ends or how long it takes, starts it through the function
 * under test, then looks at the result and often at the calls the fake recorded. The timing checks
 * keep a wide gap between the set delay and the bound, so a slow machine is less likely to upset
 * them.
 */
#include "norvane/util/command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/tools/faketools.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::util {
namespace {

using namespace std::chrono_literals;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HESK_ROOT", dir.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }
  hesk::testing::TempDir dir;
  // Declared after dir because it is built from dir's path; members are constructed in this order
  // and destroyed in reverse.
  platform::FakeTools tools{dir.path()};
};

TEST_F(CommandTest, RunCollectsOutputAndStatusAndPassesArgumentsLiterally) {
  auto tool = tools.Install("/usr/bin/heskpkg").string();
  tools.SetOutput("heskpkg", "", "hello");
  tools.SetStderr("heskpkg", "", "oops");
  // Text that a shell would act on stays one plain argument each.
  std::vector<std::string> args{"a b", "$(touch x)", ";", "*", "'\""};
  auto out = util::Run(tool, args);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->output, "hello");
  ASSERT_EQ(tools.Calls("heskpkg").size(), 1u);
  EXPECT_EQ(tools.Calls("heskpkg")[0], args);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));

  // By default the error text stays out, hence the plain "hello" above; merging puts both streams
  // on one pipe.
  RunOptions merged;
  merged.mergeStderr = true;
  out = util::Run(tool, {}, merged);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->output, "hellooops");
}

TEST_F(CommandTest, NonZeroStatusIsReportedAndCheckedRunFails) {
  auto tool = tools.Install("/usr/bin/heskcfg").string();
  tools.SetFail("heskcfg", 3);
  auto out = util::Run(tool, {"x"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 3);
  auto checked = RunChecked(tool, {"x"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "exit status 3");
}

// Run learns of the missing file from posix_spawn's return value, Start from the errno sent
// through its pipe; both must end in the system's text.
TEST_F(CommandTest, MissingCommandFailsToStart) {
  auto missing = (dir.path() / "usr/bin/nothing").string();
  auto out = util::Run(missing, {});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("No such file"), std::string::npos) << out.error().message;
  auto started = Start(missing, {"a"});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("No such file"), std::string::npos);
}

TEST_F(CommandTest, RunKillsACommandThatOverrunsItsTimeout) {
  auto tool = tools.Install("/usr/bin/heskcfg").string();
  tools.SetDelay("heskcfg", 5000ms);
  RunOptions opts;
  opts.timeout = 200ms;
  auto begin = std::chrono::steady_clock::now();
  auto out = util::Run(tool, {}, opts);
  EXPECT_FALSE(out);
  // 3 s lies between the 200 ms limit and the 5 s delay, so passing shows the tool was not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
}

TEST_F(CommandTest, WaitedForCommandHasNoTimeoutAndAKillIsAFailure) {
  auto tool = tools.Install("/usr/bin/heskcfg").string();
  tools.SetDelay("heskcfg", 400ms);
  const auto begin = std::chrono::steady_clock::now();
  auto out = RunChecked(tool, {"update_network"}, WaitedFor());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
  tools.SetDelay("heskcfg", 0ms);
  tools.SetSignal("heskcfg", SIGKILL);
  auto killed = util::Run(tool, {}, WaitedFor());
  // For Run a kill is an outcome to report, not an error; only RunChecked below turns it into one.
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_EQ(killed->status, 128 + SIGKILL);
  auto checked = RunChecked(tool, {}, WaitedFor());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "killed by signal 9");
}

TEST_F(CommandTest, StartReturnsBeforeTheCommandEnds) {
  auto tool = tools.Install("/usr/bin/systemctl").string();
  tools.SetDelay("systemctl", 1500ms);
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(Start(tool, {"start", "unit"}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1000ms);
  // Start returns at the exec, when the tool may not have recorded its call yet, so the record is
  // awaited.
  ASSERT_TRUE(tools.WaitForCalls("systemctl", 1));
  EXPECT_EQ(tools.Calls("systemctl")[0], (std::vector<std::string>{"start", "unit"}));
}

}  // namespace
}  // namespace hesk::norvane::util
