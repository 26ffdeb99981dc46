#pragma once
// Registry of the remote actors of one kind inside a client CEM: a mutex and
// the map from actor id to the remote actor.  The map is the only owning
// reference the engine keeps; the JSON side looks actors up under the same
// mutex and keeps weak references.
//
// Before the registry lets an actor go (removal, replacement) it clears the
// engine actor's listener; the engine actor serialises that with its
// deliveries, so no late datagram, result or time-out reaches a destroyed
// actor.  Released actors are dropped after the mutex is released, so a
// destructor never runs under it.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/node_info.h"
#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::detail {

inline constexpr const char* kNoDiscoveryListener = "A remote actor was discovered, but no DiscoveryListener was set";

template <class Actor>
class ContainerBase {
 public:
  using ActorMap = std::map<std::string, std::shared_ptr<Actor>>;

  ContainerBase() = default;
  ContainerBase(const ContainerBase&) = delete;
  ContainerBase& operator=(const ContainerBase&) = delete;

  // The registry's mutex and map, for the JSON side's look-up (hold the
  // mutex while reading the map).
  std::mutex& getMutex() const { return mutex_; }
  const ActorMap& getActors() const { return actors_; }

  // The actor under the id; std::out_of_range ("map::at") when none.
  std::shared_ptr<Actor> getActor(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return actors_.at(id);
  }
  std::shared_ptr<Actor> findActor(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = actors_.find(id);
    return it == actors_.end() ? nullptr : it->second;
  }
  std::vector<std::string> actorIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, actor] : actors_) ids.push_back(id);
    return ids;
  }

 protected:
  ~ContainerBase() {
    // The owner tears down: no engine actor may keep calling into the actors.
    for (auto& [id, actor] : actors_) unhook(actor, nullptr);
  }

  // Builds the actor of a discovered entity: node information from the
  // engine actor and the registry of remote devices (`infos`, with
  // getShipId/getSki per device address; may be null), then start and
  // listener.  Nothing is stored yet.
  template <class Infos, class... Extra>
  static std::shared_ptr<Actor> build(core::client::RemoteEngineActor* engine, const Infos* infos, Extra&&... extra) {
    auto actor = std::make_shared<Actor>(engine->getSpineDataGetter(), std::forward<Extra>(extra)...);
    const dorv_datagram::EntityAddress address = engine->getId();
    const std::string& device = address.getDevice();
    const dorv::util::RemoteInfos* registry = nullptr;
    if constexpr (std::is_same_v<std::remove_cv_t<Infos>, dorv::util::RemoteInfos>) registry = infos;
    core::NodeInfo info(infos ? infos->getShipId(device) : std::string(), infos ? infos->getSki(device) : std::string(),
                        address, registry, actor->actorNames());
    actor->setNodeInfo(info);
    actor->start(engine);
    return actor;
  }

  // Stores the actor under the id (its engine actor now delivers to it) and
  // hands back the one it replaced, already unhooked.
  std::shared_ptr<Actor> store(const std::string& id, std::shared_ptr<Actor> actor) {
    core::client::RemoteEngineActor* engine = actor->getRemoteAccess();
    // On a shared engine actor this swap also waits for a delivery to the
    // old actor to end.
    if (engine) engine->setListener(actor.get());
    std::shared_ptr<Actor> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(actors_[id], std::move(actor));
    }
    unhook(old, engine);
    return old;
  }

  // Takes the actor out of the map, unhooked; null when none is stored.
  std::shared_ptr<Actor> take(const std::string& id) {
    std::shared_ptr<Actor> old;
    {
      std::lock_guard lock(mutex_);
      auto it = actors_.find(id);
      if (it == actors_.end()) return nullptr;
      old = std::move(it->second);
      actors_.erase(it);
    }
    unhook(old, nullptr);
    return old;
  }

  static void logNoListener() {
    dorv_logging::log("dorv_uc_api", dorv_logging::Level::Warning, kNoDiscoveryListener);
  }

  mutable std::mutex mutex_;
  ActorMap actors_;

 private:
  // Clears the listener of the old actor's engine actor unless that engine
  // actor already delivers to the successor.
  static void unhook(const std::shared_ptr<Actor>& old, core::client::RemoteEngineActor* successorEngine) {
    if (!old) return;
    core::client::RemoteEngineActor* engine = old->getRemoteAccess();
    if (engine && engine != successorEngine) engine->setListener(nullptr);
  }
};

}  // namespace dorv::usecase::detail
