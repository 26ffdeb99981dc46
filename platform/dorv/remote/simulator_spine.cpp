// The simulator's SPINE side: the link to the engine's SPINE device, the
// simulated devices' DeviceDiagnosis servers and client features, and the
// thread that delivers what they send to the engine.
#include <algorithm>
#include <exception>
#include <utility>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/spine/functions.h"

namespace dorv::remote_sim {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;

constexpr std::uint32_t kDeviceDiagnosisType = 5;
constexpr std::uint32_t kGenericType = 8;
constexpr std::uint32_t kClientRole = 0;
constexpr std::uint32_t kServerRole = 1;
// Result code sent for a subscription request that names no known entity or a feature other than
// the DeviceDiagnosis server.
constexpr std::uint32_t kDestinationUnknown = 4;

// Entity {0}, feature 0 of the device. handleFromEngine tests for this same address to recognise
// node management traffic in the other direction, so the two must agree.
FeatureAddress nodeManagementOf(const std::string& device) { return FeatureAddress(device, {0}, 0); }

// Builds the datagram without a message counter; toEngine fills that in when it queues it.
dorv_datagram::Datagram datagram(const FeatureAddress& from, const FeatureAddress& to, CmdClassifier classifier,
                                 dorv_datagram::Cmd cmd, bool ackRequest = false) {
  dorv_datagram::Header header;
  header.setAddressSource(from);
  header.setAddressDestination(to);
  header.setCmdClassifier(classifier);
  // The flag is left unset rather than set to false when no acknowledgement is wanted.
  if (ackRequest) header.setAckRequest(true);
  return dorv_datagram::Datagram(header, cmd);
}

dorv_datagram::NetworkManagementFeatureDescriptionData feature(const FeatureAddress& address, std::uint32_t type,
                                                               std::uint32_t role) {
  dorv_datagram::NetworkManagementFeatureDescriptionData d;
  d.setFeatureAddress(address);
  d.setFeatureType(dorv_datagram::FeatureType(type));
  d.setRole(dorv_datagram::Role(role));
  return d;
}

// Declares a function with a read operation and no write operation, for the discovery of the
// simulated servers.
dorv_datagram::FunctionProperty readOnly(std::uint32_t function) {
  dorv_datagram::FunctionProperty p;
  p.setFunction(dorv_datagram::Function(function));
  dorv_datagram::PossibleOperations ops;
  ops.setRead(dorv_datagram::PossibleOperationsRead());
  p.setPossibleOperations(ops);
  return p;
}

// What the DeviceDiagnosis server of an entity answers without data of its own.
std::shared_ptr<dorv_datagram::CmdData> defaultData(dorv_datagram::CmdData::Type type) {
  // A state read gets normalOperation even if nothing was ever set, while a heartbeat read falls
  // through to a freshly created record of its type.
  if (type == dorv_datagram::CmdData::Type::deviceDiagnosisStateData) {
    auto state = std::make_shared<dorv_datagram::DeviceDiagnosisStateData>();
    state->setOperatingState(dorv_datagram::DeviceDiagnosisOperatingState::normalOperation);
    return state;
  }
  return dorv_datagram::CmdData::create(type);
}

// Decides both which reads handleFromEngine answers and which data notifySubscribers passes on, so
// a further type added here takes effect in both directions.
bool isDeviceDiagnosis(dorv_datagram::CmdData::Type type) {
  return type == dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData ||
         type == dorv_datagram::CmdData::Type::deviceDiagnosisStateData;
}

}  // namespace

// Shared by the simulator and its Link. The pointer is read and cleared under the mutex, and null
// means the gate is closed: transmit and isConnected then return false.
struct Simulator::Gate {
  std::mutex mutex;
  Simulator* simulator = nullptr;
};

// The engine device's view of the simulator; it outlives the simulator
// harmlessly (the gate is closed when the simulator goes).
class Simulator::Link : public dorv_spine::SpineLink {
 public:
  explicit Link(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  bool transmit(const dorv_datagram::Datagram& datagram) override {
    // The lock is held for the whole call, so detachEngine cannot finish closing the gate while a
    // transmit is still inside the simulator. The lock order is therefore the gate's mutex first,
    // then mutex_.
    std::lock_guard lock(gate_->mutex);
    return gate_->simulator != nullptr && gate_->simulator->fromEngine(datagram);
  }
  bool isConnected(const std::string& device) const override {
    std::lock_guard lock(gate_->mutex);
    return gate_->simulator != nullptr && gate_->simulator->isConnected(device);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

void Simulator::setDiscoveryObserver(DiscoveryObserver observer) {
  std::lock_guard lock(mutex_);
  discoveryObserver_ = std::move(observer);
}

void Simulator::setDatagramObserver(DatagramObserver observer) {
  std::lock_guard lock(mutex_);
  datagramObserver_ = std::move(observer);
}

// Replaces any engine attached before; a null device merely detaches. The engine pointer is stored
// before the link and the thread exist, because toEngine drops whatever arrives while
// engineDevice_ is null.
void Simulator::attachEngine(std::shared_ptr<dorv_spine::SmartDevice> device) {
  detachEngine();
  if (!device) return;
  {
    std::lock_guard lock(mutex_);
    engineDevice_ = device;
  }
  // Each attachment gets a new gate, so a Link left over from an earlier one stays closed and
  // cannot reach the simulator again.
  gate_ = std::make_shared<Gate>();
  gate_->simulator = this;
  device->setLink(std::make_shared<Link>(gate_));
  delivery_ = std::jthread([this](std::stop_token stop) { deliveryLoop(stop); });
  // The ids are collected first and used after the lock is released, since subscribeToEngine takes
  // mutex_ itself.
  std::vector<std::string> subscribing;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entity] : entities_)
      if (entity.spec.subscribeDeviceDiagnosis) subscribing.push_back(id);
  }
  for (const auto& id : subscribing) subscribeToEngine(id);
}

// Shuts down in steps: clearing engineDevice_ makes toEngine drop new datagrams, closing the gate
// turns away the engine's calls, and then the thread is stopped and joined. It must not run on the
// delivery thread, which cannot join itself, nor inside a transmit, which already holds the gate's
// mutex. With nothing attached it has little to do, so attachEngine can call it unconditionally.
void Simulator::detachEngine() {
  std::shared_ptr<dorv_spine::SmartDevice> device;
  {
    std::lock_guard lock(mutex_);
    device = std::exchange(engineDevice_, nullptr);
  }
  // mutex_ has been released by now. A transmit in progress holds the gate and may be waiting for
  // mutex_, so holding both here in the opposite order could deadlock.
  if (gate_) {
    std::lock_guard lock(gate_->mutex);
    gate_->simulator = nullptr;
  }
  // Reset after the block above has unlocked, since this may drop the last reference and destroy
  // the mutex.
  gate_.reset();
  if (device) device->setLink(nullptr);
  if (delivery_.joinable()) {
    delivery_.request_stop();
    queueCond_.notify_all();
    // Joined with no lock held, because the loop needs queueMutex_ and mutex_ to come to its end.
    delivery_.join();
  }
  // A toEngine call that passed its engine check before the detach may have queued a datagram
  // after the loop ended. Clearing here keeps it from reaching the next engine attached.
  std::lock_guard lock(queueMutex_);
  queue_.clear();
  delivering_ = 0;
}

// Waits until the queue is empty and no datagram is being handled. Answers queued while the engine
// handles a datagram are covered too, as delivering_ is still 1 when they enter the queue. Without
// a delivery thread it returns at once. Called from the delivery thread during a delivery it would
// wait forever, since its own datagram keeps delivering_ above 0.
void Simulator::settle() {
  std::unique_lock lock(queueMutex_);
  queueCond_.wait(lock, [this] { return (queue_.empty() && delivering_ == 0) || !delivery_.joinable(); });
}

// Records the state by device name, even for a device not in nodes_, and passes it on to the SHIP
// network when the device has a SKI there. That second call is made after mutex_ is released.
void Simulator::setConnected(const std::string& device, bool connected) {
  std::string ski;
  {
    std::lock_guard lock(mutex_);
    if (connected)
      disconnected_.erase(device);
    else
      disconnected_.insert(device);
    auto it = nodes_.find(device);
    if (it != nodes_.end()) ski = it->second.second;
  }
  if (!ski.empty()) shipNetwork_->setConnected(ski, connected);
}

// Three conditions must hold: the device is in nodes_, it is not marked disconnected, and its SHIP
// node, if the network has one, is connected. A device without a SHIP node counts as connected
// once the first two hold.
bool Simulator::isConnected(const std::string& device) const {
  std::string ski;
  {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(device);
    if (it == nodes_.end() || disconnected_.count(device) > 0) return false;
    ski = it->second.second;
  }
  // A device that is a SHIP node follows its connection there (the
  // connector closes and opens it).
  const auto node = shipNetwork_->findBySki(ski);
  return !node || node->connected;
}

dorv_datagram::NodeManagementDetailedDiscoveryData Simulator::detailedDiscovery(const std::string& device) const {
  std::lock_guard lock(mutex_);
  return detailedDiscoveryLocked(device);
}

// The caller must hold mutex_, as entities_ is walked here. This lets announceDevice read the
// observer and the discovery under one lock.
dorv_datagram::NodeManagementDetailedDiscoveryData Simulator::detailedDiscoveryLocked(const std::string& device) const {
  dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
  dorv_datagram::NetworkManagementDeviceDescriptionData info;
  info.setDeviceAddress(device);
  discovery.setDeviceInformation(info);
  for (const auto& [id, entity] : entities_) {
    if (entity.spec.device != device) continue;
    dorv_datagram::NetworkManagementEntityDescriptionData e;
    e.setEntityAddress(dorv_datagram::EntityAddress(device, entity.spec.entity));
    e.setEntityType(entity.spec.type);
    discovery.addEntityInformation(e);
    // Each entity gets two features at fixed indices: the DeviceDiagnosis server and a generic
    // client. The same indices are used as source and destination addresses elsewhere, so a change
    // must keep discovery and traffic in step.
    auto server = feature(FeatureAddress(device, entity.spec.entity, kDeviceDiagnosisServerIndex),
                          kDeviceDiagnosisType, kServerRole);
    server.setSupportedFunction({readOnly(11), readOnly(13)});
    discovery.addFeatureInformation(server);
    discovery.addFeatureInformation(
        feature(FeatureAddress(device, entity.spec.entity, kClientFeatureIndex), kGenericType, kClientRole));
  }
  return discovery;
}

void Simulator::announceDevice(const std::string& device) {
  DiscoveryObserver observer;
  dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
  {
    std::lock_guard lock(mutex_);
    if (!discoveryObserver_) return;
    // The observer is copied and called after the lock is released, so it may call back into the
    // simulator.
    observer = discoveryObserver_;
    discovery = detailedDiscoveryLocked(device);
  }
  observer(device, discovery);
}

// Asks for a binding to the first server feature of the type in the engine's discovery, whichever
// entity it belongs to. True means the request was queued, not that the engine accepted it; false
// means an unknown actor, no engine or no such feature.
bool Simulator::bind(const std::string& actorId, const dorv_datagram::FeatureType& type) {
  std::shared_ptr<dorv_spine::SmartDevice> engine;
  FeatureAddress client;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end() || !engineDevice_) return false;
    engine = engineDevice_;
    client = FeatureAddress(it->second.spec.device, it->second.spec.entity, kClientFeatureIndex);
  }
  const auto discovery = engine->getDetailedDiscovery();
  for (const auto& f : discovery.getFeatureInformation()) {
    if (!(f.getFeatureType() == type) || f.getRole().getValue() != kServerRole) continue;
    auto request = std::make_shared<dorv_datagram::NodeManagementBindingRequestCall>();
    request->setClientAddress(client);
    request->setServerAddress(f.getFeatureAddress());
    request->setServerFeatureType(type);
    // The request goes to the engine's node management rather than to the feature itself, and asks
    // for an acknowledgement so that the outcome is reported.
    toEngine(datagram(client, nodeManagementOf(engine->getDeviceAddress()), CmdClassifier::call,
                      dorv_datagram::Cmd(request), true));
    return true;
  }
  return false;
}

void Simulator::nameLocalActor(const std::string& localActorId, const std::vector<std::uint32_t>& entity) {
  std::lock_guard lock(mutex_);
  // Naming the same id again replaces its entity address.
  localActors_[localActorId] = entity;
}

void Simulator::forgetLocalActor(const std::string& localActorId) {
  std::lock_guard lock(mutex_);
  localActors_.erase(localActorId);
}

// Returns an empty string once the request is queued, otherwise the reason it was not. The checks
// run in order: actor, local actor, engine, feature. The data must not be null, even for
// Subscribe, because its type selects the function to look for.
std::string Simulator::requestLocal(const std::string& actorId, const std::string& localActorId, ClientRequest request,
                                    const dorv_datagram::FeatureType& type,
                                    std::shared_ptr<dorv_datagram::CmdData> data) {
  std::shared_ptr<dorv_spine::SmartDevice> engine;
  FeatureAddress client;
  std::vector<std::uint32_t> entity;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end()) return "unknown actor";
    auto local = localActors_.find(localActorId);
    if (local == localActors_.end()) return "unknown local actor";
    if (!engineDevice_) return "no engine";
    engine = engineDevice_;
    client = FeatureAddress(it->second.spec.device, it->second.spec.entity, kClientFeatureIndex);
    entity = local->second;
  }
  const auto discovery = engine->getDetailedDiscovery();
  // Of the entity's server features of the type, the first that lists the
  // record's function, else the first.
  const auto function = dorv_datagram::functionOfType(data->getDataType());
  const dorv_datagram::NetworkManagementFeatureDescriptionData* chosen = nullptr;
  for (const auto& f : discovery.getFeatureInformation()) {
    if (!(f.getFeatureType() == type) || f.getRole().getValue() != kServerRole ||
        f.getFeatureAddress().getEntity() != entity)
      continue;
    const auto& functions = f.getSupportedFunction();
    const bool lists = std::any_of(functions.begin(), functions.end(), [&](const auto& p) {
      return p.getFunction() == function;
    });
    // With two matching features, the first not listing the function and the second listing it,
    // the first is kept as a fallback and then replaced by the second. If neither lists it, the
    // first stays chosen.
    if (lists) {
      chosen = &f;
      break;
    }
    if (chosen == nullptr) chosen = &f;
  }
  // Runs at most once, since f is set to null after the first pass; with nothing chosen the body
  // is skipped and the error below is returned.
  for (const auto* f = chosen; f != nullptr; f = nullptr) {
    const auto& server = f->getFeatureAddress();
    switch (request) {
      case ClientRequest::Read:
        toEngine(datagram(client, server, CmdClassifier::read, dorv_datagram::Cmd(std::move(data))));
        break;
      case ClientRequest::Write:
        // A write asks for an acknowledgement, unlike the read above, whose answer is a reply
        // carrying the data.
        toEngine(datagram(client, server, CmdClassifier::write, dorv_datagram::Cmd(std::move(data)), true));
        break;
      case ClientRequest::Subscribe: {
        auto call = std::make_shared<dorv_datagram::NodeManagementSubscriptionRequestCall>();
        call->setClientAddress(client);
        call->setServerAddress(server);
        call->setServerFeatureType(type);
        toEngine(datagram(client, nodeManagementOf(engine->getDeviceAddress()), CmdClassifier::call,
                          dorv_datagram::Cmd(call), true));
        break;
      }
    }
    return {};
  }
  return "no such feature";
}

// Reads from the engine's node management on behalf of the actor's client feature. An empty string
// means the read was queued; an answer shows up in received() if recording is on.
std::string Simulator::readNodeManagement(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> data) {
  std::shared_ptr<dorv_spine::SmartDevice> engine;
  FeatureAddress client;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end()) return "unknown actor";
    if (!engineDevice_) return "no engine";
    engine = engineDevice_;
    client = FeatureAddress(it->second.spec.device, it->second.spec.entity, kClientFeatureIndex);
  }
  toEngine(datagram(client, nodeManagementOf(engine->getDeviceAddress()), CmdClassifier::read,
                    dorv_datagram::Cmd(std::move(data))));
  return {};
}

std::vector<dorv_datagram::Datagram> Simulator::received(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  // Returns a copy, so the caller can look through it while further datagrams arrive. An unknown
  // actor gives an empty list, just like one that has received nothing.
  return it == entities_.end() ? std::vector<dorv_datagram::Datagram>{} : it->second.received;
}

std::vector<FeatureAddress> Simulator::deviceDiagnosisSubscribers(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  if (it == entities_.end()) return {};
  return std::vector<FeatureAddress>(it->second.subscribers.begin(), it->second.subscribers.end());
}

// Covers every DeviceDiagnosis server of the engine, not just the first. Each gets three
// datagrams: a heartbeat read, a state read and a subscription request, so two servers make six.
// The reads fetch the current values, as a subscription concerns later changes.
void Simulator::subscribeToEngine(const std::string& actorId) {
  std::shared_ptr<dorv_spine::SmartDevice> engine;
  FeatureAddress client;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end() || !engineDevice_) return;
    engine = engineDevice_;
    client = FeatureAddress(it->second.spec.device, it->second.spec.entity, kClientFeatureIndex);
  }
  const auto discovery = engine->getDetailedDiscovery();
  for (const auto& f : discovery.getFeatureInformation()) {
    if (f.getFeatureType().getValue() != kDeviceDiagnosisType || f.getRole().getValue() != kServerRole) continue;
    const auto& server = f.getFeatureAddress();
    for (auto type : {dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData,
                      dorv_datagram::CmdData::Type::deviceDiagnosisStateData})
      toEngine(datagram(client, server, CmdClassifier::read, dorv_datagram::Cmd(type)));
    auto request = std::make_shared<dorv_datagram::NodeManagementSubscriptionRequestCall>();
    request->setClientAddress(client);
    request->setServerAddress(server);
    request->setServerFeatureType(dorv_datagram::FeatureType(kDeviceDiagnosisType));
    toEngine(datagram(client, nodeManagementOf(engine->getDeviceAddress()), CmdClassifier::call,
                      dorv_datagram::Cmd(request), true));
  }
}

// Sends the data to the entity's current subscribers. Null data, other data types and unknown
// actors are ignored.
void Simulator::notifySubscribers(const std::string& actorId, const std::shared_ptr<dorv_datagram::CmdData>& data,
                                  bool partial) {
  if (!data || !isDeviceDiagnosis(data->getDataType())) return;
  std::vector<FeatureAddress> subscribers;
  FeatureAddress source;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end()) return;
    // Copied because toEngine locks mutex_ for each datagram and so must be called after this
    // block.
    subscribers.assign(it->second.subscribers.begin(), it->second.subscribers.end());
    source = FeatureAddress(it->second.spec.device, it->second.spec.entity, kDeviceDiagnosisServerIndex);
  }
  for (const auto& subscriber : subscribers) {
    // A new command for each subscriber, so that the partial filter is added once to each and does
    // not pile up over the loop.
    dorv_datagram::Cmd cmd(data);
    if (partial) cmd.getFilter().push_back(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
    toEngine(datagram(source, subscriber, CmdClassifier::notify, cmd));
  }
}

// Runs on the thread that called transmit, with the gate locked. False means the destination
// device is not connected, and neither the observer nor the handler sees the datagram. True means
// it was taken in, even if no entity has that address.
bool Simulator::fromEngine(const dorv_datagram::Datagram& d) {
  const std::string device = d.getHeader().getAddressDestination().getDevice();
  DatagramObserver observer;
  if (!isConnected(device)) return false;
  {
    std::lock_guard lock(mutex_);
    observer = datagramObserver_;
  }
  // The observer runs before the handling, so it sees a request before its answer is queued, and
  // it runs without mutex_.
  if (observer) observer(device, d);
  handleFromEngine(d);
  return true;
}

// Splits by destination: node management requests manage subscriptions, everything else goes to an
// entity. Answers go through toEngine's queue, so the engine is not called back from within its
// own transmit.
void Simulator::handleFromEngine(const dorv_datagram::Datagram& d) {
  const auto& header = d.getHeader();
  const auto& destination = header.getAddressDestination();
  const dorv_spine::DatagramRecord record(d);
  const auto data = d.getCmdData();
  using Type = dorv_datagram::CmdData::Type;

  if (destination.getEntity() == std::vector<std::uint32_t>{0} && destination.getFeature() == 0) {
    if (!data) return;
    if (data->getDataType() == Type::nodeManagementSubscriptionRequestCall) {
      const auto& request = static_cast<const dorv_datagram::NodeManagementSubscriptionRequestCall&>(*data);
      const auto& server = request.getServerAddress();
      // A request without a client address subscribes the feature it was sent from.
      const FeatureAddress client =
          request.getClientAddressIsSet() ? request.getClientAddress() : header.getAddressSource();
      std::uint32_t code = kDestinationUnknown;
      {
        std::lock_guard lock(mutex_);
        auto it = entities_.find(actorIdOf(destination.getDevice(), server.getEntity()));
        if (it != entities_.end() && server.getFeature() == kDeviceDiagnosisServerIndex) {
          // The entity's configured answer is sent as it stands, and just 0 stores the client.
          // With an answer of 7, the engine gets result 7 and later notifications leave this
          // client out.
          code = it->second.spec.subscriptionAnswer;
          if (code == 0) it->second.subscribers.insert(client);
        }
      }
      toEngine(record.createResult(code));
    } else if (data->getDataType() == Type::nodeManagementSubscriptionDeleteCall) {
      const auto& call = static_cast<const dorv_datagram::NodeManagementSubscriptionDeleteCall&>(*data);
      const auto& server = call.getSubscriptionDelete().getServerAddress();
      const auto& client = call.getSubscriptionDelete().getClientAddress();
      std::lock_guard lock(mutex_);
      // Ending the engine's subscription to an entity's server, or the
      // engine ending an entity's subscription to the engine.
      auto it = entities_.find(actorIdOf(destination.getDevice(), server.getEntity()));
      // One call can concern either side, so both addresses are checked against the simulated
      // device. If the server is ours, the subscriber is removed; if the client is ours, the call
      // is recorded for that entity.
      if (server.getDevice() == destination.getDevice() && it != entities_.end()) it->second.subscribers.erase(client);
      auto own = entities_.find(actorIdOf(destination.getDevice(), client.getEntity()));
      if (client.getDevice() == destination.getDevice() && own != entities_.end() && recording_)
        own->second.received.push_back(d);
    }
    // Other calls to node management end here without an answer or a record.
    return;
  }

  std::shared_ptr<dorv_datagram::CmdData> answer;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorIdOf(destination.getDevice(), destination.getEntity()));
    if (it == entities_.end()) return;
    // Recorded before the read check, so replies, results and notifications to the client feature
    // appear in received() as well.
    if (recording_) it->second.received.push_back(d);
    const bool read = header.getCmdClassifierIsSet() && header.getCmdClassifier() == CmdClassifier::read;
    if (!read || destination.getFeature() != kDeviceDiagnosisServerIndex || !isDeviceDiagnosis(d.getCmdDataType()))
      return;
    auto cached = it->second.getter->getCachedDataByFunction(dorv_datagram::functionOfType(d.getCmdDataType()));
    // The clone is taken under the lock, so the queued answer does not depend on later changes to
    // the cached data. With nothing cached, the default record is used.
    answer = cached ? cached->clone() : defaultData(d.getCmdDataType());
  }
  toEngine(record.createReply(dorv_datagram::Cmd(answer)));
}

// Queues a datagram for the delivery thread and returns without waiting for the engine. It locks
// mutex_ and then queueMutex_, one after the other, so callers must have released mutex_. Without
// an engine the datagram is dropped.
void Simulator::toEngine(dorv_datagram::Datagram d) {
  {
    std::lock_guard lock(mutex_);
    if (!engineDevice_) return;
    // A counter already set is kept; otherwise the next one is taken under mutex_, so no two
    // datagrams numbered here share a value.
    if (!d.getHeader().getMsgCounterIsSet()) {
      auto header = d.getHeader();
      header.setMsgCounter(++msgCounter_);
      d.setHeader(header);
    }
  }
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(d));
  }
  queueCond_.notify_all();
}

void Simulator::deliveryLoop(std::stop_token stop) {
  while (true) {
    dorv_datagram::Datagram d;
    {
      std::unique_lock lock(queueMutex_);
      // After a stop request the wait still returns true while datagrams remain, so the loop
      // empties the queue before it ends. During a detach, engineDevice_ is already null, so those
      // are discarded.
      if (!queueCond_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      d = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so settle cannot find the queue empty with this
      // datagram unaccounted for.
      ++delivering_;
    }
    std::shared_ptr<dorv_spine::SmartDevice> engine;
    {
      std::lock_guard lock(mutex_);
      // Read anew for each datagram. The local pointer keeps the device alive until the delivery
      // is over, even if a detach clears the member meanwhile.
      engine = engineDevice_;
    }
    // No lock of the simulator is held while the engine handles it.
    try {
      // An exception leaving the thread function would end the process, and it would skip the
      // decrement below that settle relies on. It is logged instead and the loop goes on.
      if (engine) engine->receive(d);
    } catch (const std::exception& e) {
      dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Delivery to the engine failed: ", e.what());
    } catch (...) {
      dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Delivery to the engine failed");
    }
    {
      std::lock_guard lock(queueMutex_);
      --delivering_;
    }
    // Wakes settle, which checks again now that the count has dropped.
    queueCond_.notify_all();
  }
}

}  // namespace dorv::remote_sim
