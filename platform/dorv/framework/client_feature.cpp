/*
 * Holds in memory what a client entity's remote actors send and subscribe to, and the scenarios
 * that remote entities are matched with. The feature records subscriptions, bindings and datagrams
 * without passing them on, so a run can inspect them afterwards. The factory is filled per entity
 * type before a domain client watches its source, since entities of a type without scenarios are
 * not reported. Feature and factory each guard their own fields with their own mutex, and getters
 * return copies that callers can walk without a lock.
 */
#include "platform/dorv/framework/client_feature.h"

#include <utility>

namespace dorv::usecase::core::client {

// The base describes a scenario that asks for nothing; a derived one overrides just the answers
// that differ.
Specialization::~Specialization() = default;
std::string Specialization::getIdentifier() const { return {}; }
bool Specialization::isMandatory() const { return false; }
std::string Specialization::getName() const { return {}; }
bool Specialization::needsSubscription() const { return false; }
bool Specialization::needsRead() const { return false; }
bool Specialization::handlesDataType(dorv_datagram::CmdData::Type) const { return false; }
bool Specialization::needsBinding() const { return false; }
void Specialization::makeSelectors(SpineDataGetter&) const {}

// The address is kept twice, in address_ and in the feature description. The description is read,
// amended and written back so that its other fields survive; the lock covers address_ only.
void UseCaseClientFeature::setFeatureSpineAddress(const dorv_datagram::FeatureAddress& address) {
  {
    std::lock_guard lock(mutex_);
    address_ = address;
  }
  auto description = getFeatureDescription();
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(dorv_datagram::FeatureType::Generic));
  description.setRole(dorv_datagram::Role(dorv_datagram::Role::client));
  setFeatureDescription(description);
}

dorv_datagram::FeatureAddress UseCaseClientFeature::getFeatureSpineAddress() const {
  std::lock_guard lock(mutex_);
  return address_;
}

void UseCaseClientFeature::setRemoteActorHandler(std::shared_ptr<RemoteActorHandler> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// The returned shared pointer keeps the handler alive for the caller even if another one is set
// meanwhile.
std::shared_ptr<RemoteActorHandler> UseCaseClientFeature::getRemoteActorHandler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

std::set<dorv_datagram::FeatureAddress> UseCaseClientFeature::getSubscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

std::set<dorv_datagram::FeatureAddress> UseCaseClientFeature::getBindings() const {
  std::lock_guard lock(mutex_);
  return bindings_;
}

// Subscribing twice leaves one entry in the set but two lines in the journal, which records calls
// and not state.
void UseCaseClientFeature::subscribe(const dorv_datagram::FeatureAddress& server) {
  std::lock_guard lock(mutex_);
  subscriptions_.insert(server);
  journal_.push_back("subscribe " + server.toString());
}

void UseCaseClientFeature::bind(const dorv_datagram::FeatureAddress& server) {
  std::lock_guard lock(mutex_);
  bindings_.insert(server);
  journal_.push_back("bind " + server.toString());
}

// An address that was not subscribed changes nothing in the set, yet the call is still journaled.
void UseCaseClientFeature::unsubscribe(const dorv_datagram::FeatureAddress& server) {
  std::lock_guard lock(mutex_);
  subscriptions_.erase(server);
  journal_.push_back("unsubscribe " + server.toString());
}

void UseCaseClientFeature::unbind(const dorv_datagram::FeatureAddress& server) {
  std::lock_guard lock(mutex_);
  bindings_.erase(server);
  journal_.push_back("unbind " + server.toString());
}

// Storing and counting share one lock, so the counter matches the position in sent_: the first
// datagram returns 1, the third 3.
std::uint64_t UseCaseClientFeature::send(const dorv_datagram::Datagram& datagram) {
  std::lock_guard lock(mutex_);
  sent_.push_back(datagram);
  return ++msgCounter_;
}

std::vector<dorv_datagram::Datagram> UseCaseClientFeature::sentDatagrams() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::string> UseCaseClientFeature::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// The service is not owned and stays null until set.
void RemoteActorFactory::setSendService(RemoteActorServiceInterface* service) {
  std::lock_guard lock(mutex_);
  sendService_ = service;
}

RemoteActorServiceInterface* RemoteActorFactory::getSendService() const {
  std::lock_guard lock(mutex_);
  return sendService_;
}

// Appends without looking for duplicates, so a scenario added twice for a type is returned twice.
void RemoteActorFactory::addUsecaseScenario(const dorv_datagram::EntityType& type,
                                            std::shared_ptr<Specialization> specialization) {
  std::lock_guard lock(mutex_);
  scenarios_[type.getValue()].push_back(std::move(specialization));
}

// Uses find so that asking for an unknown type adds no entry. The empty result makes
// WatchingDomainClient::found drop the entity unreported.
std::vector<std::shared_ptr<Specialization>> RemoteActorFactory::getUsecaseScenarios(
    const dorv_datagram::EntityType& type) const {
  std::lock_guard lock(mutex_);
  auto it = scenarios_.find(type.getValue());
  return it == scenarios_.end() ? std::vector<std::shared_ptr<Specialization>>{} : it->second;
}

}  // namespace dorv::usecase::core::client
