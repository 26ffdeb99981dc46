#pragma once
// The SHIP connector's status interface on the JSON API: each event of the
// connector becomes a message of source "ship" with a fresh "id":
//   "ship.onClose"               {"code", "reason", "connection"}
//   "ship.onDataExchangeEnabled" {"connection"}
//   "ship.onTrustCertificate"    {"connection", "ski", "certificate" (hex)}
// The last is a request: the handler waits for the reply "ship.userTrust"
// {"trustLevel"} for at most its answer time (10 s), and a user trust of 1
// to 100 is the answer.  Silence, another reply type or another level mean
// no trust.  The wait ends early, without trust, when the connector
// abandons the question.
//
// Threads: the connector calls it on the connector's event thread; the
// messenger is set once before the connector is told of the handler, and
// may be read by the event thread at any time after.  Without a messenger
// events are dropped and the trust question is answered with no trust.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/dorv/framework/uc_com_connector.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv_json_api::transformers {

class ConnectionStatusHandler : public dorv_uc_com_connector::UcComConnector::StatusInterface {
 public:
  static constexpr std::chrono::milliseconds kAnswerTime{10000};

  explicit ConnectionStatusHandler(std::chrono::milliseconds answerTime = kAnswerTime);

  void setMessenger(std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger);

  void onClose(int code, const std::string& reason, const dorv_uc_com_connector::ConnectionInfo& connection) override;
  void onDataExchangeEnabled(const dorv_uc_com_connector::ConnectionInfo& connection) override;
  dorv_uc_com_connector::TrustLevel onTrustCertificate(const dorv_uc_com_connector::ConnectionInfo& connection,
                                                       const std::string& ski,
                                                       const std::vector<unsigned char>& certificate,
                                                       std::stop_token abandon) override;

 private:
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger() const;
  void notify(const std::string& shortName, jsoncpp::Value data);

  const std::chrono::milliseconds answerTime_;
  mutable std::mutex mutex_;
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger_;
};

}  // namespace dorv_json_api::transformers
