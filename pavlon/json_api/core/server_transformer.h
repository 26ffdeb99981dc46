#pragma once
// The base of a domain's server transformer: the messenger it is bound to,
// the domain its actors are connected to, its use-case discoverer, and the
// operations on its per-kind actor maps (actor id -> JSON server actor; a
// sub-actor under "<parent id>.<actor id>").
//
// Start-up (one thread, before the transport starts): create, bind (the
// derived transformer keeps the messenger, binds the discoverer and calls
// addActorBindings per kind slot), addActor / addSubActor, attach the domain
// (setDomain, then connect the top-level actors).  Afterwards the maps are
// read and changed only by payload handlers, which the messenger runs one at
// a time, so they carry no lock.
//
// Addressing of a request of a kind: the key is "data"."actorId", or
// "<parentId>.<actorId>" when "data"."parentId" is not empty; a key the map
// lacks throws std::out_of_range ("not my actor"), one that a handler raises
// becomes a failure answer.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/usecase/device/local_actor.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/usecase_discoverer.h"

namespace dorv::json_api::core::server {

// An empty kind slot: its map stays empty and it binds nothing.
class NoActor {};

template <class DomainT>
class TransformerBase {
 public:
  // Selects a kind in addActorBindings.
  template <class Kind>
  struct type {};
  template <class Kind>
  using ActorMap = std::map<std::string, std::shared_ptr<Kind>>;

  TransformerBase() = default;
  TransformerBase(const TransformerBase&) = delete;
  TransformerBase& operator=(const TransformerBase&) = delete;

  // The targets of every actor's callbacks.
  bool notify(jsoncpp::Value& envelope) { return notifyEnvelope(messenger, envelope); }
  messenger::Reply request(jsoncpp::Value& envelope) { return requestEnvelope(messenger, envelope); }

  // Installs the callbacks of the actors already in the map and registers
  // the kind's request types in ascending order of their names.
  template <class Kind>
  void addActorBindings(type<Kind>, const std::string& /*kindName*/, ActorMap<Kind>* map) {
    if (!messenger) throw std::logic_error("Can't add bindings to unbound messenger");
    for (auto& [key, actor] : *map) setActorCallbacks(actor);
    typename Kind::HandlerMap handlers;
    Kind::addBindings(&handlers);
    for (const auto& [name, handler] : handlers)
      messenger->addPayloadHandler(prefixedMessageType(name), [map, handler](const jsoncpp::Value& request) {
        const jsoncpp::Value& data = json_api::detail::member(request, "data");
        std::string key = json_api::detail::text(json_api::detail::member(data, "actorId"));
        const std::string parent = json_api::detail::text(json_api::detail::member(data, "parentId"));
        if (!parent.empty()) key = parent + "." + key;
        Kind& actor = *map->at(key);
        return json_api::detail::runFound([&] { return handler(actor.usecaseActor(), data); });
      });
  }
  void addActorBindings(type<NoActor>, const std::string&, ActorMap<NoActor>*) {}

  // Creates, registers, binds and connects a server actor.  A failed
  // connection leaves no entry behind.
  template <class Kind>
  void addActor(const std::string& actorId, ActorMap<Kind>* map) {
    if (map->count(actorId)) throw std::runtime_error("Couldn't add: an actor with this ID already exists: " + actorId);
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Notice,
                          "Adding JSON API actor (actorId: ", actorId, ")");
    auto actor = std::make_shared<Kind>();
    actor->actorId = actorId;
    (*map)[actorId] = actor;
    if (messenger) setActorCallbacks(actor);
    if (domain == nullptr) return;
    try {
      usecase::connectToDomain(*domain, actor->usecaseActor());
    } catch (...) {
      map->erase(actorId);
      throw;
    }
  }

  // Creates a server actor below the one registered under parentId.
  template <class Kind, class ParentKind>
  void addSubActor(const std::string& actorId, const std::string& parentId, ActorMap<Kind>* map,
                   ActorMap<ParentKind>* parentMap) {
    auto parent = parentMap->find(parentId);
    if (parent == parentMap->end())
      throw std::runtime_error("Couldn't add: parent with this ID does not exist: " + parentId);
    const std::string key = parentId + "." + actorId;
    if (map->count(key)) throw std::runtime_error("Couldn't add: an actor with this ID already exists: " + key);
    auto actor = std::make_shared<Kind>();
    actor->actorId = actorId;
    actor->parentId = parentId;
    (*map)[key] = actor;
    if (messenger) setActorCallbacks(actor);
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Notice,
                          "Adding JSON API sub actor (actorId: ", actorId, ") at ", parentId);
    usecase::connectToActor(parent->second->usecaseActor(), actor->usecaseActor());
  }

  // Takes an actor out of its domain and erases its entry.
  template <class Kind>
  void removeActor(const std::string& actorId, ActorMap<Kind>* map) {
    auto it = map->find(actorId);
    if (it == map->end()) throw std::runtime_error("Couldn't remove: an actor with this ID doesn't exist: " + actorId);
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Notice,
                          "Removing JSON API actor (actorId: ", actorId, ")");
    if (domain != nullptr) {
      auto& actor = it->second->usecaseActor();
      usecase::Actor& base = actor;
      domain->unregisterActor(&base);
      base.stop();
      domain->updateUsecaseInfos();
      domain->updateDeviceModel();
      domain->entityAddress().remit(base.entityId);
      base.entityId = 0;
      // Nothing left for the actor's own release to undo.
      actor.owner = nullptr;
    }
    map->erase(it);
  }

  template <class Kind>
  void setActorCallbacks(const std::shared_ptr<Kind>& actor) {
    actor->notifyCallback = [this](jsoncpp::Value& envelope) { return notify(envelope); };
    actor->requestCallback = [this](jsoncpp::Value& envelope) { return request(envelope); };
  }

  // Attaching: the domain, then the discoverer; the derived transformer then
  // connects its top-level actors with connectAll.
  void setDomain(DomainT& d) {
    domain = &d;
    discoverer.attach(d);
  }
  template <class Kind>
  void connectAll(ActorMap<Kind>* map) {
    for (auto& [key, actor] : *map) usecase::connectToDomain(*domain, actor->usecaseActor());
  }

  std::shared_ptr<messenger::JsonMessenger> messenger;
  DomainT* domain = nullptr;
  UsecaseDiscoverer discoverer;
};

}  // namespace dorv::json_api::core::server
