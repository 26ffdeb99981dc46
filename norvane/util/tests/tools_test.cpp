/*
 * Checks the wrappers around heskcfg and heskpkg: which arguments reach the tool, and how its
 * output and exit status become results. SetUp points HESK_ROOT at a temporary directory and
 * installs both fakes there, so the wrappers find them by their usual paths. Tests then script the
 * fakes, some of them row by row from a table, and compare the results.
 */
#include "norvane/util/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tools/faketools.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::util {
namespace {

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    tools.Install("/usr/bin/heskcfg");
    tools.Install("/usr/bin/heskpkg");
  }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }
  using Args = std::vector<std::string>;
  hesk::testing::TempDir dir;
  platform::FakeTools tools{dir.path()};
};

TEST_F(ToolsTest, ConfigurationToolRunsItsFixedArgumentLists) {
  ASSERT_TRUE(UpdateNetwork());
  ASSERT_TRUE(UpdateNtp());
  ASSERT_TRUE(StartFactoryReset());
  // The factory reset is only started, so its call may be recorded late. The first two are waited
  // for to their end, which fixes the order of the calls checked below.
  ASSERT_TRUE(tools.WaitForCalls("heskcfg", 3));
  auto calls = tools.Calls("heskcfg");
  EXPECT_EQ(calls[0], Args{"update_network"});
  EXPECT_EQ(calls[1], Args{"update_ntp"});
  EXPECT_EQ(calls[2], Args{"factory_reset"});

  // The failure is tied to one argument, so the network update must still succeed with the same
  // tool.
  tools.SetFail("heskcfg", 2, "update_ntp");
  EXPECT_TRUE(UpdateNetwork());
  auto failed = UpdateNtp();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 2");
}

TEST_F(ToolsTest, ConfigurationToolMissingIsAFailure) {
  std::filesystem::remove(dir.path() / "usr/bin/heskcfg");
  EXPECT_FALSE(UpdateNetwork());
  EXPECT_FALSE(StartFactoryReset());
}

TEST_F(ToolsTest, EnabledApplicationsComeFromAJsonArrayOfNames) {
  struct Case {
    const char* output;
    bool ok;
    std::vector<std::string> names;
  };
  // The object parses as JSON but is no array, and the 3 shows that one element of another type
  // rejects the whole list.
  const std::vector<Case> cases{
      {R"(["harvel","vitomar"])", true, {"harvel", "vitomar"}},
      {"[]\n", true, {}},
      {R"({"harvel":true})", false, {}},
      {R"(["harvel",3])", false, {}},
      {"harvel ivrane", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    tools.SetOutput("heskpkg", "list-enabled", c.output);
    auto names = ListEnabledApps();
    EXPECT_EQ(bool(names), c.ok) << c.output;
    // The names exist only on success; a failed result has no value to compare.
    if (names) {
      EXPECT_EQ(*names, c.names) << c.output;
    }
  }
  EXPECT_EQ(tools.Calls("heskpkg").back(), Args{"list-enabled"});
}

TEST_F(ToolsTest, UpnpStateReadsTheCombinedOutputAlsoOnFailure) {
  struct Case {
    const char* out;
    const char* err;
    int status;
    bool available, enabled;
  };
  // The two flags are found independently. The last row puts the enabled text on standard error
  // with status 3, so it passes only if both streams are read and the status is ignored.
  const std::vector<Case> cases{
      {"{\"enabled\": true}", "", 0, true, true},
      {"{\"enabled\": false}", "", 0, true, false},
      {"{\"enabled\":true}", "", 0, true, false},  // the blank is part of the form
      {"", "package upnp not found.", 1, false, false},
      {"", "\"enabled\": true", 3, true, true},
  };
  for (const auto& c : cases) {
    tools.SetOutput("heskpkg", "status", c.out);
    tools.SetStderr("heskpkg", "status", c.err);
    tools.SetFail("heskpkg", c.status, "status");
    auto s = GetUpnpStatus();
    EXPECT_EQ(s.available, c.available) << c.out << c.err;
    EXPECT_EQ(s.enabled, c.enabled) << c.out << c.err;
  }
  EXPECT_EQ(tools.Calls("heskpkg").back(), (Args{"status", "upnp"}));

  // With no tool to run there is no output to search, and both flags keep their default of false.
  std::filesystem::remove(dir.path() / "usr/bin/heskpkg");
  auto s = GetUpnpStatus();
  EXPECT_FALSE(s.available);
  EXPECT_FALSE(s.enabled);
}

TEST_F(ToolsTest, UpnpSwitchReportsTheToolsFailure) {
  ASSERT_TRUE(SetUpnp(true));
  ASSERT_TRUE(SetUpnp(false));
  auto calls = tools.Calls("heskpkg");
  EXPECT_EQ(calls[0], (Args{"enable", "upnp"}));
  EXPECT_EQ(calls[1], (Args{"disable", "upnp"}));
  tools.SetFail("heskpkg", 1, "disable");
  auto r = SetUpnp(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot disable upnp service: exit status 1");
}

// The text is passed on unparsed, down to the last line break.
TEST_F(ToolsTest, InstalledApplicationsListIsTheToolsOutput) {
  tools.SetOutput("heskpkg", "list", "norvane 4.3.4\ntavessa 1.0\n");
  auto out = ListApps();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "norvane 4.3.4\ntavessa 1.0\n");
}

}  // namespace
}  // namespace hesk::norvane::util
