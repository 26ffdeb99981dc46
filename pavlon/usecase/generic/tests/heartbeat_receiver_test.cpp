// The heartbeat receiver: validity of incoming heartbeats and states on both
// paths, the search for heartbeat servers started by a binding, the answers
// to its subscriptions, detach, and the Provider that outlives it.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase::generic::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;
using dorv_logging::Level;

// Turns each callback into one line of text, so a test can compare the number, order and content
// of all callbacks in a single equality check. Both kinds share one list, which also shows a
// heartbeat and an error state swapped in order.
struct Events : HeartbeatEventListener {
  virtual ~Events() = default;
  void onHeartbeat(const std::string& entity, unsigned int timeout, const dorv_datagram::DorvDateTime& t) override {
    lines.push_back("heartbeat " + entity + " " + std::to_string(timeout) + " " + t.toString());
  }
  void onErrorState(const std::string& entity, bool error) override {
    lines.push_back("error " + entity + " " + (error ? "true" : "false"));
  }
  std::vector<std::string> lines;
};

// A server actor kind like the grid server CEM: its discovery cache is its own.
struct TestServer : UsecaseHost<TestServer, HeartbeatReceiver> {
  // Hands out the host's own cache, so what a test feeds into infos is what the search for
  // heartbeat servers finds. A device never fed in is unknown to the search.
  const dorv::util::RemoteInfos* remoteInfos() { return &infos; }
  dorv::util::RemoteInfos infos;
};

// Fixed time stamp of every heartbeat built here; the expected event lines show it as
// 2026-12-16T15:00:00.000Z.
const dorv_datagram::DorvDateTime kWhen(dorv_datagram::DorvDate(2026, 12, 16), dorv_datagram::DorvTime(15, 0, 0));

// Builds a heartbeat with time-out, time stamp and counter all set. The receiver refuses a
// notification that lacks one of the three, so the tests get their invalid messages by unsetting a
// single field.
std::shared_ptr<dorv_datagram::DeviceDiagnosisHeartbeatData> heartbeat(std::uint64_t seconds, bool negative = false) {
  auto hb = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>();
  // The sign is a flag of its own beside the magnitude: heartbeat(12, true) is minus 12 seconds,
  // and the receiver is expected to report it as 12.
  hb->setHeartbeatTimeout(dorv_datagram::DorvDuration(seconds, 0, negative));
  hb->setTimestamp(dorv_datagram::AbsoluteOrRelativeTime(kWhen));
  hb->setHeartbeatCounter(7);
  return hb;
}

// Takes the raw number so that states without an event can be built too: 0 is reported as error
// false and 2 as error true, while 1 and 3 produce no event.
std::shared_ptr<dorv_datagram::DeviceDiagnosisStateData> state(std::uint32_t value) {
  auto s = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
  s->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState(value));
  return s;
}

// Wraps data in a datagram addressed to feature 1001 of entity [1], the client feature that the
// detach tests expect to be gone afterwards. The default source d:hp:[2,1] is the entity named in
// the expected events of the datagram path.
dorv_datagram::Datagram datagram(CmdClassifier c, std::shared_ptr<dorv_datagram::CmdData> data,
                                 const FeatureAddress& from = FeatureAddress("d:hp", {2, 1}, 5),
                                 std::uint64_t reference = 0) {
  dorv_datagram::Header h;
  h.setAddressSource(from);
  h.setAddressDestination(FeatureAddress("d:engine", {1}, 1001));
  h.setCmdClassifier(c);
  h.setMsgCounter(900);
  // Zero stands for "no reference" and leaves the field unset, so the datagram is not tied to an
  // earlier request.
  if (reference) h.setMsgCounterReference(reference);
  return dorv_datagram::Datagram(h, dorv_datagram::Cmd(std::move(data)));
}

// Runs each case through receivedData and checks three things apart: the return value, the events
// and the log. They can differ: "standby" is taken (true) and logged, yet reaches the listener
// with no event. A null log means that nothing at all may be logged under dorv_uc_api.
TEST(HeartbeatValidityTest, DatagramPath) {
  struct Case {
    const char* name;
    dorv_datagram::Datagram datagram;
    bool result;
    std::vector<std::string> events;
    const char* log;
  };
  // Three separate heartbeats, each lacking exactly one field, so that a refusal can be put down
  // to that field alone.
  auto noCounter = heartbeat(30);
  noCounter->unsetHeartbeatCounter();
  auto noTimeout = heartbeat(30);
  noTimeout->unsetHeartbeatTimeout();
  auto noTimestamp = heartbeat(30);
  noTimestamp->unsetTimestamp();
  const std::string at = " 2026-12-16T15:00:00.000Z";
  // The time-out is reported as unsigned int. 4294967301 s is 2^32 + 5, which would wrap to 5 if
  // simply cut to 32 bits; the expected value is the largest one, 4294967295. The classifier
  // matters as well: a heartbeat counts only in a notify, an operating state in a reply too.
  const std::vector<Case> cases = {
      {"valid", datagram(CmdClassifier::notify, heartbeat(30)), true, {"heartbeat d:hp:[2,1] 30" + at}, nullptr},
      {"zero", datagram(CmdClassifier::notify, heartbeat(0)), true, {"heartbeat d:hp:[2,1] 0" + at}, nullptr},
      {"2^32+5 s", datagram(CmdClassifier::notify, heartbeat(4294967301u)), true,
       {"heartbeat d:hp:[2,1] 4294967295" + at}, nullptr},
      {"negative", datagram(CmdClassifier::notify, heartbeat(12, true)), true, {"heartbeat d:hp:[2,1] 12" + at},
       nullptr},
      {"no counter", datagram(CmdClassifier::notify, noCounter), false, {},
       "Ignoring invalid heartbeat message from d:hp:[2,1]"},
      {"no time-out", datagram(CmdClassifier::notify, noTimeout), false, {}, "Ignoring invalid heartbeat message from d:hp:[2,1]"},
      {"no timestamp", datagram(CmdClassifier::notify, noTimestamp), false, {}, "Ignoring invalid heartbeat message from d:hp:[2,1]"},
      {"heartbeat in a reply", datagram(CmdClassifier::reply, heartbeat(30)), false, {}, nullptr},
      {"failure in a reply", datagram(CmdClassifier::reply, state(2)), true, {"error d:hp:[2,1] true"}, nullptr},
      {"normal in a notify", datagram(CmdClassifier::notify, state(0)), true, {"error d:hp:[2,1] false"}, nullptr},
      {"standby", datagram(CmdClassifier::notify, state(1)), true, {},
       "Received invalid operating state \"standby\" from d:hp"},
      {"other data", datagram(CmdClassifier::notify, std::make_shared<dorv_datagram::ResultData>()), false, {},
       nullptr},
  };
  // Debug level is needed for the cases without a log line: they then prove that not even a debug
  // line was written. The skipped-notification check further down also looks for a line of this
  // level.
  dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Debug);
  for (const auto& c : cases) {
    // A new host, listener and capture for every case, so events or log lines of one case cannot
    // satisfy or spoil the next.
    TestServer host;
    Events events;
    host.listener = &events;
    dorv_logging::CaptureSink capture;
    EXPECT_EQ(host.receivedData(c.datagram), c.result) << c.name;
    EXPECT_EQ(events.lines, c.events) << c.name;
    if (c.log)
      EXPECT_TRUE(capture.contains(c.log)) << c.name;
    else
      EXPECT_TRUE(capture.texts("dorv_uc_api").empty()) << c.name;
  }
  // The same heartbeat that the "valid" case accepts is answered with false when the host has no
  // listener.
  TestServer host;
  dorv_logging::CaptureSink capture;
  EXPECT_FALSE(host.receivedData(datagram(CmdClassifier::notify, heartbeat(30))));
  EXPECT_TRUE(capture.contains(Level::Debug, "Skipping notification, heartbeat listener was not set"));
  // The default consumer is shared by the whole process, so the raised level has to be taken back
  // before other tests run.
  dorv_logging::Logger::getDefaultConsumer().clearLevels();
}

// The remote-actor path: every datum counts, under the actor's own entity.
using RemoteCem = grid::client::remote::Cem<HeartbeatReceiver>;

// On this path neither classifier nor source address decides. A heartbeat in a reply is reported,
// and a state sent by d:other:[9] appears under d:dso:[1], the entity the engine actor was created
// with.
TEST(HeartbeatValidityTest, RemoteActorPath) {
  auto getter = std::make_shared<core::client::SpineDataGetter>();
  core::client::RemoteEngineActor engine(dorv_datagram::EntityAddress("d:dso", {1}), {}, getter);
  RemoteCem actor(getter);
  actor.start(&engine);
  engine.setListener(&actor);
  Events events;

  // The delivery itself returns true even though no listener is set, so the return value does not
  // tell whether an event was passed on.
  EXPECT_TRUE(engine.deliverDatagram(datagram(CmdClassifier::notify, heartbeat(30))));
  EXPECT_TRUE(events.lines.empty()) << "no listener: dropped";

  actor.listener = &events;
  engine.deliverDatagram(datagram(CmdClassifier::reply, heartbeat(30)));
  engine.deliverDatagram(datagram(CmdClassifier::notify, state(2), FeatureAddress("d:other", {9}, 1)));
  engine.deliverDatagram(datagram(CmdClassifier::notify, state(3)));
  engine.deliverDatagram(datagram(CmdClassifier::notify, std::make_shared<dorv_datagram::ResultData>()));
  // Four deliveries give two lines: state 3 and the result data leave no event.
  EXPECT_EQ(events.lines, (std::vector<std::string>{"heartbeat d:dso:[1] 30 2026-12-16T15:00:00.000Z",
                                                    "error d:dso:[1] true"}));

  dorv_logging::CaptureSink capture;
  // The announced type and the actual data are crossed on purpose. The receiver picks the handler
  // by the announced type, and the failed cast must end in an error line instead of a use of the
  // wrong data.
  actor.receivedData(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData, state(0));
  actor.receivedData(dorv_datagram::CmdData::Type::deviceDiagnosisStateData, heartbeat(1));
  EXPECT_TRUE(capture.contains(Level::Error, "Could not cast to DeviceDiagnosisHeartbeatData!"));
  EXPECT_TRUE(capture.contains(Level::Error, "Could not cast to DeviceDiagnosisStateData!"));
  // Locals are destroyed in reverse order, so the actor goes before the engine. Clearing the
  // listener keeps the engine from holding a pointer to a destroyed actor.
  engine.setListener(nullptr);
}

// ---- binding, search, subscription, detach ---------------------------------

class HeartbeatReceiverTest : public ::testing::Test {
 protected:
  // Builds both ends of the exchange: the local device d:engine with one actor on entity [1],
  // which carries the LoadControl feature 7 and the heartbeat client feature, and the discovery
  // data of d:remote in the host's cache. Nothing is bound yet; each test starts that with bind().
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    actor = std::make_shared<core::server::Actor>(device, dorv_datagram::EntityAddress(1u),
                                                  dorv_datagram::EntityType(41u));
    dorv_datagram::NetworkManagementFeatureDescriptionData d;
    d.setFeatureAddress(FeatureAddress("", {1}, 7));
    d.setFeatureType(dorv_datagram::FeatureType(10u));
    limits->setFeatureDescription(d);
    actor->getEntity()->addFeature(limits);
    // Only a binding to a feature type in this set starts the search. A binding to another type is
    // still granted but sends no request.
    host->provider->bindingFeatureTypes.insert(dorv_datagram::FeatureType::LoadControl);
    buildHeartbeatClientFeatureDescription(*host, actor);
    actor->addToDevice();
    host->listener = &events;

    // The remote device: two DeviceDiagnosis servers and a client on entity
    // [2], another server on entity [3].
    dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
    // Each tuple is entity, feature index and role, where 1 is a server and 0 a client. Index 4
    // stands before 3 on purpose: the requests are expected in discovery order, not sorted by
    // index.
    for (auto [entity, index, role] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {2, 4, 1}, {2, 5, 0}, {2, 3, 1}, {3, 1, 1}}) {
      dorv_datagram::NetworkManagementFeatureDescriptionData f;
      f.setFeatureAddress(FeatureAddress("d:remote", {entity}, index));
      f.setFeatureType(dorv_datagram::FeatureType(5u));
      f.setRole(dorv_datagram::Role(role));
      discovery.addFeatureInformation(f);
    }
    // Without this entry the search ends with the warning about the missing detailedDiscovery, as
    // d:stranger shows.
    host->infos.onRemoteDetailedDiscovery("d:remote", discovery);
  }

  // Plays the remote client: the request goes to the node management at [0]:0 and through
  // device->receive, so the whole path from datagram to search is covered. The default index 7 is
  // the LoadControl feature from SetUp.
  void bind(const FeatureAddress& client, std::uint32_t index = 7) {
    auto request = std::make_shared<dorv_datagram::NodeManagementBindingRequestCall>();
    request->setClientAddress(client);
    request->setServerAddress(FeatureAddress("d:engine", {1}, index));
    dorv_datagram::Header h;
    h.setAddressSource(client);
    h.setAddressDestination(FeatureAddress("d:engine", {0}, 0));
    h.setCmdClassifier(CmdClassifier::call);
    h.setMsgCounter(1);
    device->receive(dorv_datagram::Datagram(h, dorv_datagram::Cmd(request)));
  }

  // "<classifier> <destination> <type>" of each datagram sent but results.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // take() also empties the link, so each call returns only what was sent since the last one.
    // Tests call it once just to discard requests they do not check.
    for (const auto& d : link->take()) {
      // Results are left out so that the expected lists hold only the reads and calls that the
      // receiver itself starts.
      if (d.getHeader().getCmdClassifier() == CmdClassifier::result) continue;
      out.push_back(toJson(d.getHeader().getCmdClassifier()).asString() + " " +
                    d.getHeader().getAddressDestination().toString() + " " +
                    dorv_datagram::CmdData::getStringFromType(d.getCmdDataType()));
    }
    return out;
  }

  // Answers as the node management of d:remote. The counter is that of the subscription request
  // and travels as the reference, which is how the answer finds its pending entry. Error number 0
  // accepts, another number such as 7 rejects, and nullopt leaves the field unset.
  void answerSubscription(std::uint64_t counter, std::optional<std::uint64_t> errorNumber) {
    auto result = std::make_shared<dorv_datagram::ResultData>();
    if (errorNumber) result->setErrorNumber(*errorNumber);
    device->receive(datagram(CmdClassifier::result, result, FeatureAddress("d:remote", {0}, 0), counter));
  }

  // Copies the counters out first, because an answer removes its pending entry; looping over the
  // live list while answering would change it underway. The order is that of sending, so the first
  // counter belongs to [2]:4.
  std::vector<std::uint64_t> pendingCounters() {
    std::vector<std::uint64_t> out;
    for (const auto& p : host->provider->getPendingSubscriptions()) out.push_back(p.getMsgCounter());
    return out;
  }

  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  std::shared_ptr<core::server::Actor> actor;
  std::shared_ptr<core::server::ProviderServerFeature> limits = std::make_shared<core::server::ProviderServerFeature>();
  // Held by pointer so that a test can destroy the host early while keeping its Provider.
  std::unique_ptr<TestServer> host = std::make_unique<TestServer>();
  Events events;
  // Feature 9 does not appear in the discovery data. The search uses only the device and entity of
  // the client, here d:remote:[2].
  const FeatureAddress client{"d:remote", {2}, 9};
};

TEST_F(HeartbeatReceiverTest, BindingOfTheRegisteredTypeReadsAndSubscribesEveryServerOfTheEntity) {
  dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Debug);
  dorv_logging::CaptureSink capture;
  bind(client);
  // Two servers with a read and a subscription call each make four requests. The read goes to the
  // server feature itself, the call to the remote node management. The client feature 5 and the
  // server on entity [3] get nothing.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "read d:remote:[2]:4 DeviceDiagnosisHeartbeatData",
                            "call d:remote:[0]:0 NodeManagementSubscriptionRequestCall",
                            "read d:remote:[2]:3 DeviceDiagnosisHeartbeatData",
                            "call d:remote:[0]:0 NodeManagementSubscriptionRequestCall",
                        }));
  EXPECT_TRUE(capture.contains(Level::Debug, "Trying to find heartbeat sender because of binding request from LoadControl"));
  // The count is taken before the roles are checked: it includes the client feature, so it says 3
  // although only two servers are asked.
  EXPECT_TRUE(capture.contains(Level::Debug, "Found 3 DeviceDiagnosis features at d:remote:[2]"));
  EXPECT_EQ(limits->getBindings(), (std::vector<FeatureAddress>{client}));

  // Nothing remembers a search: the same binding searches again.
  bind(client);
  EXPECT_EQ(requests().size(), 4u);
  dorv_logging::Logger::getDefaultConsumer().clearLevels();
}

TEST_F(HeartbeatReceiverTest, OtherTypesAndUnknownDevicesSendNothing) {
  host->provider->bindingFeatureTypes.clear();
  bind(client);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(limits->getBindings(), (std::vector<FeatureAddress>{client})) << "the binding is allowed";

  host->provider->bindingFeatureTypes.insert(dorv_datagram::FeatureType::LoadControl);
  dorv_logging::CaptureSink capture;
  // The feature type is registered again here, so the unknown device is the only reason left for
  // sending nothing.
  bind(FeatureAddress("d:stranger", {1}, 1));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(capture.contains(Level::Warning,
                               "HearbeatReceiver failed to retrieve detailedDiscovery for device 'd:stranger'. "
                               "Cannot subscribe to Heartbeat."));
}

TEST_F(HeartbeatReceiverTest, SubscriptionResultsOkRejectedAndUnknown) {
  bind(client);
  link->take();
  const auto counters = pendingCounters();
  // Must stop the test on failure, since the lines below index both counters.
  ASSERT_EQ(counters.size(), 2u);

  // Acceptance has two effects: the operating state is read from that server, and the server joins
  // subscribedServers, which detach later works through.
  answerSubscription(counters[0], 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{"read d:remote:[2]:4 DeviceDiagnosisStateData"}));
  EXPECT_EQ(host->provider->subscribedServers, (std::set<FeatureAddress>{FeatureAddress("d:remote", {2}, 4)}));

  dorv_logging::CaptureSink capture;
  // A rejected subscription leads to no state read, and the set keeps only the server accepted
  // before.
  answerSubscription(counters[1], 7);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(capture.contains(Level::Warning, "Heartbeat server rejected subscription"));
  EXPECT_EQ(host->provider->subscribedServers.size(), 1u);

  // No pending request under the counter any more: answered false, no line.
  capture.clear();
  dorv_spine::DatagramRecord late(
      datagram(CmdClassifier::result, std::make_shared<dorv_datagram::ResultData>(), FeatureAddress("d:remote", {0}, 0)));
  // The memo stands for the request already answered above. It is handed straight to onResponse
  // because only this way can the return value be checked.
  dorv_spine::DatagramMemo memo(counters[0], dorv_datagram::CmdData::Type::nodeManagementSubscriptionRequestCall,
                                FeatureAddress("d:remote", {0}, 0), CmdClassifier::call);
  EXPECT_FALSE(host->provider->onResponse(late, memo));
  EXPECT_TRUE(capture.texts("dorv_uc_api").empty());
  EXPECT_TRUE(requests().empty());

  // The state that the read brings back is reported; a heartbeat only in a
  // notification.
  const auto stateReply = datagram(CmdClassifier::reply, state(2), FeatureAddress("d:remote", {2}, 4));
  device->receive(stateReply);
  device->receive(datagram(CmdClassifier::notify, heartbeat(4), FeatureAddress("d:remote", {2}, 4)));
  // The 4 in this line is the time-out in seconds, not the feature index: events name the entity
  // only.
  EXPECT_EQ(events.lines, (std::vector<std::string>{"heartbeat d:remote:[2] 4 2026-12-16T15:00:00.000Z"}));
}

TEST_F(HeartbeatReceiverTest, AnsweredReadsReachTheReceiver) {
  bind(client);
  const auto sent = link->take();
  // Counts in the unfiltered list, in which read and call alternate per server; index 2 is thus
  // the first request to the second server.
  const auto reference = sent[2].getHeader().getMsgCounter();  // the read of [2]:3
  device->receive(datagram(CmdClassifier::reply, heartbeat(4), FeatureAddress("d:remote", {2}, 3), reference));
  EXPECT_TRUE(events.lines.empty()) << "a heartbeat counts only in a notification";
  // The reference is moved by 1000 so that it matches no request sent, and the state in this reply
  // must not reach the listener.
  device->receive(datagram(CmdClassifier::reply, state(2), FeatureAddress("d:remote", {2}, 3), reference + 1000));
  EXPECT_EQ(events.lines, (std::vector<std::string>{}));
}

TEST_F(HeartbeatReceiverTest, DetachEndsAcceptedSubscriptionsAndRemovesTheFeature) {
  bind(client);
  link->take();
  for (auto counter : pendingCounters()) answerSubscription(counter, 0);
  // Each acceptance has sent a state read; they are discarded here so that the check after detach
  // sees only what detach sends.
  link->take();
  ASSERT_EQ(host->provider->subscribedServers.size(), 2u);

  host->detach();
  // One delete call for each accepted subscription, sent to the remote node management and not to
  // the server features.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "call d:remote:[0]:0 NodeManagementSubscriptionDeleteCall",
                            "call d:remote:[0]:0 NodeManagementSubscriptionDeleteCall",
                        }));
  EXPECT_TRUE(host->provider->subscribedServers.empty());
  // Detach undoes every link in both directions: the host lets go of the actor, the actor and its
  // feature no longer call the host, and the client feature 1001 leaves the entity.
  EXPECT_FALSE(host->actor);
  EXPECT_EQ(actor->getClientRequestListener(), nullptr);
  EXPECT_EQ(limits->getClientRequestListener(), nullptr);
  EXPECT_FALSE(actor->getEntity()->getFeature(1001));

  // Detach without accepted subscriptions still takes the feature off.
  TestServer other;
  // A second actor on the same device, on entity 5 because [1] is in use. It is never bound, so
  // its detach has no subscription to delete and must send nothing.
  auto otherActor = std::make_shared<core::server::Actor>(device, dorv_datagram::EntityAddress(5u),
                                                          dorv_datagram::EntityType(41u));
  buildHeartbeatClientFeatureDescription(other, otherActor);
  otherActor->addToDevice();
  other.detach();
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(otherActor->getEntity()->getFeature(1001));
  EXPECT_EQ(otherActor->getClientRequestListener(), nullptr);
}

TEST_F(HeartbeatReceiverTest, AnOrphanedProviderDropsWhatReachesIt) {
  // This copy keeps the Provider alive after the host is gone, as happens when someone else still
  // holds it. Its receiver pointer must then be null, or the calls below would reach a destroyed
  // host.
  auto provider = host->provider;
  host.reset();  // still attached: the destructor detaches
  EXPECT_FALSE(actor->getEntity()->getFeature(1001));
  EXPECT_EQ(provider->receiver, nullptr);
  dorv_spine::DatagramRecord notify(datagram(CmdClassifier::notify, heartbeat(4)));
  EXPECT_FALSE(provider->onDatagram(notify));
  dorv_spine::DatagramMemo memo(5, dorv_datagram::CmdData::Type::deviceDiagnosisStateData,
                                FeatureAddress("d:remote", {2}, 4), CmdClassifier::read);
  dorv_spine::DatagramRecord reply(datagram(CmdClassifier::reply, state(2)));
  EXPECT_FALSE(provider->onResponse(reply, memo));
  // Granting a binding does not depend on the receiver; only the search that would follow is
  // dropped.
  EXPECT_TRUE(provider->allowBinding(dorv_datagram::FeatureType::LoadControl, client));
  EXPECT_TRUE(events.lines.empty());
}

TEST(HeartbeatIdentityTest, EmptyIdentityAndTheSpecialisation) {
  TestServer host;
  EXPECT_EQ(host.getUseCaseName(), "");
  EXPECT_EQ(host.getUseCaseVersion(), "");
  EXPECT_EQ(host.getUseCaseDocumentSubRevision(), "");
  EXPECT_EQ(host.getUseCaseActor(), "");
  EXPECT_TRUE(host.getScenarioSupport().empty());
  // With an empty identity the receiver contributes no use case entry of its own, so a host that
  // has only this part announces none.
  EXPECT_TRUE(host.collectUseCaseInformation().empty());

  HeartbeatReceiver<TestServer>::HeartbeatSpecialization s;
  EXPECT_EQ(s.getIdentifier(), "heartbeat");
  EXPECT_TRUE(s.isMandatory());
  EXPECT_EQ(s.getName(), "Heartbeat");
  EXPECT_TRUE(s.needsSubscription());
  EXPECT_TRUE(s.needsRead());
  EXPECT_TRUE(s.handlesDataType(dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData));
  // The specialisation covers heartbeat data only, although the receiver itself also handles
  // operating states; those are read after an accepted subscription.
  EXPECT_FALSE(s.handlesDataType(dorv_datagram::CmdData::Type::deviceDiagnosisStateData));
  EXPECT_FALSE(s.needsBinding());
  // Stops the test before the element access below if the list is empty.
  ASSERT_EQ(s.getProperties().size(), 1u);
  EXPECT_EQ(s.getProperties()[0].featureType.getValue(), 5u);
  EXPECT_EQ(s.getProperties()[0].function.getValue(), 11u);
  EXPECT_TRUE(s.getProperties()[0].mandatory);
  EXPECT_FALSE(s.getProperties()[0].writable);
}

}  // namespace
}  // namespace dorv::usecase::generic::server
