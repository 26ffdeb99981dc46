/*
 * Builds messages from a payload and hands them to the messenger. The functions share no state, so
 * they need no order of calls among themselves. notifyFromActor runs both steps, building first,
 * so a bad payload throws before a missing messenger is noticed.
 */
#include "pavlon/json_api/core/envelope.h"

#include <stdexcept>

#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::core {
using dorv_logging::Level;
using dorv_logging::log;

jsoncpp::Value buildEnvelope(std::string_view source, std::string_view shortName, const jsoncpp::Value& payload,
                             const std::string& actorId, const std::string& parentId) {
  // The member writes below need "data" to be an object, so an array, string or number is turned
  // away before anything is built.
  if (!payload.isNull() && !payload.isObject()) throw std::invalid_argument("payload is not a JSON object");
  jsoncpp::Value envelope(jsoncpp::objectValue);
  envelope["type"] = prefixedMessageType(shortName);
  envelope["source"] = std::string(source);
  envelope["specversion"] = "1.0";
  envelope["data"] = payload.isNull() ? jsoncpp::Value(jsoncpp::objectValue) : payload;
  // Written after the payload is copied in, so the sender's id wins: payload {"actorId": "x",
  // "value": 3} from actor "a1" gives {"actorId": "a1", "value": 3}. The caller's payload stays
  // unchanged.
  envelope["data"]["actorId"] = actorId;
  if (!parentId.empty()) envelope["data"]["parentId"] = parentId;
  return envelope;
}

bool notifyEnvelope(const std::shared_ptr<messenger::JsonMessenger>& messenger, jsoncpp::Value& envelope) {
  if (!messenger) throw std::logic_error("Can't notify via unbound messenger");
  try {
    messenger->notify(envelope);
    // Reached only when the messenger threw nothing.
    return true;
  } catch (const std::domain_error& e) {
    log(kLogger, Level::Debug, "Caught exception '", e.what(), "'");
    log(kLogger, Level::Warning, "notify failed");
    return false;
  }
}

messenger::Reply requestEnvelope(const std::shared_ptr<messenger::JsonMessenger>& messenger,
                                 jsoncpp::Value& envelope) {
  if (!messenger) throw std::logic_error("Can't request via unbound messenger");
  return messenger->request(envelope);
}

bool notifyFromActor(const std::shared_ptr<messenger::JsonMessenger>& messenger, std::string_view source,
                     const std::string& actorId, const std::string& parentId, std::string_view shortName,
                     const jsoncpp::Value& payload) {
  jsoncpp::Value envelope = buildEnvelope(source, shortName, payload, actorId, parentId);
  return notifyEnvelope(messenger, envelope);
}

}  // namespace dorv::json_api::core
