/*
 * Routes datagrams between a link and the features of a local device, and keeps the device's
 * entities, subscriptions and bindings. An incoming datagram enters at SmartDevice::receive, which
 * either answers it as node management or delivers it to the addressed feature. Outgoing ones pass
 * from a feature to the outbox shared by the whole device, which completes the header and calls
 * the link. Features hold the outbox weakly and get it through their entity, so they can send only
 * while attached. Locks are taken from device to entity to feature to outbox, and the link and the
 * feature hooks are called with none of these held.
 */
#include "platform/dorv/framework/spine_device.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv_spine {
namespace {

// Text for the journal: the ids 1 and 2 give "[1,2]", and an empty list gives "[]".
std::string idsText(const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text + "]";
}

// Reading is always included. Each operation is expressed by the presence of its element, so
// leaving out the write element is what makes a function read only.
dorv_datagram::PossibleOperations operations(bool write) {
  dorv_datagram::PossibleOperations ops;
  ops.setRead(dorv_datagram::PossibleOperationsRead());
  if (write) ops.setWrite(dorv_datagram::PossibleOperationsWrite());
  return ops;
}

}  // namespace

// ---- records of the traffic ----------------------------------------------

namespace {

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kDestinationUnknown = 4;
constexpr std::uint32_t kCommandRejected = 7;

// Entity 0, feature 0 is the address that SmartDevice::receive treats as node management, so calls
// sent here reach nodeManagement on the other side when it runs the same code.
dorv_datagram::FeatureAddress nodeManagementOf(const std::string& device) {
  return dorv_datagram::FeatureAddress(device, {0}, 0);
}

// Runs a feature's hook; what it throws is logged and counts as not handled.
template <class F>
bool guarded(const dorv_datagram::FeatureAddress& feature, const char* hook, F call) {
  // Both handlers end at the final return, so a hook that throws looks like one that returned
  // false. For allowSubscription and allowBinding this means that the request is refused.
  try {
    return call();
  } catch (const std::exception& e) {
    dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Hook ", hook, " of feature ", feature.toString(),
                      " threw: ", e.what());
  } catch (...) {
    dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Hook ", hook, " of feature ", feature.toString(),
                      " threw");
  }
  return false;
}

}  // namespace

dorv_datagram::Datagram DatagramRecord::createReply(const dorv_datagram::Cmd& cmd) const {
  const auto& request = datagram_.getHeader();
  dorv_datagram::Header header;
  // Source and destination swap places. The source may therefore lack a device when the request
  // did not name one; the sending side completes it.
  header.setAddressSource(request.getAddressDestination());
  header.setAddressDestination(request.getAddressSource());
  // The reference is what lets the requester match the answer to its request, as deliver does with
  // takeMemo. A request without a counter gets an answer without a reference.
  if (request.getMsgCounterIsSet()) header.setMsgCounterReference(request.getMsgCounter());
  header.setCmdClassifier(dorv_datagram::CmdClassifier::reply);
  return dorv_datagram::Datagram(header, cmd);
}

// Built like a reply, but with the classifier result and an error number as payload. An empty
// description is left out of the data altogether.
dorv_datagram::Datagram DatagramRecord::createResult(std::uint32_t errorNumber, const std::string& description) const {
  const auto& request = datagram_.getHeader();
  dorv_datagram::Header header;
  header.setAddressSource(request.getAddressDestination());
  header.setAddressDestination(request.getAddressSource());
  if (request.getMsgCounterIsSet()) header.setMsgCounterReference(request.getMsgCounter());
  header.setCmdClassifier(dorv_datagram::CmdClassifier::result);
  auto result = std::make_shared<dorv_datagram::ResultData>();
  result->setErrorNumber(errorNumber);
  if (!description.empty()) result->setDescription(description);
  return dorv_datagram::Datagram(header, dorv_datagram::Cmd(result));
}

namespace detail {

void Outbox::setLink(std::shared_ptr<SpineLink> link) {
  std::lock_guard lock(mutex_);
  link_ = std::move(link);
}

std::shared_ptr<SpineLink> Outbox::getLink() const {
  std::lock_guard lock(mutex_);
  return link_;
}

void Outbox::setDeviceAddress(std::string address) {
  std::lock_guard lock(mutex_);
  deviceAddress_ = std::move(address);
}

std::string Outbox::getDeviceAddress() const {
  std::lock_guard lock(mutex_);
  return deviceAddress_;
}

// Reserves a counter for a sender that must know it before the datagram leaves. transmit draws
// from the same counter, so numbers reserved here and numbers given there do not collide.
std::uint64_t Outbox::nextMsgCounter() {
  std::lock_guard lock(mutex_);
  return ++msgCounter_;
}

// Completes the header on its own copy of the datagram: a missing or empty source device becomes
// the device's address, and a missing counter gets the next number. False means that there is no
// link or that the link refused; a number given by then is not taken back.
bool Outbox::transmit(dorv_datagram::Datagram datagram) {
  std::shared_ptr<SpineLink> link;
  {
    std::lock_guard lock(mutex_);
    link = link_;
    auto header = datagram.getHeader();
    auto source = header.getAddressSource();
    if (!source.getDeviceIsSet() || source.getDevice().empty()) {
      source.setDevice(deviceAddress_);
      header.setAddressSource(source);
    }
    // A counter set by sendRequest must survive, since its memo is already filed under that
    // number.
    if (!header.getMsgCounterIsSet()) header.setMsgCounter(++msgCounter_);
    datagram.setHeader(header);
  }
  // The link is called without the lock: it may send on at once.
  return link && link->transmit(datagram);
}

}  // namespace detail

// ---- features -------------------------------------------------------------

Feature::~Feature() = default;

dorv_datagram::NetworkManagementFeatureDescriptionData Feature::getFeatureDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void Feature::setFeatureDescription(const dorv_datagram::NetworkManagementFeatureDescriptionData& description) {
  std::lock_guard lock(mutex_);
  description_ = description;
}

// Returns the address from the description, with the device filled in when the description leaves
// it out. For example, entity 1, feature 2 on a device called "dev" becomes dev, entity 1, feature
// 2. Without an outbox, or while the device address is empty, the address comes back as described.
dorv_datagram::FeatureAddress Feature::getFullFeatureAddress() const {
  std::shared_ptr<detail::Outbox> box;
  dorv_datagram::FeatureAddress address;
  {
    std::lock_guard lock(mutex_);
    address = description_.getFeatureAddress();
    box = outbox_.lock();
  }
  // The outbox has its own mutex and is asked only after the feature's lock is released.
  if (box && (!address.getDeviceIsSet() || address.getDevice().empty())) {
    const std::string device = box->getDeviceAddress();
    if (!device.empty()) address.setDevice(device);
  }
  return address;
}

void Feature::setOutbox(std::weak_ptr<detail::Outbox> outbox) {
  std::lock_guard lock(mutex_);
  outbox_ = std::move(outbox);
}

std::shared_ptr<detail::Outbox> Feature::outbox() const {
  std::lock_guard lock(mutex_);
  // Null when the feature is not attached or the outbox no longer exists, so callers have to check
  // it.
  return outbox_.lock();
}

// Common path of every request. It reserves a counter, files a memo if an answer is expected, lets
// the caller prepare through beforeSend and then transmits. It returns the counter, or 0 when the
// feature is detached or the datagram could not leave.
std::uint64_t Feature::sendRequest(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd,
                                   dorv_datagram::CmdClassifier classifier, bool expectAnswer,
                                   const std::function<void(std::uint64_t)>& beforeSend) {
  auto box = outbox();
  if (!box) return 0;
  const std::uint64_t counter = box->nextMsgCounter();
  dorv_datagram::Header header;
  header.setAddressSource(getFullFeatureAddress());
  header.setAddressDestination(destination);
  header.setMsgCounter(counter);
  header.setCmdClassifier(classifier);
  // A read is answered by its reply, so only the other classifiers need to ask for a result.
  if (expectAnswer && classifier.getValue() != dorv_datagram::CmdClassifier::read) header.setAckRequest(true);
  // Filed before transmitting, because the link may deliver the answer while transmit is still
  // running, and deliver would then find no memo.
  if (expectAnswer) {
    std::lock_guard lock(mutex_);
    memos_[counter] = DatagramMemo(counter, cmd.getCmdDataType(), destination, classifier);
  }
  // Called without the lock, so the callback may take locks of its own.
  if (beforeSend) beforeSend(counter);
  if (box->transmit(dorv_datagram::Datagram(header, cmd))) return counter;
  // No answer can come for a datagram that did not leave. The erase does nothing when no memo was
  // filed.
  std::lock_guard lock(mutex_);
  memos_.erase(counter);
  return 0;
}

std::uint64_t Feature::sendRead(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd) {
  return sendRequest(destination, cmd, dorv_datagram::CmdClassifier::read, true);
}

bool Feature::sendDatagram(const dorv_datagram::Datagram& datagram) {
  auto box = outbox();
  if (!box) return false;
  dorv_datagram::Datagram d = datagram;
  // Only a source that is missing altogether is set here; one that merely lacks its device is
  // completed by transmit. No memo is kept on this path, so an answer to such a datagram arrives
  // at onDatagram and not at onResponse.
  if (!d.getHeader().getAddressSourceIsSet()) {
    auto header = d.getHeader();
    header.setAddressSource(getFullFeatureAddress());
    d.setHeader(header);
  }
  return box->transmit(std::move(d));
}

// ackRequest also decides whether a memo is kept. A read sent with false leaves none, and its
// reply then comes in through onDatagram.
std::uint64_t Feature::send(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd,
                            dorv_datagram::CmdClassifier classifier, bool ackRequest) {
  return sendRequest(destination, cmd, classifier, ackRequest);
}

bool Feature::isConnected(const std::string& remoteDevice) const {
  auto box = outbox();
  auto link = box ? box->getLink() : nullptr;
  return link && link->isConnected(remoteDevice);
}

// Hands out each memo once. A second answer with the same reference finds nothing and is delivered
// as an ordinary datagram.
std::optional<DatagramMemo> Feature::takeMemo(std::uint64_t msgCounter) {
  std::lock_guard lock(mutex_);
  auto it = memos_.find(msgCounter);
  if (it == memos_.end()) return std::nullopt;
  DatagramMemo memo = it->second;
  memos_.erase(it);
  return memo;
}

std::vector<Association> ServerFeature::getSubscriptions() const {
  std::lock_guard lock(subscriptionsMutex_);
  return subscriptions_;
}

// An id in the call decides alone, and the client address is then ignored. Without an id the first
// subscription of that client address is removed; a call with neither removes nothing and returns
// false.
bool ServerFeature::removeSubscription(const dorv_datagram::SubscriptionManagementDeleteCall& call) {
  std::lock_guard lock(subscriptionsMutex_);
  auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const Association& a) {
    if (call.getSubscriptionIdIsSet()) return a.getSubscriptionId() == call.getSubscriptionId();
    return call.getClientAddressIsSet() && a.getClientAddress() == call.getClientAddress();
  });
  if (it == subscriptions_.end()) return false;
  subscriptions_.erase(it);
  return true;
}

std::uint32_t ServerFeature::addSubscription(const dorv_datagram::FeatureAddress& client) {
  // Read before locking, so that the feature and outbox locks are not taken under
  // subscriptionsMutex_.
  const auto server = getFullFeatureAddress();
  std::lock_guard lock(subscriptionsMutex_);
  // Ids only count up, so removing a subscription does not free its id for the next one.
  const std::uint32_t id = nextSubscriptionId_++;
  subscriptions_.emplace_back(id, client, server);
  return id;
}

std::vector<dorv_datagram::FeatureAddress> ServerFeature::getBindings() const {
  std::lock_guard lock(subscriptionsMutex_);
  return bindings_;
}

void ServerFeature::addBinding(const dorv_datagram::FeatureAddress& client) {
  std::lock_guard lock(subscriptionsMutex_);
  // A client that is granted the same binding again keeps its single entry.
  if (std::find(bindings_.begin(), bindings_.end(), client) == bindings_.end()) bindings_.push_back(client);
}

bool ServerFeature::onDatagram(const DatagramRecord&) { return false; }
bool ServerFeature::allowRead(const dorv_datagram::FeatureAddress&) { return true; }
bool ServerFeature::allowSubscription(const dorv_datagram::FeatureAddress&) { return false; }
// By default one client holds the binding. With no bindings anyone is granted; once client A is
// bound, A may ask again and gets true, while B gets false. This only decides: the entry is made
// by addBinding after a grant.
bool ServerFeature::allowBinding(const dorv_datagram::FeatureAddress& client) {
  std::lock_guard lock(subscriptionsMutex_);
  return bindings_.empty() || (bindings_.size() == 1 && bindings_.front() == client);
}
// Together with the defaults above, a plain server feature grants reads and refuses subscriptions
// and writes until a subclass overrides these hooks.
bool ServerFeature::allowWrite(const dorv_datagram::FeatureAddress&) { return false; }

// Asks the node management of the server's device, not the server feature itself. With ackRequest
// the request stays in pending_ under its counter until killPendingSubscription takes it out;
// without it nothing is remembered, and only the returned counter tells that it left.
std::uint64_t ClientFeature::subscribe(const dorv_datagram::FeatureAddress& server,
                                       const dorv_datagram::FeatureType& type, bool ackRequest) {
  auto request = std::make_shared<dorv_datagram::NodeManagementSubscriptionRequestCall>();
  request->setClientAddress(getFullFeatureAddress());
  request->setServerAddress(server);
  request->setServerFeatureType(type);
  std::uint64_t counter = 0;
  // Pending before the request leaves: its result may come at once.
  counter = sendRequest(nodeManagementOf(server.getDevice()), dorv_datagram::Cmd(request),
                        dorv_datagram::CmdClassifier::call, ackRequest, [&](std::uint64_t c) {
                          if (!ackRequest) return;
                          // sendRequest calls this without holding a lock, so pendingMutex_ is not
                          // nested inside the feature's mutex.
                          std::lock_guard lock(pendingMutex_);
                          pending_[c] = std::make_shared<PendingSubscription>(c, *request);
                        });
  if (counter == 0 && ackRequest) {
    std::lock_guard lock(pendingMutex_);
    // A failed send returns 0 and not the counter that was used, so the entry is found by
    // comparing the request.
    std::erase_if(pending_, [&](const auto& entry) { return entry.second->getSubscriptionRequest() == *request; });
  }
  return counter;
}

// Names the client and server addresses but no subscription id, so a receiver like nodeManagement
// finds the subscription through the client address.
std::uint64_t ClientFeature::unsubscribe(const dorv_datagram::FeatureAddress& server, bool ackRequest) {
  dorv_datagram::SubscriptionManagementDeleteCall call;
  call.setClientAddress(getFullFeatureAddress());
  call.setServerAddress(server);
  auto request = std::make_shared<dorv_datagram::NodeManagementSubscriptionDeleteCall>(call);
  return sendRequest(nodeManagementOf(server.getDevice()), dorv_datagram::Cmd(request),
                     dorv_datagram::CmdClassifier::call, ackRequest);
}

// Takes the entry out and returns it, so only the first call for a counter gets it; a later call
// or an unknown counter yields null.
std::shared_ptr<PendingSubscription> ClientFeature::killPendingSubscription(std::uint64_t msgCounter) {
  std::lock_guard lock(pendingMutex_);
  auto it = pending_.find(msgCounter);
  if (it == pending_.end()) return nullptr;
  auto pending = it->second;
  pending_.erase(it);
  return pending;
}

std::vector<PendingSubscription> ClientFeature::getPendingSubscriptions() const {
  std::lock_guard lock(pendingMutex_);
  std::vector<PendingSubscription> out;
  // Copies the objects and not the pointers, so the caller's list is independent of later changes
  // to pending_.
  for (const auto& [counter, pending] : pending_) out.push_back(*pending);
  return out;
}

void ClientFeature::onDetailedDiscovery(const std::string&, const dorv_datagram::NodeManagementDetailedDiscoveryData&) {}
void ClientFeature::onDetailedDiscoveryPartial(const std::string&,
                                               const dorv_datagram::NodeManagementDetailedDiscoveryData&) {}
void ClientFeature::onUseCaseDiscovery(const std::string&, const dorv_datagram::NodeManagementUseCaseData&) {}
void ClientFeature::onRemovedDevices(const std::vector<std::string>&) {}
void ClientFeature::onClose() {}
// Not handled by default. Like the empty hooks around it, it lets a subclass override only what it
// needs.
bool ClientFeature::onDatagram(const DatagramRecord&) { return false; }
bool ClientFeature::onResponse(const DatagramRecord&, const DatagramMemo&) { return false; }
void ClientFeature::timeoutHandler(const DatagramMemo&) {}

// Built at program start. Code that runs during the static initialization of another source file
// must not use these two, as their order relative to it is not defined.
const dorv_datagram::PossibleOperations ServerFeature::READ_ONLY = operations(false);
const dorv_datagram::PossibleOperations ServerFeature::READ_WRITE = operations(true);

// ---- entities -------------------------------------------------------------

Entity::Entity(const dorv_datagram::NetworkManagementEntityDescriptionData& description)
    : description_(description) {}

Entity::~Entity() = default;

std::vector<std::uint32_t> Entity::getEntity() const { return description_.getEntityAddress().getEntity(); }

std::vector<std::shared_ptr<Feature>> Entity::getFeatures() const {
  std::lock_guard lock(mutex_);
  return features_;
}

void Entity::addFeature(std::shared_ptr<Feature> feature) {
  if (!feature) return;
  std::lock_guard lock(mutex_);
  // Before the entity has joined a device this handle is empty; setOutbox passes the real one on
  // to the listed features later.
  feature->setOutbox(outbox_);
  features_.push_back(std::move(feature));
}

// Removes the first feature with the index; features whose address has no feature part are not
// considered.
bool Entity::removeFeature(std::uint32_t featureIndex) {
  std::shared_ptr<Feature> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(features_.begin(), features_.end(), [&](const auto& f) {
      auto address = f->getFullFeatureAddress();
      return address.getFeatureIsSet() && address.getFeature() == featureIndex;
    });
    if (it == features_.end()) return false;
    removed = *it;
    features_.erase(it);
  }
  // Others may still hold the feature. Without an outbox it can no longer send, and its full
  // address loses the device part unless the description has one.
  removed->setOutbox({});
  return true;
}

std::shared_ptr<Feature> Entity::getFeature(std::uint32_t featureIndex) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : features_) {
    const auto address = f->getFullFeatureAddress();
    if (address.getFeatureIsSet() && address.getFeature() == featureIndex) return f;
  }
  return nullptr;
}

void Entity::setOutbox(std::weak_ptr<detail::Outbox> outbox) {
  std::lock_guard lock(mutex_);
  outbox_ = outbox;
  // Reaches the features listed now, while those added later get the stored handle in addFeature.
  // An empty handle detaches them all.
  for (const auto& f : features_) f->setOutbox(outbox);
}

PrimaryNodeManagementFeature::PrimaryNodeManagementFeature(bool bindingsEnabled) : bindingsEnabled_(bindingsEnabled) {}

void PrimaryNodeManagementFeature::setUseCaseData(const dorv_datagram::NodeManagementUseCaseData& data) {
  std::lock_guard lock(dataMutex_);
  useCaseData_ = data;
  // Counts every publication, including one that repeats the same data.
  ++updates_;
}

dorv_datagram::NodeManagementUseCaseData PrimaryNodeManagementFeature::getUseCaseData() const {
  std::lock_guard lock(dataMutex_);
  return useCaseData_;
}

int PrimaryNodeManagementFeature::useCaseDataUpdates() const {
  std::lock_guard lock(dataMutex_);
  return updates_;
}

void DeviceClassificationFeature::setDeviceClassificationManufacturerData(
    const dorv_datagram::DeviceClassificationManufacturerData& data) {
  std::lock_guard lock(dataMutex_);
  data_ = data;
}

dorv_datagram::DeviceClassificationManufacturerData DeviceClassificationFeature::getDeviceClassificationManufacturerData()
    const {
  std::lock_guard lock(dataMutex_);
  return data_;
}

// Supplies only the description. The node management and device classification features are added
// afterwards through the two setters.
std::shared_ptr<PrimaryDeviceInformationEntity> PrimaryDeviceInformationEntity::createBasicDeviceInformationEntity() {
  dorv_datagram::NetworkManagementEntityDescriptionData description;
  description.setEntityAddress(dorv_datagram::EntityAddress(0u));
  description.setEntityType(dorv_datagram::EntityType(dorv_datagram::EntityType::DeviceInformation));
  return std::make_shared<PrimaryDeviceInformationEntity>(description);
}

PrimaryDeviceInformationEntity::PrimaryDeviceInformationEntity(
    const dorv_datagram::NetworkManagementEntityDescriptionData& description)
    : Entity(description) {}

namespace {

// Overwrites the address, type and role and keeps whatever else the description holds. The device
// is left out of the address and is filled in where the full address is needed.
template <class F>
void describe(F& feature, const std::vector<std::uint32_t>& entity, std::uint32_t index, std::uint32_t type) {
  auto description = feature.getFeatureDescription();
  dorv_datagram::FeatureAddress address;
  address.setEntity(entity);
  address.setFeature(index);
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(type));
  description.setRole(dorv_datagram::Role(dorv_datagram::Role::server));
  feature.setFeatureDescription(description);
}

}  // namespace

void PrimaryDeviceInformationEntity::setNodeManagementFeature(std::shared_ptr<PrimaryNodeManagementFeature> feature) {
  if (feature) {
    // The new feature gets index 0 before the old one is removed by that index. If the same
    // feature is set again, it is therefore found, taken out and added once more, so it is not
    // listed twice.
    describe(*feature, getEntity(), 0, dorv_datagram::FeatureType::NodeManagement);
    removeFeature(0);
    addFeature(feature);
  }
  std::lock_guard lock(partsMutex_);
  nodeManagement_ = std::move(feature);
}

void PrimaryDeviceInformationEntity::setDeviceClassificationFeature(std::shared_ptr<DeviceClassificationFeature> feature) {
  if (feature) {
    // Same order as for node management, with index 1.
    describe(*feature, getEntity(), 1, dorv_datagram::FeatureType::DeviceClassification);
    removeFeature(1);
    addFeature(feature);
  }
  std::lock_guard lock(partsMutex_);
  classification_ = std::move(feature);
}

std::shared_ptr<PrimaryNodeManagementFeature> PrimaryDeviceInformationEntity::getNodeManagementFeature() const {
  std::lock_guard lock(partsMutex_);
  return nodeManagement_;
}

std::shared_ptr<DeviceClassificationFeature> PrimaryDeviceInformationEntity::getDeviceClassificationFeature() const {
  std::lock_guard lock(partsMutex_);
  return classification_;
}

// ---- device ---------------------------------------------------------------

void SmartDevice::note(std::string entry) { journal_.push_back(std::move(entry)); }

void SmartDevice::setDeviceDescription(const dorv_datagram::NetworkManagementDeviceDescriptionData& description) {
  std::lock_guard lock(mutex_);
  description_ = description;
  // The outbox keeps its own copy of the address. Source addresses of outgoing datagrams and the
  // destination check in receive use that copy, so both follow a new description at once.
  outbox_->setDeviceAddress(description.getDeviceAddress());
  note("setDeviceDescription");
}

dorv_datagram::NetworkManagementDeviceDescriptionData SmartDevice::getDeviceDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void SmartDevice::setPrimaryDeviceInformationEntity(std::shared_ptr<PrimaryDeviceInformationEntity> entity) {
  if (entity) entity->setOutbox(outbox_);
  std::lock_guard lock(mutex_);
  // A replaced entity is cut off from the outbox. Setting the current one again must not do that,
  // hence the comparison.
  if (informationEntity_ && informationEntity_ != entity) informationEntity_->setOutbox({});
  informationEntity_ = std::move(entity);
  note("setPrimaryDeviceInformationEntity");
}

std::shared_ptr<PrimaryDeviceInformationEntity> SmartDevice::getPrimaryDeviceInformationEntity() const {
  std::lock_guard lock(mutex_);
  return informationEntity_;
}

void SmartDevice::setDeviceCallbackListener(DeviceCallbackListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  note("setDeviceCallbackListener");
}

DeviceCallbackListener* SmartDevice::getDeviceCallbackListener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

bool SmartDevice::initialize() {
  std::lock_guard lock(mutex_);
  // Noted before the outcome is known, so failed attempts appear in the journal too.
  note("initialize");
  if (failInitialize_) return false;
  initialized_ = true;
  return true;
}

void SmartDevice::close() {
  std::lock_guard lock(mutex_);
  note("close");
  initialized_ = false;
}

bool SmartDevice::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

// Refuses a null entity, any entity while refuseEntities is on, and one whose ids are already
// taken by an added entity. With [1] present, a second [1] is refused, while [1,1] is accepted
// because the whole list is compared. Every attempt with an entity is noted, refused or not.
bool SmartDevice::addEntity(std::shared_ptr<Entity> entity) {
  if (!entity) return false;
  auto ids = entity->getEntity();
  std::lock_guard lock(mutex_);
  note("addEntity " + idsText(ids));
  if (refuseEntities_) return false;
  for (const auto& e : entities_)
    if (e->getEntity() == ids) return false;
  // Connected before it is listed, so an entity found on the device can already send.
  entity->setOutbox(outbox_);
  entities_.push_back(std::move(entity));
  return true;
}

void SmartDevice::removeEntity(const std::vector<std::uint32_t>& entityIds) {
  std::vector<std::shared_ptr<Entity>> removed;
  {
    std::lock_guard lock(mutex_);
    note("removeEntity " + idsText(entityIds));
    for (const auto& e : entities_)
      if (e->getEntity() == entityIds) removed.push_back(e);
    std::erase_if(entities_, [&](const auto& e) { return e->getEntity() == entityIds; });
  }
  // Detached after the device's lock is released; the copies in removed keep the entities alive
  // until then.
  for (const auto& e : removed) e->setOutbox({});
}

void SmartDevice::removeFeature(const std::vector<std::uint32_t>& entityIds, std::uint32_t featureIndex) {
  std::lock_guard lock(mutex_);
  note("removeFeature " + idsText(entityIds) + " " + std::to_string(featureIndex));
  // Looks only at the entities added with addEntity; the information entity is not touched.
  for (const auto& e : entities_)
    if (e->getEntity() == entityIds) e->removeFeature(featureIndex);
}

std::shared_ptr<Entity> SmartDevice::getEntity(const std::vector<std::uint32_t>& entityIds) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entities_)
    if (e->getEntity() == entityIds) return e;
  // The information entity is kept apart from entities_, so it is matched here, after the added
  // ones.
  if (informationEntity_ && informationEntity_->getEntity() == entityIds) return informationEntity_;
  return nullptr;
}

std::vector<std::shared_ptr<Entity>> SmartDevice::getEntities() const {
  std::lock_guard lock(mutex_);
  return entities_;
}

// Describes the device as it is now: its own description, then each entity followed by its
// features. The list of entities is copied under the lock, and their features are read after it is
// released.
dorv_datagram::NodeManagementDetailedDiscoveryData SmartDevice::getDetailedDiscovery() const {
  std::vector<std::shared_ptr<Entity>> entities;
  dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
  {
    std::lock_guard lock(mutex_);
    discovery.setDeviceInformation(description_);
    // The information entity comes first, ahead of the entities in the order they were added.
    if (informationEntity_) entities.push_back(informationEntity_);
    entities.insert(entities.end(), entities_.begin(), entities_.end());
  }
  const auto device = discovery.getDeviceInformation().getDeviceAddress();
  for (const auto& e : entities) {
    auto entity = e->getEntityDescription();
    auto address = entity.getEntityAddress();
    // Local descriptions may leave out the device, but a remote reader needs complete addresses,
    // so it is set on every entity and feature address. Only the copies change.
    address.setDevice(device);
    entity.setEntityAddress(address);
    discovery.addEntityInformation(entity);
    for (const auto& f : e->getFeatures()) {
      auto feature = f->getFeatureDescription();
      auto featureAddress = feature.getFeatureAddress();
      featureAddress.setDevice(device);
      feature.setFeatureAddress(featureAddress);
      discovery.addFeatureInformation(feature);
    }
  }
  return discovery;
}

void SmartDevice::setLink(std::shared_ptr<SpineLink> link) { outbox_->setLink(std::move(link)); }

std::shared_ptr<SpineLink> SmartDevice::getLink() const { return outbox_->getLink(); }

std::string SmartDevice::getDeviceAddress() const { return outbox_->getDeviceAddress(); }

// Null when the address has no feature part, when no entity has these ids, or when the entity has
// no feature with that index.
std::shared_ptr<Feature> SmartDevice::findFeature(const dorv_datagram::FeatureAddress& address) const {
  if (!address.getFeatureIsSet()) return nullptr;
  auto entity = getEntity(address.getEntity());
  return entity ? entity->getFeature(address.getFeature()) : nullptr;
}

void SmartDevice::answer(const dorv_datagram::Datagram& datagram) {
  dorv_datagram::Datagram d = datagram;
  auto header = d.getHeader();
  // Replaces the source that createReply or createResult copied from the request's destination,
  // since receive also accepts a destination without a device.
  header.setAddressSource(dorv_datagram::FeatureAddress(getDeviceAddress(), {0}, 0));
  d.setHeader(header);
  outbox_->transmit(std::move(d));
}

void SmartDevice::receive(const dorv_datagram::Datagram& datagram) {
  const auto& destination = datagram.getHeader().getAddressDestination();
  // A datagram that names another device is dropped. A missing or empty device is taken to mean
  // this one.
  if (destination.getDeviceIsSet() && !destination.getDevice().empty() && destination.getDevice() != getDeviceAddress())
    return;
  if (destination.getEntity() == std::vector<std::uint32_t>{0} && destination.getFeatureIsSet() &&
      destination.getFeature() == 0) {
    nodeManagement(datagram);
    return;
  }
  // A datagram for an unknown feature is dropped without an answer.
  if (auto feature = findFeature(destination)) deliver(feature, datagram);
}

// Answers requests to entity 0, feature 0: reads of the use cases and of the discovery data, and
// calls that subscribe, unsubscribe or bind. Subscription and binding requests always get a
// result, a deletion only when the sender asked for one. Other data is ignored.
void SmartDevice::nodeManagement(const dorv_datagram::Datagram& datagram) {
  const DatagramRecord record(datagram);
  const auto& header = datagram.getHeader();
  const bool wantsResult = header.getAckRequestIsSet() && header.getAckRequest();
  const auto data = datagram.getCmdData();
  const auto& sender = datagram.getSourceAddress();
  using Type = dorv_datagram::CmdData::Type;
  if (!data) return;
  const bool read = header.getCmdClassifierIsSet() &&
                    header.getCmdClassifier() == dorv_datagram::CmdClassifier(dorv_datagram::CmdClassifier::read);
  if (read && data->getDataType() == Type::nodeManagementUseCaseData) {
    // The announced use cases, as last published.
    auto entity = getPrimaryDeviceInformationEntity();
    auto feature = entity ? entity->getNodeManagementFeature() : nullptr;
    // Without a node management feature the reader still gets a reply, carrying
    // default-constructed data.
    auto reply = std::make_shared<dorv_datagram::NodeManagementUseCaseData>(
        feature ? feature->getUseCaseData() : dorv_datagram::NodeManagementUseCaseData());
    answer(record.createReply(dorv_datagram::Cmd(reply)));
    return;
  }
  if (read && data->getDataType() == Type::nodeManagementDetailedDiscoveryData) {
    answer(record.createReply(
        dorv_datagram::Cmd(std::make_shared<dorv_datagram::NodeManagementDetailedDiscoveryData>(getDetailedDiscovery()))));
    return;
  }
  if (data->getDataType() == Type::nodeManagementSubscriptionRequestCall) {
    // The cast relies on the data type checked just above; the two must be changed together.
    const auto& request = static_cast<const dorv_datagram::NodeManagementSubscriptionRequestCall&>(*data);
    // Null both for an unknown address and for a feature that is not a server, so either one is
    // answered with kDestinationUnknown.
    auto server = std::dynamic_pointer_cast<ServerFeature>(findFeature(request.getServerAddress()));
    std::uint32_t code = kDestinationUnknown;
    if (server) {
      // A request that names no client is taken to come from the sender of the datagram.
      const auto client = request.getClientAddressIsSet() ? request.getClientAddress() : sender;
      const bool allowed = guarded(server->getFullFeatureAddress(), "allowSubscription",
                                   [&] { return server->allowSubscription(client); });
      // Recorded before the result goes out, so a client that sees the grant is already among
      // those that getSubscriptions returns.
      if (allowed) server->addSubscription(client);
      code = allowed ? kOk : kCommandRejected;
    }
    answer(record.createResult(code));
  } else if (data->getDataType() == Type::nodeManagementSubscriptionDeleteCall) {
    const auto& call = static_cast<const dorv_datagram::NodeManagementSubscriptionDeleteCall&>(*data);
    auto server = std::dynamic_pointer_cast<ServerFeature>(findFeature(call.getSubscriptionDelete().getServerAddress()));
    const bool removed = server && server->removeSubscription(call.getSubscriptionDelete());
    // The same number covers a server that was not found and a subscription that was not found.
    if (wantsResult) answer(record.createResult(removed ? kOk : kDestinationUnknown));
  } else if (data->getDataType() == Type::nodeManagementBindingRequestCall) {
    const auto& request = static_cast<const dorv_datagram::NodeManagementBindingRequestCall&>(*data);
    auto server = std::dynamic_pointer_cast<ServerFeature>(findFeature(request.getServerAddress()));
    std::uint32_t code = kDestinationUnknown;
    if (server) {
      const auto client = request.getClientAddressIsSet() ? request.getClientAddress() : sender;
      const bool allowed =
          guarded(server->getFullFeatureAddress(), "allowBinding", [&] { return server->allowBinding(client); });
      // allowBinding only decides, so the binding is stored here, before the client hears of it.
      if (allowed) server->addBinding(client);
      code = allowed ? kOk : kCommandRejected;
    }
    answer(record.createResult(code));
  }
}

// Server features get every datagram through onDatagram. For client features, an answer that
// refers to a remembered request goes to onResponse together with its memo, and everything else
// goes to onDatagram. What the hooks return is not used.
void SmartDevice::deliver(const std::shared_ptr<Feature>& feature, const dorv_datagram::Datagram& datagram) {
  const DatagramRecord record(datagram);
  const auto address = feature->getFullFeatureAddress();
  if (auto server = std::dynamic_pointer_cast<ServerFeature>(feature)) {
    guarded(address, "onDatagram", [&] { return server->onDatagram(record); });
    return;
  }
  auto client = std::dynamic_pointer_cast<ClientFeature>(feature);
  if (!client) return;
  const auto& header = datagram.getHeader();
  const bool answer = header.getCmdClassifierIsSet() &&
                      (header.getCmdClassifier() == dorv_datagram::CmdClassifier::reply ||
                       header.getCmdClassifier() == dorv_datagram::CmdClassifier::result);
  if (answer && header.getMsgCounterReferenceIsSet()) {
    // Taking the memo also removes it, so the request counts as answered even if onResponse throws
    // or returns false.
    if (auto memo = client->takeMemo(header.getMsgCounterReference())) {
      guarded(address, "onResponse", [&] { return client->onResponse(record, *memo); });
      return;
    }
  }
  guarded(address, "onDatagram", [&] { return client->onDatagram(record); });
}

// Affects later calls of initialize only; a device that is already initialized stays so.
void SmartDevice::failInitialize(bool fail) {
  std::lock_guard lock(mutex_);
  failInitialize_ = fail;
}

void SmartDevice::refuseEntities(bool refuse) {
  std::lock_guard lock(mutex_);
  // Entities already on the device stay; only later calls of addEntity are refused.
  refuseEntities_ = refuse;
}

std::vector<std::string> SmartDevice::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void SmartDevice::clearJournal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

// ---- version --------------------------------------------------------------

namespace util {
namespace {

struct ModuleVersion {
  const char* module;
  const char* version;
  const char* postfix;
};
constexpr ModuleVersion kModules[] = {{"framework", "1.0.0", ""}, {"spine", "1.3.0", ""}};

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the placeholder is not
  // expanded again. In "a#versionb" the match is at 1; after inserting "1.3.0" the search resumes
  // at 6, on the b.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

Version::Version(std::string pattern) : pattern_(std::move(pattern)) {}

// Fills the module's version and postfix into the pattern: "v#version" for the module "spine"
// gives "v1.3.0". An unknown module leaves both texts empty, so the placeholders simply disappear.
std::string Version::getModuleVersionInfo(const std::string& module) const {
  std::string version, postfix;
  for (const auto& m : kModules)
    if (module == m.module) {
      version = m.version;
      postfix = m.postfix;
    }
  std::string text = pattern_;
  replaceAll(text, "#version", version);
  replaceAll(text, "#postfix", postfix);
  return text;
}

}  // namespace util

}  // namespace dorv_spine
