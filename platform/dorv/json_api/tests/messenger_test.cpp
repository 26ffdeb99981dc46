// The messenger's dispatch and framing on a transport that records what is
// published: replies by relation, several handlers for one type, contained
// handler failures, the engine's own requests and their replies.
#include "platform/dorv/json_api/messenger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/clock/clock.h"
#include "platform/dorv/spine/engine_clock.h"

#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::messenger {
namespace {

using namespace std::chrono_literals;

class RecordingTransport : public dorv_json_api::transport::Transport {
 public:
  bool start() override { return true; }
  bool isStarted() const override { return true; }
  void stop() override {}
  void setReceiveCallback(ReceiveCallback callback) override { receive = std::move(callback); }
  bool send(const std::string& type, const std::string& payload) override {
    if (refuse) return false;
    sent.emplace_back(type, payload);
    return true;
  }
  ReceiveCallback receive;
  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> sent;
};

jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  jsoncpp::Reader().parse(text, v);
  return v;
}

class MessengerTest : public ::testing::Test {
 protected:
  // Delivers a request as the transport would; returns the parsed replies.
  std::vector<jsoncpp::Value> deliver(const std::string& text) {
    size_t from = transport_->sent.size();
    transport_->receive(text);
    std::vector<jsoncpp::Value> replies;
    for (size_t i = from; i < transport_->sent.size(); ++i) replies.push_back(parse(transport_->sent[i].second));
    return replies;
  }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::unique_ptr<JsonMessenger> messenger_ = std::make_unique<JsonMessenger>(transport_);
};

TEST(MessageTypeTest, PrefixIsTheSystemsOwn) {
  EXPECT_EQ(prefixedMessageType("emobility.opev.chargingCurrentLimits"), "org.hesk.emobility.opev.chargingCurrentLimits");
  EXPECT_EQ(prefixedMessageType("actorAdded"), "org.hesk.actorAdded");
}

TEST_F(MessengerTest, SuccessIsAnsweredAsResultOfTheRequestsDomainWithRelation) {
  jsoncpp::Value seen;
  messenger_->addPayloadHandler("org.hesk.ship.initialize", [&](const jsoncpp::Value& r) {
    seen = r;
    return jsoncpp::Value();
  });
  struct Case {
    std::string id;  // as written in the request
    std::string relation;
  } cases[] = {{R"("abc-1")", "abc-1"}, {"42", "42"}, {"", ""}};
  for (const auto& c : cases) {
    std::string request = R"({"type":"org.hesk.ship.initialize","source":"app","specversion":"1.0","data":{})";
    if (!c.id.empty()) request += R"(,"id":)" + c.id;
    request += "}";
    auto replies = deliver(request);
    ASSERT_EQ(replies.size(), 1u) << c.id;
    EXPECT_EQ(transport_->sent.back().first, "org.hesk.ship.result");
    EXPECT_EQ(replies[0]["type"].asString(), "org.hesk.ship.result");
    EXPECT_EQ(replies[0]["specversion"].asString(), "1.0");
    EXPECT_EQ(replies[0]["relation"].asString(), c.relation);
    EXPECT_EQ(replies[0]["data"]["errorNumber"].asInt(), 0);
    EXPECT_EQ(seen["source"].asString(), "app");
  }
}

TEST_F(MessengerTest, NackAndWholeReplyAreFramed) {
  messenger_->addPayloadHandler("org.hesk.generic.heartbeat", [](const jsoncpp::Value&) {
    return MessageHelper::createNack("heartbeat", ErrorNumber::GeneralError, "Could not set heartbeat");
  });
  messenger_->addPayloadHandler("org.hesk.ship.getOwnSki", [](const jsoncpp::Value&) {
    jsoncpp::Value reply;
    reply["type"] = prefixedMessageType("ship.ownSki");
    reply["source"] = "ship";
    reply["data"]["ski"] = "00ff";
    return reply;
  });
  auto nack = deliver(R"({"type":"org.hesk.generic.heartbeat","id":"n1","data":{}})");
  ASSERT_EQ(nack.size(), 1u);
  EXPECT_EQ(nack[0]["type"].asString(), "org.hesk.generic.result");
  EXPECT_EQ(nack[0]["source"].asString(), "heartbeat");
  EXPECT_EQ(nack[0]["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(nack[0]["data"]["description"].asString(), "Could not set heartbeat");
  EXPECT_EQ(nack[0]["relation"].asString(), "n1");

  auto ski = deliver(R"({"type":"org.hesk.ship.getOwnSki","id":"s1","data":{}})");
  ASSERT_EQ(ski.size(), 1u);
  EXPECT_EQ(transport_->sent.back().first, "org.hesk.ship.ownSki");
  EXPECT_EQ(ski[0]["data"]["ski"].asString(), "00ff");
  EXPECT_EQ(ski[0]["relation"].asString(), "s1");
  EXPECT_EQ(ski[0]["specversion"].asString(), "1.0");
}

// Three containers registered one type; each holds its own actors.
TEST_F(MessengerTest, EveryHandlerRunsAndTheFirstThatHoldsTheActorAnswers) {
  std::vector<std::string> runs;
  auto holder = [&](std::string name, std::set<std::string> actors) {
    return [&runs, name, actors](const jsoncpp::Value& r) -> jsoncpp::Value {
      runs.push_back(name);
      const std::string id = r["data"]["actorId"].asString();
      if (!r["data"].isMember("actorId")) return jsoncpp::Value(name);  // a request for every holder
      if (!actors.count(id)) throw std::out_of_range("map::at");
      return MessageHelper::createNack(name, ErrorNumber::GeneralError, "from " + name);
    };
  };
  const std::string type = "org.hesk.generic.errorState";
  messenger_->addPayloadHandler(type, holder("evse", {"e1"}));
  messenger_->addPayloadHandler(type, holder("server", {"MyServerCem", "e1"}));
  messenger_->addPayloadHandler(type, holder("gcp", {"MyGcp"}));

  struct Case {
    std::string actor;
    std::string description;
  } cases[] = {
      {"MyGcp", "from gcp"}, {"MyServerCem", "from server"}, {"e1", "from evse"}, {"nobody", "actor not found:nobody"}};
  for (const auto& c : cases) {
    runs.clear();
    auto replies = deliver(R"({"type":")" + type + R"(","id":"1","data":{"actorId":")" + c.actor + R"("}})");
    ASSERT_EQ(replies.size(), 1u) << c.actor;
    EXPECT_EQ(runs, (std::vector<std::string>{"evse", "server", "gcp"})) << c.actor;
    EXPECT_EQ(replies[0]["data"]["description"].asString(), c.description);
    EXPECT_EQ(replies[0]["data"]["errorNumber"].asInt(), 1);
  }
  // Without an actor id every holder runs; the first answer is the reply.
  runs.clear();
  auto replies = deliver(R"({"type":")" + type + R"(","id":"2","data":{}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(replies[0]["data"].asString(), "evse");
}

// Handlers that carry their own answer for an actor nobody holds: every
// handler still runs, a holder's answer wins, and only when none holds the
// actor is the first carried answer made, once.
TEST_F(MessengerTest, AnActorNobodyHoldsGetsTheFirstCarriedAnswerOnce) {
  std::vector<std::string> runs, made;
  auto holder = [&](std::string name, std::set<std::string> actors, bool carries) {
    return [&runs, &made, name, actors, carries](const jsoncpp::Value& r) -> jsoncpp::Value {
      runs.push_back(name);
      const std::string id = r["data"]["actorId"].asString();
      if (actors.count(id)) return MessageHelper::createNack(name, ErrorNumber::GeneralError, "from " + name);
      if (!carries) throw std::out_of_range("map::at");
      throw ActorNotHeld("map::at", [&made, name, id] {
        made.push_back(name);
        return MessageHelper::createNack(name + "Source", ErrorNumber::GeneralError, "missing:" + id);
      });
    };
  };
  const std::string type = "org.hesk.generic.lpc.consumptionPowerLimit";
  messenger_->addPayloadHandler(type, holder("server", {"MyServerCem"}, false));
  messenger_->addPayloadHandler(type, holder("submeter", {"s1"}, true));
  messenger_->addPayloadHandler(type, holder("cem", {"c1"}, true));
  struct Case {
    std::string actor, source, description;
    std::vector<std::string> made;
  } cases[] = {
      {"c1", "cem", "from cem", {}},
      {"s1", "submeter", "from submeter", {}},
      {"MyServerCem", "server", "from server", {}},
      {"nobody", "submeterSource", "missing:nobody", {"submeter"}},
  };
  for (const auto& c : cases) {
    runs.clear();
    made.clear();
    auto replies = deliver(R"({"type":")" + type + R"(","id":"1","data":{"actorId":")" + c.actor + R"("}})");
    ASSERT_EQ(replies.size(), 1u) << c.actor;
    EXPECT_EQ(runs, (std::vector<std::string>{"server", "submeter", "cem"})) << c.actor;
    EXPECT_EQ(replies[0]["source"].asString(), c.source) << c.actor;
    EXPECT_EQ(replies[0]["data"]["description"].asString(), c.description) << c.actor;
    EXPECT_EQ(made, c.made) << c.actor;
  }
}

TEST_F(MessengerTest, HandlerFailuresAreContainedAsNacksAndPayloadsStayOutOfTheLog) {
  dorv_logging::CaptureSink capture;
  int later = 0;
  messenger_->addPayloadHandler("org.hesk.ship.registerPin", [](const jsoncpp::Value&) -> jsoncpp::Value {
    throw std::invalid_argument("Invalid 'pin'.");
  });
  messenger_->addPayloadHandler("org.hesk.ship.registerPin", [&](const jsoncpp::Value&) {
    ++later;
    return jsoncpp::Value();
  });
  messenger_->addPayloadHandler("org.hesk.ship.other", [](const jsoncpp::Value&) -> jsoncpp::Value { throw 7; });
  auto replies = deliver(R"({"type":"org.hesk.ship.registerPin","id":"p","data":{"pin":"98765432"}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(replies[0]["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(replies[0]["data"]["description"].asString(), "Invalid 'pin'.");
  auto other = deliver(R"({"type":"org.hesk.ship.other","id":"o","data":{"pin":"98765432"}})");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]["data"]["errorNumber"].asInt(), 1);
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find("98765432"), std::string::npos) << record.text;
}

TEST_F(MessengerTest, BadInputIsDroppedWithoutAnswer) {
  dorv_logging::CaptureSink capture;
  messenger_->addPayloadHandler("org.hesk.x.y", [](const jsoncpp::Value&) { return jsoncpp::Value(); });
  for (const std::string& text : std::vector<std::string>{"", "not json {", "[1,2]", "\"text\"", R"({"id":"1","data":{"pin":"1234"}})",
                                 R"({"type":5,"id":"1"})", R"({"type":"org.hesk.unknown","id":"1"})",
                                 R"({"type":"org.hesk.x.y","relation":"nobody-asked"})", std::string(100000, '[')}) {
    EXPECT_TRUE(deliver(text).empty()) << text;
  }
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find("1234"), std::string::npos) << record.text;
  // A type cannot forge a log line.
  capture.clear();
  deliver(R"({"type":"org.hesk.a\nerror [pavlon] forged","id":"1"})");
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find('\n'), std::string::npos) << record.text;
  EXPECT_FALSE(capture.records().empty());
}

TEST_F(MessengerTest, NestingDeeperThan256LevelsIsDropped) {
  dorv_logging::CaptureSink capture;
  int handled = 0;
  messenger_->addPayloadHandler("org.hesk.x.y", [&](const jsoncpp::Value&) {
    ++handled;
    return jsoncpp::Value();
  });
  // The envelope is the first level; "data" holds the others around a number.
  auto request = [](std::size_t levels) {
    return R"({"type":"org.hesk.x.y","id":"1","data":)" + std::string(levels - 1, '[') + "1" +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(deliver(request(256)).size(), 1u);
  EXPECT_EQ(handled, 1);
  for (std::size_t levels : {257, 200000}) {
    capture.clear();
    EXPECT_TRUE(deliver(request(levels)).empty()) << levels;
    const auto records = capture.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.text == "Dropped a message that is not a JSON object"; }),
              1)
        << levels;
  }
  EXPECT_EQ(handled, 1);
}

TEST_F(MessengerTest, OwnRequestsAreMatchedByRelation) {
  jsoncpp::Value envelope;
  envelope["type"] = prefixedMessageType("generic.lpc.consumptionPowerLimit");
  envelope["source"] = "cemActor";
  envelope["specversion"] = "1.0";
  envelope["data"]["limit"] = 4200;
  Reply reply = messenger_->request(envelope);
  ASSERT_EQ(transport_->sent.size(), 1u);
  const std::string id = parse(transport_->sent[0].second)["id"].asString();
  EXPECT_EQ(id, envelope["id"].asString());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(reply.waitFor(10ms), 1);

  jsoncpp::Value other = envelope;
  other.removeMember("id");
  Reply second = messenger_->request(other);
  EXPECT_NE(other["id"].asString(), id);

  std::thread answer([&] {
    transport_->receive(R"({"type":"org.hesk.generic.lpc.consumptionPowerLimitResult","relation":")" + id +
                        R"(","data":{"accept":true}})");
  });
  EXPECT_EQ(reply.waitFor(2000ms), 0);
  answer.join();
  auto [type, data] = reply.getValue();
  EXPECT_EQ(type, "org.hesk.generic.lpc.consumptionPowerLimitResult");
  EXPECT_TRUE(data["accept"].asBool());
  EXPECT_EQ(second.waitFor(10ms), 1);
  EXPECT_EQ(transport_->sent.size(), 2u);  // a reply is never answered
}

TEST_F(MessengerTest, ReplyWaitsGoByTheEnginesClock) {
  auto clock = std::make_shared<hesk::clock::ManualClock>();
  dorv_datagram::setEngineClock(clock);
  jsoncpp::Value envelope;
  envelope["type"] = prefixedMessageType("generic.lpc.consumptionPowerLimit");
  Reply late = messenger_->request(envelope);
  std::promise<int> lateWait;
  std::thread waiter([&] { lateWait.set_value(late.waitFor(1000ms)); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 2000ms));
  clock->Advance(999ms);
  EXPECT_EQ(lateWait.get_future().wait_for(50ms), std::future_status::timeout);
  clock->Advance(1ms);
  waiter.join();

  jsoncpp::Value second;
  second["type"] = prefixedMessageType("generic.lpc.consumptionPowerLimit");
  Reply answered = messenger_->request(second);
  std::promise<int> answeredWait;
  std::thread other([&] { answeredWait.set_value(answered.waitFor(1000ms)); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 2000ms));
  transport_->receive(R"({"type":"org.hesk.generic.result","relation":")" + second["id"].asString() + R"(","data":{}})");
  auto result = answeredWait.get_future();
  ASSERT_EQ(result.wait_for(2000ms), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  other.join();
  dorv_datagram::setEngineClock(nullptr);
}

TEST_F(MessengerTest, RefusedPublicationRaisesDomainError) {
  transport_->refuse = true;
  jsoncpp::Value envelope;
  envelope["type"] = prefixedMessageType("actorAdded");
  EXPECT_THROW(messenger_->notify(envelope), std::domain_error);
  EXPECT_THROW(messenger_->request(envelope), std::domain_error);
  jsoncpp::Value untyped;
  transport_->refuse = false;
  EXPECT_THROW(messenger_->notify(untyped), std::domain_error);
}

TEST(MessageHelperTest, RulesCheckTypesAndPresence) {
  jsoncpp::Value data;
  data["ski"] = "ab";
  data["enable"] = true;
  data["port"] = 4711;
  data["node"] = jsoncpp::Value(jsoncpp::objectValue);
  using T = MessageHelper::Type;
  struct Case {
    MessageHelper::Rule rule;
    bool ok;
  } cases[] = {
      {{"ski", T::String}, true},      {{"ski", T::Integer}, false},   {{"enable", T::Boolean}, true},
      {{"port", T::Integer}, true},    {{"port", T::String}, false},   {{"node", T::Object}, true},
      {{"missing", T::String}, false}, {{"missing", T::String, true}, true},
  };
  for (const auto& c : cases) {
    if (c.ok)
      EXPECT_NO_THROW(MessageHelper::validate(data, c.rule)) << c.rule.name;
    else
      EXPECT_THROW(MessageHelper::validate(data, c.rule), std::invalid_argument) << c.rule.name;
  }
  EXPECT_NO_THROW(MessageHelper::validateEmpty(jsoncpp::Value()));
  EXPECT_NO_THROW(MessageHelper::validateEmpty(jsoncpp::Value(jsoncpp::objectValue)));
  EXPECT_THROW(MessageHelper::validateEmpty(data), std::invalid_argument);
}

}  // namespace
}  // namespace dorv::json_api::messenger
