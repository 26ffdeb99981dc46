// The monitored grid server actors on a domain: the grid connection point
// and the submeter of both kinds, their entities, features, phase names and
// announced use cases, and their stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/grid/server_cem.h"
#include "pavlon/usecase/grid/server_meters.h"
#include "platform/dorv/framework/measurement_servers.h"

namespace dorv::usecase::grid::server {
namespace {

// Runs local server actors on a real domain and compares what they leave on the device with fixed
// expectations. Each test but one passes its actor to startAndLook, which connects it, starts the
// domain on the shared device and returns a snapshot of the entity and the announcements. Tests
// that go on to stop the domain then look the entity up again by the actor's id. The actors are
// locals of the test bodies, so they are destroyed before the fixture's domain and device.
class ServerMetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
  }

  // Plain copies, so the expectations do not depend on the entity still being on the device.
  struct Seen {
    std::uint32_t entityType = 0;
    std::vector<std::uint32_t> features;
    std::vector<std::string> useCases;
    std::vector<std::uint32_t> phaseNames;
  };

  template <class A>
  Seen startAndLook(A& actor) {
    // The actor joins first, so that the domain's start covers it and its entity is there for the
    // look-up below.
    connectToDomain(domain, actor);
    domain.start(device);
    Seen seen;
    auto entity = device->getEntity({actor.entityId});
    // A missing entity leaves type 0 and empty lists, which fail the comparisons in the tests
    // instead of dereferencing null.
    if (!entity) return seen;
    seen.entityType = entity->getEntityDescription().getEntityType().getValue();
    // Addresses keep the entity's own order, so the vector comparisons check order as well as
    // content.
    for (const auto& f : entity->getFeatures()) seen.features.push_back(f->getFeatureDescription().getFeatureAddress().getFeature());
    for (const auto& info : actor.getUseCaseInformation())
      seen.useCases.push_back(info.getActor() + " " + info.getUseCaseSupport()[0].getUseCaseName());
    // The cast gives null for an extender of another kind, and phaseNames then stays empty.
    auto* extender =
        dynamic_cast<core::server::ElectricalConnectionPhaseNameExtender*>(actor.coreActor->getActorExtender());
    if (extender)
      for (auto name : extender->getElectricalConnectionPhaseNames()) seen.phaseNames.push_back(name);
    return seen;
  }

  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  Domain domain;
};

TEST_F(ServerMetersTest, TheGridConnectionPointServesMgcpOnItsEntity) {
  Gcp gcp;
  const auto seen = startAndLook(gcp);
  EXPECT_EQ(seen.entityType, 35u);
  EXPECT_EQ(seen.features, (std::vector<std::uint32_t>{1030, 1031, 1032}));
  EXPECT_EQ(seen.useCases, (std::vector<std::string>{"GridConnectionPoint monitoringOfGridConnectionPoint"}));
  EXPECT_EQ(seen.phaseNames, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(gcp.mgcp().phaseSet(), (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(gcp.mgcp().framework().isBound());

  domain.stop();
  // The actor is still alive here, so it is the stop, not the destructor, that takes the entity
  // away and unbinds the framework.
  EXPECT_FALSE(device->getEntity({gcp.entityId}));
  EXPECT_FALSE(gcp.mgcp().framework().isBound());
}

TEST_F(ServerMetersTest, TheSubmeterWithMpcAloneHasNoHeartbeatOrLimitation) {
  SubmeterMpc submeter;
  const auto seen = startAndLook(submeter);
  EXPECT_EQ(seen.entityType, 29u);
  EXPECT_EQ(seen.features, (std::vector<std::uint32_t>{1020, 1021}));
  EXPECT_EQ(seen.useCases, (std::vector<std::string>{"MonitoredUnit monitoringOfPowerConsumption"}));
  EXPECT_EQ(seen.phaseNames, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(submeter.mpc().phaseSet(), (std::set<std::uint32_t>{0, 1, 2}));
}

TEST_F(ServerMetersTest, TheSubmeterWithLpcAddsLimitationAndHeartbeat) {
  SubmeterMpcLpc submeter;
  const auto seen = startAndLook(submeter);
  EXPECT_EQ(seen.entityType, 29u);
  // The first two addresses are those of the submeter with MPC alone; the other five come with
  // this kind, and they are not in ascending order.
  EXPECT_EQ(seen.features, (std::vector<std::uint32_t>{1020, 1021, 1010, 1011, 1012, 1001, 1000}));
  EXPECT_EQ(seen.useCases, (std::vector<std::string>{"MonitoredUnit monitoringOfPowerConsumption",
                                                     "ControllableSystem limitationOfPowerConsumption"}));
  // The heartbeat receiver hears the client requests of every server feature.
  auto entity = device->getEntity({submeter.entityId});
  // Feature 1020 exists with MPC alone too, so the listener is checked on a feature that LPC did
  // not add.
  auto measurement = std::dynamic_pointer_cast<core::server::ProviderServerFeature>(entity->getFeature(1020));
  ASSERT_TRUE(measurement);
  EXPECT_NE(measurement->getClientRequestListener(), nullptr);

  domain.stop();
  EXPECT_FALSE(device->getEntity({submeter.entityId}));
}

// Nothing is connected or started, so both counters at 0 show that construction and destruction
// alone report nothing to the domain.
TEST_F(ServerMetersTest, AnActorNeverConnectedTouchesNoDomain) {
  { Gcp gcp; }
  { SubmeterMpcLpc submeter; }
  EXPECT_EQ(domain.deviceModelUpdates(), 0);
  EXPECT_EQ(domain.useCaseInfoUpdates(), 0);
}

// The server CEM announces the same three phases on its entity of type CEM.
TEST_F(ServerMetersTest, TheServerCemAnnouncesThePhasesToo) {
  Cem cem;
  const auto seen = startAndLook(cem);
  EXPECT_EQ(seen.entityType, 41u);
  EXPECT_EQ(seen.phaseNames, (std::vector<std::uint32_t>{0, 1, 2}));
}

// With the power-limitation server, a binding to the submeter's limit makes
// its heartbeat receiver look for the guard's heartbeat.
TEST_F(ServerMetersTest, TheSubmetersLimitIsABindingTheReceiverWatches) {
  SubmeterMpcLpc submeter;
  // Called only to connect and start; the snapshot is not needed.
  startAndLook(submeter);
  auto& receiver = static_cast<generic::server::HeartbeatReceiver<SubmeterMpcLpc>&>(submeter);
  // Equality of the whole set, so a further watched feature type would fail as well.
  EXPECT_EQ(receiver.getProvider()->bindingFeatureTypes,
            (std::set<dorv_datagram::FeatureType::Value>{dorv_datagram::FeatureType::LoadControl}));
}

}  // namespace
}  // namespace dorv::usecase::grid::server
