/*
 * Asks the application to approve a remote write and builds the answers to the actor's own
 * requests. An approval needs a reply that arrives in time, has the expected type and carries a
 * readable, true "accept"; a failed send, a late reply or an unfit one gives false. The request
 * helpers turn a refusal text into a nack and fit a JSON duration into 32 bits before the use case
 * checks it.
 */
#include "pavlon/json_api/generic/server/lpc.h"

#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::generic::server::detail {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "pavlon";

}  // namespace

bool approve(const ListenerRequest& request, const std::string& name, jsoncpp::Value data,
             const usecase::generic::server::Writer& writer, const char* tail) {
  jsoncpp::Value who(jsoncpp::objectValue);
  who["deviceAddress"] = writer.deviceAddress;
  who["shipId"] = writer.shipId;
  who["ski"] = writer.ski;
  data["writer"] = who;

  // Declared outside the try because the reply is used after it; the handlers cover just the
  // sending, and an exception of another type leaves approve.
  std::optional<messenger::Reply> reply;
  try {
    reply.emplace(request(name, data));
  } catch (const std::logic_error& e) {
    // No messenger (std::logic_error) or the transport refused the request
    // (std::domain_error): nobody can approve.
    log(kLogger, Level::Error, "Could not send request for approval (", e.what(), "). Rejecting", tail);
    return false;
  } catch (const std::bad_function_call&) {
    log(kLogger, Level::Error, "Could not send request for approval (no request path). Rejecting", tail);
    return false;
  }
  if (reply->waitFor(kApprovalTimeout) != 0) {
    log(kLogger, Level::Error, "Did not receive reply in time. Rejecting", tail);
    return false;
  }
  const auto [type, value] = reply->getValue();
  if (type != prefixedMessageType(name + "Result")) {
    log(kLogger, Level::Error, "Received invalid reply. Rejecting", tail);
    return false;
  }
  bool accept = false;
  try {
    // Null data or an absent "accept" reads as null, which asBool turns into false: a rejection,
    // but logged as a received reply, not an invalid one.
    if (!value.isNull() && !value.isObject()) throw jsoncpp::LogicError("reply data is not an object");
    accept = value["accept"].asBool();
  } catch (const jsoncpp::LogicError&) {
    log(kLogger, Level::Error, "Received invalid reply. Rejecting", tail);
    return false;
  }
  log(kLogger, Level::Debug, "Received reply. ", accept ? "Accepting" : "Rejecting", tail);
  return accept;
}

jsoncpp::Value lpcNack(const std::string& text) {
  return messenger::MessageHelper::createNack(kLpcSource, messenger::ErrorNumber::GeneralError, text);
}

jsoncpp::Value answerOf(const std::string& refusal) { return refusal.empty() ? jsoncpp::Value() : lpcNack(refusal); }

// For example -5 gives 0 and 5000000000 gives 4294967295, both outside 7200..86400 s.
std::uint32_t durationSeconds(const jsoncpp::Value& value) {
  if (value.isUInt()) return value.asUInt();
  return value.asDouble() < 0 ? 0 : std::numeric_limits<std::uint32_t>::max();
}

}  // namespace dorv::json_api::generic::server::detail
