// The connector's status events on the messenger: the notifications with
// their ids, and the trust question as a request whose answer is waited for
// with a bound, abandoned on request, and read strictly.
#include "platform/dorv/json_api/connection_status_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv_json_api::transformers {
namespace {

using namespace std::chrono_literals;
using dorv_json_api::transport::RecordingTransport;

jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  EXPECT_TRUE(jsoncpp::Reader().parse(text, v)) << text;
  return v;
}

dorv_uc_com_connector::ConnectionInfo connection() {
  dorv_uc_com_connector::ConnectionInfo c;
  c.destUri = "wss://wb.local:4712/ship/";
  c.shipId = "WB";
  c.ski = "0123456789abcdef0123456789abcdef01234567";
  c.isClient = true;
  return c;
}

class StatusHandlerTest : public ::testing::Test {
 protected:
  StatusHandlerTest() {
    dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(false);
    handler_.setMessenger(messenger_);
  }
  ~StatusHandlerTest() override { dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(true); }

  // Asks the trust question on a thread of its own (as the connector does);
  // `answer` (a reply to the question's id, without its relation) is
  // delivered when not empty.
  dorv_uc_com_connector::TrustLevel ask(const std::string& answer) {
    std::stop_source stop;
    const std::size_t before = transport_->sent().size();
    auto asked = std::async(std::launch::async, [&] {
      return handler_.onTrustCertificate(connection(), connection().ski, {0x30, 0x0a}, stop.get_token());
    });
    EXPECT_TRUE(transport_->waitFor("org.hesk.ship.onTrustCertificate", before + 1, 2s));
    const jsoncpp::Value question = parse(transport_->sent().back().payload);
    if (!answer.empty()) {
      jsoncpp::Value reply = parse(answer);
      reply["relation"] = question["id"];
      transport_->deliver(jsoncpp::FastWriter().write(reply));
    }
    return asked.get();
  }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger_ =
      std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport_);
  ConnectionStatusHandler handler_{std::chrono::milliseconds(300)};
};

TEST_F(StatusHandlerTest, CloseAndDataExchangeAreNotificationsWithIds) {
  handler_.onClose(4001, "trust refused", connection());
  handler_.onDataExchangeEnabled(connection());
  auto sent = transport_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, "org.hesk.ship.onClose");
  EXPECT_EQ(sent[1].type, "org.hesk.ship.onDataExchangeEnabled");
  const auto close = parse(sent[0].payload);
  const auto enabled = parse(sent[1].payload);
  EXPECT_EQ(close["source"].asString(), "ship");
  EXPECT_EQ(close["specversion"].asString(), "1.0");
  EXPECT_FALSE(close["id"].asString().empty());
  EXPECT_NE(close["id"], enabled["id"]);
  EXPECT_EQ(close["data"]["code"].asInt(), 4001);
  EXPECT_EQ(close["data"]["reason"].asString(), "trust refused");
  EXPECT_EQ(close["data"]["connection"]["ski"].asString(), connection().ski);
  EXPECT_EQ(enabled["data"]["connection"]["destUri"].asString(), "wss://wb.local:4712/ship/");
}

TEST_F(StatusHandlerTest, TrustQuestionCarriesConnectionSkiAndCertificate) {
  ask(R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":100}})");
  const auto question = parse(transport_->sent().back().payload);
  EXPECT_EQ(question["source"].asString(), "ship");
  EXPECT_EQ(question["data"]["ski"].asString(), connection().ski);
  EXPECT_EQ(question["data"]["certificate"].asString(), "300a");
  EXPECT_EQ(question["data"]["connection"]["shipId"].asString(), "WB");
}

TEST_F(StatusHandlerTest, OnlyAUserTrustReplyWithALegalLevelIsTrust) {
  struct Case {
    std::string answer;
    std::uint16_t trust;
  } cases[] = {
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":100}})", 100},
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":1}})", 1},
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":0}})", 0},
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":101}})", 0},
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":-1}})", 0},
      {R"({"type":"org.hesk.ship.userTrust","data":{"trustLevel":"100"}})", 0},
      {R"({"type":"org.hesk.ship.userTrust","data":{}})", 0},
      {R"({"type":"org.hesk.ship.result","data":{"trustLevel":100}})", 0},
      {"", 0},  // silence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ask(c.answer).userTrust, c.trust);
  }
}

TEST_F(StatusHandlerTest, AbandonedQuestionEndsAtOnce) {
  ConnectionStatusHandler patient;  // the full answer time
  patient.setMessenger(messenger_);
  std::stop_source abandon;
  auto asked = std::async(std::launch::async, [&] {
    return patient.onTrustCertificate(connection(), connection().ski, {}, abandon.get_token());
  });
  ASSERT_TRUE(transport_->waitFor("org.hesk.ship.onTrustCertificate", 1, 2s));
  const auto start = std::chrono::steady_clock::now();
  abandon.request_stop();
  EXPECT_EQ(asked.get().userTrust, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(StatusHandlerTest, WithoutMessengerNothingIsSentAndNothingTrusted) {
  ConnectionStatusHandler unbound;
  unbound.onClose(1000, "connection closed", connection());
  EXPECT_EQ(unbound.onTrustCertificate(connection(), connection().ski, {}, std::stop_token()).userTrust, 0);
  transport_->refuse(true);
  EXPECT_EQ(handler_.onTrustCertificate(connection(), connection().ski, {}, std::stop_token()).userTrust, 0);
  handler_.onDataExchangeEnabled(connection());
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace dorv_json_api::transformers
