/*
 * Tests how local actors join a domain or a parent actor, how a connection is undone when the
 * start fails, and how stopping or destroying an actor takes it off the device again. The first
 * group shares a fixture that owns one device. A test decides whether to start it, connects
 * actors, then compares the domain's update counters, the published use-case data and the smart
 * device's entities with what they were before. The second group hands small sender and receiver
 * structs to the two feature-description builders and reads back the description, the entity's
 * feature list and the listeners.
 */
#include "pavlon/usecase/device/local_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/device/device.h"
#include "pavlon/usecase/device/tests/fake_security.h"
#include "pavlon/usecase/device/tests/test_actors.h"

namespace dorv::usecase {
namespace {

using testing::ClientCem;
using testing::ExtensionActor;
using testing::FakeSecurity;
using testing::ParentActor;
using testing::ServerActor;
using testing::StartFailure;

// Flattens the use-case data into one list, ordered by information entry and then by support
// within the entry. Comparing the result with a vector therefore checks order and duplicates as
// well as presence.
std::vector<std::string> publishedNames(const eebus::EebusDevice& device) {
  std::vector<std::string> out;
  const auto data = device.getNodeManagementFeature()->getUseCaseData();
  for (const auto& info : data.getUseCaseInformation())
    for (const auto& support : info.getUseCaseSupport()) out.push_back(support.getUseCaseName());
  return out;
}

// A device whose domains run or not, as the test needs.
class LocalActorTest : public ::testing::Test {
 protected:
  // Tests that need a stopped domain leave this call out; an actor that connects is then
  // registered but not started.
  void startDevice() {
    device.configure(eebus::DeviceConfiguration{{"General", {{"SpineDeviceAddress", "d:_i:1_hems"}}}});
    device.setSecurityHandler(std::make_shared<FakeSecurity>());
    device.start();
  }
  Grid& grid() { return device.getDomain<Grid>(); }

  // The fixture outlives the locals of a test body, so an actor declared in a test is destroyed
  // while its domain still exists. The actors' destructors need this, because they release
  // themselves from the domain they joined.
  eebus::EebusDevice device;
};

TEST_F(LocalActorTest, ConnectingToAStoppedDomainOnlyRegisters) {
  ServerActor gcp("mgcp");
  connectToDomain(grid(), gcp);
  // The id comes with the registration, so it is already nonzero although the actor has not
  // started.
  EXPECT_NE(gcp.entityId, 0u);
  EXPECT_TRUE(grid().isRegistered(&gcp));
  EXPECT_EQ(gcp.owner, &grid());
  EXPECT_EQ(gcp.starts, 0);
  EXPECT_FALSE(gcp.started.load());
  EXPECT_EQ(grid().useCaseInfoUpdates(), 0);
  EXPECT_EQ(grid().deviceModelUpdates(), 0);
}

TEST_F(LocalActorTest, ConnectingToARunningDomainStartsAndRefreshesOnce) {
  startDevice();
  // Read after the device start, so that anything published by the start itself stays out of the
  // comparison below.
  const int published = device.getNodeManagementFeature()->useCaseDataUpdates();
  ServerActor gcp("mgcp");
  connectToDomain(grid(), gcp);
  EXPECT_EQ(gcp.starts, 1);
  EXPECT_TRUE(gcp.started.load());
  EXPECT_EQ(gcp.device, device.getSmartDevice());
  // ServerActor's onStart adds its entity but calls no domain update, so these single updates
  // belong to the connecting and not to the actor.
  EXPECT_EQ(grid().useCaseInfoUpdates(), 1);
  EXPECT_EQ(grid().deviceModelUpdates(), 1);
  EXPECT_EQ(device.getNodeManagementFeature()->useCaseDataUpdates(), published + 1);
  EXPECT_EQ(publishedNames(device), (std::vector<std::string>{"mgcp"}));
  // getEntity takes a path from the device downwards; an actor that sits directly in a domain has
  // a path of one id.
  EXPECT_NE(device.getSmartDevice()->getEntity({gcp.entityId}), nullptr);
}

TEST_F(LocalActorTest, SecondConnectionFailsWithoutChange) {
  ServerActor gcp("mgcp");
  connectToDomain(grid(), gcp);
  const auto id = gcp.entityId;
  // A snapshot of the ids in use, so that an id drawn for the rejected attempt and not given back
  // would show up in the last check.
  const auto taken = grid().entityAddress().taken();
  try {
    // A different domain is used on purpose: the refusal must depend on the actor being connected
    // already, not on finding it in the same domain's list.
    connectToDomain(device.getDomain<Hvac>(), gcp);
    // FAIL returns from the test body, so the checks after the try block run only if the expected
    // exception was caught.
    FAIL() << "second connection must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't connect to domain twice");
  }
  EXPECT_EQ(gcp.entityId, id);
  EXPECT_EQ(gcp.owner, &grid());
  EXPECT_EQ(grid().getActors(), (std::vector<Actor*>{&gcp}));
  EXPECT_TRUE(device.getDomain<Hvac>().getActors().empty());
  EXPECT_EQ(grid().entityAddress().taken(), taken);
}

// A start that throws after it already put its entity on the device: the
// actor ends unregistered, stopped and without owner, its entity is gone and
// the caller gets the start's own exception.
TEST_F(LocalActorTest, FailedStartUndoesTheConnectionAndRethrows) {
  startDevice();
  const int published = device.getNodeManagementFeature()->useCaseDataUpdates();
  // Held by pointer so that the actor can be destroyed in the middle of the test and the domain
  // looked at afterwards.
  auto gcp = std::make_unique<ServerActor>("mgcp");
  // onStart looks at this flag after addEntity, so the failing start leaves an entity on the
  // device that has to be removed again.
  gcp->failStart = true;
  try {
    connectToDomain(grid(), *gcp);
    FAIL() << "the start must fail";
  } catch (const StartFailure& e) {
    EXPECT_STREQ(e.what(), "start of mgcp failed");
  }
  EXPECT_FALSE(grid().isRegistered(gcp.get()));
  EXPECT_EQ(gcp->owner, nullptr);
  EXPECT_FALSE(gcp->started.load());
  // The undo runs onStop although onStart never finished, so an onStop must cope with a
  // half-completed start.
  EXPECT_EQ(gcp->stops, 1);
  EXPECT_NE(gcp->entityId, 0u) << "the id stays with the actor";
  EXPECT_TRUE(device.getSmartDevice()->getEntities().empty());
  EXPECT_EQ(grid().useCaseInfoUpdates(), 0);
  // The count has not moved: use cases are published after a successful start, not before it.
  EXPECT_EQ(device.getNodeManagementFeature()->useCaseDataUpdates(), published);
  gcp.reset();  // nothing left to undo
  EXPECT_TRUE(grid().getActors().empty());
}

// A client CEM whose entity the device refuses fails inside connectToDomain.
TEST_F(LocalActorTest, ClientCemRefusedByTheDeviceLeavesNoRegisteredActor) {
  startDevice();
  // With entities refused, createClientEntity returns no factory, and ClientCem's onStart turns
  // that into the exception checked below.
  device.getSmartDevice()->refuseEntities(true);
  ClientCem cem("mgcpClient");
  try {
    connectToDomain(grid(), cem);
    FAIL() << "the start must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not add client to device");
  }
  EXPECT_TRUE(grid().getActors().empty());
  EXPECT_EQ(cem.owner, nullptr);
  EXPECT_EQ(cem.parts.entity, nullptr);
  EXPECT_EQ(cem.parts.feature, nullptr);
}

TEST_F(LocalActorTest, DestroyedActorLeavesItsDomainAndReturnsItsId) {
  startDevice();
  std::uint32_t id = 0;
  {
    ServerActor gcp("mgcp");
    connectToDomain(grid(), gcp);
    id = gcp.entityId;
  }
  EXPECT_TRUE(grid().getActors().empty());
  EXPECT_TRUE(publishedNames(device).empty());
  EXPECT_TRUE(device.getSmartDevice()->getEntities().empty());
  ServerActor next("mgcp");
  connectToDomain(grid(), next);
  // The same id comes back, which shows that the destructor returned it; an id still marked as
  // taken could not be handed out again.
  EXPECT_EQ(next.entityId, id);
}

TEST_F(LocalActorTest, ExtensionOnAStoppedParentIsOnlyInserted) {
  ParentActor heatPump("lpc");
  connectToDomain(device.getDomain<Hvac>(), heatPump);
  // Declared after its parent and so destroyed before it, which lets the destructor still reach
  // the parent's extension list.
  ExtensionActor compressor("ohpcf");
  connectToActor(heatPump, compressor);
  EXPECT_EQ(heatPump.getExtensionActors(), (std::vector<Actor*>{&compressor}));
  EXPECT_EQ(compressor.owner, &heatPump);
  EXPECT_EQ(compressor.starts, 0);
  EXPECT_EQ(device.getDomain<Hvac>().useCaseInfoUpdates(), 0);
}

TEST_F(LocalActorTest, ExtensionOnARunningParentStartsBelowItsEntity) {
  startDevice();
  ParentActor heatPump("lpc");
  connectToDomain(device.getDomain<Hvac>(), heatPump);
  auto& hvac = device.getDomain<Hvac>();
  // The heat pump's own connection has already refreshed the domain, so the extension's refresh is
  // measured from here.
  const int refreshes = hvac.useCaseInfoUpdates();
  {
    ExtensionActor compressor("ohpcf");
    connectToActor(heatPump, compressor);
    EXPECT_EQ(compressor.starts, 1);
    EXPECT_EQ(compressor.device, device.getSmartDevice());
    // The path is the parent's id followed by the actor's own: with ids 3 and 5 it would be {3,
    // 5}.
    EXPECT_EQ(compressor.getEntityPath(), (std::vector<std::uint32_t>{heatPump.entityId, compressor.entityId}));
    EXPECT_NE(device.getSmartDevice()->getEntity(compressor.getEntityPath()), nullptr);
    // An extension has no domain of its own; the refresh gets to Hvac through the heat pump, whose
    // updateUsecaseInfos forwards to its owner.
    EXPECT_EQ(hvac.useCaseInfoUpdates(), refreshes + 1);
    EXPECT_EQ(publishedNames(device), (std::vector<std::string>{"lpc", "ohpcf"}));

    // The compressor's onStop takes its entity down but refreshes no domain.
    const int models = hvac.deviceModelUpdates();
    compressor.stop();
    EXPECT_EQ(device.getSmartDevice()->getEntity(compressor.getEntityPath()), nullptr);
    // The count stays because ExtensionActor passes a null domain to stopSingleUseCaseServerActor,
    // where ServerActor passes its owner.
    EXPECT_EQ(hvac.deviceModelUpdates(), models);
  }
  // The compressor was already stopped when it was destroyed, so leaving the parent's list does
  // not depend on still running.
  EXPECT_TRUE(heatPump.getExtensionActors().empty());
}

TEST_F(LocalActorTest, SingleUseCaseServerActorStopsInOrder) {
  startDevice();
  ServerActor gcp("mgcp");
  connectToDomain(grid(), gcp);
  const int models = grid().deviceModelUpdates();
  const auto entity = gcp.serverActor->getEntity()->getEntity();
  gcp.stop();
  EXPECT_EQ(gcp.clearedAssociations(), (std::vector<std::vector<std::uint32_t>>{entity}));
  EXPECT_EQ(gcp.detaches, 1);
  // The removal is the last journal entry, so nothing else is done to the device's entities after
  // it. For an actor with id 1 the entry reads "removeEntity [1]".
  EXPECT_EQ(device.getSmartDevice()->journal().back(), "removeEntity [" + std::to_string(gcp.entityId) + "]");
  EXPECT_EQ(grid().deviceModelUpdates(), models + 1);
  EXPECT_NE(gcp.serverActor, nullptr) << "kept until the next start";
  // ServerActor's onStop counts each call without a check, so the count staying at 1 shows that
  // stop itself skips an actor that is not running.
  gcp.stop();  // a stopped actor stays as it is
  EXPECT_EQ(gcp.stops, 1);
}

// ---- feature descriptions --------------------------------------------------

struct TestProvider : core::server::ProviderServerFeature, core::server::ClientRequestInterface {
  using core::server::ProviderServerFeature::allowBinding;
  // The using-declaration above keeps the other allowBinding overloads of ProviderServerFeature
  // visible, which this override would otherwise hide by name.
  bool allowBinding(dorv_datagram::FeatureType::Value, const dorv_datagram::FeatureAddress&) override { return true; }
};

// Has no base class: the server feature builder needs no more from a sender than getProvider.
struct TestSender {
  std::shared_ptr<core::server::ProviderServerFeature> provider = std::make_shared<core::server::ProviderServerFeature>();
  std::shared_ptr<core::server::ProviderServerFeature> getProvider() { return provider; }
};

// Plays two parts at once: the feature that is put on the entity and the listener that the
// provider features are given.
struct TestClientProvider : dorv_spine::ClientFeature, core::server::ClientRequestInterface {
  bool allowBinding(dorv_datagram::FeatureType::Value, const dorv_datagram::FeatureAddress&) override { return true; }
};

// The client feature builder stores the actor in this struct and reaches the feature through
// getProvider.
struct TestReceiver {
  std::shared_ptr<core::server::Actor> actor;
  std::shared_ptr<TestClientProvider> provider = std::make_shared<TestClientProvider>();
  std::shared_ptr<TestClientProvider> getProvider() { return provider; }
};

std::shared_ptr<dorv_spine::Entity> entityAt(std::vector<std::uint32_t> ids) {
  dorv_datagram::NetworkManagementEntityDescriptionData description;
  dorv_datagram::EntityAddress address;
  address.setEntity(std::move(ids));
  description.setEntityAddress(address);
  return std::make_shared<dorv_spine::Entity>(description);
}

TEST(FeatureDescriptionTest, DeviceDiagnosisServerFeatureKeepsWhatItDoesNotSet) {
  TestSender sender;
  auto earlier = sender.provider->getFeatureDescription();
  dorv_datagram::FeatureAddress index;
  index.setFeature(kDeviceDiagnosisServerFeatureIndex);
  earlier.setFeatureAddress(index);
  // Label and description are both set beforehand to tell the two cases apart: the builder
  // replaces "old" but leaves "heartbeat" alone.
  earlier.setLabel("heartbeat");
  earlier.setDescription("old");
  sender.provider->setFeatureDescription(earlier);
  auto entity = entityAt({3});

  buildDeviceDiagnosisServerFeatureDescription(sender, entity);

  const auto d = sender.provider->getFeatureDescription();
  EXPECT_EQ(d.getFeatureType().getValue(), 5u);
  EXPECT_EQ(d.getFeatureAddress().getEntity(), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(d.getFeatureAddress().getFeature(), 1000u);
  EXPECT_FALSE(d.getFeatureAddress().getDeviceIsSet());
  EXPECT_EQ(d.getRole().getValue(), 1u);
  EXPECT_EQ(d.getDescription(), "Device diagnosis server feature");
  EXPECT_EQ(d.getLabel(), "heartbeat");
  ASSERT_EQ(d.getSupportedFunction().size(), 2u);
  EXPECT_EQ(d.getSupportedFunction()[0].getFunction().getValue(), 11u);
  EXPECT_EQ(d.getSupportedFunction()[1].getFunction().getValue(), 13u);
  // Both functions are offered for reading only, so the write operation must be absent.
  for (const auto& f : d.getSupportedFunction()) {
    EXPECT_TRUE(f.getPossibleOperations().getReadIsSet());
    EXPECT_FALSE(f.getPossibleOperations().getWriteIsSet());
  }
  ASSERT_EQ(entity->getFeatures().size(), 1u);
  EXPECT_EQ(entity->getFeatures()[0], sender.provider);
}

TEST(FeatureDescriptionTest, HeartbeatClientFeatureStartsEmptyAndListensOnProviderFeatures) {
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  dorv_datagram::EntityAddress address;
  address.setEntity({4});
  auto actor = std::make_shared<core::server::Actor>(device, address, dorv_datagram::EntityType(35u));
  auto serverFeature = std::make_shared<TestProvider>();
  auto plainFeature = std::make_shared<core::server::ProviderServerFeature>();
  auto clientFeature = std::make_shared<TestClientProvider>();
  actor->getEntity()->addFeature(serverFeature);
  // Placed between the two provider features, so the search for them must step over a feature of
  // another kind and carry on.
  actor->getEntity()->addFeature(clientFeature);
  actor->getEntity()->addFeature(plainFeature);
  TestReceiver receiver;
  auto earlier = receiver.provider->getFeatureDescription();
  // Unlike the server feature's builder, this one discards the earlier description, so the label
  // must be gone afterwards.
  earlier.setLabel("stale");
  receiver.provider->setFeatureDescription(earlier);

  buildHeartbeatClientFeatureDescription(receiver, actor);

  EXPECT_EQ(receiver.actor, actor);
  const auto d = receiver.provider->getFeatureDescription();
  EXPECT_EQ(d.getFeatureType().getValue(), 8u);
  EXPECT_EQ(d.getFeatureAddress().getEntity(), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(d.getFeatureAddress().getFeature(), 1001u);
  EXPECT_EQ(d.getRole().getValue(), 0u);
  EXPECT_EQ(d.getDescription(), "Heartbeat device diagnosis client feature");
  EXPECT_FALSE(d.getLabelIsSet()) << "the description starts empty";
  EXPECT_TRUE(d.getSupportedFunction().empty());
  EXPECT_EQ(actor->getEntity()->getFeatures().back(), receiver.provider);
  // ClientRequestInterface is the second base of the provider, so its address can differ from the
  // provider's own; converting once gives the pointer to compare with.
  core::server::ClientRequestInterface* listener = receiver.provider.get();
  EXPECT_EQ(actor->getClientRequestListener(), listener);
  EXPECT_EQ(serverFeature->getClientRequestListener(), listener);
  // This feature is not a ClientRequestInterface itself, yet it gets the listener: being a
  // ProviderServerFeature is enough.
  EXPECT_EQ(plainFeature->getClientRequestListener(), listener);
}

TEST(FeatureDescriptionTest, HeartbeatClientFeatureWithoutProviderFeaturesOnlyListensOnTheActor) {
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  dorv_datagram::EntityAddress address;
  address.setEntity({9});
  auto actor = std::make_shared<core::server::Actor>(device, address, dorv_datagram::EntityType(15u));
  TestReceiver receiver;
  buildHeartbeatClientFeatureDescription(receiver, actor);
  core::server::ClientRequestInterface* listener = receiver.provider.get();
  EXPECT_EQ(actor->getClientRequestListener(), listener);
  // The entity started without features, so the one it has now is the receiver's own.
  EXPECT_EQ(actor->getEntity()->getFeatures().size(), 1u);
}

}  // namespace
}  // namespace dorv::usecase
