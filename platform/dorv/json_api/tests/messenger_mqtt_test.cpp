// The messenger on the real MQTT transport and a private broker: a request
// published on the receive topic reaches its handler and the reply appears
// under the send topic's path for its type, tied to the request by relation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "foundation/mqtt/mqtt.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/transport/mqtt_transport.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace dorv::json_api::messenger {
namespace {

using namespace std::chrono_literals;

TEST(MessengerOverMqttTest, RequestReachesHandlerAndReplyCarriesRelation) {
  hesk::testing::Mosquitto broker;
  dorv_json_api::transport::MqttConfiguration c;
  c.setClientId("messenger-test");
  c.setHost(broker.host());
  c.setPort(broker.port());
  c.setSubscribtions({"eebus/to_eebus"});
  c.setPublishInfo({"eebus/from_eebus", 1, false});
  auto transport = std::make_shared<dorv_json_api::transport::MqttTransport>(c);
  auto messenger = std::make_shared<JsonMessenger>(transport);
  std::atomic<int> calls{0};
  std::string seenActor;
  messenger->addPayloadHandler(prefixedMessageType("emobility.opev.chargingCurrentLimits"),
                               [&](const jsoncpp::Value& request) {
                                 seenActor = request["data"]["actorId"].asString();
                                 ++calls;
                                 return jsoncpp::Value();
                               });
  hesk::testing::MqttInbox inbox(broker.host(), broker.port(), "eebus/from_eebus/#");
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(broker.WaitForLog("eebus/to_eebus", 1, 5000ms));

  auto app = hesk::mqtt::NewClient(broker.host(), broker.port(), "messenger-test-app");
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->PublishRaw("eebus/to_eebus", 0, false,
                                 R"({"type":"org.hesk.emobility.opev.chargingCurrentLimits","source":"kaviro",)"
                                 R"("specversion":"1.0","id":"req-7","data":{"actorId":"ev1","limits":[16000]}})")
                  .has_value());
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  auto message = inbox.Messages()[0];
  EXPECT_EQ(message.topic, "eebus/from_eebus/org/hesk/emobility/result");
  jsoncpp::Value reply;
  ASSERT_TRUE(jsoncpp::Reader().parse(message.payload, reply));
  EXPECT_EQ(reply["relation"].asString(), "req-7");
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 0);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seenActor, "ev1");
  (*app)->Close();
  transport->stop();
}

}  // namespace
}  // namespace dorv::json_api::messenger
