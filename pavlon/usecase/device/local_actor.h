#pragma once
// Local actors on the device's domains.
//
// A local actor class derives from its use-case host and then from
// dorv::usecase::Actor (the heat pump from dorv::usecase::ExtendableActor)
// and keeps its owner reference in a public member `owner`: a
// `dorv::usecase::Domain*` for a domain actor, a
// `dorv::usecase::ExtendableActor*` for an extension actor (the compressor);
// null while unconnected.  Its disconnect() is stop() followed by clearing
// `owner`; its onStop() must tolerate parts that onStart never built (it
// also runs after a failed start).
//
//   connectToDomain(domain, actor)   entity id, registration, owner; starts at
//                                    once on a running domain
//   connectToActor(parent, child)    the same below an extendable actor
//   releaseFromDomain(actor)         what a domain actor's destructor does
//   releaseFromParent(child)         what an extension actor's destructor does
//   stopSingleUseCaseServerActor     onStop of a server actor with one use case
//   setPhaseNames                    a server actor's phase names from its AC phases
//   buildDeviceDiagnosisServerFeatureDescription / buildHeartbeatClientFeatureDescription
//                                    the heartbeat features of local actors
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase {

// Feature indexes of the engine's own heartbeat features.
inline constexpr std::uint32_t kDeviceDiagnosisServerFeatureIndex = 1000;
inline constexpr std::uint32_t kHeartbeatClientFeatureIndex = 1001;

// Connects a local actor to a domain; on a running domain it starts the
// actor at once and refreshes the domain's use-case information and device
// model.  A failed start undoes the connection (the actor is unregistered,
// stopped and without owner; it keeps its entity id) and rethrows.
template <class A>
void connectToDomain(Domain& domain, A& actor) {
  static_assert(std::is_base_of_v<Actor, A>, "a local actor derives from dorv::usecase::Actor");
  Actor& base = actor;
  if (actor.owner != nullptr) throw std::runtime_error("Can't connect to domain twice");
  base.entityId = domain.entityAddress().get();
  domain.registerActor(&base);
  actor.owner = &domain;
  if (!domain.started.load(std::memory_order_acquire)) return;
  std::shared_ptr<dorv_spine::SmartDevice> device = domain.device;
  try {
    base.start(device);
  } catch (...) {
    try {
      domain.unregisterActor(&base);
    } catch (...) {
    }
    // Marked started so that disconnect runs onStop and takes down what the
    // failed start left behind.
    base.started.store(true, std::memory_order_release);
    try {
      actor.disconnect();
    } catch (...) {
    }
    throw;
  }
  domain.updateUsecaseInfos();
  domain.updateDeviceModel();
}

// Attaches an extension actor below an extendable actor (the compressor to
// its heat pump); on a running parent it starts the child and refreshes the
// parent's domain.  A failed start passes on; nothing is undone.
template <class Parent, class Child>
void connectToActor(Parent& parent, Child& child) {
  ExtendableActor& base = parent;
  Actor& childBase = child;
  childBase.entityId = base.entityAddress().get();
  base.insertActor(&childBase);
  child.owner = &base;
  if (!base.started.load(std::memory_order_acquire)) return;
  childBase.start(base.device);
  if (parent.owner != nullptr) {
    parent.owner->updateUsecaseInfos();
    parent.owner->updateDeviceModel();
  }
}

// The undoing of connectToDomain, for a domain actor's destructor (call it
// from the most derived class, while onStop can still run).  Nothing leaves
// it: a destructor must not throw.
template <class A>
void releaseFromDomain(A& actor) noexcept {
  Actor& base = actor;
  try {
    base.stop();
    Domain* domain = actor.owner;
    if (domain == nullptr) return;
    domain->unregisterActor(&base);
    base.stop();
    actor.owner = nullptr;
    domain->updateUsecaseInfos();
    domain->updateDeviceModel();
    domain->entityAddress().remit(base.entityId);
    base.entityId = 0;
  } catch (...) {
  }
}

// The undoing of connectToActor, for an extension actor's destructor.
template <class Child>
void releaseFromParent(Child& child) noexcept {
  Actor& base = child;
  try {
    base.stop();
    if (child.owner == nullptr) return;
    base.disconnectFrom(*child.owner);
    child.owner = nullptr;
  } catch (...) {
  }
}

// onStop of a server actor that hosts one use case: drops the associations
// with its entity, lets the use case detach from the server actor, removes
// the entity from the device and, for a domain actor, refreshes the device
// model.  Parts that the start never built are skipped.
template <class Usecase>
void stopSingleUseCaseServerActor(Actor& actor, const std::shared_ptr<core::server::Actor>& serverActor,
                                  Usecase& usecase, Domain* domain) {
  if (serverActor) actor.clearAssociations(serverActor->getEntity());
  usecase.detach();
  if (serverActor && actor.device) actor.device->removeEntity(serverActor->getEntityAddress().getEntity());
  if (domain != nullptr) domain->updateDeviceModel();
}

// Names the server actor's electrical-connection phases after the AC phases,
// in their order, through the extender, which the caller keeps for as long
// as the server actor uses it.
inline void setPhaseNames(core::server::Actor& serverActor, const std::set<AcPhase>& phases,
                          core::server::ElectricalConnectionPhaseNameExtender& extender) {
  std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> names;
  for (AcPhase phase : phases)
    names.push_back(static_cast<dorv_datagram::ElectricalConnectionPhaseName::Value>(acPhaseToSpine(phase).getValue()));
  extender.setElectricalConnectionPhaseNames(std::move(names));
  serverActor.setActorExtender(&extender);
}

namespace detail {

inline dorv_datagram::FunctionProperty readOnlyFunction(std::uint32_t function) {
  dorv_datagram::FunctionProperty property;
  property.setFunction(dorv_datagram::Function(function));
  property.setPossibleOperations(dorv_spine::ServerFeature::READ_ONLY);
  return property;
}

}  // namespace detail

// Describes the heartbeat sender's DeviceDiagnosis server feature (its
// provider, `sender.getProvider()`) on `entity` and adds it there.  Fields
// of the provider's earlier description that are not set here stay.
template <class Sender>
void buildDeviceDiagnosisServerFeatureDescription(Sender& sender, const std::shared_ptr<dorv_spine::Entity>& entity) {
  auto provider = sender.getProvider();
  auto description = provider->getFeatureDescription();
  const auto previous = description.getFeatureAddress();
  const std::uint32_t index = previous.getFeatureIsSet() ? previous.getFeature() : kDeviceDiagnosisServerFeatureIndex;
  description.setFeatureType(dorv_datagram::FeatureType(5u));
  dorv_datagram::FeatureAddress address;
  address.setEntity(entity->getEntity());
  address.setFeature(index);
  description.setFeatureAddress(address);
  description.setRole(dorv_datagram::Role(1u));
  description.setDescription("Device diagnosis server feature");
  description.setSupportedFunction({detail::readOnlyFunction(11), detail::readOnlyFunction(13)});
  provider->setFeatureDescription(description);
  entity->addFeature(provider);
}

// Describes the heartbeat receiver's client feature (its provider,
// `receiver.getProvider()`, which is also the client-request interface) on
// the server actor's entity, adds it there and makes it the client-request
// listener of the actor and of every provider server feature the entity has
// now.  The receiver keeps the actor in its member `actor`.
template <class Receiver>
void buildHeartbeatClientFeatureDescription(Receiver& receiver, const std::shared_ptr<core::server::Actor>& actor) {
  receiver.actor = actor;
  auto provider = receiver.getProvider();
  dorv_datagram::FeatureAddress address;
  address.setEntity(actor->getEntityAddress().getEntity());
  address.setFeature(kHeartbeatClientFeatureIndex);
  dorv_datagram::NetworkManagementFeatureDescriptionData description;
  description.setFeatureType(dorv_datagram::FeatureType(8u));
  description.setFeatureAddress(address);
  description.setRole(dorv_datagram::Role(0u));
  description.setDescription("Heartbeat device diagnosis client feature");
  provider->setFeatureDescription(description);
  auto entity = actor->getEntity();
  entity->addFeature(provider);
  core::server::ClientRequestInterface* listener = provider.get();
  actor->setClientRequestListener(listener);
  for (const auto& feature : entity->getFeatures())
    if (auto server = std::dynamic_pointer_cast<core::server::ProviderServerFeature>(feature))
      server->setClientRequestListener(listener);
}

}  // namespace dorv::usecase
