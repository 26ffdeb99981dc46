#pragma once
// The listener bundle of one discovered remote actor: one JSON listener per
// JSON use case of the actor's kind, in the order of the list, and the
// scenario-support listener.  Every event of the actor's use cases and every
// scenario-support report becomes a notification through the bundle's notify
// function, which names the actor (actor id, parent id).
//
// The bundle lives by value in its actor container's map (the remote actor
// only points at its listeners) and is neither copied nor moved.  It knows
// the remote actor it is attached to (weakly), so that it can be detached
// before it is reattached or erased: detaching clears the use cases' listener
// pointers and the scenario-support listener while the actor's engine actor
// holds its delivery lock, so once detach has returned no event of that actor
// reaches the bundle.
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "pavlon/json_api/core/node_info_json.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "platform/dorv/remote/scenario_support.h"

namespace dorv::json_api {

template <class ActorT, template <class> class... JsonUCs>
class RemoteActor {
 public:
  // Turns the remote device's scenario support into "discovery.scenarioSupport".
  class ScenarioSupportListener {
   public:
    virtual ~ScenarioSupportListener() = default;
    virtual void onScenarioSupport(const usecase::core::client::ScenarioSupport& support) {
      notify("discovery.scenarioSupport", scenarioSupportToJson(support));
    }
    ListenerNotify notify;
  };

  RemoteActor() = default;
  RemoteActor(const RemoteActor&) = delete;
  RemoteActor& operator=(const RemoteActor&) = delete;

  // Installs a copy of f in every listener, the scenario-support listener
  // last.  Only while the bundle is detached.
  void setNotify(const ListenerNotify& f) {
    std::apply([&](auto&... listener) { (detail::setListenerNotify(listener, f), ...); }, listeners_);
    scenarioSupport.notify = f;
  }

  // Points the actor's use cases and its scenario support at this bundle.
  void attach(const std::shared_ptr<ActorT>& actor) {
    serialised(*actor, [&] {
      attachAll(*actor, true);
      ScenarioSupportListener* listener = &scenarioSupport;
      actor->setScenarioSupportListener(
          [listener](const usecase::core::client::ScenarioSupport& s) { listener->onScenarioSupport(s); });
    });
    attached_ = actor;
  }

  // Withdraws the bundle from the actor it was attached to, when that actor
  // still lives.
  void detach() {
    auto actor = attached_.lock();
    attached_.reset();
    if (!actor) return;
    serialised(*actor, [&] {
      attachAll(*actor, false);
      actor->setScenarioSupportListener(nullptr);
    });
  }

  std::shared_ptr<ActorT> attachedActor() const { return attached_.lock(); }

  template <std::size_t I>
  auto& listener() {
    return std::get<I>(listeners_);
  }

  ScenarioSupportListener scenarioSupport;

 private:
  template <class F>
  static void serialised(ActorT& actor, F&& f) {
    if (auto* engine = actor.getRemoteAccess())
      engine->serialise(std::forward<F>(f));
    else
      f();
  }

  void attachAll(ActorT& actor, bool on) { attachAll(actor, on, std::make_index_sequence<sizeof...(JsonUCs)>()); }
  template <std::size_t... I>
  void attachAll(ActorT& actor, bool on, std::index_sequence<I...>) {
    (detail::attachListener<JsonUCs, ActorT>(actor, on ? &std::get<I>(listeners_) : nullptr), ...);
  }

  std::tuple<detail::ListenerOf<JsonUCs, ActorT>...> listeners_;
  std::weak_ptr<ActorT> attached_;
};

}  // namespace dorv::json_api
