#pragma once
// The heartbeat requests of every actor that hosts a heartbeat sender:
// "generic.heartbeat" {"heartbeatTimeout": whole seconds} and
// "generic.errorState" {"error": bool}.  They are written once; a client
// CEM's binding answers with a JsonResult, a server actor's with the JSON
// value alone.  Other members of "data" ("actorId", "parentId") are not
// read here: the binding that registers the handlers chooses the actor.
//
// A missing member is answered with the nack of source "heartbeat"; a member
// that the JSON library cannot convert (a negative or too large
// "heartbeatTimeout", a string) raises its error, which the messenger
// answers; nothing has changed then.  Success is answered also when the
// sender had no subscriber and so changed nothing.
#include <functional>
#include <map>
#include <string>

#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::generic::client::detail {

inline constexpr const char* kHeartbeatSource = "heartbeat";
inline constexpr const char* kMissingTimeout = "Could not set heartbeat (missing heartbeatTimeout value)";
inline constexpr const char* kMissingError = "Could not set errorState (missing error value)";

// Sender: the heartbeat sender use case that Actor hosts as a base.
template <class Sender, class Actor>
class Heartbeat {
 public:
  template <class R>
  using HandlerMap = std::map<std::string, std::function<R(Actor&, const jsoncpp::Value&)>>;

  // Enters "generic.heartbeat" and "generic.errorState" (replacing entries
  // of the same name).
  template <class R>
  static void addBindings(HandlerMap<R>* handlers) {
    (*handlers)["generic.heartbeat"] = [](Actor& actor, const jsoncpp::Value& data) -> R {
      if (!data.isObject() || !data.isMember("heartbeatTimeout"))
        return R(messenger::MessageHelper::createNack(kHeartbeatSource, messenger::ErrorNumber::GeneralError,
                                                      kMissingTimeout));
      static_cast<Sender&>(actor).setHeartbeat(data["heartbeatTimeout"].asUInt());
      return R(jsoncpp::Value());
    };
    (*handlers)["generic.errorState"] = [](Actor& actor, const jsoncpp::Value& data) -> R {
      if (!data.isObject() || !data.isMember("error"))
        return R(messenger::MessageHelper::createNack(kHeartbeatSource, messenger::ErrorNumber::GeneralError,
                                                      kMissingError));
      static_cast<Sender&>(actor).setErrorState(data["error"].asBool());
      return R(jsoncpp::Value());
    };
  }
};

}  // namespace dorv::json_api::generic::client::detail
