// Envelopes of server actors and client transformers, the notify and request
// paths to the messenger, and the results of client request handlers.
#include "pavlon/json_api/core/envelope.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "pavlon/json_api/core/json_result.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::core {
namespace {

using dorv_json_api::transport::RecordingTransport;
using messenger::JsonMessenger;
using messenger::MessageHelper;

// The reader's return value is dropped, so malformed text does not fail here but in the
// comparisons made on the result.
jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  jsoncpp::Reader().parse(text, v);
  return v;
}

// Each row passes one payload through buildEnvelope and compares the data as parsed JSON, so the
// member order and spacing of the expected text don't matter. The types of values do: 4 has to
// stay an integer.
TEST(EnvelopeTest, BuildsTheEnvelopeOfEachSender) {
  jsoncpp::Value heartbeat(jsoncpp::objectValue);
  heartbeat["heartbeatTimeout"] = 4;
  // This payload already carries both ids and one further member, which shows the three outcomes:
  // "actorId" is replaced in each row, "parentId" only when a parent id is passed ("cem" replaces
  // "kept", an empty one leaves it), and "x" comes through untouched.
  jsoncpp::Value foreignIds(jsoncpp::objectValue);
  foreignIds["actorId"] = "someone-else";
  foreignIds["parentId"] = "kept";
  foreignIds["x"] = 1;
  struct Case {
    std::string name;
    std::string source, shortName;
    jsoncpp::Value payload;
    std::string actorId, parentId;
    std::string expectedData;  // JSON text
  } cases[] = {
      {"heat pump without parent", "heatPumpSource", "generic.heartbeat", heartbeat, "hp1", "",
       R"({"heartbeatTimeout":4,"actorId":"hp1"})"},
      {"compressor under its heat pump", "compressorSource", "generic.heartbeat", heartbeat, "c1", "hp1",
       R"({"heartbeatTimeout":4,"actorId":"c1","parentId":"hp1"})"},
      {"EV under its EVSE", "emobilityTransformer", "actorAdded", jsoncpp::Value(jsoncpp::objectValue), "ev1",
       "evse1", R"({"actorId":"ev1","parentId":"evse1"})"},
      {"actorId of the payload overwritten, parentId overwritten", "gridTransformer", "x.y", foreignIds, "gcp",
       "cem", R"({"actorId":"gcp","parentId":"cem","x":1})"},
      {"empty parent id leaves the payload's parentId", "gridTransformer", "x.y", foreignIds, "gcp", "",
       R"({"actorId":"gcp","parentId":"kept","x":1})"},
      {"null payload becomes an object", "cemActor", "actorRemoved", jsoncpp::Value(), "cem1", "",
       R"({"actorId":"cem1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const jsoncpp::Value e = buildEnvelope(c.source, c.shortName, c.payload, c.actorId, c.parentId);
    // getMemberNames gives the names in sorted order, so the list has to be alphabetical. The
    // exact match also shows that the envelope has no "id" yet; a request gets one only when it is
    // sent.
    EXPECT_EQ(e.getMemberNames(), (std::vector<std::string>{"data", "source", "specversion", "type"}));
    EXPECT_EQ(e["type"].asString(), "org.hesk." + c.shortName);
    EXPECT_EQ(e["source"].asString(), c.source);
    EXPECT_EQ(e["specversion"].asString(), "1.0");
    EXPECT_EQ(e["data"], parse(c.expectedData));
  }
  // The payload itself is left as it was.
  EXPECT_EQ(foreignIds["actorId"].asString(), "someone-else");
}

TEST(EnvelopeTest, PayloadThatIsNoObjectIsRefused) {
  // A number, a string and an array stand for the payloads that can't take an "actorId" member.
  // Null is not among them, since it is turned into an object, as the last row of the table above
  // shows.
  for (const auto& payload : {jsoncpp::Value(3), jsoncpp::Value("text"), jsoncpp::Value(jsoncpp::arrayValue)})
    EXPECT_THROW(buildEnvelope("cemActor", "a", payload, "id", ""), std::invalid_argument);
}

class SendTest : public ::testing::Test {
 protected:
  SendTest() { dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(false); }
  // The default consumer is shared by all tests of the process. A level set in one test would
  // filter the lines of the next if it were not cleared here, and the console would stay silent.
  ~SendTest() override {
    dorv_logging::Logger::getDefaultConsumer().clearLevels();
    dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(true);
  }

  // The transport has to be declared before the messenger: members are initialised in the order of
  // their declaration, and the messenger is built from this pointer.
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<JsonMessenger> messenger_ = std::make_shared<JsonMessenger>(transport_);
};

TEST_F(SendTest, NotifyPublishesTheEnvelope) {
  EXPECT_TRUE(notifyFromActor(messenger_, "hvacTransformer", "hp1", "", "generic.heartbeat", jsoncpp::Value()));
  auto sent = transport_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "org.hesk.generic.heartbeat");
  const auto e = parse(sent[0].payload);
  EXPECT_EQ(e["source"].asString(), "hvacTransformer");
  EXPECT_EQ(e["data"]["actorId"].asString(), "hp1");
  // A notification expects no reply and so carries no "id"; RequestGetsAnIdAndItsReply checks the
  // opposite for a request.
  EXPECT_FALSE(e.isMember("id"));
}

// A refusal by the transport reaches the caller of a notify as false, not as an exception. What is
// logged depends on the level: the exception's text appears at Debug only, "notify failed" up to
// Warning, and nothing at Error.
TEST_F(SendTest, RefusedNotifyGivesFalseAndItsTwoLines) {
  struct Case {
    dorv_logging::Level level;
    std::vector<std::string> lines;
  } cases[] = {
      {dorv_logging::Level::Debug, {"Caught exception 'transport refused org.hesk.a.b'", "notify failed"}},
      {dorv_logging::Level::Warning, {"notify failed"}},
      {dorv_logging::Level::Error, {}},
  };
  transport_->refuse(true);
  for (const auto& c : cases) {
    dorv_logging::Logger::getDefaultConsumer().setLevel("pavlon", c.level);
    // The sink lives for one round only, so lines of the level before are not counted in this one.
    dorv_logging::CaptureSink sink;
    jsoncpp::Value envelope = buildEnvelope("cemActor", "a.b", jsoncpp::Value(), "cem", "");
    EXPECT_FALSE(notifyEnvelope(messenger_, envelope));
    EXPECT_FALSE(notifyFromActor(messenger_, "gridTransformer", "g", "", "a.b", jsoncpp::Value()));
    // Both notify functions are called once per round, and each has to log the same lines. At
    // Debug the two lines are thus expected as four, at Warning the one as two, and at Error none
    // remain none.
    auto twice = c.lines;
    twice.insert(twice.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(sink.texts("pavlon"), twice);
  }
  EXPECT_TRUE(transport_->sent().empty());
}

TEST_F(SendTest, UnboundPathsFailWithLogicErrors) {
  jsoncpp::Value envelope = buildEnvelope("cemActor", "a.b", jsoncpp::Value(), "cem", "");
  struct Case {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { notifyEnvelope(nullptr, envelope); }, "Can't notify via unbound messenger"},
      {[&] { notifyFromActor(nullptr, "s", "a", "", "a.b", jsoncpp::Value()); }, "Can't notify via unbound messenger"},
      {[&] { requestEnvelope(nullptr, envelope); }, "Can't request via unbound messenger"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const std::logic_error& e) {
      // The text is compared because the type alone says too little: std::invalid_argument and
      // std::domain_error derive from std::logic_error and would be caught here as well.
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST_F(SendTest, RequestGetsAnIdAndItsReply) {
  jsoncpp::Value envelope = buildEnvelope("heatPumpSource", "lpc.approve", jsoncpp::Value(), "hp1", "");
  auto reply = requestEnvelope(messenger_, envelope);
  auto sent = transport_->sent();
  ASSERT_EQ(sent.size(), 1u);
  // The id is made while sending, so the test can't know it beforehand and reads it from the
  // recorded payload.
  const std::string id = parse(sent[0].payload)["id"].asString();
  ASSERT_FALSE(id.empty());
  // With no reply delivered yet, a wait of zero length gives 1; after the delivery below it gives
  // 0.
  EXPECT_EQ(reply.waitFor(std::chrono::milliseconds(0)), 1);
  // The reply names its request in "relation", which has to hold the id just read. Its type is
  // another than the request's, "lpc.approval" for "lpc.approve", and does not tie the two
  // together.
  transport_->deliver(R"({"type":"org.hesk.lpc.approval","relation":")" + id + R"(","data":{"approved":true}})");
  ASSERT_EQ(reply.waitFor(std::chrono::milliseconds(1000)), 0);
  // The value is a pair of the reply's type and the content of its "data", not the whole envelope.
  EXPECT_EQ(reply.getValue().first, "org.hesk.lpc.approval");
  EXPECT_TRUE(reply.getValue().second["approved"].asBool());
}

TEST_F(SendTest, RefusedRequestPassesTheMessengersError) {
  transport_->refuse(true);
  jsoncpp::Value envelope = buildEnvelope("heatPumpSource", "lpc.approve", jsoncpp::Value(), "hp1", "");
  // Unlike a notify, which turns the refusal into false, a request lets the exception through to
  // its caller.
  EXPECT_THROW(requestEnvelope(messenger_, envelope), std::domain_error);
}

TEST(JsonResultTest, OutcomeFollowsTheValueOrTheResult) {
  using dorv::usecase::core::client::Result;
  const jsoncpp::Value nack = MessageHelper::createNack("clientActorSource", messenger::ErrorNumber::GeneralError, "no");

  // A null value counts as success. Its result has no remote verdict to wait for, in contrast to
  // the pending write at the end of this test.
  const client::JsonResult fromNull{jsoncpp::Value()};
  EXPECT_TRUE(fromNull.value.isNull());
  EXPECT_TRUE(static_cast<bool>(fromNull.result));
  EXPECT_FALSE(fromNull.result.local());

  const client::JsonResult fromNack{nack};
  EXPECT_EQ(fromNack.value, nack);
  EXPECT_FALSE(static_cast<bool>(fromNack.result));

  // An empty object is an answer, not success.
  const client::JsonResult fromEmptyObject{jsoncpp::Value(jsoncpp::objectValue)};
  EXPECT_FALSE(static_cast<bool>(fromEmptyObject.result));

  // A failed result leaves the value null, just as success does, so a null value alone does not
  // mean success; the result has to be asked too.
  const client::JsonResult fromFailure{Result(false)};
  EXPECT_TRUE(fromFailure.value.isNull());
  EXPECT_FALSE(static_cast<bool>(fromFailure.result));

  // A pending write keeps its verdict reachable through the copy.
  std::promise<bool> verdict;
  // share() turns the future into a shared_future, which can be copied. The copy held by the
  // JsonResult refers to the same state as the promise, so a verdict set later still arrives
  // there.
  const client::JsonResult pending{Result(true, verdict.get_future().share())};
  EXPECT_TRUE(pending.value.isNull());
  EXPECT_TRUE(pending.result.local());
  // The verdict has to be set before get() is called, which would otherwise block this thread for
  // good. A false here is the remote side's refusal of a write that succeeded locally.
  verdict.set_value(false);
  EXPECT_FALSE(pending.result.remote().get());
}

}  // namespace
}  // namespace dorv::json_api::core
