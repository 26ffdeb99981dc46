/*
 * Runs both ends of a heartbeat exchange. On the sending side the core updates a heartbeat and an
 * operating-state record inside its provider and notifies the subscribers, while the provider
 * answers reads from the same records, each under its own mutex. On the receiving side a binding
 * request makes the core look for DeviceDiagnosis servers on the requesting entity, read them and
 * subscribe. A confirmed subscription is remembered for the later unsubscribe and followed by a
 * state read, and what arrives then passes from provider to core to listener. The receiving
 * provider can outlive its core, so the core must orphan it before it goes.
 */
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase::generic {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "dorv_uc_api";
// Raw enumeration values: the first selects a feature type, the second is compared with a
// feature's role, and the last two are the operating states that the sender writes and the
// receiver accepts. They have to agree with the framework's enumerations, since nothing here
// checks them.
constexpr std::uint32_t kDeviceDiagnosis = 5;
constexpr std::uint32_t kServerRole = 1;
constexpr std::uint32_t kNormalOperation = 0;
constexpr std::uint32_t kFailure = 2;

}  // namespace

// ---- sender ---------------------------------------------------------------

namespace client::detail {

// A state read that comes before the first setErrorState is thus answered with normal operation.
HeartbeatSenderProvider::HeartbeatSenderProvider() {
  stateData.setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState(kNormalOperation));
}

// Takes reads of the two records and returns false for everything else, including a datagram
// without a classifier. Once a record was chosen the result is true even if the reply could not be
// sent, because the request counts as handled.
bool HeartbeatSenderProvider::onDatagram(const dorv_spine::DatagramRecord& record) {
  const dorv_datagram::Datagram datagram = record.getDatagram();
  const auto& header = datagram.getHeader();
  if (!header.getCmdClassifierIsSet() || header.getCmdClassifier() != dorv_datagram::CmdClassifier::read) return false;
  std::shared_ptr<dorv_datagram::CmdData> copy;
  switch (datagram.getCmdDataType()) {
    // The reply gets its own copy, made under the mutex, so setHeartbeat cannot change timeout,
    // counter and timestamp halfway through it. The lock ends with this block, before the reply is
    // sent.
    case dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData: {
      std::lock_guard lock(heartbeatMutex);
      copy = std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>(heartbeatData);
      break;
    }
    case dorv_datagram::CmdData::Type::deviceDiagnosisStateData: {
      std::lock_guard lock(stateMutex);
      copy = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>(stateData);
      break;
    }
    default:
      return false;
  }
  if (!sendDatagram(record.createReply(dorv_datagram::Cmd(copy))))
    log(kLogger, Level::Warning, "Could not send reply to request: ",
        header.getMsgCounterIsSet() ? header.getMsgCounter() : 0);
  return true;
}

// Reads, subscriptions and writes are permitted whatever the peer's address. A permitted write
// still changes nothing through onDatagram, which returns false for any classifier but read.
bool HeartbeatSenderProvider::allowRead(const dorv_datagram::FeatureAddress&) { return true; }
bool HeartbeatSenderProvider::allowSubscription(const dorv_datagram::FeatureAddress&) { return true; }
bool HeartbeatSenderProvider::allowWrite(const dorv_datagram::FeatureAddress&) { return true; }

HeartbeatSenderCore::HeartbeatSenderCore() : provider(std::make_shared<HeartbeatSenderProvider>()) {}

// Without subscribers the call does nothing: the counter stays, and a read keeps getting the
// previous record. Otherwise the mutex is held until the notifications are handed over, so with
// concurrent callers the counter values go out in rising order, apart from the wrap.
void HeartbeatSenderCore::setHeartbeat(std::uint32_t timeoutSeconds) {
  if (provider->getSubscriptions().empty()) return;
  std::lock_guard lock(provider->heartbeatMutex);
  auto& record = provider->heartbeatData;
  record.setHeartbeatTimeout(dorv_datagram::DorvDuration(timeoutSeconds, 0, false));
  ++heartbeatCounter;  // unsigned: 4294967295 is followed by 0
  record.setHeartbeatCounter(heartbeatCounter);
  record.setTimestamp(dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDateTime::now()));
  notifySubscribers(dorv_datagram::Cmd(std::make_shared<dorv_datagram::DeviceDiagnosisHeartbeatData>(record)));
}

// Works like setHeartbeat, with the state record and its own mutex, so a state change does not
// wait for a heartbeat being sent. It notifies on each call, also when the state is the same as
// before.
void HeartbeatSenderCore::setErrorState(bool error) {
  if (provider->getSubscriptions().empty()) return;
  std::lock_guard lock(provider->stateMutex);
  auto& record = provider->stateData;
  record.setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState(error ? kFailure : kNormalOperation));
  notifySubscribers(dorv_datagram::Cmd(std::make_shared<dorv_datagram::DeviceDiagnosisStateData>(record)));
}

// Sends one command to each connected subscriber. The header is reused and just its destination
// changes per round, so source and classifier must be set before the loop. A subscriber whose
// device is not connected is passed over but keeps its subscription, and gets later notifications
// once it is connected again.
void HeartbeatSenderCore::notifySubscribers(const dorv_datagram::Cmd& cmd) {
  dorv_datagram::Header header;
  header.setAddressSource(provider->getFullFeatureAddress());
  header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
  for (const auto& subscription : provider->getSubscriptions()) {
    const auto& client = subscription.getClientAddress();
    if (!provider->isConnected(client.getDevice())) continue;
    header.setAddressDestination(client);
    provider->sendDatagram(dorv_datagram::Datagram(header, cmd));
  }
}

// Ends each subscription on both sides: a delete call tells the subscriber's device, then the
// local entry is removed. The result of the send is not looked at, so the local entry goes even if
// the device did not get the call.
void HeartbeatSenderCore::detachSubscribers() {
  const auto server = provider->getFullFeatureAddress();
  for (const auto& subscription : provider->getSubscriptions()) {
    dorv_datagram::SubscriptionManagementDeleteCall call;
    call.setClientAddress(subscription.getClientAddress());
    call.setServerAddress(server);
    // The delete call is addressed to entity 0, feature 0 of the subscriber's device, its node
    // management, and not to the client feature that subscribed.
    const dorv_datagram::FeatureAddress nodeManagement(subscription.getClientAddress().getDevice(), {0}, 0);
    provider->send(nodeManagement,
                   dorv_datagram::Cmd(std::make_shared<dorv_datagram::NodeManagementSubscriptionDeleteCall>(call)),
                   dorv_datagram::CmdClassifier::call, false);
    // The remote device knows the subscription by its addresses; the local
    // removal goes by its id.
    call.setSubscriptionId(subscription.getSubscriptionId());
    provider->removeSubscription(call);
  }
}

}  // namespace client::detail

// ---- receiver -------------------------------------------------------------

namespace server::detail {

// Limits the timeout to what 32 bits hold instead of letting the cast wrap: 60 s stays 60, while
// 4294967296 s becomes 4294967295 and not 0.
unsigned int reportedTimeout(const dorv_datagram::DorvDuration& timeout) {
  const std::uint64_t seconds = timeout.getAbsoluteSecondsSinceInternalTimestamp();
  return static_cast<unsigned int>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

HeartbeatReceiverProvider::HeartbeatReceiverProvider(HeartbeatReceiverCore* owner) : receiver(owner) {}

HeartbeatReceiverProvider::~HeartbeatReceiverProvider() {
  std::lock_guard lock(subscriptionMutex);
  subscribedServers.clear();
  bindingFeatureTypes.clear();
}

// The provider calls the core with receiverMutex held, so this waits for a running call to end.
// After it returns, no call reaches the core through this pointer, and the core may be destroyed.
void HeartbeatReceiverProvider::orphan() {
  std::lock_guard lock(receiverMutex);
  receiver = nullptr;
}

bool HeartbeatReceiverProvider::onDatagram(const dorv_spine::DatagramRecord& record) {
  const dorv_datagram::Datagram datagram = record.getDatagram();
  if (!datagram.isNotify()) return false;
  std::lock_guard lock(receiverMutex);
  return receiver != nullptr && receiver->receivedData(datagram);
}

// The answer to a subscription request is settled here; other responses, such as the reply to a
// state read, go on to the core. An answer that matches no pending request returns false, a
// rejected one is logged and still counts as handled.
bool HeartbeatReceiverProvider::onResponse(const dorv_spine::DatagramRecord& record,
                                           const dorv_spine::DatagramMemo& memo) {
  const dorv_datagram::Datagram& datagram = record.getDatagram();
  if (memo.getCmdDataType() == dorv_datagram::CmdData::Type::nodeManagementSubscriptionRequestCall &&
      datagram.isResult()) {
    auto pending = killPendingSubscription(memo.getMsgCounter());
    if (!pending) return false;
    auto result = std::dynamic_pointer_cast<const dorv_datagram::ResultData>(datagram.getCmdData());
    if (result && result->getErrorNumberIsSet() && result->getErrorNumber() == dorv_datagram::SpineResultErrors::OK) {
      // A server enters the set once it has confirmed, so detachFromActor unsubscribes from
      // confirmed servers and not from rejected ones. The state is read right away because a
      // notification might not come until the state next changes.
      const auto server = pending->getSubscriptionRequest().getServerAddress();
      {
        std::lock_guard lock(subscriptionMutex);
        subscribedServers.insert(server);
      }
      sendReadRequest(server, dorv_datagram::CmdData::Type::deviceDiagnosisStateData);
    } else {
      log(kLogger, Level::Warning, "Heartbeat server rejected subscription");
    }
    return true;
  }
  std::lock_guard lock(receiverMutex);
  return receiver != nullptr && receiver->receivedData(datagram);
}

// The answer is true in every case; the binding request serves as the trigger for the search.
// Feature types outside bindingFeatureTypes skip it.
bool HeartbeatReceiverProvider::allowBinding(dorv_datagram::FeatureType::Value type,
                                             const dorv_datagram::FeatureAddress& client) {
  if (bindingFeatureTypes.count(type) == 0) return true;
  log(kLogger, Level::Debug, "Trying to find heartbeat sender because of binding request from ",
      dorv_datagram::FeatureType(type).toString());
  std::lock_guard lock(receiverMutex);
  if (receiver != nullptr) receiver->findHeartbeatSender(client);
  return true;
}

void HeartbeatReceiverProvider::sendReadRequest(const dorv_datagram::FeatureAddress& server,
                                                dorv_datagram::CmdData::Type type) {
  sendRead(server, dorv_datagram::Cmd(type));
}

// The provider gets a pointer to a core still under construction, which is fine as long as its
// constructor just stores it.
HeartbeatReceiverCore::HeartbeatReceiverCore() : provider(std::make_shared<HeartbeatReceiverProvider>(this)) {}

HeartbeatReceiverCore::~HeartbeatReceiverCore() {
  try {
    if (actor) detachFromActor();
  } catch (...) {
    // A destructor lets nothing out; the Provider is orphaned below anyway.
  }
  // Must run even when detaching threw, or a provider still held elsewhere would call into a
  // destroyed core.
  provider->orphan();
}

bool HeartbeatReceiverCore::receivedData(const dorv_datagram::Datagram& datagram) {
  if (listener.load() == nullptr) {
    log(kLogger, Level::Debug, "Skipping notification, heartbeat listener was not set");
    return false;
  }
  const auto& source = datagram.getSourceAddress();
  const dorv_datagram::EntityAddress entity(source.getDevice(), source.getEntity());
  switch (datagram.getCmdDataType()) {
    case dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData: {
      // A reply to the heartbeat read from findHeartbeatSender ends here with false. State data
      // has no such check, so the reply to the state read after a subscription does reach the
      // listener.
      if (!datagram.isNotify()) return false;
      auto data = std::dynamic_pointer_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData>(datagram.getCmdData());
      return data && onHeartbeatData(data, entity);
    }
    case dorv_datagram::CmdData::Type::deviceDiagnosisStateData: {
      auto data = std::dynamic_pointer_cast<const dorv_datagram::DeviceDiagnosisStateData>(datagram.getCmdData());
      return data && onStateData(data, entity);
    }
    default:
      return false;
  }
}

// Entry for data already taken out of its datagram. The classifier is not known here, so heartbeat
// data is accepted without the notification check of the other overload.
void HeartbeatReceiverCore::receivedData(dorv_datagram::CmdData::Type type,
                                         const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                         const dorv_datagram::EntityAddress& entity) {
  if (!provider || listener.load() == nullptr) return;
  if (type == dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData) {
    auto heartbeat = std::dynamic_pointer_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData>(data);
    if (!heartbeat) {
      log(kLogger, Level::Error, "Could not cast to DeviceDiagnosisHeartbeatData!");
      return;
    }
    onHeartbeatData(heartbeat, entity);
  } else if (type == dorv_datagram::CmdData::Type::deviceDiagnosisStateData) {
    auto state = std::dynamic_pointer_cast<const dorv_datagram::DeviceDiagnosisStateData>(data);
    if (!state) {
      log(kLogger, Level::Error, "Could not cast to DeviceDiagnosisStateData!");
      return;
    }
    onStateData(state, entity);
  }
}

bool HeartbeatReceiverCore::onHeartbeatData(
    const std::shared_ptr<const dorv_datagram::DeviceDiagnosisHeartbeatData>& data,
    const dorv_datagram::EntityAddress& entity) {
  // All three fields are required, although the counter is not passed to the listener.
  if (!data->getHeartbeatTimeoutIsSet() || !data->getTimestampIsSet() || !data->getHeartbeatCounterIsSet()) {
    log(kLogger, Level::Debug, "Ignoring invalid heartbeat message from ", entity.toString());
    return false;
  }
  // Loaded once, so the null check and the call use the same pointer even if the listener is
  // changed in between.
  EventListener* target = listener.load();
  if (target == nullptr) return false;
  target->onHeartbeat(entity.toString(), reportedTimeout(data->getHeartbeatTimeout()),
                      data->getTimestamp().getDateTime());
  return true;
}

// Reports true for failure and false for normal operation. Any other state, 1 for example, is
// logged and not reported, yet the data still counts as handled.
bool HeartbeatReceiverCore::onStateData(const std::shared_ptr<const dorv_datagram::DeviceDiagnosisStateData>& data,
                                        const dorv_datagram::EntityAddress& entity) {
  const auto& state = data->getOperatingState();
  EventListener* target = listener.load();
  if (state.getValue() == kNormalOperation || state.getValue() == kFailure) {
    if (target != nullptr) target->onErrorState(entity.toString(), state.getValue() == kFailure);
  } else {
    log(kLogger, Level::Warning, "Received invalid operating state \"", state.toString(), "\" from ",
        entity.getDevice());
  }
  return true;
}

// Searches the cached discovery data of the device, limited to the entity that the client address
// names, and reads from and subscribes to each DeviceDiagnosis feature there with the server role.
void HeartbeatReceiverCore::findHeartbeatSender(const dorv_datagram::FeatureAddress& client) {
  const dorv::util::RemoteInfos* infos = heartbeatRemoteInfos();
  dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
  try {
    // A missing cache takes the same path as a device the cache does not know: one warning and no
    // subscription.
    if (infos == nullptr) throw std::out_of_range("no discovery cache");
    discovery = infos->getDetailedDiscovery(client.getDevice());
  } catch (const std::out_of_range&) {
    log(kLogger, Level::Warning, "HearbeatReceiver failed to retrieve detailedDiscovery for device '",
        client.getDevice(), "'. Cannot subscribe to Heartbeat.");
    return;
  }
  const auto& entityPath = client.getEntity();
  const auto indices = discovery.getFeaturesByFeatureType(entityPath, dorv_datagram::FeatureType(kDeviceDiagnosis));
  log(kLogger, Level::Debug, "Found ", indices.size(), " DeviceDiagnosis features at ",
      dorv_datagram::EntityAddress(client.getDevice(), entityPath).toString());
  for (const std::uint32_t index : indices) {
    const auto& information = discovery.getDetailedDiscoveryFeatureInformation(entityPath, index);
    if (!information.getRoleIsSet() || information.getRole().getValue() != kServerRole) continue;
    const dorv_datagram::FeatureAddress server(client.getDevice(), entityPath, index);
    provider->sendReadRequest(server, dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData);
    provider->subscribe(server, dorv_datagram::FeatureType(kDeviceDiagnosis), true);
  }
}

// Safe to repeat, as the actor is reset at the end and a second call returns at once. The reset
// has to come last because the steps before it still use the actor.
void HeartbeatReceiverCore::detachFromActor() {
  if (!actor) return;
  for (const auto& feature : actor->getEntity()->getFeatures())
    if (auto server = std::dynamic_pointer_cast<core::server::ProviderServerFeature>(feature))
      server->setClientRequestListener(nullptr);
  std::set<dorv_datagram::FeatureAddress> servers;
  {
    std::lock_guard lock(provider->subscriptionMutex);
    // Swapping empties the shared set under the lock, so each server is taken once and the
    // unsubscribe calls run without holding subscriptionMutex, which onResponse also needs.
    servers.swap(provider->subscribedServers);
  }
  for (const auto& server : servers) provider->unsubscribe(server, false);
  const auto address = provider->getFullFeatureAddress();
  if (auto device = actor->getDevice()) device->removeFeature(address.getEntity(), address.getFeature());
  actor->setClientRequestListener(nullptr);
  actor.reset();
}

}  // namespace server::detail

}  // namespace dorv::usecase::generic
