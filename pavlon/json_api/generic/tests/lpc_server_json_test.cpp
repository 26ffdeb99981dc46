// The JSON side of the power-limitation server: the six setters with their
// nacks, and the approval of remote writes with its request, its answers and
// its time-out on the engine's clock.
#include "pavlon/json_api/generic/server/lpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock/clock.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::json_api::generic::server {
namespace {

using namespace std::chrono_literals;
using usecase::generic::server::Writer;
using dorv_logging::Level;
using usecase::test_support::parse;

// Checks the server's setter handlers and its approval of remote writes, on a host that has the
// real use case and empty actor duties. A setter test calls handlers from a map and then reads the
// host's store to see which values were kept. An approval test gives a Listener a request
// function, calls one of its write methods and looks at the boolean verdict; only a reply of the
// right type with a true "accept" approves. The fixture replaces the engine's clock for the whole
// process, so the time-out depends on the test advancing it and the clock must be taken out
// afterwards.
class Host : public usecase::UsecaseHost<Host, usecase::generic::server::Lpc>, public usecase::Actor {
 public:
  void disconnect() override {}
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
  void onStart() override {}
  void onStop() override {}
};

// Fixes source and error number, which all refusals here share; the cases differ in the text
// alone.
jsoncpp::Value nack(const std::string& text) {
  return messenger::MessageHelper::createNack("lpc", messenger::ErrorNumber::GeneralError, text);
}

using HandlerMap = std::map<std::string, std::function<jsoncpp::Value(Host&, const jsoncpp::Value&)>>;

TEST(LpcServerJsonTest, SettersAnswerNullOrTheirNack) {
  HandlerMap handlers;
  Lpc<Host>::addBindings(&handlers);
  EXPECT_EQ(handlers.size(), 6u);
  // Has to exist before the first request, since the log line checked after the loop is written
  // while the cases run.
  dorv_logging::CaptureSink capture;
  struct Case {
    const char* name;
    const char* data;
    jsoncpp::Value answer;
  };
  const std::string atLeast = "Failsafe duration minimum must be at least 7200 seconds.";
  const std::string atMost = "Failsafe duration minimum can be at most 86400 seconds.";
  const std::string notIntegral = "Could not set failsafe duration minimum (value missing or not integral)";
  // -1 and 3600 are both answered with the lower bound's text. 4294967296 must get the upper one:
  // cut to 32 bits it would be 0 and look too small, so the range has to be checked before
  // narrowing. An array is treated like a missing member. The last two requests need a limit
  // written earlier, which this new host does not have.
  const std::vector<Case> cases = {
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200, "actorId": "x"})", jsoncpp::Value()},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 3600})", nack(atLeast)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7199})", nack(atLeast)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 86401})", nack(atMost)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": -1})", nack(atLeast)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 4294967296})", nack(atMost)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": "7200"})", nack(notIntegral)},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200.5})", nack(notIntegral)},
      {"generic.lpc.failsafeDurationMinimum", R"({})", nack(notIntegral)},
      {"generic.lpc.failsafeDurationMinimum", R"([7200])", nack(notIntegral)},
      {"generic.lpc.powerConsumptionNominalMax", R"({"value": {"number": 11, "scale": 3}})", jsoncpp::Value()},
      {"generic.lpc.powerConsumptionNominalMax", R"({"value": {"number": -5, "scale": 0}})",
       nack("LPC power consumption nominal max value cannot be negative")},
      {"generic.lpc.powerConsumptionNominalMax", R"({})",
       nack("Could not set power consumption nominal max (missing value)")},
      {"generic.lpc.contractualPowerConsumptionNominalMax", R"({"value": {"number": 22, "scale": 3}})",
       jsoncpp::Value()},
      {"generic.lpc.contractualPowerConsumptionNominalMax", R"({"actorId": "x"})",
       nack("Could not set contractual power consumption nominal max (missing value)")},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": 4, "scale": 3}})", jsoncpp::Value()},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": -4, "scale": 3}})",
       nack("LPC failsafe consumption power limit cannot be negative.")},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"(null)",
       nack("Could not set failsafe consumption power limit (missing value)")},
      {"generic.lpc.consumptionPowerLimitInactive", R"({})",
       nack("Cannot set limit as inactive because no limit ever has been written")},
      {"generic.lpc.consumptionPowerLimitExpired", R"({})",
       nack("Cannot set limit as expired because no limit ever has been written")},
  };
  // One host serves all the cases in turn, so a refused value meets the accepted one before it,
  // and the store checks below show that it did not replace it.
  Host host;
  for (const auto& c : cases) EXPECT_EQ(handlers.at(c.name)(host, parse(c.data)), c.answer) << c.name << " " << c.data;
  // 7200 came from the first case; the eight refused durations after it left it alone.
  EXPECT_EQ(host.getStore().get<std::uint32_t>(2), 7200u);
  // Ids in the store: 5 holds the contractual maximum, 0 the failsafe limit, and 2 above the
  // failsafe duration.
  EXPECT_EQ(host.getStore().get<usecase::Number>(5), usecase::Number(22, 3));
  EXPECT_EQ(host.getStore().get<usecase::Number>(0), usecase::Number(4, 3));
  // A duration out of range is also logged as an error, with the same text as its nack.
  EXPECT_TRUE(capture.contains(Level::Error, atMost));

  // A value the number form cannot take raises; nothing changes.
  EXPECT_THROW(handlers.at("generic.lpc.failsafeConsumptionPowerLimit")(host, parse(R"({"value": 12})")),
               std::invalid_argument);
  EXPECT_EQ(host.getStore().get<usecase::Number>(0), usecase::Number(4, 3));
}

// The application's side of one approval round.
class ApprovalTest : public ::testing::Test {
 protected:
  // The clock goes in before a test asks for approval, so that the wait for a reply runs on it and
  // not on real time.
  void SetUp() override {
    dorv_datagram::setEngineClock(clock);
    // The lines for ordinary verdicts are logged at Debug; with a higher level the capture would
    // not see them.
    dorv_logging::Logger::getDefaultConsumer().setLevel("pavlon", Level::Debug);
  }
  // The clock is a global setting: left in place, it would make later tests wait on a time that
  // nobody advances.
  void TearDown() override { dorv_datagram::setEngineClock(nullptr); }

  // A request function that keeps the request and hands back a reply that
  // came at once with `type` and `data`, or, with no type, none at all.
  ListenerRequest answering(std::optional<std::string> type, const char* data = "null") {
    // The function keeps `this` and the bare pointer `data`, so it must not outlive the fixture or
    // the text; the tests pass literals.
    return [this, type, data](const std::string& name, const jsoncpp::Value& request) {
      names.push_back(name);
      requests.push_back(request);
      auto state = std::make_shared<messenger::Reply::State>();
      // With a type the state is done before the reply is handed back, so the listener need not
      // wait. Without one it stays open, and the wait ends by the clock alone.
      if (type) {
        state->done = true;
        state->type = *type;
        state->data = parse(data);
      }
      states.push_back(state);
      return messenger::Reply(state);
    };
  }
  // Runs one approval round for an active limit of 4200 and returns the verdict. It blocks the
  // calling thread until the reply is done or the time is up, so with an open reply it needs a
  // thread of its own.
  bool approveLimit(const ListenerRequest& request) {
    Lpc<Host>::Listener listener;
    listener.request = request;
    return listener.onConsumptionPowerLimitWrite(usecase::Limit(usecase::Number(4200, 0), true),
                                                 Writer{"d:guard", "GUARD-1", "0123abcd"});
  }

  // Time stands still unless a test calls Advance.
  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
  std::vector<std::string> names;
  std::vector<jsoncpp::Value> requests;
  std::vector<std::shared_ptr<messenger::Reply::State>> states;
};

TEST_F(ApprovalTest, TheRequestNamesTheValueAndTheWriter) {
  // The request goes out under its plain name, but the reply must bear the prefixed type; the next
  // test shows the plain one being refused.
  const auto result = prefixedMessageType("generic.lpc.consumptionPowerLimitResult");
  EXPECT_TRUE(approveLimit(answering(result, R"({"accept": true})")));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "generic.lpc.consumptionPowerLimit");
  EXPECT_EQ(requests[0]["limit"], limitToJson(usecase::Limit(usecase::Number(4200, 0), true)));
  // Shows the order of Writer's fields: device address, shipId, ski.
  EXPECT_EQ(requests[0]["writer"], parse(R"({"deviceAddress": "d:guard", "shipId": "GUARD-1", "ski": "0123abcd"})"));

  Lpc<Host>::Listener listener;
  // `requests` keeps growing across the calls of a test, so this round's request is at index 1 and
  // the next one at 2. Each kind of write expects the result type of its own name.
  listener.request = answering(prefixedMessageType("generic.lpc.failsafeDurationMinimumResult"), R"({"accept": true})");
  EXPECT_TRUE(listener.onFailsafeDurationMinimumWrite(7200, Writer{"d:guard", "", ""}));
  EXPECT_EQ(requests[1]["value"], jsoncpp::Value(7200u));
  listener.request =
      answering(prefixedMessageType("generic.lpc.failsafeConsumptionPowerLimitResult"), R"({"accept": true})");
  EXPECT_TRUE(listener.onFailsafeConsumptionPowerLimitWrite(usecase::Number(3, 3), Writer{}));
  EXPECT_EQ(requests[2]["value"], numberToJson(usecase::Number(3, 3)));
  // An unknown writer is sent with empty strings; the member is not left out or null.
  EXPECT_EQ(requests[2]["writer"]["ski"], "");
}

TEST_F(ApprovalTest, AnswersThatAcceptOrReject) {
  const auto result = prefixedMessageType("generic.lpc.consumptionPowerLimitResult");
  const auto invalid = "Received invalid reply. Rejecting power limit...";
  struct Case {
    std::string type;
    const char* data;
    bool accepted;
    Level level;
    const char* line;
  };
  // Three outcomes: a true "accept" approves; a false, null or missing one, or null data, is an
  // ordinary rejection at Debug; a string, an array or a wrong type is an invalid reply at Error.
  // The last two rows carry a true "accept" and still fail, because the type belongs to another
  // request or lacks the prefix.
  const std::vector<Case> cases = {
      {result, R"({"accept": true})", true, Level::Debug, "Received reply. Accepting power limit..."},
      {result, R"({"accept": false})", false, Level::Debug, "Received reply. Rejecting power limit..."},
      {result, R"({})", false, Level::Debug, "Received reply. Rejecting power limit..."},
      {result, R"({"accept": null})", false, Level::Debug, "Received reply. Rejecting power limit..."},
      {result, R"(null)", false, Level::Debug, "Received reply. Rejecting power limit..."},
      {result, R"({"accept": "yes"})", false, Level::Error, invalid},
      {result, R"([true])", false, Level::Error, invalid},
      {prefixedMessageType("generic.lpc.failsafeDurationMinimumResult"), R"({"accept": true})", false, Level::Error,
       invalid},
      {"generic.lpc.consumptionPowerLimitResult", R"({"accept": true})", false, Level::Error, invalid},
  };
  for (const auto& c : cases) {
    // A new sink for each case, since many share the same line and an earlier one would otherwise
    // satisfy the check.
    dorv_logging::CaptureSink capture;
    EXPECT_EQ(approveLimit(answering(c.type, c.data)), c.accepted) << c.type << " " << c.data;
    EXPECT_TRUE(capture.contains(c.level, c.line)) << c.type << " " << c.data;
  }
}

TEST_F(ApprovalTest, NoAnswerWithinASecondOfTheEnginesClockRejects) {
  dorv_logging::CaptureSink capture;
  // The reply never comes, so the call blocks; it runs on a second thread while this one moves the
  // clock.
  auto verdict = std::async(std::launch::async, [&] { return approveLimit(answering(std::nullopt)); });
  // The approval must already be waiting on the clock before time moves. Advanced too early, the
  // clock would start the second from the later time and 1000 ms in all would not reach its end.
  // The 5s are real time and only keep a failing test from hanging.
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(999ms);
  // At 999 ms of engine time the verdict must still be open; the 50ms are real time, to give a
  // wrong early answer a chance to show.
  EXPECT_EQ(verdict.wait_for(50ms), std::future_status::timeout);
  // 999 + 1 = 1000 ms: the deadline itself already counts as too late.
  clock->Advance(1ms);
  ASSERT_EQ(verdict.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(verdict.get());
  EXPECT_TRUE(capture.contains(Level::Error, "Did not receive reply in time. Rejecting power limit..."));

  // A request that cannot be sent rejects at once.
  for (auto error : {std::function<void()>([] { throw std::logic_error("Can't request via unbound messenger"); }),
                     std::function<void()>([] { throw std::domain_error("publish refused"); })}) {
    // Called on this thread with nobody advancing the clock, so a listener that waited after a
    // failed send would hang here.
    EXPECT_FALSE(approveLimit([&](const std::string&, const jsoncpp::Value&) -> messenger::Reply {
      error();
      return messenger::Reply(nullptr);
    }));
  }
  // The exception's own text appears in the brackets, for either type of exception, and the
  // exception does not leave the listener.
  EXPECT_TRUE(capture.contains(
      Level::Error, "Could not send request for approval (Can't request via unbound messenger). Rejecting power limit..."));
  EXPECT_TRUE(capture.contains(Level::Error,
                               "Could not send request for approval (publish refused). Rejecting power limit..."));
}

}  // namespace
}  // namespace dorv::json_api::generic::server
