// The grid server CEM on the JSON API: the request types it registers, its
// heartbeat requests reaching its sender, and the heartbeats and error states
// of remote devices as its notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "pavlon/json_api/grid/server_cem.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::grid::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;
using usecase::test_support::parse;

// The tests reach the CEM from two sides: JSON requests go in through transport->deliver, and
// SPINE datagrams through device->receive. What comes out is read from the transport's record or
// from the link.
class GridServerCemJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.bind(messenger);
    // The name given here is the actorId by which requests address this CEM and which its
    // notifications carry. A request with any other name is answered with an actor not found
    // error.
    transformer.addActor("MyServerCem", &transformer.cems);
    transformer.attach(grid);
    grid.start(device);
  }
  // Runs before the fixture's members are destroyed, so the domain is stopped while device, link
  // and transformer still exist.
  void TearDown() override { grid.stop(); }

  // Returns the use case actor behind the JSON actor, for checks that bypass JSON. It can be
  // called only once SetUp has added the actor under this name.
  usecase::grid::server::Cem& cem() { return transformer.cems.at("MyServerCem")->usecaseActor(); }

  // The messages of one type that the engine published, parsed.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }

  // Wraps the data in a notify from a remote meter to feature 1001 of the engine's entity 1, the
  // feature at which the CEM receives heartbeats and states. Feature 1000 is its counterpart for
  // sending.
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
  // Declared after the grid domain it is attached to, so it is destroyed first.
  CemTransformer transformer;
};

TEST_F(GridServerCemJsonTest, HeartbeatRequestsDriveTheCemsSender) {
  // The meter subscribes and its link is marked connected before the first request, so that the
  // notifications triggered below have a recipient.
  cem().sender().getProvider()->addSubscription(FeatureAddress("d:meter", {1}, 2));
  link->setConnected("d:meter", true);
  transport->deliver(
      R"({"type": "org.hesk.generic.heartbeat", "id": "1", "data": {"actorId": "MyServerCem", "heartbeatTimeout": 30}})");
  transport->deliver(R"({"type": "org.hesk.generic.errorState", "id": "2", "data": {"actorId": "MyServerCem", "error": true}})");
  // An unknown actor still gets a reply, but nothing goes out on the link: three requests give
  // three results and only two datagrams.
  transport->deliver(R"({"type": "org.hesk.generic.heartbeat", "id": "3", "data": {"actorId": "Nobody", "heartbeatTimeout": 1}})");

  const auto replies = sent("org.hesk.generic.result");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["data"]["errorNumber"], 0);
  EXPECT_EQ(replies[1]["data"]["errorNumber"], 0);
  EXPECT_EQ(replies[2]["data"]["description"], "actor not found:Nobody");

  const auto datagrams = link->take();
  ASSERT_EQ(datagrams.size(), 2u);
  // The cast relies on the datagrams arriving in request order, the heartbeat first and the error
  // state second.
  const auto& hb = static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*datagrams[0].getCmdData());
  EXPECT_EQ(hb.getHeartbeatTimeout().getSeconds(), 30u);
  // The counter is the sender's own, not part of the request, and stands at 1 for the first
  // heartbeat sent.
  EXPECT_EQ(hb.getHeartbeatCounter(), 1u);
  EXPECT_EQ(datagrams[0].getHeader().getAddressSource().toString(), "d:engine:[1]:1000");
  const auto& state = static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*datagrams[1].getCmdData());
  EXPECT_EQ(state.getOperatingState().getValue(), 2u);
}

TEST_F(GridServerCemJsonTest, RemoteHeartbeatsBecomeTheCemsNotifications) {
  auto hb = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>();
  hb->setHeartbeatTimeout(dorv_datagram::DorvDuration(30, 0, false));
  // Counter and timestamp are set on the incoming heartbeat but do not reach the application: the
  // notification holds only the timeout, 30, and the actor's id.
  hb->setHeartbeatCounter(9);
  hb->setTimestamp(dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDateTime::now()));
  auto failure = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
  failure->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::failure);
  // Both datagrams are handled within receive, so the notifications can be read straight
  // afterwards without waiting.
  device->receive(notify(hb));
  device->receive(notify(failure));

  const auto heartbeats = sent("org.hesk.generic.heartbeat");
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_EQ(heartbeats[0]["source"], "cemActor");
  EXPECT_EQ(heartbeats[0]["data"], parse(R"({"heartbeatTimeout": 30, "actorId": "MyServerCem"})"));
  const auto states = sent("org.hesk.generic.errorState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["data"], parse(R"({"error": true, "actorId": "MyServerCem"})"));
}

TEST_F(GridServerCemJsonTest, TheCemsEntityCarriesBothHeartbeatFeatures) {
  auto entity = device->getEntity({cem().entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 41u);
  EXPECT_TRUE(entity->getFeature(1000));
  EXPECT_TRUE(entity->getFeature(1001));
  EXPECT_NE(cem().receiver().listener.load(), nullptr) << "the JSON actor set the receiver's listener";
}

TEST_F(GridServerCemJsonTest, ARemoteLimitWriteIsApprovedByTheApplication) {
  // Each type is looked up individually, so neither the order of the registrations nor further
  // types among them matter here.
  for (const char* type : {"org.hesk.generic.lpc.consumptionPowerLimitExpired", "org.hesk.generic.lpc.consumptionPowerLimitInactive",
                           "org.hesk.generic.lpc.failsafeConsumptionPowerLimit", "org.hesk.generic.lpc.failsafeDurationMinimum",
                           "org.hesk.generic.lpc.powerConsumptionNominalMax",
                           "org.hesk.generic.lpc.contractualPowerConsumptionNominalMax"}) {
    const auto types = messenger->registrations();
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  auto entity = device->getEntity({cem().entityId});
  ASSERT_TRUE(entity);
  EXPECT_TRUE(entity->getFeature(1010));
  EXPECT_EQ(cem().getUseCaseInformation().size(), 1u);

  auto limits = std::make_shared<dorv_datagram::LoadControlLimitListData>();
  // The entry carries no limit id, only the active flag and the value. After approval the value is
  // read from the CEM's store under id 3.
  dorv_datagram::LoadControlLimitData limit;
  limit.setIsLimitActive(true);
  limit.setValue(dorv_datagram::ScaledNumber(4200, 0));
  limits->addLoadControlLimitData(limit);
  dorv_datagram::Header h;
  h.setAddressSource(FeatureAddress("d:guard", {1}, 2));
  h.setAddressDestination(FeatureAddress("d:engine", {cem().entityId}, 1010));
  h.setCmdClassifier(CmdClassifier::write);
  h.setMsgCounter(5);
  // The write blocks its (SPINE) thread until the application answers.
  std::thread writer([&] { device->receive(dorv_datagram::Datagram(h, dorv_datagram::Cmd(limits))); });
  std::vector<jsoncpp::Value> requests;
  // The request is sent from the writer thread, so it is polled for: at most 500 rounds of 2 ms,
  // about one second, ending as soon as it appears.
  for (int i = 0; i < 500 && requests.empty(); ++i) {
    requests = sent("org.hesk.generic.lpc.consumptionPowerLimit");
    if (requests.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["source"], "cemActor");
  EXPECT_EQ(requests[0]["data"]["actorId"], "MyServerCem");
  EXPECT_EQ(requests[0]["data"]["limit"]["value"], parse(R"({"number": 4200, "scale": 0})"));
  // The writer is taken from the datagram's source address, which tells the application who wants
  // to set the limit.
  EXPECT_EQ(requests[0]["data"]["writer"]["deviceAddress"], "d:guard");
  // The answer's type is the request's type with Result appended, and its relation must repeat the
  // id the engine gave the request. Accepting it releases the blocked write.
  transport->deliver(R"({"type": "org.hesk.generic.lpc.consumptionPowerLimitResult", "relation": ")" +
                     requests[0]["id"].asString() + R"(", "data": {"accept": true}})");
  // Joining first ensures that receive has finished, so the result datagram is on the link and the
  // store is updated before either is checked.
  writer.join();
  const auto sentDatagrams = link->take();
  ASSERT_FALSE(sentDatagrams.empty());
  // The result is looked for at the end because other datagrams may have been sent before it.
  const auto& result = sentDatagrams.back();
  EXPECT_EQ(result.getHeader().getCmdClassifier(), CmdClassifier::result);
  EXPECT_EQ(static_cast<const dorv_datagram::ResultData&>(*result.getCmdData()).getErrorNumber(), 0u);
  EXPECT_EQ(cem().getStore().get<usecase::Limit>(3)->getValue(), usecase::Number(4200, 0));
}

}  // namespace
}  // namespace dorv::json_api::grid::server
