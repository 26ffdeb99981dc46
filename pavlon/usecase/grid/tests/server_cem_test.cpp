// The grid server CEM on a domain: its entity and heartbeat features, a
// simulated device that subscribes to its heartbeat, and its stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/grid/server_cem.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::usecase::grid::server {
namespace {

using dorv_datagram::CmdClassifier;

// Joins an engine device, a domain and a simulated remote side, so that a test can start a Cem and
// read what remote devices were sent. The Cem lives in the test body and so goes before domain
// does, which matters because its destructor releases it from that domain.
class ServerCemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    sim.attachEngine(device);
  }

  // Renders each message the remote actor received as classifier, space and data type, in the
  // order sim.received gives them, for example "result ResultData".
  std::vector<std::string> classifiersTo(const std::string& actorId) {
    std::vector<std::string> out;
    for (const auto& d : sim.received(actorId))
      out.push_back(toJson(d.getHeader().getCmdClassifier()).asString() + " " +
                    dorv_datagram::CmdData::getStringFromType(d.getCmdDataType()));
    return out;
  }

  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  Domain domain;
  dorv::remote_sim::Simulator sim;
};

TEST_F(ServerCemTest, StartPutsTheEntityWithBothHeartbeatFeaturesOnTheDevice) {
  Cem cem;
  connectToDomain(domain, cem);
  domain.start(device);
  auto entity = device->getEntity({cem.entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 41u);
  auto client = entity->getFeature(1001);
  auto server = entity->getFeature(1000);
  ASSERT_TRUE(client && server);
  EXPECT_EQ(client->getFeatureDescription().getFeatureType().getValue(), 8u);
  EXPECT_EQ(server->getFeatureDescription().getFeatureType().getValue(), 5u);
  EXPECT_EQ(cem.coreActor->getClientRequestListener(), cem.receiver().getProvider().get());
  // The power-limitation server's features and its announcement; the
  // heartbeat is not announced.
  for (std::uint32_t index : {1010u, 1011u, 1012u}) EXPECT_TRUE(entity->getFeature(index)) << index;
  const auto infos = cem.getUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_EQ(infos[0].getUseCaseSupport().size(), 1u);
  EXPECT_EQ(infos[0].getActor(), "ControllableSystem");
  EXPECT_EQ(infos[0].getUseCaseSupport()[0].getUseCaseName(), "limitationOfPowerConsumption");
  // onStart refreshes the model once, after the entity has joined, so one start counts as 1.
  EXPECT_EQ(domain.deviceModelUpdates(), 1);

  domain.stop();
  EXPECT_FALSE(device->getEntity({cem.entityId}));
  EXPECT_FALSE(cem.receiver().actor);
  // onStop leaves coreActor set, so the detached actor can still be asked for its listener.
  EXPECT_EQ(cem.coreActor->getClientRequestListener(), nullptr);
}

TEST_F(ServerCemTest, ASubscribedDeviceGetsHeartbeatsUntilTheCemStops) {
  auto cem = std::make_unique<Cem>();
  connectToDomain(domain, *cem);
  domain.start(device);
  dorv::remote_sim::EntitySpec spec{"d:meter", {1}, dorv_datagram::EntityType::SubMeterElectricity, "M", "k", {}};
  spec.subscribeDeviceDiagnosis = true;
  const auto id = sim.discover(spec);
  sim.settle();
  // These three messages are there before any setter is called; the indices below count on them.
  EXPECT_EQ(classifiersTo(id), (std::vector<std::string>{"reply DeviceDiagnosisHeartbeatData",
                                                         "reply DeviceDiagnosisStateData",
                                                         "result ResultData"}));
  cem->sender().setHeartbeat(4);
  cem->sender().setErrorState(true);
  const auto received = sim.received(id);
  // Three messages from the subscription plus one for each setter make five, so index 3 is the
  // heartbeat and index 4 the error state.
  ASSERT_EQ(received.size(), 5u);
  const auto& hb = static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*received[3].getCmdData());
  EXPECT_EQ(received[3].getHeader().getCmdClassifier(), CmdClassifier::notify);
  // The first notify carries counter 1, and its timeout is the 4 given to setHeartbeat.
  EXPECT_EQ(hb.getHeartbeatCounter(), 1u);
  EXPECT_EQ(hb.getHeartbeatTimeout().getSeconds(), 4u);

  // Destroying the Cem without domain.stop() has to run the same stop path, in which the sender's
  // detach ends the subscription. That adds the sixth and last message.
  cem.reset();
  const auto last = classifiersTo(id);
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last.back(), "call NodeManagementSubscriptionDeleteCall");
}

// A device that binds to the limit is an energy guard: the receiver looks
// for its heartbeat (here it finds no detailed discovery of the device, which
// it says).  A binding to another feature looks for nothing; without the
// power-limitation server there is no limit to bind to.
TEST_F(ServerCemTest, ABindingToTheLimitLooksForTheGuardsHeartbeat) {
  const std::string search =
      "HearbeatReceiver failed to retrieve detailedDiscovery for device 'd:guard'. Cannot subscribe to Heartbeat.";
  Cem cem;
  connectToDomain(domain, cem);
  domain.start(device);
  const std::string id =
      sim.discover(dorv::remote_sim::EntitySpec{"d:guard", {1}, dorv_datagram::EntityType::GridGuard, "G", "k", {}});
  sim.settle();
  // The capture starts after the discovery has settled, so it holds only what happens from the
  // bindings on.
  dorv_logging::CaptureSink capture;
  // onStart put only LoadControl into bindingFeatureTypes, so this binding must leave the log
  // without the search message.
  ASSERT_TRUE(sim.bind(id, dorv_datagram::FeatureType(dorv_datagram::FeatureType::DeviceDiagnosis)));
  sim.settle();
  EXPECT_FALSE(capture.contains(search));
  ASSERT_TRUE(sim.bind(id, dorv_datagram::FeatureType(dorv_datagram::FeatureType::LoadControl)));
  sim.settle();
  EXPECT_TRUE(capture.contains(search));
  // This takes the first entity off the shared device before a second domain starts on it.
  domain.stop();

  Domain other;
  Cem withoutLpc;
  // The switch has to be set before the start, because onStart reads it to decide whether
  // LoadControl goes into bindingFeatureTypes.
  withoutLpc.lpc().enabled = false;
  connectToDomain(other, withoutLpc);
  other.start(device);
  EXPECT_TRUE(withoutLpc.receiver().getProvider()->bindingFeatureTypes.empty());
  other.stop();
}

}  // namespace
}  // namespace dorv::usecase::grid::server
