#pragma once
// The JSON side of a client CEM itself: the requests addressed to the CEM
// rather than to a remote actor ("generic.heartbeat" and "generic.errorState"
// of its heartbeat sender).  The CEM's JSON use cases enter their handlers
// (CEM, "data") -> JsonResult; addBindings registers one CEM request function
// per name, in ascending order.
//
// A CEM request function reads no "actorId": it works on the one CEM, which
// it reaches through a shared pointer that lends the CEM (no-op deleter; the
// CEM lives in its transformer).  Before prepareListeners has set it the
// request is answered with the nack "clientActorSource", 1,
// "actor not found: CemActor" and "No actor found: CemActor" at level 1.
// Only the JSON value of the handler's result is answered: nothing of a CEM
// request is awaited.  An out_of_range from a handler becomes a failure
// answer, not "not my actor".
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "pavlon/json_api/core/actor_container.h"

namespace dorv::json_api::core::client {

template <class Cem, template <class> class... JsonUCs>
class CemActor {
 public:
  using Handler = std::function<json_api::client::JsonResult(Cem&, const jsoncpp::Value&)>;
  using HandlerMap = std::map<std::string, Handler>;

  // The transformer's discovery listener derives from this.
  class DiscoveryListener : public virtual DiscoveryInterface<Cem> {
   protected:
    ~DiscoveryListener() = default;
  };

  CemActor() = default;
  CemActor(const CemActor&) = delete;
  CemActor& operator=(const CemActor&) = delete;

  // Takes the CEM that the listener serves and the transformer's notify.
  void prepareListeners(DiscoveryListener* listener, ContainerNotify notify) {
    listener_ = listener;
    cem_ = std::shared_ptr<Cem>(listener->getCem(), [](Cem*) {});
    notify_ = std::move(notify);
  }

  // std::logic_error "Can't add bindings to unbound messenger" without one.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    if (!m) throw std::logic_error("Can't add bindings to unbound messenger");
    HandlerMap handlers;
    (json_api::detail::fillHandlers<JsonUCs, Cem>(&handlers), ...);
    for (const auto& [name, handler] : handlers)
      m->addPayloadHandler(prefixedMessageType(name),
                           [this, handler](const jsoncpp::Value& request) { return execute(request, handler); });
  }

  DiscoveryListener* listener() const { return listener_; }
  const ContainerNotify& notify() const { return notify_; }

 private:
  jsoncpp::Value execute(const jsoncpp::Value& request, const Handler& handler) {
    const jsoncpp::Value& data = json_api::detail::member(request, "data");
    std::weak_ptr<Cem> weak = cem_;
    if (auto cem = weak.lock())
      return json_api::detail::runFound([&] { return handler(*cem, data); }).value;
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Error, "No actor found: CemActor");
    return messenger::MessageHelper::createNack(json_api::detail::kClientActorSource,
                                                messenger::ErrorNumber::GeneralError, "actor not found: CemActor");
  }

  ContainerNotify notify_;
  std::shared_ptr<Cem> cem_;
  DiscoveryListener* listener_ = nullptr;
};

}  // namespace dorv::json_api::core::client
