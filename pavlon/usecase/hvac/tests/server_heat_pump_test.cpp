// The local heat pump on the hvac domain: its entity, features and announced
// use cases, a restart with a new SPINE-side actor, its extension actors
// started once with it, and what its destruction gives back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/hvac/server/heat_pump.h"
#include "platform/dorv/framework/measurement_servers.h"

namespace dorv::usecase::hvac::server {
namespace {

// An extension actor that counts its starts and stops.
class Child : public Actor {
 public:
  // Has to happen in this destructor: once `Actor`'s own runs, virtual calls no longer reach the
  // overrides of `Child`.
  ~Child() override { releaseFromParent(*this); }
  void disconnect() override {
    // Stops before the link is dropped, so a running child still counts its stop when it is
    // disconnected.
    stop();
    owner = nullptr;
  }
  // Announces nothing, so the child adds no use cases of its own.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
  void onStart() override { ++starts; }
  void onStop() override { ++stops; }

  ExtendableActor* owner = nullptr;
  int starts = 0;
  int stops = 0;
};

class HeatPumpTest : public ::testing::Test {
 protected:
  // Only gives the device its address. Starting the domain is left to each test, since the order
  // of connecting and starting is part of what they check.
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
  }

  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // The heat pumps are locals of the tests, so they are destroyed before this domain and leave it
  // while it still exists.
  Hvac domain;
};

TEST_F(HeatPumpTest, AStartedHeatPumpIsAHeatPumpEntityWithLimitationMonitoringAndHeartbeats) {
  HeatPump heatPump;
  connectToDomain(domain, heatPump);
  domain.start(device);

  auto entity = device->getEntity({heatPump.entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 15u);
  std::vector<std::uint32_t> features;
  for (const auto& f : entity->getFeatures()) features.push_back(f->getFeatureDescription().getFeatureAddress().getFeature());
  // Compared as a list, so the order of the features counts as well as their numbers.
  EXPECT_EQ(features, (std::vector<std::uint32_t>{1010, 1011, 1012, 1001, 1000, 1020, 1021}));

  std::vector<std::string> useCases;
  for (const auto& info : heatPump.getUseCaseInformation())
    useCases.push_back(info.getActor() + " " + info.getUseCaseSupport()[0].getUseCaseName());
  EXPECT_EQ(useCases, (std::vector<std::string>{"ControllableSystem limitationOfPowerConsumption",
                                                "MonitoredUnit monitoringOfPowerConsumption"}));

  const auto d = entity->getFeature(1000)->getFeatureDescription();
  EXPECT_EQ(d.getFeatureType().getValue(), 5u);
  ASSERT_EQ(d.getSupportedFunction().size(), 2u);
  EXPECT_EQ(d.getSupportedFunction()[0].getFunction().getValue(), 11u);
  EXPECT_EQ(d.getSupportedFunction()[1].getFunction().getValue(), 13u);
  // Both functions of feature 1000 can be read but not written by the remote side.
  for (const auto& f : d.getSupportedFunction()) {
    EXPECT_TRUE(f.getPossibleOperations().getReadIsSet());
    EXPECT_FALSE(f.getPossibleOperations().getWriteIsSet());
  }
  EXPECT_EQ(heatPump.mpc().phaseSet(), (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(heatPump.receiver().getProvider()->bindingFeatureTypes.count(dorv_datagram::FeatureType::LoadControl));

  domain.stop();
  EXPECT_FALSE(device->getEntity({heatPump.entityId}));
  // Stopping the domain also unbinds the framework, not just the entity on the device.
  EXPECT_FALSE(heatPump.mpc().framework().isBound());
}

TEST_F(HeatPumpTest, ARestartBuildsANewSpineSideActor) {
  HeatPump heatPump;
  connectToDomain(domain, heatPump);
  domain.start(device);
  const auto first = heatPump.coreActor;
  domain.stop();
  domain.start(device);
  // The heat pump object survives the restart, but its SPINE-side actor is built anew; a pointer
  // kept from before the stop is out of date.
  EXPECT_NE(heatPump.coreActor, first);
  EXPECT_TRUE(device->getEntity({heatPump.entityId}));
}

TEST_F(HeatPumpTest, ExtensionActorsStartOnceWithTheHeatPumpAndStopWithIt) {
  HeatPump heatPump;
  Child child;
  // Attached before the heat pump joins the domain and before the domain starts, yet the child
  // must start once and not once per step.
  connectToActor(heatPump, child);
  connectToDomain(domain, heatPump);
  domain.start(device);
  EXPECT_EQ(child.starts, 1);
  // The child's path begins with its parent's number, so it depends on being connected.
  EXPECT_EQ(child.getEntityPath(), (std::vector<std::uint32_t>{heatPump.entityId, child.entityId}));

  domain.stop();
  EXPECT_EQ(child.stops, 1);
  domain.start(device);
  // The count runs on over the restart: one start before the stop and one after make 2.
  EXPECT_EQ(child.starts, 2);

  // Attached to a running heat pump: started at once.
  Child late;
  connectToActor(heatPump, late);
  EXPECT_EQ(late.starts, 1);
}

TEST_F(HeatPumpTest, DestructionGivesTheEntityNumberBackAndAnUnconnectedOneTouchesNoDomain) {
  domain.start(device);
  std::uint32_t first = 0;
  // Each pass destroys its heat pump while the domain is running. If the entity number were not
  // given back, the second pass would already get a different one.
  for (int i = 0; i < 1000; ++i) {
    HeatPump heatPump;
    connectToDomain(domain, heatPump);
    // The first number is remembered instead of assumed, so the test does not depend on where
    // numbering begins.
    if (i == 0) first = heatPump.entityId;
    ASSERT_EQ(heatPump.entityId, first) << "cycle " << i;
  }
  EXPECT_TRUE(domain.getActors().empty());

  // A domain of its own, with both counters at zero, to show that a heat pump which was never
  // connected updates nothing when it is destroyed.
  Hvac other;
  { HeatPump never; }
  EXPECT_EQ(other.deviceModelUpdates(), 0);
  EXPECT_EQ(other.useCaseInfoUpdates(), 0);
}

}  // namespace
}  // namespace dorv::usecase::hvac::server
