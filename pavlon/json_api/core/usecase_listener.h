#pragma once
// The JSON side of one use case hosted by an actor (a remote actor, a client
// CEM or a server actor).
//
// A JSON use case is a class template over its host, `template <class Host>
// class X`, offering any of:
//   using Listener = ...;                    the JSON listener of the use
//                                            case's events, derived from
//                                            Usecase<UC, Host>::Listener
//   static void attach(Host&, Listener*)     points the hosted use case at a
//                                            listener (null detaches)
//   static void addBindings(Map*)            enters the use case's request
//                                            handlers into a handler map
// Usecase<UC, Host> gives the first two for a use case UC<Host> that keeps
// its listener in a public member `listener`.
#include <functional>
#include <string>
#include <type_traits>

#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api {

// What a listener's event calls to publish: short message name and data; true
// when the messenger took the notification.
using ListenerNotify = std::function<bool(const std::string& name, const jsoncpp::Value& data)>;
// What a server actor's listener calls to ask the apps.
using ListenerRequest = std::function<messenger::Reply(const std::string& name, const jsoncpp::Value& data)>;

template <template <class> class UC, class Host>
class Usecase {
 public:
  using HostedUsecase = UC<Host>;

  // Base of the JSON listener: the use case's event interface plus the two
  // callbacks.  Mandatory events stay pure; the use case gives optional ones
  // an empty body, so a listener that does not implement one sends nothing.
  // Calling an empty notify raises std::bad_function_call: the owner installs
  // it before the listener is attached.
  class Listener : public HostedUsecase::EventListener {
   public:
    virtual ~Listener() = default;

    ListenerNotify notify;
    ListenerRequest request;
  };

  // The hosted use case reads its listener on the framework's delivery
  // thread; callers serialise attaching with that delivery.
  static void attach(Host& host, typename HostedUsecase::EventListener* listener) {
    static_cast<HostedUsecase&>(host).listener = listener;
  }
};

}  // namespace dorv::json_api

namespace dorv::json_api::detail {

// The listener of a JSON use case, or NoListener for one without events.
struct NoListener {};

template <template <class> class UC, class Host>
struct ListenerOfImpl {
  using type = NoListener;
};
template <template <class> class UC, class Host>
  requires requires { typename UC<Host>::Listener; }
struct ListenerOfImpl<UC, Host> {
  using type = typename UC<Host>::Listener;
};
template <template <class> class UC, class Host>
using ListenerOf = typename ListenerOfImpl<UC, Host>::type;

// Points the host's use case at the listener (null detaches); nothing for a
// use case without events.
template <template <class> class UC, class Host>
void attachListener(Host& host, ListenerOf<UC, Host>* listener) {
  if constexpr (!std::is_same_v<ListenerOf<UC, Host>, NoListener>) UC<Host>::attach(host, listener);
}

template <class L>
void setListenerNotify(L& listener, const ListenerNotify& f) {
  if constexpr (requires { listener.notify = f; }) listener.notify = f;
}
template <class L>
void setListenerRequest(L& listener, const ListenerRequest& f) {
  if constexpr (requires { listener.request = f; }) listener.request = f;
}

}  // namespace dorv::json_api::detail
