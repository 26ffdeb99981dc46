/*
 * Checks how createClientEntity puts a client actor's entity on a SPINE device and how
 * removeClientEntity and stopClientCem take it down again. The fixture gives each test a fresh
 * device, an empty parts bundle and a callback object. The same bundle goes to the create call and
 * to the later remove call, because it carries the entity, feature and client from one to the
 * other. The journals kept by the device and the feature let a test compare the order of
 * operations, not just the end state.
 */
#include "pavlon/usecase/device/client_entity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/tests/test_actors.h"

namespace dorv::usecase {
namespace {

using Parts = ClientEntityParts<grid::client::GridClient>;

struct Cem : testing::SilentGridClientInterface {};

class ClientEntityTest : public ::testing::Test {
 protected:
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  Parts parts;
  Cem cem;
};

TEST_F(ClientEntityTest, CreatesTheCemEntityWithItsClientFeatureAndFactory) {
  auto factory = createClientEntity(parts, 5, device, static_cast<grid::client::GridClientInterface*>(&cem));
  ASSERT_NE(factory, nullptr);

  auto entity = device->getEntity({5});
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity, parts.entity);
  const auto& description = entity->getEntityDescription();
  EXPECT_EQ(description.getEntityType().getValue(), 41u);
  EXPECT_FALSE(description.getEntityAddress().getDeviceIsSet());
  EXPECT_FALSE(description.getDescriptionIsSet());
  EXPECT_FALSE(description.getLabelIsSet());

  ASSERT_EQ(entity->getFeatures().size(), 1u);
  EXPECT_EQ(entity->getFeatures()[0], parts.feature);
  const auto address = parts.feature->getFeatureSpineAddress();
  EXPECT_EQ(address.getEntity(), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(address.getFeature(), 1u);
  EXPECT_FALSE(address.getDeviceIsSet());

  // The three objects must refer to one another: the factory sends through the feature on the
  // entity, and that feature hands remote actors to the client that holds the factory.
  EXPECT_EQ(factory->getSendService(), parts.feature.get());
  ASSERT_NE(parts.client, nullptr);
  EXPECT_EQ(parts.client->getFactory(), factory);
  EXPECT_EQ(parts.client->getClientInterface(), &cem);
  EXPECT_EQ(parts.feature->getRemoteActorHandler(), parts.client);
}

TEST_F(ClientEntityTest, RefusedEntityGivesNoFactoryAndKeepsOnlyTheEntity) {
  // The refusal stops creation after the entity object is made but before the feature and client
  // are. A caller must therefore test the returned factory, since parts.entity is set even on
  // failure.
  device->refuseEntities(true);
  auto factory = createClientEntity(parts, 5, device, static_cast<grid::client::GridClientInterface*>(&cem));
  EXPECT_EQ(factory, nullptr);
  ASSERT_NE(parts.entity, nullptr);
  EXPECT_EQ(parts.entity->getEntity(), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(parts.feature, nullptr);
  EXPECT_EQ(parts.client, nullptr);
  // Removing after a refusal touches no absent feature.
  removeClientEntity(parts, 5, device);
  EXPECT_EQ(parts.entity, nullptr);
}

TEST_F(ClientEntityTest, RemovalEndsSubscriptionsThenBindingsThenRemovesTheEntity) {
  createClientEntity(parts, 7, device, static_cast<grid::client::GridClientInterface*>(&cem));
  auto feature = parts.feature;
  // The addresses are subscribed as b, then a, yet removal is expected to end a first: entity 1
  // sorts before entity 2, so the order follows the addresses and not the calls.
  const dorv_datagram::FeatureAddress a("d:_i:hp", {1}, 3), b("d:_i:hp", {2}, 4), c("d:_i:hp", {1}, 5);
  feature->subscribe(b);
  feature->subscribe(a);
  feature->bind(c);
  device->clearJournal();

  removeClientEntity(parts, 7, device);

  const auto journal = feature->journal();
  // The first three entries are the two subscribe calls and the bind made above, so the comparison
  // starts at the fourth.
  EXPECT_EQ(std::vector<std::string>(journal.begin() + 3, journal.end()),
            (std::vector<std::string>{"unsubscribe " + a.toString(), "unsubscribe " + b.toString(),
                                      "unbind " + c.toString()}));
  EXPECT_TRUE(feature->getSubscriptions().empty());
  EXPECT_TRUE(feature->getBindings().empty());
  EXPECT_EQ(device->journal(), (std::vector<std::string>{"removeEntity [7]"}));
  EXPECT_EQ(device->getEntity({7}), nullptr);
  EXPECT_EQ(parts.entity, nullptr);
  EXPECT_EQ(parts.client, nullptr);
  EXPECT_EQ(parts.feature, nullptr);
}

TEST_F(ClientEntityTest, StartAfterStopMakesEverythingNew) {
  auto first = createClientEntity(parts, 7, device, static_cast<grid::client::GridClientInterface*>(&cem));
  // Held weakly so that the test itself does not keep the old feature alive; expiry then shows
  // that removal let go of it.
  std::weak_ptr<core::client::UseCaseClientFeature> firstFeature = parts.feature;
  removeClientEntity(parts, 7, device);
  auto second = createClientEntity(parts, 7, device, static_cast<grid::client::GridClientInterface*>(&cem));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(firstFeature.expired()) << "the old feature is released";
  EXPECT_EQ(second->getSendService(), parts.feature.get());
}

TEST_F(ClientEntityTest, StopOfACemWithoutHeartbeatUpdatesItsDomain) {
  Grid grid;
  createClientEntity(parts, 2, device, static_cast<grid::client::GridClientInterface*>(&cem));
  stopClientCem(parts, 2, device, &grid);
  EXPECT_EQ(grid.deviceModelUpdates(), 1);
  EXPECT_EQ(device->getEntity({2}), nullptr);
}

}  // namespace
}  // namespace dorv::usecase
