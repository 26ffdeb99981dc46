/*
 * Checks the decoding of the Modbus TCP record and the rule that the announcement script runs only
 * when its argument changes. The fixture points HESK_ROOT at a temporary folder and installs fake
 * scripts there, whose recorded arguments are the evidence. Messages are handed straight to
 * OnMessage, without a broker. Because the scripts run detached, a test waits for the expected
 * number of runs before it compares them or sends the next message.
 */
#include "norvane/publish/publish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "foundation/paths/paths.h"
#include "platform/tools/faketools.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::publish {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Rejection and "none" are different results: a record that merely lacks keys decodes to the
// defaults, while a wrong type in a known key fails the whole record.
TEST(ModbusTcpRecord, DecodesTheKeysItKnowsAndChecksTheirTypes) {
  struct Case {
    const char* payload;
    const char* argument;  // nullptr: rejected
  };
  // Version 70000 and port 65536 lie above 65535 and are refused, as is version -1. Unknown keys
  // pass with any type, and a bare null counts as an empty record.
  const std::vector<Case> cases{
      {R"({"version":1,"slave":{"enable":true},"enabletls":false})", "http"},
      {R"({"slave":{"enable":true},"enabletls":true,"tlsport":802})", "https"},
      {R"({"slave":{"enable":false},"enabletls":true})", "none"},
      {R"({"enabletls":true})", "none"},
      {R"({"slave":{"enable":true},"unknown":[1,2],"master":{"slaves":[{"server":"10.0.0.2","port":502}]},)"
       R"("verificationconfig":{"verificationmode":2,"cafile":"/x"}})",
       "http"},
      {"null", "none"},
      {R"({"slave":{"enable":"true"}})", nullptr},
      {R"({"slave":true})", nullptr},
      {R"({"version":-1})", nullptr},
      {R"({"version":70000})", nullptr},
      {R"({"enabletls":1})", nullptr},
      {R"({"tlsport":"802"})", nullptr},
      {R"({"master":{"slaves":[{"server":"a","port":65536}]}})", nullptr},
      {R"({"master":{"slaves":{}}})", nullptr},
      {R"({"verificationconfig":{"verificationmode":1.5}})", nullptr},
      {R"({"verificationconfig":{"cafile":3}})", nullptr},
      {"[1]", nullptr},
      {"{", nullptr},
  };
  for (const auto& c : cases) {
    auto tcp = DecodeTCP(c.payload);
    EXPECT_EQ(bool(tcp), c.argument != nullptr) << c.payload;
    // A rejected record has no value, so the argument is compared only after a successful decode.
    if (tcp && c.argument) {
      EXPECT_EQ(ModbusArgument(*tcp), c.argument) << c.payload;
    }
  }
}

class AnnouncementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HESK_ROOT", dir.str().c_str(), 1);
    // The path is resolved after HESK_ROOT is set, so that it points into the temporary folder.
    folder = paths::Under(kPresetDir);
    fs::create_directories(folder);
  }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }
  void Install(const char* script) { tools.Install(std::string(kPresetDir) + "/" + script); }
  std::vector<Args> Runs(const char* script) { return tools.Calls(script); }
  // Starts are asynchronous; wait for the expected count, then make sure no
  // further run comes.
  void ExpectRuns(const char* script, std::vector<Args> expected) {
    // The result of the wait is not checked, because a missing run shows up in the comparison
    // below.
    tools.WaitForCalls(script, expected.size(), 3s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Runs(script), expected) << script;
  }

  hesk::testing::TempDir dir;
  platform::FakeTools tools{dir.path()};
  std::string folder;
  const std::string enabled = R"({"slave":{"enable":true},"enabletls":false})";
  const std::string tls = R"({"slave":{"enable":true},"enabletls":true})";
  const std::string disabled = R"({"slave":{"enable":false},"enabletls":false})";
};

TEST_F(AnnouncementTest, ModbusScriptRunsOnlyOnChangesAndWithdrawsAtShutdown) {
  Install(kHttpScript);
  Install(kModbusScript);
  auto h = NewHandler(nullptr, folder);
  ExpectRuns(kHttpScript, {Args{}});
  // Each message waits for the runs it causes: the scripts run detached, so
  // only their count and order per message can be checked.
  struct Step {
    std::string payload;
    size_t runs;  // modbus script runs so far
  };
  // The invalid record after tls must leave the last argument at "https", so the tls record that
  // follows it causes no run and the count stays at 2.
  const std::vector<Step> steps{{disabled, 0}, {enabled, 1}, {enabled, 1}, {tls, 2},
                                {R"({"slave":{"enable":"yes"}})", 2}, {tls, 2}, {disabled, 3}, {tls, 4}};
  for (const auto& s : steps) {
    h->OnMessage(kTopic, s.payload);
    tools.WaitForCalls(kModbusScript, s.runs, 3s);
  }
  ExpectRuns(kModbusScript, {{"http"}, {"https"}, {"none"}, {"https"}});
  EXPECT_EQ(h->LastArgument(), "https");
  // The last argument was "https", so the shutdown adds one more run with "none".
  h->Destructor();
  ExpectRuns(kModbusScript, {{"http"}, {"https"}, {"none"}, {"https"}, {"none"}});
  EXPECT_EQ(h->LastArgument(), "none");
}

// The last argument may move only when the script has really started. Otherwise the repeated
// message would look unchanged and the announcement would never be made.
TEST_F(AnnouncementTest, FailedStartIsRetriedOnTheNextIdenticalMessage) {
  Install(kModbusScript);
  auto h = NewHandler(nullptr, folder);
  auto script = fs::path(folder) / kModbusScript;
  fs::remove(script);
  // The file exists but has no execute permission, which makes the start fail without the script
  // being absent.
  dir.Write(fs::relative(script, dir.path()).string(), "not a program");
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  h->OnMessage(kTopic, enabled);  // cannot be started
  EXPECT_EQ(h->LastArgument(), "none");
  Install(kModbusScript);
  h->OnMessage(kTopic, enabled);
  ExpectRuns(kModbusScript, {{"http"}});
  EXPECT_EQ(h->LastArgument(), "http");
}

// The script is there when the handler is made and gone when the message comes, so the argument
// stays "none" and the next message runs the reinstalled script.
TEST_F(AnnouncementTest, VanishedScriptIsLoggedAndSkipped) {
  Install(kModbusScript);
  auto h = NewHandler(nullptr, folder);
  fs::remove(fs::path(folder) / kModbusScript);
  h->OnMessage(kTopic, enabled);
  EXPECT_EQ(h->LastArgument(), "none");
  Install(kModbusScript);
  h->OnMessage(kTopic, tls);
  ExpectRuns(kModbusScript, {{"https"}});
}

// The two scripts are independent: either may be absent at start without stopping the runs of the
// other.
TEST_F(AnnouncementTest, MissingScriptsSkipTheirRuns) {
  Install(kHttpScript);  // no modbus script: nothing subscribed, shutdown runs nothing
  auto h = NewHandler(nullptr, folder);
  ExpectRuns(kHttpScript, {Args{}});
  h->Destructor();
  EXPECT_TRUE(Runs(kModbusScript).empty());

  fs::remove(fs::path(folder) / kHttpScript);
  Install(kModbusScript);  // no http script: only the start-up run is skipped
  auto h2 = NewHandler(nullptr, folder);
  h2->OnMessage(kTopic, enabled);
  ExpectRuns(kModbusScript, {{"http"}});
  // The one recorded run is still that of the first handler, as the second found no http script.
  EXPECT_EQ(Runs(kHttpScript).size(), 1u);
  h2->Destructor();
  ExpectRuns(kModbusScript, {{"http"}, {"none"}});
}

}  // namespace
}  // namespace hesk::norvane::publish
