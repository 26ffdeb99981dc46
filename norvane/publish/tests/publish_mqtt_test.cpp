// The announcement driven through a private broker, as on the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "foundation/mqtt/mqtt.h"
#include "foundation/paths/paths.h"
#include "norvane/publish/publish.h"
#include "platform/tools/faketools.h"
#include "tests/support/mosquitto.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::publish {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Drives the whole path: a published record reaches the subscribed handler, which runs the Modbus
// script when the argument changes. The handler is created before the publisher, so its
// subscription comes ahead of the first record.
TEST(AnnouncementOverMqtt, MessageSequenceGivesTheScriptArguments) {
  hesk::testing::Mosquitto broker;  // first: the test moves into its own network
  hesk::testing::TempDir dir;
  ::setenv("HESK_ROOT", dir.str().c_str(), 1);
  platform::FakeTools tools(dir.path());
  tools.Install(std::string(kPresetDir) + "/" + kHttpScript);
  tools.Install(std::string(kPresetDir) + "/" + kModbusScript);

  auto client = mqtt::NewClient(broker.host(), broker.port(), "hesk-app-norvane");
  ASSERT_TRUE(client) << client.error().message;
  auto handler = NewHandler(std::shared_ptr<mqtt::Client>(std::move(*client)), paths::Under(kPresetDir));
  // The http script runs once at start, so a first call shows that the handler got going.
  ASSERT_TRUE(tools.WaitForCalls(kHttpScript, 1));

  auto publisher = mqtt::NewClient(broker.host(), broker.port(), "modbus-tcp-config");
  ASSERT_TRUE(publisher) << publisher.error().message;
  struct Step {
    const char* payload;
    size_t runs;  // modbus script runs after the message
  };
  // The counts are cumulative. The repeated "http" record stays at 1, and so does the record with
  // "true" as a string, which is rejected although its TLS flag differs.
  const std::vector<Step> steps{
      {R"({"version":1,"slave":{"enable":false},"enabletls":false})", 0},
      {R"({"version":1,"slave":{"enable":true},"enabletls":false})", 1},
      {R"({"version":1,"slave":{"enable":true},"enabletls":false})", 1},
      {R"({"version":1,"slave":{"enable":"true"},"enabletls":true})", 1},
      {R"({"version":1,"slave":{"enable":true},"enabletls":true,"tlsport":802})", 2},
      {R"({"version":1,"slave":{"enable":false},"enabletls":true})", 3},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE((*publisher)->PublishRaw(kTopic, 2, false, s.payload));
    ASSERT_TRUE(tools.WaitForCalls(kModbusScript, s.runs, 3s)) << s.payload;
  }
  // Steps that expect no new run are satisfied at once, so a surplus run gets time to appear
  // before the exact list is compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tools.Calls(kModbusScript), (std::vector<Args>{{"http"}, {"https"}, {"none"}}));

  // Without "enabletls" the flag stays false, so this fourth run gets "http".
  ASSERT_TRUE((*publisher)->PublishRaw(kTopic, 2, false, R"({"slave":{"enable":true}})"));
  ASSERT_TRUE(tools.WaitForCalls(kModbusScript, 4, 3s));
  handler->Destructor();  // withdraws the announcement
  ASSERT_TRUE(tools.WaitForCalls(kModbusScript, 5, 3s));
  EXPECT_EQ(tools.Calls(kModbusScript).back(), Args{"none"});
  (*publisher)->Close();
  ::unsetenv("HESK_ROOT");
}

}  // namespace
}  // namespace hesk::norvane::publish
