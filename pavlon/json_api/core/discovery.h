#pragma once
// Discovery on the JSON API: how a domain's client transformer hears of the
// remote actors its client CEM finds and loses, and announces them with
// "actorAdded" {"actorType", "node"} and "actorRemoved" {"actorType"} (the
// transformer's notify adds "actorId" and, when not empty, "parentId").
//
// DiscoveryInterface is what the transformer's discovery listener implements
// (the CEM it serves, and the transformer's notify).  ContainerDiscovery and
// ChildContainerDiscovery are the discovered and removed handlers of one
// kind's container, written once for every kind: a kind passes its words
// (the word of its log lines and its actor type) and its containers.
//
// Threads: the handlers run on the thread on which the framework reports
// discovery; the stand-in framework reports the discoveries and removals of
// one client CEM one at a time, so a container's map of bundles, which has no
// lock, is changed by one thread at a time.
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/node_info_json.h"
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/remote/remote_actor.h"

namespace dorv::json_api {

template <class Cem>
class DiscoveryInterface {
 public:
  // The client CEM whose registries hold the remote actors.
  virtual Cem* getCem() = 0;
  // The transformer's notify: actor id, parent id, short name, data.
  virtual bool notify(const std::string& actorId, const std::string& parentId, const std::string& name,
                      const jsoncpp::Value& data) = 0;

  void notifyActorAdded(const usecase::core::client::RemoteActor& remote, const std::string& actorId,
                        const std::string& actorType, const std::string& parentId) {
    jsoncpp::Value data(jsoncpp::objectValue);
    data["actorType"] = actorType;
    data["node"] = nodeInfoToJson(remote.getNodeInfo());
    notify(actorId, parentId, "actorAdded", data);
  }

  void notifyActorRemoved(const std::string& actorId, const std::string& actorType, const std::string& parentId) {
    jsoncpp::Value data(jsoncpp::objectValue);
    data["actorType"] = actorType;
    notify(actorId, parentId, "actorRemoved", data);
  }

 protected:
  ~DiscoveryInterface() = default;
};

// The words of one kind: `logName` in "Found <logName>, id: '...'" and
// "<logName> with id '...' was just discovered but is unknown: ...",
// `actorType` in the notifications ("Gcp" and "GridConnectionPoint").
struct KindWords {
  const char* logName;
  const char* actorType;
};

namespace detail {

// Looks a discovered id up in the CEM's registry of the kind and hands the
// actor to the JSON container; gives up silently on an actor that is
// already gone.  An out_of_range anywhere on the way (an unknown id, or one
// raised while the bundle is made or the actor announced) is logged with the
// kind's words and ends the discovery; other exceptions go to the caller.
template <class Cem, class Registry, class Container>
void discovered(DiscoveryInterface<Cem>& discovery, Container* container, const KindWords& words,
                const std::string& parentId, const std::string& actorId) {
  try {
    std::weak_ptr<typename Container::ActorType> weak;
    {
      Registry& registry = *discovery.getCem();
      std::lock_guard lock(registry.getMutex());
      weak = registry.getActors().at(actorId);
    }
    auto actor = weak.lock();
    if (!actor) return;
    container->addActor(actor, actorId, parentId);
    log(kLogger, Level::Notice, "Found ", words.logName, ", id: '", loggable(actorId), "'");
    discovery.notifyActorAdded(*actor, actorId, words.actorType, parentId);
  } catch (const std::out_of_range& e) {
    log(kLogger, Level::Error, words.logName, " with id '", loggable(actorId), "' was just discovered but is unknown: ",
        e.what());
  }
}

// "actorAdded" again for every actor the container holds, each followed by
// the last notification of each name it sent.
template <class Cem, class Container>
void announceAgain(DiscoveryInterface<Cem>& discovery, Container* container, const KindWords& words) {
  if (container == nullptr) return;
  container->replay([&](const auto& actor, const std::string& actorId, const std::string& parentId) {
    discovery.notifyActorAdded(actor, actorId, words.actorType, parentId);
  });
}

}  // namespace detail

// The request by which a client that starts has the engine announce the
// remote actors it holds again ("discovery.announceActors", no data): each
// client transformer registers one handler for it, and every one runs.
inline constexpr const char* kAnnounceActors = "discovery.announceActors";

// Discovered and removed handlers of a top-level kind.  `Registry` is the
// use-case side container of the kind (a base of Cem), `Container` the JSON
// container; the transformer sets `container`.
template <class Cem, class Registry, class Container, const KindWords& Words>
class ContainerDiscovery : public virtual DiscoveryInterface<Cem>, public Registry::DiscoveryListener {
 public:
  void onDiscovered(const std::string& actorId) override {
    detail::discovered<Cem, Registry>(*this, container, Words, std::string(), actorId);
  }
  void onRemoved(const std::string& actorId) override {
    container->removeActor(actorId);
    this->notifyActorRemoved(actorId, Words.actorType, std::string());
  }
  // Announces the kind's actors again, each with its last notifications.
  void announceAgain() { detail::announceAgain(*this, container, Words); }

  Container* container = nullptr;
};

// The same for a kind whose actors have a parent (reported with the
// parent's actor id).
template <class Cem, class Registry, class Container, const KindWords& Words>
class ChildContainerDiscovery : public virtual DiscoveryInterface<Cem>, public Registry::DiscoveryListener {
 public:
  void onDiscovered(const std::string& parentId, const std::string& actorId) override {
    detail::discovered<Cem, Registry>(*this, container, Words, parentId, actorId);
  }
  void onRemoved(const std::string& parentId, const std::string& actorId) override {
    container->removeActor(actorId);
    this->notifyActorRemoved(actorId, Words.actorType, parentId);
  }
  void announceAgain() { detail::announceAgain(*this, container, Words); }

  Container* container = nullptr;
};

}  // namespace dorv::json_api
