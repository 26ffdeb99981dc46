#pragma once
// A JSON server actor: one of the engine's own actors on its SPINE device
// (use-case actor `UcActor`, a local actor) wrapped for the JSON API.  It
// carries the actor id (and the parent id of a sub-actor), turns its use
// cases' events into notifications and requests of its own, and holds the
// handlers of the requests that set its values.
//
// A kind derives from Actor<UcActor, JsonUCs...> and names its source word.
// The constructor builds the use-case actor, connects each JSON listener's
// callbacks to the actor's notify and request and only then attaches the
// listeners to the use cases.  notify and request build the envelope
// ("actorId", and "parentId" when not empty) and hand it to the callbacks
// that the transformer installs; without them they raise
// std::bad_function_call.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/core/usecase_listener.h"

namespace dorv::json_api {

template <class UcActor, template <class> class... JsonUCs>
class Actor {
 public:
  using UsecaseActor = UcActor;
  using Handler = std::function<jsoncpp::Value(UcActor&, const jsoncpp::Value&)>;
  using HandlerMap = std::map<std::string, Handler>;

  Actor() : usecaseActor_(std::make_unique<UcActor>()) {
    std::apply(
        [this](auto&... listener) {
          (detail::setListenerNotify(listener,
                                     [this](const std::string& name, const jsoncpp::Value& data) {
                                       return notify(name, data);
                                     }),
           ...);
          (detail::setListenerRequest(listener,
                                      [this](const std::string& name, const jsoncpp::Value& data) {
                                        return request(name, data);
                                      }),
           ...);
        },
        listeners_);
    attachAll(std::make_index_sequence<sizeof...(JsonUCs)>());
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  virtual ~Actor() = default;

  // Source word of the actor's envelopes.
  virtual std::string sourceName() const = 0;

  bool notify(const std::string& name, const jsoncpp::Value& payload) {
    jsoncpp::Value envelope = core::buildEnvelope(sourceName(), name, payload, actorId, parentId);
    return notifyCallback(envelope);
  }
  messenger::Reply request(const std::string& name, const jsoncpp::Value& payload) {
    jsoncpp::Value envelope = core::buildEnvelope(sourceName(), name, payload, actorId, parentId);
    return requestCallback(envelope);
  }

  // The request handlers of the kind's JSON use cases.
  static void addBindings(HandlerMap* map) { (detail::fillHandlers<JsonUCs, UcActor>(map), ...); }

  UcActor& usecaseActor() { return *usecaseActor_; }
  template <std::size_t I>
  auto& listener() {
    return std::get<I>(listeners_);
  }

  std::string actorId;
  std::string parentId;
  std::function<bool(jsoncpp::Value&)> notifyCallback;
  std::function<messenger::Reply(jsoncpp::Value&)> requestCallback;

 private:
  template <std::size_t... I>
  void attachAll(std::index_sequence<I...>) {
    (detail::attachListener<JsonUCs, UcActor>(*usecaseActor_, &std::get<I>(listeners_)), ...);
  }

  std::tuple<detail::ListenerOf<JsonUCs, UcActor>...> listeners_;
  // Destroyed first: it refers to the listeners.
  std::unique_ptr<UcActor> usecaseActor_;
};

}  // namespace dorv::json_api
