/*
 * Turns the connector's callbacks into JSON messages and, for a certificate, turns the reply back
 * into a trust level. The two plain events go through notify, which wraps the data, adds an id and
 * expects no reply. onTrustCertificate sends a request instead and blocks its calling thread until
 * an answer, the deadline or the stop token ends the wait. A missing messenger, a failed send, a
 * timeout and an unusable reply all lead to the same default-constructed TrustLevel.
 */
#include "platform/dorv/json_api/connection_status_handler.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/dorv/json_api/hex.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/ship_mappings.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_json_api::transformers {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "dorv_json_api";
constexpr const char* kSource = "ship";
// How long one wait for the trust answer lasts before the abandon flag is
// looked at again.
constexpr std::chrono::milliseconds kWaitSlice{50};

jsoncpp::Value envelope(const std::string& shortName, jsoncpp::Value data) {
  jsoncpp::Value message(jsoncpp::objectValue);
  message["type"] = dorv::json_api::prefixedMessageType(shortName);
  message["source"] = kSource;
  message["specversion"] = "1.0";
  message["data"] = std::move(data);
  return message;
}

}  // namespace

ConnectionStatusHandler::ConnectionStatusHandler(std::chrono::milliseconds answerTime) : answerTime_(answerTime) {}

void ConnectionStatusHandler::setMessenger(std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger) {
  std::lock_guard lock(mutex_);
  messenger_ = std::move(messenger);
}

// Hands out a copy of the shared_ptr, so callers send and wait without holding the mutex, and the
// messenger they use stays alive even if setMessenger replaces it meanwhile.
std::shared_ptr<dorv::json_api::messenger::JsonMessenger> ConnectionStatusHandler::messenger() const {
  std::lock_guard lock(mutex_);
  return messenger_;
}

void ConnectionStatusHandler::notify(const std::string& shortName, jsoncpp::Value data) {
  auto target = messenger();
  if (!target) {
    log(kLogger, Level::Warning, "No messenger for SHIP event ", shortName);
    return;
  }
  jsoncpp::Value message = envelope(shortName, std::move(data));
  message["id"] = dorv::json_api::messenger::MessageHelper::newId();
  // A failed send is logged and the event is lost; the exception must not travel up into the
  // connector, which made the callback.
  try {
    target->notify(message);
  } catch (const std::exception& e) {
    log(kLogger, Level::Warning, "SHIP event ", shortName, " not sent: ", e.what());
  }
}

void ConnectionStatusHandler::onClose(int code, const std::string& reason,
                                      const dorv_uc_com_connector::ConnectionInfo& connection) {
  jsoncpp::Value data(jsoncpp::objectValue);
  data["code"] = code;
  data["reason"] = reason;
  data["connection"] = DorvShipMappings::connectionToJson(connection);
  notify("ship.onClose", std::move(data));
}

void ConnectionStatusHandler::onDataExchangeEnabled(const dorv_uc_com_connector::ConnectionInfo& connection) {
  jsoncpp::Value data(jsoncpp::objectValue);
  data["connection"] = DorvShipMappings::connectionToJson(connection);
  notify("ship.onDataExchangeEnabled", std::move(data));
}

dorv_uc_com_connector::TrustLevel ConnectionStatusHandler::onTrustCertificate(
    const dorv_uc_com_connector::ConnectionInfo& connection, const std::string& ski,
    const std::vector<unsigned char>& certificate, std::stop_token abandon) {
  const dorv_uc_com_connector::TrustLevel noTrust;
  auto target = messenger();
  if (!target) {
    log(kLogger, Level::Warning, "No messenger for the trust question; the certificate is not trusted");
    return noTrust;
  }
  jsoncpp::Value data(jsoncpp::objectValue);
  data["connection"] = DorvShipMappings::connectionToJson(connection);
  data["ski"] = ski;
  data["certificate"] = detail::bytesToHex(certificate);
  jsoncpp::Value message = envelope("ship.onTrustCertificate", std::move(data));
  std::optional<dorv::json_api::messenger::Reply> reply;
  try {
    reply = target->request(message);
  } catch (const std::exception& e) {
    log(kLogger, Level::Warning, "Trust question not sent: ", e.what());
    return noTrust;
  }
  // The answer time starts once the request has been handed over, so time spent sending does not
  // shorten it.
  const auto deadline = std::chrono::steady_clock::now() + answerTime_;
  bool answered = false;
  while (!answered && !abandon.stop_requested()) {
    // Waiting in slices lets a stop request be noticed after about 50 ms; the default 10000 ms
    // make up to about 200 slices. The last slice shrinks to the time left, and a rest below 1 ms
    // is cut to 0 and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    answered = reply->waitFor(std::min(left, kWaitSlice)) == 0;
  }
  if (!answered) {
    log(kLogger, Level::Notice, "No trust answer for SKI ", ski, "; the certificate is not trusted");
    return noTrust;
  }
  const auto [type, answer] = reply->getValue();
  // The binding is const, so [] yields a null value for a missing "trustLevel" instead of
  // inserting one; null is not integral and fails the next check.
  const jsoncpp::Value& level = answer.isObject() ? answer["trustLevel"] : jsoncpp::Value::nullSingleton();
  // The type checks come before asUInt, which throws for a value it cannot convert. The upper
  // bound comes before the narrowing to 16 bits below, where 65537 would turn into 1.
  if (type != dorv::json_api::prefixedMessageType("ship.userTrust") || !level.isIntegral() || !level.isUInt() ||
      level.asUInt() > dorv_uc_com_connector::TrustLevel::TRUST_VALUE_USER_COMMISSIONED_MAX) {
    log(kLogger, Level::Warning, "Unusable trust answer for SKI ", ski, "; the certificate is not trusted");
    return noTrust;
  }
  dorv_uc_com_connector::TrustLevel trust;
  trust.userTrust = static_cast<std::uint16_t>(level.asUInt());
  return trust;
}

}  // namespace dorv_json_api::transformers
