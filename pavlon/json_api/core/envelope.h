#pragma once
// Envelopes of the engine's own notifications and requests, and the two
// paths by which a sender hands them to the messenger.
//
// A client transformer and a server actor build their envelopes the same
// way: "type" (prefix + short name), "source" (the sender's source word),
// "specversion" "1.0", "data" (the payload copied whole), then
// "data"."actorId" (always, replacing one of the payload) and
// "data"."parentId" (only when the sender's parent id is not empty; a
// "parentId" of the payload stays otherwise).  A null payload becomes an
// object that holds only these members.
//
// notifyEnvelope and requestEnvelope take no lock and keep nothing: they run
// on the framework's event threads and on the messenger's delivery thread at
// the same time, and the messenger serialises what it publishes.
#include <memory>
#include <string>
#include <string_view>

#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::core {

// The logger of the JSON API side of the engine.
inline constexpr const char* kLogger = "pavlon";

// The envelope of a notification or request from `actorId` (under
// `parentId`, when not empty).  std::invalid_argument when the payload is
// neither null nor an object.
jsoncpp::Value buildEnvelope(std::string_view source, std::string_view shortName, const jsoncpp::Value& payload,
                             const std::string& actorId, const std::string& parentId);

// Publishes the envelope.  False when the messenger refused it
// (std::domain_error): that is logged at debug level as "Caught exception
// '<text>'" and at warning level as "notify failed", and nothing is retried.
// Any other error of the messenger passes on.  std::logic_error "Can't
// notify via unbound messenger" without a messenger.
bool notifyEnvelope(const std::shared_ptr<messenger::JsonMessenger>& messenger, jsoncpp::Value& envelope);

// Sends the envelope as a request and returns its reply to come; errors of
// the messenger pass on.  std::logic_error "Can't request via unbound
// messenger" without a messenger.
messenger::Reply requestEnvelope(const std::shared_ptr<messenger::JsonMessenger>& messenger,
                                 jsoncpp::Value& envelope);

// A client transformer's notification about one of its remote actors: the
// envelope built as above and published by notifyEnvelope.
bool notifyFromActor(const std::shared_ptr<messenger::JsonMessenger>& messenger, std::string_view source,
                     const std::string& actorId, const std::string& parentId, std::string_view shortName,
                     const jsoncpp::Value& payload);

}  // namespace dorv::json_api::core
