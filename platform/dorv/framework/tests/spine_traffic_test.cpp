// SPINE traffic of the device stand-in: what local features send leaves
// through the device's link with the device's address and a message counter;
// what arrives is routed to node management, to a server feature's read
// handler, or to a client feature's response and datagram hooks.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;

// Records what reaches the two client hooks. A reply that matches an outstanding request comes
// through onResponse together with the memo of that request.
struct Client : dorv_spine::ClientFeature {
  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    // Stored before the throw, so a call that fails is still counted; the throwing-hook test
    // relies on this.
    datagrams.push_back(record.getDatagram());
    if (throwOnDatagram) throw std::runtime_error("client hook failed");
    return true;
  }
  bool onResponse(const dorv_spine::DatagramRecord& record, const dorv_spine::DatagramMemo& memo) override {
    responses.push_back(record.getDatagram());
    memos.push_back(memo);
    return true;
  }
  std::vector<dorv_datagram::Datagram> datagrams, responses;
  std::vector<dorv_spine::DatagramMemo> memos;
  bool throwOnDatagram = false;
};

// Answers each datagram with a standby state. createReply takes the address and the counter
// reference from the record, so the hook fills in neither. The grant flag lets a test switch
// between accepting and refusing subscriptions.
struct Server : dorv_spine::ServerFeature {
  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    reads.push_back(record.getDatagram());
    auto data = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
    data->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::standby);
    sendDatagram(record.createReply(dorv_datagram::Cmd(data)));
    return true;
  }
  bool allowSubscription(const FeatureAddress&) override { return grant; }
  std::vector<dorv_datagram::Datagram> reads;
  bool grant = true;
};

// Refuses every binding and notes who asked for it, as the feature type followed by the client
// address.
struct Listener : dorv::usecase::core::server::ClientRequestInterface {
  bool allowBinding(dorv_datagram::FeatureType::Value type, const FeatureAddress& client) override {
    calls.push_back(std::to_string(type) + " " + client.toString());
    return false;
  }
  std::vector<std::string> calls;
};

// Sets the address and type of a feature and returns the same pointer with its concrete type, so
// that it can be used in a member initializer. The device part stays empty; sent datagrams still
// show d:engine because the device supplies it.
template <class F>
std::shared_ptr<F> describe(std::shared_ptr<F> feature, std::uint32_t entity, std::uint32_t index, std::uint32_t type) {
  dorv_datagram::NetworkManagementFeatureDescriptionData d;
  d.setFeatureAddress(FeatureAddress("", {entity}, index));
  d.setFeatureType(dorv_datagram::FeatureType(type));
  feature->setFeatureDescription(d);
  return feature;
}

class SpineTrafficTest : public ::testing::Test {
 protected:
  // Puts client feature 1001 and server feature 1000 into entity 3 of d:engine. GoogleTest makes a
  // new fixture for each test, so neither traffic nor subscriptions carry over.
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    dorv_datagram::NetworkManagementEntityDescriptionData e;
    e.setEntityAddress(dorv_datagram::EntityAddress(3u));
    entity = std::make_shared<dorv_spine::Entity>(e);
    entity->addFeature(client);
    entity->addFeature(server);
    ASSERT_TRUE(device->addEntity(entity));
  }

  static dorv_datagram::Datagram incoming(const FeatureAddress& from, const FeatureAddress& to, CmdClassifier c,
                                         std::shared_ptr<dorv_datagram::CmdData> data, std::uint64_t counter,
                                         std::uint64_t reference = 0) {
    dorv_datagram::Header h;
    h.setAddressSource(from);
    h.setAddressDestination(to);
    h.setCmdClassifier(c);
    h.setMsgCounter(counter);
    // A reference of 0 stands for no reference at all, and the header field is then left unset.
    if (reference) h.setMsgCounterReference(reference);
    return dorv_datagram::Datagram(h, dorv_datagram::Cmd(std::move(data)));
  }

  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  std::shared_ptr<dorv_spine::Entity> entity;
  std::shared_ptr<Client> client = describe(std::make_shared<Client>(), 3, 1001, 8);
  std::shared_ptr<Server> server = describe(std::make_shared<Server>(), 3, 1000, 5);
  const FeatureAddress remote{"d:remote", {1}, 2};
};

// The counter returned by sendRead is the key of the memo: it goes out in the header, and the
// reply has to carry it as its reference.
TEST_F(SpineTrafficTest, ReadLeavesWithAddressAndCounterAndItsReplyFindsTheMemo) {
  const auto counter =
      client->sendRead(remote, dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData));
  ASSERT_NE(counter, 0u);
  auto sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  const auto& h = sent[0].getHeader();
  EXPECT_EQ(h.getAddressSource().toString(), "d:engine:[3]:1001");
  EXPECT_EQ(h.getAddressDestination(), remote);
  EXPECT_EQ(h.getMsgCounter(), counter);
  EXPECT_EQ(h.getCmdClassifier(), CmdClassifier::read);
  EXPECT_EQ(sent[0].getCmdDataType(), dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData);

  device->receive(incoming(remote, h.getAddressSource(), CmdClassifier::reply,
                           std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>(), 77, counter));
  ASSERT_EQ(client->memos.size(), 1u);
  EXPECT_EQ(client->memos[0].getMsgCounter(), counter);
  EXPECT_EQ(client->memos[0].getCmdDataType(), dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData);
  // The memo is used up: the same reply again is no response any more.
  device->receive(incoming(remote, h.getAddressSource(), CmdClassifier::reply,
                           std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>(), 78, counter));
  EXPECT_EQ(client->memos.size(), 1u);
  // Of the two replies one went to onResponse and one to onDatagram, so a reply that has lost its
  // memo still reaches the client as a plain datagram.
  EXPECT_EQ(client->datagrams.size(), 1u);
}

TEST_F(SpineTrafficTest, SubscriptionRequestStaysPendingUntilTaken) {
  const auto counter = client->subscribe(remote, dorv_datagram::FeatureType(5u), true);
  auto sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  // The request goes to feature 0 of entity 0 on the remote device, its node management, and not
  // to the server feature itself; that one is named inside the request.
  EXPECT_EQ(sent[0].getHeader().getAddressDestination().toString(), "d:remote:[0]:0");
  EXPECT_EQ(sent[0].getHeader().getCmdClassifier(), CmdClassifier::call);
  EXPECT_EQ(sent[0].getCmdDataType(), dorv_datagram::CmdData::Type::nodeManagementSubscriptionRequestCall);
  auto pending = client->killPendingSubscription(counter);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->getSubscriptionRequest().getServerAddress(), remote);
  EXPECT_EQ(pending->getSubscriptionRequest().getClientAddress().toString(), "d:engine:[3]:1001");
  // Taking a pending request removes it, so the same counter finds nothing the second time.
  EXPECT_FALSE(client->killPendingSubscription(counter));

  client->unsubscribe(remote, false);
  sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  const auto& del = static_cast<const dorv_datagram::NodeManagementSubscriptionDeleteCall&>(*sent[0].getCmdData());
  EXPECT_EQ(del.getSubscriptionDelete().getServerAddress(), remote);
}

TEST_F(SpineTrafficTest, RemoteSubscriptionsAreGrantedByTheServerFeatureAndResulted) {
  const FeatureAddress own("d:engine", {3}, 1000);
  auto request = std::make_shared<dorv_datagram::NodeManagementSubscriptionRequestCall>();
  request->setClientAddress(remote);
  request->setServerAddress(own);
  device->receive(incoming(remote, FeatureAddress("d:engine", {0}, 0), CmdClassifier::call, request, 5));
  // The flag and the shared request are changed between the calls, which works only because
  // receive has dealt with each datagram by the time it returns.
  server->grant = false;
  device->receive(incoming(remote, FeatureAddress("d:engine", {0}, 0), CmdClassifier::call, request, 6));
  request->setServerAddress(FeatureAddress("d:engine", {3}, 9));
  device->receive(incoming(remote, FeatureAddress("d:engine", {0}, 0), CmdClassifier::call, request, 7));

  auto sent = link->take();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::uint64_t> codes;
  for (const auto& d : sent) {
    EXPECT_EQ(d.getHeader().getCmdClassifier(), CmdClassifier::result);
    EXPECT_EQ(d.getHeader().getAddressSource().toString(), "d:engine:[0]:0");
    codes.push_back(static_cast<const dorv_datagram::ResultData&>(*d.getCmdData()).getErrorNumber());
  }
  // 0 is the granted request, 7 the one the server feature refused, and 4 the one for feature 9,
  // which entity 3 does not have.
  EXPECT_EQ(codes, (std::vector<std::uint64_t>{0, 7, 4}));
  EXPECT_EQ(sent[1].getHeader().getMsgCounterReference(), 6u);
  auto subscriptions = server->getSubscriptions();
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].getClientAddress(), remote);
  // Still feature 1000, although the request object was pointed at feature 9 afterwards, so the
  // stored subscription does not follow later changes to the request.
  EXPECT_EQ(subscriptions[0].getServerAddress().toString(), "d:engine:[3]:1000");

  dorv_datagram::SubscriptionManagementDeleteCall call;
  call.setSubscriptionId(subscriptions[0].getSubscriptionId());
  EXPECT_TRUE(server->removeSubscription(call));
  EXPECT_FALSE(server->removeSubscription(call));
  EXPECT_TRUE(server->getSubscriptions().empty());
}

TEST_F(SpineTrafficTest, ReadReachesTheReadHandlerWhichReplies) {
  device->receive(incoming(remote, FeatureAddress("d:engine", {3}, 1000), CmdClassifier::read,
                           std::make_shared<dorv_datagram::DeviceDiagnosisStateData>(), 41));
  ASSERT_EQ(server->reads.size(), 1u);
  auto sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].getHeader().getCmdClassifier(), CmdClassifier::reply);
  // The reply refers to the counter of the read, which is how the remote side can match the two.
  EXPECT_EQ(sent[0].getHeader().getMsgCounterReference(), 41u);
  EXPECT_EQ(sent[0].getHeader().getAddressDestination(), remote);
  EXPECT_EQ(sent[0].getHeader().getAddressSource().toString(), "d:engine:[3]:1000");
}

TEST_F(SpineTrafficTest, AThrowingHookIsLoggedAndTheDeviceGoesOn) {
  // The sink has to exist before the datagram arrives, or the message would not be captured.
  dorv_logging::CaptureSink capture;
  client->throwOnDatagram = true;
  auto notify = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>();
  EXPECT_NO_THROW(device->receive(incoming(remote, FeatureAddress("d:engine", {3}, 1001), CmdClassifier::notify,
                                           notify, 9)));
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error,
                               "Hook onDatagram of feature d:engine:[3]:1001 threw: client hook failed"));
  // A datagram for another device or an unknown feature is dropped.
  EXPECT_NO_THROW(device->receive(incoming(remote, FeatureAddress("d:other", {3}, 1001), CmdClassifier::notify,
                                           notify, 10)));
  EXPECT_NO_THROW(device->receive(incoming(remote, FeatureAddress("d:engine", {4}, 1), CmdClassifier::notify,
                                           notify, 11)));
  // The hook records before it throws and would still throw, so a count of 1 shows that neither of
  // the two later datagrams reached it.
  EXPECT_EQ(client->datagrams.size(), 1u);
}

TEST_F(SpineTrafficTest, ConnectionAndFeaturesOffTheDevice) {
  EXPECT_FALSE(client->isConnected("d:remote"));
  link->setConnected("d:remote", true);
  EXPECT_TRUE(client->isConnected("d:remote"));

  auto loose = describe(std::make_shared<Client>(), 9, 1, 8);
  // A feature that belongs to no device has no link to send through. It gets 0 in place of a
  // counter and counts as not connected, even though the link has d:remote as connected.
  EXPECT_EQ(loose->sendRead(remote, dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisStateData)), 0u);
  EXPECT_FALSE(loose->isConnected("d:remote"));

  device->removeEntity({3});
  // With its entity removed the client fails in the same way, and the request that was not sent
  // leaves no pending entry behind.
  EXPECT_EQ(client->subscribe(remote, dorv_datagram::FeatureType(5u), true), 0u);
  EXPECT_TRUE(client->getPendingSubscriptions().empty());
}

TEST_F(SpineTrafficTest, BindingToAProviderFeatureAsksItsListener) {
  auto provider = describe(std::make_shared<dorv::usecase::core::server::ProviderServerFeature>(), 3, 7, 10);
  // The entity is already part of the device at this point, and a feature added this late is still
  // found by incoming requests.
  entity->addFeature(provider);
  Listener listener;
  // The feature gets a plain pointer to a local object and lives on in the entity, so the listener
  // must stay alive until the pointer is reset further down.
  provider->setClientRequestListener(&listener);
  auto request = std::make_shared<dorv_datagram::NodeManagementBindingRequestCall>();
  request->setClientAddress(remote);
  request->setServerAddress(FeatureAddress("d:engine", {3}, 7));
  device->receive(incoming(remote, FeatureAddress("d:engine", {0}, 0), CmdClassifier::call, request, 3));
  ASSERT_EQ(listener.calls, (std::vector<std::string>{"10 d:remote:[1]:2"}));
  auto sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  // A refused binding gives the same code, 7, as a refused subscription.
  EXPECT_EQ(static_cast<const dorv_datagram::ResultData&>(*sent[0].getCmdData()).getErrorNumber(), 7u);

  provider->setClientRequestListener(nullptr);
  device->receive(incoming(remote, FeatureAddress("d:engine", {0}, 0), CmdClassifier::call, request, 4));
  sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  // Without a listener nobody is asked and the binding is granted.
  EXPECT_EQ(static_cast<const dorv_datagram::ResultData&>(*sent[0].getCmdData()).getErrorNumber(), 0u);
  // Only one entry, so the earlier refused request left no binding.
  EXPECT_EQ(provider->getBindings(), (std::vector<FeatureAddress>{remote}));
}

}  // namespace
