// The grid server CEM on the JSON API: the request types it registers, its
// heartbeat requests reaching its sender, and the heartbeats and error states
// of remote devices as its notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/grid/server_cem.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::grid::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;

jsoncpp::Value Parse(const std::string& text) {
  jsoncpp::Value v;
  jsoncpp::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<jsoncpp::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

class GridServerCemJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.bind(messenger);
    transformer.addActor("MyServerCem", &transformer.cems);
    transformer.attach(grid);
    grid.start(device);
  }
  void TearDown() override { grid.stop(); }

  usecase::grid::server::Cem& cem() { return transformer.cems.at("MyServerCem")->usecaseActor(); }

  // The messages of one type that the engine published, parsed.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(Parse(s.payload));
    return out;
  }

  static dorv_datagram::Datagram notify(std::shared_ptr<dorv_datagram::CmdData> data) {
    dorv_datagram::Header h;
    h.setAddressSource(FeatureAddress("d:meter", {1}, 1));
    h.setAddressDestination(FeatureAddress("d:engine", {1}, 1001));
    h.setCmdClassifier(CmdClassifier::notify);
    return dorv_datagram::Datagram(h, dorv_datagram::Cmd(std::move(data)));
  }

  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  usecase::Grid grid;
  CemTransformer transformer;
};

TEST_F(GridServerCemJsonTest, HeartbeatRequestsDriveTheCemsSender) {
  cem().sender().getProvider()->addSubscription(FeatureAddress("d:meter", {1}, 2));
  link->setConnected("d:meter", true);
  transport->deliver(
      R"({"type": "org.hesk.generic.heartbeat", "id": "1", "data": {"actorId": "MyServerCem", "heartbeatTimeout": 30}})");
  transport->deliver(R"({"type": "org.hesk.generic.errorState", "id": "2", "data": {"actorId": "MyServerCem", "error": true}})");
  transport->deliver(R"({"type": "org.hesk.generic.heartbeat", "id": "3", "data": {"actorId": "Nobody", "heartbeatTimeout": 1}})");

  const auto replies = sent("org.hesk.generic.result");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["data"]["errorNumber"], 0);
  EXPECT_EQ(replies[1]["data"]["errorNumber"], 0);
  EXPECT_EQ(replies[2]["data"]["description"], "actor not found:Nobody");

  const auto datagrams = link->take();
  ASSERT_EQ(datagrams.size(), 2u);
  const auto& hb = static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*datagrams[0].getCmdData());
  EXPECT_EQ(hb.getHeartbeatTimeout().getSeconds(), 30u);
  EXPECT_EQ(hb.getHeartbeatCounter(), 1u);
  EXPECT_EQ(datagrams[0].getHeader().getAddressSource().toString(), "d:engine:[1]:1000");
  const auto& state = static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*datagrams[1].getCmdData());
  EXPECT_EQ(state.getOperatingState().getValue(), 2u);
}

TEST_F(GridServerCemJsonTest, RemoteHeartbeatsBecomeTheCemsNotifications) {
  auto hb = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>();
  hb->setHeartbeatTimeout(dorv_datagram::DorvDuration(30, 0, false));
  hb->setHeartbeatCounter(9);
  hb->setTimestamp(dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDateTime::now()));
  auto failure = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
  failure->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::failure);
  device->receive(notify(hb));
  device->receive(notify(failure));

  const auto heartbeats = sent("org.hesk.generic.heartbeat");
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_EQ(heartbeats[0]["source"], "cemActor");
  EXPECT_EQ(heartbeats[0]["data"], Parse(R"({"heartbeatTimeout": 30, "actorId": "MyServerCem"})"));
  const auto states = sent("org.hesk.generic.errorState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["data"], Parse(R"({"error": true, "actorId": "MyServerCem"})"));
}

TEST_F(GridServerCemJsonTest, TheCemsEntityCarriesBothHeartbeatFeatures) {
  auto entity = device->getEntity({cem().entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 41u);
  EXPECT_TRUE(entity->getFeature(1000));
  EXPECT_TRUE(entity->getFeature(1001));
  EXPECT_NE(cem().receiver().listener.load(), nullptr) << "the JSON actor set the receiver's listener";
}

}  // namespace
}  // namespace dorv::json_api::grid::server
