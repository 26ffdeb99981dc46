#pragma once
// The JSON side of one kind of remote actor (EVSE, inverter, heat pump ...):
// the listener bundle of every discovered actor of the kind, the notify
// function through which the bundles report (the domain transformer's), and
// the request execution of the request types that the kind's JSON use cases
// offer.
//
// Requests run on the messenger's delivery thread, one at a time:
//   1. "data"."actorId" is looked up with getActor (ClientElement reads the
//      client CEM's registry under its mutex).  An id the kind does not hold
//      throws messenger::ActorNotHeld, which tells the messenger "not my
//      actor" and carries the answer of step 2 for the case that no handler
//      of the type holds it; that is the only out_of_range that leaves a
//      payload handler: one that a handler raises after the actor was found
//      becomes a failure answer.  A container built with
//      answerUnheldIds(false) (the EV charging kinds) throws the look-up's
//      plain out_of_range instead: an id that no handler holds is then the
//      messenger's failed request, without that answer and without its line.
//   2. An actor already gone: nack "clientActorSource", 1,
//      "actor not found:<id>" and "No actor found with id: <id>" at level 1.
//   3. The use case's handler runs; a Result whose local() is false answers
//      with the handler's value, otherwise the verdict is awaited
//      (await_result.h) and the request is answered with success (with a
//      failure when the verdict cannot be awaited).
//
// The map of bundles has no lock: discovery (addActor, removeActor) runs on
// the framework's discovery thread, one report at a time, and requests never
// read it.
//
// The container also keeps, per actor, the last notification of each name
// that its bundle sent (its current state as the JSON API told it), so that
// the actors can be announced again to a client that starts (replay).  That
// record has a lock of its own, held while a notification is recorded and
// published and while a replay publishes: a replay never overtakes a newer
// notification of the same actor, nor follows its removal.  Before a bundle is reattached or erased, and when the container
// goes, a remote actor that still lives is detached from it (serialised with
// the actor's deliveries), so no event reaches a reused or freed bundle; the
// notify function is installed before the bundle is attached.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/json_api/core/await_result.h"
#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/listener_bundle.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api {

// Actor id, parent id, short name, data; true when the messenger took it.
using ContainerNotify = std::function<bool(const std::string& actorId, const std::string& parentId,
                                           const std::string& name, const jsoncpp::Value& data)>;

namespace detail {

inline constexpr const char* kClientActorSource = "clientActorSource";

// A member by name without inserting it.
inline const jsoncpp::Value& member(const jsoncpp::Value& object, const char* name) {
  static const jsoncpp::Value null;
  if (!object.isObject()) return null;
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null;
}

// Ids as text: strings as they are, numbers written out, anything else empty.
inline std::string text(const jsoncpp::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isIntegral() || value.isDouble() || value.isBool()) return value.asString();
  return {};
}

// The answer to a request for an actor that no container holds (any more).
inline jsoncpp::Value actorNotFound(const std::string& actorId) {
  log(kLogger, Level::Error, "No actor found with id: ", loggable(actorId));
  return messenger::MessageHelper::createNack(kClientActorSource, messenger::ErrorNumber::GeneralError,
                                              "actor not found:" + actorId);
}

// Runs a handler on an actor that was found: an out_of_range from inside it
// must not read as "not my actor".
template <class F>
auto runFound(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::out_of_range& e) {
    throw std::runtime_error(e.what());
  }
}

// Fills a handler map from a JSON use case when it offers requests.
template <template <class> class UC, class Host, class Map>
void fillHandlers(Map* map) {
  if constexpr (requires { UC<Host>::addBindings(map); }) UC<Host>::addBindings(map);
}

}  // namespace detail

template <class ActorT, template <class> class... JsonUCs>
class ActorContainer {
 public:
  using ActorType = ActorT;
  using Bundle = RemoteActor<ActorT, JsonUCs...>;
  using Handler = std::function<client::JsonResult(ActorT&, const jsoncpp::Value&)>;
  using HandlerMap = std::map<std::string, Handler>;

  ActorContainer() = default;
  ActorContainer(const ActorContainer&) = delete;
  ActorContainer& operator=(const ActorContainer&) = delete;
  virtual ~ActorContainer() {
    for (auto& [id, bundle] : actors_) bundle.detach();
    await_->stop();
  }

  // The actor registered under the id; std::out_of_range ("map::at") when
  // the kind holds none.  The actor may be gone by the time it is locked.
  virtual std::weak_ptr<ActorT> getActor(const std::string& actorId) = 0;

  void setNotify(ContainerNotify f) { notify_ = std::move(f); }

  // Before addBindings: whether an id the kind does not hold gets the
  // containers' own answer (step 1 above).
  void answerUnheldIds(bool on) { answerUnheld_ = on; }

  // Makes (or reuses) the actor's bundle, installs its notify function and
  // attaches it to the actor.
  void addActor(const std::shared_ptr<ActorT>& actor, const std::string& actorId, const std::string& parentId) {
    Bundle& bundle = actors_.try_emplace(actorId).first->second;
    bundle.detach();
    {
      std::lock_guard lock(stateMutex_);
      Known& known = known_[actorId];
      known.parentId = parentId;
      known.actor = actor;
    }
    bundle.setNotify([this, actorId, parentId](const std::string& name, const jsoncpp::Value& data) {
      std::lock_guard lock(stateMutex_);
      remember(actorId, name, data);
      return notify_(actorId, parentId, name, data);
    });
    bundle.attach(actor);
  }

  // Erases one bundle (nothing when there is none).
  void removeActor(const std::string& actorId) {
    {
      std::lock_guard lock(stateMutex_);
      known_.erase(actorId);
    }
    auto it = actors_.find(actorId);
    if (it == actors_.end()) return;
    it->second.detach();
    actors_.erase(it);
  }

  // For every actor of the kind that still lives, in the order of the ids:
  // announce(actor, actor id, parent id), then its last notification of each
  // name again, in the order the names first came.  Under the record's lock.
  template <class Announce>
  void replay(Announce&& announce) {
    std::lock_guard lock(stateMutex_);
    for (const auto& [actorId, known] : known_) {
      auto actor = known.actor.lock();
      if (!actor) continue;
      announce(*actor, actorId, known.parentId);
      for (const auto& [name, data] : known.last) notify_(actorId, known.parentId, name, data);
    }
  }

  bool hasBundle(const std::string& actorId) const { return actors_.count(actorId) != 0; }
  Bundle* bundle(const std::string& actorId) {
    auto it = actors_.find(actorId);
    return it == actors_.end() ? nullptr : &it->second;
  }

  // Keeps the messenger and registers the kind's request types in ascending
  // order of their names.  Without a messenger: a level-2 line and nothing
  // else, so a later call still binds.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    if (!m) {
      detail::log(detail::kLogger, detail::Level::Warning, "No messenger provided to add bindings");
      return;
    }
    messenger_ = m;
    HandlerMap handlers;
    (detail::fillHandlers<JsonUCs, ActorT>(&handlers), ...);
    for (const auto& [name, handler] : handlers) {
      auto strong = messenger_.lock();
      strong->addPayloadHandler(prefixedMessageType(name),
                                [this, handler](const jsoncpp::Value& request) { return execute(request, handler); });
    }
  }

  // Bound and cap of the verdicts awaited at once (tests give short bounds).
  void setAwaitLimits(detail::AwaitLimits limits) {
    await_->stop();
    await_ = std::make_unique<detail::VerdictWaiter>(std::move(limits));
  }
  std::size_t awaiting() const { return await_->pending(); }

  // Hands the write to the container's waiter, which publishes its verdict;
  // nothing when the messenger is gone.  Throws std::runtime_error when the
  // verdict cannot be awaited (the request is then answered with a failure).
  void awaitResult(const std::string& requestId, usecase::core::client::Result result) {
    auto m = messenger_.lock();
    if (!m) return;
    await_->await(std::move(m), requestId, std::move(result));
  }

 private:
  jsoncpp::Value execute(const jsoncpp::Value& request, const Handler& handler) {
    const jsoncpp::Value& data = detail::member(request, "data");
    const std::string actorId = detail::text(detail::member(data, "actorId"));
    std::weak_ptr<ActorT> held;
    try {
      held = getActor(actorId);
    } catch (const std::out_of_range& e) {
      if (!answerUnheld_) throw;
      // Another container of the type may hold it; answered only if none does.
      throw messenger::ActorNotHeld(e.what(), [actorId] { return detail::actorNotFound(actorId); });
    }
    std::shared_ptr<ActorT> actor = held.lock();
    if (!actor) return detail::actorNotFound(actorId);
    client::JsonResult answer = detail::runFound([&] { return handler(*actor, data); });
    if (!answer.result.local()) return answer.value;
    awaitResult(detail::text(detail::member(request, "id")), answer.result);
    return jsoncpp::Value();
  }

  // What the JSON API last told of one actor.
  struct Known {
    std::string parentId;
    std::weak_ptr<ActorT> actor;
    std::vector<std::pair<std::string, jsoncpp::Value>> last;  // by name, in first-come order
  };
  // Under stateMutex_.
  void remember(const std::string& actorId, const std::string& name, const jsoncpp::Value& data) {
    auto it = known_.find(actorId);
    if (it == known_.end()) return;
    for (auto& [n, d] : it->second.last) {
      if (n == name) {
        d = data;
        return;
      }
    }
    it->second.last.emplace_back(name, data);
  }

  ContainerNotify notify_;
  bool answerUnheld_ = true;
  std::map<std::string, Bundle> actors_;
  std::mutex stateMutex_;
  std::map<std::string, Known> known_;
  std::weak_ptr<messenger::JsonMessenger> messenger_;
  std::unique_ptr<detail::VerdictWaiter> await_ = std::make_unique<detail::VerdictWaiter>();
};

// Registers a client transformer's handler of "discovery.announceActors":
// `announce` announces the transformer's actors again; answered with success.
inline void addAnnounceBinding(const std::shared_ptr<messenger::JsonMessenger>& m, std::function<void()> announce) {
  if (!m) return;
  m->addPayloadHandler(prefixedMessageType(kAnnounceActors), [announce = std::move(announce)](const jsoncpp::Value&) {
    announce();
    return jsoncpp::Value();
  });
}

namespace detail {

// The container of one kind inside a domain's client transformer: reaches
// the remote actors through the client CEM that the discovery interface
// serves.  `Registry` is the use-case side container of the kind (a base of
// Cem, holding the actors under its mutex).
template <class Cem, class Registry, class Container>
class ClientElement : public Container {
 public:
  std::weak_ptr<typename Container::ActorType> getActor(const std::string& actorId) override {
    if (discovery == nullptr) throw std::logic_error("container without discovery interface");
    Registry& registry = *discovery->getCem();
    std::lock_guard lock(registry.getMutex());
    return registry.getActors().at(actorId);
  }

  // Not owned: the transformer's discovery listener.
  DiscoveryInterface<Cem>* discovery = nullptr;
};

// The slot of a kind that a transformer's composition lacks: no bundles, no
// requests; it takes the notify function and the messenger and drops them.
class DummyContainer {
 public:
  class DiscoveryListener {};

  void setNotify(const ContainerNotify&) {}
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>&) {}
};

}  // namespace detail

}  // namespace dorv::json_api
