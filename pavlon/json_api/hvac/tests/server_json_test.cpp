// The HVAC server transformer with the local heat pump: heat pumps added and
// removed at run time, the refusals and their nacks, and requests reaching
// the right heat pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/hvac/server/transformer.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::hvac::server {
namespace {

jsoncpp::Value Parse(const std::string& text) {
  jsoncpp::Value v;
  jsoncpp::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<jsoncpp::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

class HvacServerJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.bind(messenger);
    transformer.addActor("MyHeatpump", &transformer.heatPumps);
    transformer.attach(hvac);
    hvac.start(device);
  }
  void TearDown() override { hvac.stop(); }

  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(Parse(s.payload));
    return out;
  }
  jsoncpp::Value lastResult(const std::string& type) {
    const auto results = sent(type);
    return results.empty() ? jsoncpp::Value() : results.back()["data"];
  }
  void deliver(const std::string& type, const std::string& data) {
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": "x", "data": )" + data + "}");
  }

  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  usecase::Hvac hvac;
  HeatPumpTransformer transformer;
};

TEST_F(HvacServerJsonTest, TheHeatPumpsRequestsAreRegistered) {
  const auto types = messenger->registrations();
  for (const char* type : {"org.hesk.hvac.addHeatPump", "org.hesk.hvac.removeHeatPump", "org.hesk.generic.heartbeat",
                           "org.hesk.generic.errorState", "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                           "org.hesk.generic.mpc.powerTotal", "org.hesk.generic.mpc.voltageConstraints"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
}

TEST_F(HvacServerJsonTest, HeatPumpsComeAndGoAtRunTime) {
  deliver("hvac.addHeatPump", R"({"actorId": "HP2"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  ASSERT_EQ(transformer.heatPumps.count("HP2"), 1u);
  // Added to a running domain: started at once.
  const auto entity = transformer.heatPumps.at("HP2")->usecaseActor().entityId;
  ASSERT_TRUE(device->getEntity({entity}));
  EXPECT_EQ(device->getEntity({entity})->getEntityDescription().getEntityType().getValue(), 15u);
  const auto first = transformer.heatPumps.at("HP2");

  dorv_logging::CaptureSink capture;
  deliver("hvac.addHeatPump", R"({"actorId": "HP2"})");
  auto result = lastResult("org.hesk.hvac.result");
  EXPECT_EQ(result["errorNumber"], 1);
  EXPECT_EQ(result["description"], "Couldn't add: an actor with this ID already exists: HP2");
  EXPECT_EQ(sent("org.hesk.hvac.result").back()["source"], "HvacTransformer");
  EXPECT_EQ(transformer.heatPumps.at("HP2"), first) << "a refused add keeps the first heat pump";
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error,
                               "Error while attempting to add HeatPump (id: HP2)\nCaught exception: Couldn't add: an "
                               "actor with this ID already exists: HP2"));

  deliver("generic.heartbeat", R"({"actorId": "HP2", "heartbeatTimeout": 30})");
  EXPECT_EQ(lastResult("org.hesk.generic.result")["errorNumber"], 0);

  deliver("hvac.removeHeatPump", R"({"actorId": "HP2"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  EXPECT_FALSE(device->getEntity({entity}));
  deliver("hvac.removeHeatPump", R"({"actorId": "HP2"})");
  result = lastResult("org.hesk.hvac.result");
  EXPECT_EQ(result["errorNumber"], 1);
  EXPECT_EQ(result["description"], "Couldn't remove: an actor with this ID doesn't exist: HP2");
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error, "Error while attempting to remove HeatPump (id: HP2)\n"
                                                           "Caught exception: Couldn't remove: an actor with this "
                                                           "ID doesn't exist: HP2"));

  deliver("generic.heartbeat", R"({"actorId": "HP2", "heartbeatTimeout": 30})");
  EXPECT_EQ(lastResult("org.hesk.generic.result")["description"], "actor not found:HP2");
  EXPECT_EQ(transformer.heatPumps.count("MyHeatpump"), 1u);
}

TEST_F(HvacServerJsonTest, AnActorIdThatIsNoStringChangesNothing) {
  for (const char* type : {"hvac.addHeatPump", "hvac.removeHeatPump"}) {
    deliver(type, R"({"actorId": 7})");
    const auto result = lastResult("org.hesk.hvac.result");
    EXPECT_EQ(result["errorNumber"], 1) << type;
    EXPECT_EQ(result["description"], "Invalid 'actorId'.") << type;
  }
  deliver("hvac.removeHeatPump", R"({"actorId": ["MyHeatpump"]})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["description"], "Invalid 'actorId'.");
  EXPECT_EQ(transformer.heatPumps.size(), 1u);
}

}  // namespace
}  // namespace dorv::json_api::hvac::server
