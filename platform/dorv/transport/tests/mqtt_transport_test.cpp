// The JSON API's MQTT transport against a private broker: requests in,
// replies out under the type's topic path, connection states across a broker
// restart, and start and stop in every order.
#include "platform/dorv/transport/mqtt_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mqtt/mqtt.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace dorv_json_api::transport {
namespace {

using namespace std::chrono_literals;

TEST(PublishTopicTest, TypeDotsBecomeSlashesAndWildcardsAreRefused) {
  struct Case {
    std::string base, type, topic;
  } cases[] = {
      {"eebus/from_eebus", "org.hesk.ship.result", "eebus/from_eebus/org/hesk/ship/result"},
      {"eebus/from_eebus", "org.hesk.actorAdded", "eebus/from_eebus/org/hesk/actorAdded"},
      {"t", "single", "t/single"},
      {"t", "", ""},
      {"t", "org.hesk.#", ""},
      {"t", "org.+.x", ""},
      {"t", std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(publishTopic(c.base, c.type), c.topic) << c.type;
}

// Collects what the transport reports, with bounded waits.
class Recorder {
 public:
  void add(const std::string& item) {
    {
      std::lock_guard g(mutex_);
      items_.push_back(item);
    }
    cond_.notify_all();
  }
  bool waitFor(const std::string& item, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock g(mutex_);
    return cond_.wait_for(g, timeout, [&] {
      for (size_t i = from; i < items_.size(); ++i)
        if (items_[i] == item) return true;
      return false;
    });
  }
  size_t size() {
    std::lock_guard g(mutex_);
    return items_.size();
  }
  std::vector<std::string> items() {
    std::lock_guard g(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> items_;
};

class MqttTransportTest : public ::testing::Test {
 protected:
  MqttConfiguration configuration(bool retain = false, int qos = 1) {
    MqttConfiguration c;
    c.setClientId("transport-test");
    c.setHost(broker_.host());
    c.setPort(broker_.port());
    c.setSubscribtions({"test/to_eebus"});
    c.setPublishInfo({"test/from_eebus", qos, retain});
    c.setKeepAlive(5);
    c.setMaxReconnectDelay(1);
    return c;
  }
  std::unique_ptr<MqttTransport> makeTransport(const MqttConfiguration& c) {
    auto t = std::make_unique<MqttTransport>(c);
    t->setConnectionStateCallback(
        [this](const ConnectionState& s) { states_.add(s == ConnectionState::Connected ? "connected" : "disconnected"); });
    t->setReceiveCallback([this](const std::string& payload) { received_.add(payload); });
    return t;
  }
  std::unique_ptr<hesk::mqtt::Client> publisher() {
    auto c = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "transport-test-app");
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }

  hesk::testing::Mosquitto broker_;
  Recorder states_;
  Recorder received_;
};

TEST_F(MqttTransportTest, RequestArrivesAndReplyIsPublishedUnderTheTypePath) {
  auto transport = makeTransport(configuration());
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(transport->isStarted());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms));

  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 1, false, R"({"type":"org.hesk.x"})").has_value());
  ASSERT_TRUE(received_.waitFor(R"({"type":"org.hesk.x"})", 0, 5s));

  EXPECT_TRUE(transport->send("org.hesk.emobility.opev.chargingCurrentLimits", "{}"));
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  auto messages = inbox.Messages();
  EXPECT_EQ(messages[0].topic, "test/from_eebus/org/hesk/emobility/opev/chargingCurrentLimits");
  EXPECT_EQ(messages[0].payload, "{}");
  EXPECT_FALSE(transport->send("org.hesk.#", "{}"));
  app->Close();
}

TEST_F(MqttTransportTest, RetainFlagOfThePublishInfoIsUsed) {
  auto transport = makeTransport(configuration(/*retain=*/true, /*qos=*/2));
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  ASSERT_TRUE(transport->send("org.hesk.retained", "kept"));
  // A subscriber that comes later still gets it: it was retained.
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    hesk::testing::MqttInbox late(broker_.host(), broker_.port(), "test/from_eebus/org/hesk/retained");
    seen = late.WaitFor(1, 100ms) && late.Messages()[0].payload == "kept";
  }
  EXPECT_TRUE(seen);
}

TEST_F(MqttTransportTest, ConnectionStatesFollowTheBroker) {
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  // "connected" is reported when the subscription is queued, not when the
  // broker has it: the broker goes only after it logged the first one.
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms)) << broker_.Log();
  size_t mark = states_.size();
  broker_.Stop();
  ASSERT_TRUE(states_.waitFor("disconnected", mark, 10s));
  // Failed attempts while the broker is away (one a second here) are not
  // reported again.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(states_.size(), mark + 1);
  mark = states_.size();
  broker_.Start();
  ASSERT_TRUE(states_.waitFor("connected", mark, 10s));
  // The request topic is subscribed again on the new connection.
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 2, 5000ms)) << broker_.Log();
  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 1, false, "after restart").has_value());
  EXPECT_TRUE(received_.waitFor("after restart", 0, 5s));
  app->Close();
}

// As the device's framework is configured: replies leave at once, not after
// the broker's delayed acknowledgement (Nagle's algorithm), on the first
// connection and on the one after a broker restart.
TEST_F(MqttTransportTest, NagleIsOffOnEveryConnectionToTheBroker) {
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  auto sockets = hesk::testing::ConnectionsTo(broker_.port());
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(hesk::testing::NoDelay(sockets[0]));

  const size_t mark = states_.size();
  broker_.Restart();
  ASSERT_TRUE(states_.waitFor("connected", mark, 15s));
  sockets = hesk::testing::ConnectionsTo(broker_.port());
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(hesk::testing::NoDelay(sockets[0]));
}

TEST_F(MqttTransportTest, StartsWhileTheBrokerIsDownAndConnectsWhenItComes) {
  broker_.Stop();
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  broker_.Start();
  EXPECT_TRUE(states_.waitFor("connected", 0, 10s));
}

TEST_F(MqttTransportTest, StopIsIdempotentQuickAndEndsTheCallbacks) {
  broker_.Stop();
  auto transport = makeTransport(configuration());
  transport->stop();  // never started
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(transport->start());  // already running
  auto before = std::chrono::steady_clock::now();
  transport->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_FALSE(transport->isStarted());
  transport->stop();
  size_t mark = states_.size();
  broker_.Start();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(states_.size(), mark);
  EXPECT_FALSE(transport->send("org.hesk.x", "{}"));
  // It can be started again.
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(states_.waitFor("connected", mark, 10s));
}

// The engine sends as soon as the first connection is reported, on the
// network thread, which may come before start() has returned to its caller:
// such a message is published, not refused (a loaded machine lost the
// engine's first notifications so).  Each start is a new race.
TEST_F(MqttTransportTest, WhatTheConnectedCallbackSendsIsPublished) {
  constexpr int kStarts = 20;
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  auto transport = std::make_unique<MqttTransport>(configuration());
  Recorder sent;
  transport->setConnectionStateCallback([&](const ConnectionState& s) {
    if (s == ConnectionState::Connected)
      sent.add(transport->send("org.hesk.hello", "{}") ? "sent" : "refused");
  });
  for (int i = 0; i < kStarts; ++i) {
    const size_t mark = sent.size();
    ASSERT_TRUE(transport->start());
    ASSERT_TRUE(sent.waitFor("sent", mark, 5s))
        << "start " << i << ": " << (sent.size() > mark ? sent.items().back() : std::string("nothing reported"));
    transport->stop();
  }
  EXPECT_TRUE(inbox.WaitFor(kStarts, 5s));
}

TEST_F(MqttTransportTest, InvalidBrokerAddressFailsTheStart) {
  auto c = configuration();
  c.setPort(-5);
  auto transport = makeTransport(c);
  EXPECT_FALSE(transport->start());
  EXPECT_FALSE(transport->isStarted());
}

}  // namespace
}  // namespace dorv_json_api::transport
