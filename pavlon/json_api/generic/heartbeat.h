#pragma once
// The JSON use cases of the heartbeat, as tags that an actor lists among its
// JSON use cases:
// - server::Heartbeat<Host>: the listener of the host's heartbeat receiver,
//   which publishes a remote device's heartbeat as "generic.heartbeat"
//   {"heartbeatTimeout": whole seconds} and its operating state as
//   "generic.errorState" {"error": bool}; the notify callback adds the
//   host's "actorId" (and "parentId");
// - client::Heartbeat<Host>: the requests "generic.heartbeat" and
//   "generic.errorState" that drive the host's heartbeat sender
//   (heartbeat_bindings.h), for a client CEM (JsonResult) and a server actor
//   (JSON value) alike.
// The listener takes no lock and keeps nothing but its callbacks; it runs on
// the thread that delivers the receiver's data.
#include <string>

#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/json_api/generic/heartbeat_bindings.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"

namespace dorv::json_api::generic {

namespace server {

namespace detail {

template <class Host>
class Heartbeat {
 public:
  class Listener : public json_api::Usecase<usecase::generic::server::HeartbeatReceiver, Host>::Listener {
   public:
    void onHeartbeat(const std::string&, unsigned int timeoutSeconds, const dorv_datagram::DorvDateTime&) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["heartbeatTimeout"] = timeoutSeconds;
      this->notify("generic.heartbeat", data);
    }
    void onErrorState(const std::string&, bool error) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["error"] = error;
      this->notify("generic.errorState", data);
    }
  };
};

}  // namespace detail

template <class Host>
class Heartbeat : public json_api::Usecase<usecase::generic::server::HeartbeatReceiver, Host> {
 public:
  using Listener = typename detail::Heartbeat<Host>::Listener;
};

}  // namespace server

namespace client {

template <class Host>
class Heartbeat {
 public:
  // Map: short name -> std::function<R(Host&, const jsoncpp::Value&)>.
  template <class Map>
  static void addBindings(Map* map) {
    using R = typename Map::mapped_type::result_type;
    detail::Heartbeat<usecase::generic::client::HeartbeatSender<Host>, Host>::template addBindings<R>(map);
  }
};

}  // namespace client

}  // namespace dorv::json_api::generic
