// The heartbeat sender: its DeviceDiagnosis records, the notifications to
// its subscribers, its answers to reads and its detach.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase::generic::client {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;

// Passes itself to UsecaseHost as a template argument and adds nothing, so provider,
// heartbeatCounter and the setters used below are inherited.
struct Host : UsecaseHost<Host, HeartbeatSender> {};

class HeartbeatSenderTest : public ::testing::Test {
 protected:
  // Puts the host's provider at entity 1, feature 1000 of a device named d:engine. The feature
  // address is given with an empty device part, yet the tests expect d:engine:[1]:1000 as source,
  // so the name has to come from the device. A failed addEntity is fatal here, and the test body
  // is then not run.
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    dorv_datagram::NetworkManagementEntityDescriptionData e;
    e.setEntityAddress(dorv_datagram::EntityAddress(1u));
    auto entity = std::make_shared<dorv_spine::Entity>(e);
    dorv_datagram::NetworkManagementFeatureDescriptionData d;
    d.setFeatureAddress(FeatureAddress("", {1}, 1000));
    d.setFeatureType(dorv_datagram::FeatureType(5u));
    host.provider->setFeatureDescription(d);
    entity->addFeature(host.provider);
    ASSERT_TRUE(device->addEntity(entity));
  }

  // Enters the subscription straight at the provider, without a subscription request over the
  // link. The connection state is kept per device address, so two clients on one device would
  // share it.
  void subscribe(const FeatureAddress& client, bool connected = true) {
    host.provider->addSubscription(client);
    link->setConnected(client.getDevice(), connected);
  }

  // The heartbeat records notified, in order.
  std::vector<dorv_datagram::DeviceDiagnosisHeartbeatData> heartbeats(const std::vector<dorv_datagram::Datagram>& sent) {
    std::vector<dorv_datagram::DeviceDiagnosisHeartbeatData> out;
    for (const auto& d : sent) {
      EXPECT_EQ(d.getHeader().getCmdClassifier(), CmdClassifier::notify);
      EXPECT_EQ(d.getHeader().getAddressSource().toString(), "d:engine:[1]:1000");
      // The cast is unchecked: pass in nothing but heartbeat notifications. The records are
      // copied, so they outlive the datagrams they came from.
      out.push_back(static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*d.getCmdData()));
    }
    return out;
  }

  // Builds a request from the remote feature. The fixed message counter 41 is what a reply must
  // refer to and what the warning about a failed reply must name.
  dorv_datagram::Datagram read(dorv_datagram::CmdData::Type type, CmdClassifier classifier = CmdClassifier::read) {
    dorv_datagram::Header h;
    h.setAddressSource(remote);
    h.setAddressDestination(FeatureAddress("d:engine", {1}, 1000));
    h.setCmdClassifier(classifier);
    h.setMsgCounter(41);
    return dorv_datagram::Datagram(h, dorv_datagram::Cmd(type));
  }

  Host host;
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // Not subscribed until a test calls subscribe(); reads are answered without that.
  const FeatureAddress remote{"d:remote", {1}, 2};
};

TEST_F(HeartbeatSenderTest, WithoutSubscriberNothingChanges) {
  host.setHeartbeat(10);
  host.setErrorState(true);
  // Without a subscriber both setters return before they touch anything: the counter stays 0, the
  // record stays empty, and the state stays 0 where an error would have made it 2.
  EXPECT_TRUE(link->take().empty());
  EXPECT_EQ(host.heartbeatCounter, 0u);
  EXPECT_TRUE(host.provider->heartbeatData.isEmpty());
  EXPECT_EQ(host.provider->stateData.getOperatingState().getValue(), 0u);

  subscribe(remote);
  // Three equal calls must give three notifications, as a heartbeat is not suppressed for carrying
  // the same time-out. The counters run 1, 2, 3, which shows that the earlier call with 10 was not
  // counted.
  host.setHeartbeat(5);
  host.setHeartbeat(5);
  host.setHeartbeat(5);
  const auto sent = heartbeats(link->take());
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].getHeartbeatCounter(), i + 1);
    EXPECT_EQ(sent[i].getHeartbeatTimeout(), dorv_datagram::DorvDuration(5, 0, false));
    EXPECT_TRUE(sent[i].getTimestamp().getDateTime().isValid());
  }
}

TEST_F(HeartbeatSenderTest, CounterWrapsAndTimeoutsPassUnchanged) {
  subscribe(remote);
  // The counter is raised before it is sent, so from 4294967295 the first heartbeat carries 0 and
  // the second 1. Zero is thus a valid counter value and no sign of a missing one.
  host.heartbeatCounter = std::numeric_limits<std::uint32_t>::max();
  host.setHeartbeat(0);
  host.setHeartbeat(std::numeric_limits<std::uint32_t>::max());
  const auto sent = heartbeats(link->take());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].getHeartbeatCounter(), 0u);
  EXPECT_EQ(sent[0].getHeartbeatTimeout(), dorv_datagram::DorvDuration(0, 0, false));
  EXPECT_EQ(sent[1].getHeartbeatCounter(), 1u);
  EXPECT_EQ(sent[1].getHeartbeatTimeout().getSeconds(), 4294967295u);
}

TEST_F(HeartbeatSenderTest, ErrorStateIsSentOnEveryCall) {
  subscribe(remote);
  host.setErrorState(true);
  host.setErrorState(true);
  host.setErrorState(false);
  std::vector<std::uint32_t> states;
  for (const auto& d : link->take())
    states.push_back(
        static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*d.getCmdData()).getOperatingState().getValue());
  // An error is sent as 2 and its end as 0. The repeated true is sent again, so the sender does
  // not compare with the previous state.
  EXPECT_EQ(states, (std::vector<std::uint32_t>{2, 2, 0}));
}

TEST_F(HeartbeatSenderTest, ADisconnectedSubscriberIsSkippedAndStaysSubscribed) {
  const FeatureAddress other("d:other", {2}, 3);
  subscribe(remote, false);
  subscribe(other, true);
  host.setHeartbeat(4);
  // One heartbeat, two subscribers: the disconnected d:remote gets nothing, while its subscription
  // is kept for its return.
  auto sent = link->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].getHeader().getAddressDestination(), other);
  EXPECT_EQ(host.provider->getSubscriptions().size(), 2u);
  link->setConnected("d:remote", true);
  // No new subscription is needed after the reconnect. This is the second heartbeat, so both
  // devices receive counter 2 and d:remote can see that it missed one.
  host.setHeartbeat(4);
  sent = link->take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(heartbeats(sent)[0].getHeartbeatCounter(), 2u) << "the counter went on while the device was away";
}

TEST_F(HeartbeatSenderTest, ReadsAreAnsweredWithTheWholeRecord) {
  device->receive(read(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData));
  device->receive(read(dorv_datagram::CmdData::Type::deviceDiagnosisStateData));
  device->receive(read(dorv_datagram::CmdData::Type::resultData));
  device->receive(read(dorv_datagram::CmdData::Type::deviceDiagnosisStateData, CmdClassifier::write));
  auto sent = link->take();
  // Four requests, two replies: the read of resultData and the write of the state are left without
  // one. Nobody is subscribed here, so no notification mixes in.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].getHeader().getCmdClassifier(), CmdClassifier::reply);
  EXPECT_EQ(sent[0].getHeader().getMsgCounterReference(), 41u);
  EXPECT_EQ(sent[0].getHeader().getAddressDestination(), remote);
  EXPECT_TRUE(sent[0].getCmdData()->isEmpty()) << "no heartbeat yet: no member set";
  const auto& state = static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*sent[1].getCmdData());
  EXPECT_EQ(state.getOperatingState().getValue(), 0u);
  EXPECT_FALSE(state.getTimestampIsSet());

  // Handed to the provider directly to see its return value: false means that it does not handle
  // this type.
  dorv_spine::DatagramRecord other(read(dorv_datagram::CmdData::Type::resultData));
  EXPECT_FALSE(host.provider->onDatagram(other));

  dorv_logging::CaptureSink capture;
  link->setRefuse(true);
  dorv_spine::DatagramRecord heartbeatRead(read(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData));
  // A refused reply still counts as handled, so the result is true and the failure shows in the
  // log alone.
  EXPECT_TRUE(host.provider->onDatagram(heartbeatRead));
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, "Could not send reply to request: 41"));
}

TEST_F(HeartbeatSenderTest, DetachSendsDeleteCallsAndLeavesNoSubscription) {
  const FeatureAddress other("d:other", {2}, 3);
  subscribe(remote);
  subscribe(other);
  link->setRefuse(true);
  // The link refuses both delete calls but still records them. The local subscriptions must go all
  // the same, or an unreachable device would keep them alive.
  host.detach();
  const auto sent = link->take();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> destinations;
  for (const auto& d : sent) {
    destinations.push_back(d.getHeader().getAddressDestination().toString());
    EXPECT_EQ(d.getHeader().getCmdClassifier(), CmdClassifier::call);
    const auto& call = static_cast<const dorv_datagram::NodeManagementSubscriptionDeleteCall&>(*d.getCmdData());
    EXPECT_EQ(call.getSubscriptionDelete().getServerAddress().toString(), "d:engine:[1]:1000");
    EXPECT_FALSE(call.getSubscriptionDelete().getSubscriptionIdIsSet()) << "the remote side knows no local id";
  }
  // The calls go to entity 0, feature 0 of each subscriber's device, not to the feature that
  // subscribed: d:remote:[1]:2 is told at d:remote:[0]:0.
  EXPECT_EQ(destinations, (std::vector<std::string>{"d:remote:[0]:0", "d:other:[0]:0"}));
  EXPECT_TRUE(host.provider->getSubscriptions().empty());
}

TEST_F(HeartbeatSenderTest, IdentityIsEmptyAndNothingIsAnnounced) {
  EXPECT_EQ(host.getUseCaseName(), "");
  EXPECT_EQ(host.getUseCaseVersion(), "");
  EXPECT_EQ(host.getUseCaseDocumentSubRevision(), "");
  EXPECT_EQ(host.getUseCaseActor(), "");
  EXPECT_TRUE(host.getScenarioSupport().empty());
  EXPECT_TRUE(host.collectUseCaseInformation().empty());
  const FeatureAddress anyone("d:x", {1}, 1);
  // An address that is neither subscribed nor known to the link is allowed all three.
  EXPECT_TRUE(host.provider->allowRead(anyone));
  EXPECT_TRUE(host.provider->allowSubscription(anyone));
  EXPECT_TRUE(host.provider->allowWrite(anyone));
}

// Reads on the delivery thread while heartbeats are set: every answered
// record is one whole update (time-out and counter set together).
TEST_F(HeartbeatSenderTest, ReadsNeverSeeAHalfWrittenRecord) {
  // Needed for the test to mean anything: without a subscriber setHeartbeat() leaves the record
  // empty.
  subscribe(remote);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The counter starts at 0, so call i stores time-out i with counter i. A reply in which the
    // two differ mixes two updates.
    for (std::uint32_t i = 1; i <= 2000; ++i) host.setHeartbeat(i);
    done = true;
  });
  const auto request = read(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData);
  int replies = 0;
  int torn = 0;
  while (!done) {
    device->receive(request);
    for (const auto& d : link->take()) {
      // The link also records the writer's notifications; these are skipped, as the test is about
      // what a read returns.
      if (d.getHeader().getCmdClassifier() != CmdClassifier::reply) continue;
      const auto& hb = static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*d.getCmdData());
      ++replies;
      // A read that comes before the first heartbeat gets an empty record, which is whole as well.
      if (!hb.getHeartbeatCounterIsSet()) continue;
      if (!hb.getHeartbeatTimeoutIsSet() || !hb.getTimestampIsSet() ||
          hb.getHeartbeatTimeout().getSeconds() != hb.getHeartbeatCounter())
        ++torn;
    }
  }
  writer.join();
  // Without a single reply the check for torn records would pass without having looked at one.
  EXPECT_GT(replies, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace dorv::usecase::generic::client
