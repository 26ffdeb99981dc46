#pragma once
// The per-kind containers of a client CEM.
//
// ActorContainer keeps top-level remote actors (EVSE, inverter, heat pump,
// grid connection point ...) and reports them by actor id;
// ChildActorContainer keeps actors of sub-entities (EV, battery, PV string,
// compressor, immersion heater), created with their parent's address text and
// reported with it.  A discovery builds the actor and its node information
// before the container's mutex is taken, stores it (replacing one under the
// same id) under the mutex, and calls the discovery listener after the mutex
// is released, or logs that none is set.  A removal erases under the mutex
// and calls the listener after it.
//
// DummyActorContainer stands in for a kind that a client CEM variant does
// not host: no mutex, no map, no actor is ever made.  ClientElement is the
// base through which a client CEM holds one container per kind.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/json_api/containers/container_base.h"

namespace dorv::usecase::detail {

template <class Actor, class Kind>
class ActorContainer : public ContainerBase<Actor> {
 public:
  using ActorType = Actor;
  using KindMarker = Kind;
  using Callback = std::function<void(const std::string& actorId)>;

  class DiscoveryListener {
   public:
    virtual void onDiscovered(const std::string& actorId) = 0;
    virtual void onRemoved(const std::string& actorId) = 0;

    virtual ~DiscoveryListener() = default;
  };

  // Null empties both callbacks.
  void setListener(DiscoveryListener* listener) {
    std::lock_guard lock(this->mutex_);
    if (listener == nullptr) {
      discovered_ = nullptr;
      removed_ = nullptr;
      return;
    }
    discovered_ = [listener](const std::string& id) { listener->onDiscovered(id); };
    removed_ = [listener](const std::string& id) { listener->onRemoved(id); };
  }

  // A remote entity of the kind was found.  Errors while building the actor
  // leave the container and the listener untouched.
  template <class Infos>
  void discover(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    auto actor = this->build(engine, infos);
    auto old = this->store(actorId, std::move(actor));
    old.reset();  // destroyed here when nobody else holds it
    Callback discovered;
    {
      std::lock_guard lock(this->mutex_);
      discovered = discovered_;
    }
    if (discovered)
      discovered(actorId);
    else
      this->logNoListener();
  }

  // The entity is gone; the listener hears of it even when the id was not
  // stored.
  void remove(const std::string& actorId) {
    auto old = this->take(actorId);
    old.reset();
    Callback removed;
    {
      std::lock_guard lock(this->mutex_);
      removed = removed_;
    }
    if (removed) removed(actorId);
  }

 private:
  Callback discovered_;
  Callback removed_;
};

template <class Actor, class Kind>
class ChildActorContainer : public ContainerBase<Actor> {
 public:
  using ActorType = Actor;
  using KindMarker = Kind;
  using Callback = std::function<void(const std::string& parentId, const std::string& actorId)>;

  class DiscoveryListener {
   public:
    virtual void onDiscovered(const std::string& parentId, const std::string& actorId) = 0;
    virtual void onRemoved(const std::string& parentId, const std::string& actorId) = 0;

    virtual ~DiscoveryListener() = default;
  };

  void setListener(DiscoveryListener* listener) {
    std::lock_guard lock(this->mutex_);
    if (listener == nullptr) {
      discovered_ = nullptr;
      removed_ = nullptr;
      return;
    }
    discovered_ = [listener](const std::string& p, const std::string& id) { listener->onDiscovered(p, id); };
    removed_ = [listener](const std::string& p, const std::string& id) { listener->onRemoved(p, id); };
  }

  // The parent id is the text form of the engine actor's parent address.  A
  // child whose parent is not stored is stored and reported all the same.
  template <class Infos>
  void discover(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    std::string parentId = engine->getParentId().toString();
    auto actor = this->build(engine, infos, parentId);
    auto old = this->store(actorId, std::move(actor));
    old.reset();
    Callback discovered;
    {
      std::lock_guard lock(this->mutex_);
      discovered = discovered_;
    }
    if (discovered)
      discovered(parentId, actorId);
    else
      this->logNoListener();
  }

  // Reports the parent id the child was created with.  An id that is not
  // stored changes nothing and calls no listener.
  void remove(const std::string& actorId) {
    auto old = this->take(actorId);
    if (!old) return;
    const std::string parentId = old->getParentId();
    old.reset();
    Callback removed;
    {
      std::lock_guard lock(this->mutex_);
      removed = removed_;
    }
    if (removed) removed(parentId, actorId);
  }

  // As remove, but an id that is not stored raises std::out_of_range
  // ("map::at") and calls no listener.
  void removeStored(const std::string& actorId) {
    {
      std::lock_guard lock(this->mutex_);
      if (this->actors_.find(actorId) == this->actors_.end()) throw std::out_of_range("map::at");
    }
    remove(actorId);
  }

 private:
  Callback discovered_;
  Callback removed_;
};

// Placeholder of a kind the client CEM variant does not host.
template <class Container>
class DummyActorContainer {
 public:
  class DiscoveryListener {};

  void setListener(DiscoveryListener*) {}
  template <class Infos>
  void discover(const std::string&, core::client::RemoteEngineActor*, const Infos*) {}
  void remove(const std::string&) {}
  std::vector<std::string> actorIds() const { return {}; }
};

template <bool Hosted, class Container>
class ClientElementImpl;

template <class Container>
class ClientElementImpl<true, Container> : public Container {};

template <class Container>
class ClientElementImpl<false, Container> : public DummyActorContainer<Container> {};

// One container of a client CEM; Hosted false makes it the placeholder.
template <class Container, bool Hosted = true>
class ClientElement : public ClientElementImpl<Hosted, Container> {};

// Scenario-override table of a client CEM's announced use cases (use-case
// name -> scenario numbers); empty unless someone fills it.
class ScenarioOverrides {
 public:
  std::map<std::string, std::vector<std::uint32_t>> scenarioOverrides;

  // Replaces the scenarios of every announced use case whose name has an
  // entry in the table.
  void applyScenarioOverrides(std::vector<dorv_datagram::UseCaseInformationData>& infos) const {
    for (auto& info : infos)
      for (auto& support : info.getUseCaseSupport()) {
        auto it = scenarioOverrides.find(support.getUseCaseName());
        if (it != scenarioOverrides.end()) support.setScenarioSupport(it->second);
      }
  }
};

// The client CEM's own part that hosts its heartbeat sender.
template <class Host, template <class> class Sender>
class CemActor : public UsecaseHost<Host, Sender>, public ScenarioOverrides {};

// CemContainer<Host, HeartbeatSender> hosts the sender; CemContainer<Host> is
// the empty placeholder of a client CEM without one.
template <class Host, template <class> class... Sender>
class CemContainer;

template <class Host>
class CemContainer<Host> : public DummyActorContainer<CemContainer<Host>>, public ScenarioOverrides {};

template <class Host, template <class> class Sender>
class CemContainer<Host, Sender> : public CemActor<Host, Sender> {};

}  // namespace dorv::usecase::detail
