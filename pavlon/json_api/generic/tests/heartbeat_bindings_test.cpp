// The heartbeat requests, written once and answered as a client CEM's
// JsonResult or as a server actor's JSON value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/generic/heartbeat_bindings.h"
#include "pavlon/usecase/core/tests/spine_json.h"

namespace dorv::json_api::generic::client::detail {
namespace {

// Runs the two heartbeat handlers against a sender that only records, first with a plain JSON
// value as the answer type and then with a JsonResult. The tests fill a handler map through
// addBindings, look a handler up by its request name and call it with an actor and parsed data.
// The sender turns a call into a line of text, so a test sees both the answer and whether the
// sender was reached. A missing member is answered with a nack, a value that does not convert
// throws, and in neither case may the sender be called.
struct Sender {
  void setHeartbeat(std::uint32_t t) { calls.push_back("heartbeat " + std::to_string(t)); }
  void setErrorState(bool e) { calls.push_back(std::string("error ") + (e ? "true" : "false")); }
  std::vector<std::string> calls;
};
// Adds nothing to Sender: Heartbeat takes two types, and the calls that a handler makes on an
// Actor end up in the `calls` of its base.
struct Actor : Sender {};

using usecase::test_support::parse;

const jsoncpp::Value kNoTimeout =
    messenger::MessageHelper::createNack("heartbeat", messenger::ErrorNumber::GeneralError,
                                         "Could not set heartbeat (missing heartbeatTimeout value)");
const jsoncpp::Value kNoError = messenger::MessageHelper::createNack(
    "heartbeat", messenger::ErrorNumber::GeneralError, "Could not set errorState (missing error value)");

TEST(HeartbeatBindingsTest, RequestsOfAServerActor) {
  Heartbeat<Sender, Actor>::HandlerMap<jsoncpp::Value> handlers;
  Heartbeat<Sender, Actor>::addBindings(&handlers);
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers.begin()->first, "generic.errorState") << "registered in the map's order";

  struct Case {
    const char* type;
    const char* data;
    jsoncpp::Value answer;
    std::vector<std::string> calls;
  };
  // Both ends of the 32-bit range pass, 0 and 4294967295, and an extra "actorId" is ignored. Data
  // that is null or an array gets the same nack as an object without the member, not an exception.
  const std::vector<Case> cases = {
      {"generic.heartbeat", R"({"heartbeatTimeout": 30, "actorId": "x"})", jsoncpp::Value(), {"heartbeat 30"}},
      {"generic.heartbeat", R"({"heartbeatTimeout": 0})", jsoncpp::Value(), {"heartbeat 0"}},
      {"generic.heartbeat", R"({"heartbeatTimeout": 4294967295})", jsoncpp::Value(), {"heartbeat 4294967295"}},
      {"generic.heartbeat", R"({})", kNoTimeout, {}},
      {"generic.heartbeat", R"(null)", kNoTimeout, {}},
      {"generic.heartbeat", R"([30])", kNoTimeout, {}},
      {"generic.errorState", R"({"error": true})", jsoncpp::Value(), {"error true"}},
      {"generic.errorState", R"({"error": false, "actorId": "x"})", jsoncpp::Value(), {"error false"}},
      {"generic.errorState", R"({"heartbeatTimeout": 3})", kNoError, {}},
  };
  for (const auto& c : cases) {
    // A new actor for each case, so that `calls` holds what this one request did; an empty
    // expected list shows that a nack leaves the sender untouched.
    Actor actor;
    EXPECT_EQ(handlers.at(c.type)(actor, parse(c.data)), c.answer) << c.data;
    EXPECT_EQ(actor.calls, c.calls) << c.data;
  }
}

TEST(HeartbeatBindingsTest, ConversionFailuresLeaveTheSenderAlone) {
  Heartbeat<Sender, Actor>::HandlerMap<jsoncpp::Value> handlers;
  Heartbeat<Sender, Actor>::addBindings(&handlers);
  // -1 and 4294967296 lie one step outside the range of std::uint32_t on either side. A string of
  // digits is not read as a number.
  for (const char* data : {R"({"heartbeatTimeout": -1})", R"({"heartbeatTimeout": 4294967296})",
                           R"({"heartbeatTimeout": "30"})", R"({"heartbeatTimeout": {}})"}) {
    Actor actor;
    EXPECT_THROW(handlers.at("generic.heartbeat")(actor, parse(data)), std::exception) << data;
    EXPECT_TRUE(actor.calls.empty()) << data;
  }
  Actor actor;
  EXPECT_THROW(handlers.at("generic.errorState")(actor, parse(R"({"error": "yes"})")), std::exception);
  EXPECT_TRUE(actor.calls.empty());
}

TEST(HeartbeatBindingsTest, AClientCemAnswersWithAJsonResult) {
  Heartbeat<Sender, Actor>::HandlerMap<dorv::json_api::client::JsonResult> handlers;
  Heartbeat<Sender, Actor>::addBindings(&handlers);
  Actor actor;
  auto ok = handlers.at("generic.heartbeat")(actor, parse(R"({"heartbeatTimeout": 4})"));
  EXPECT_TRUE(ok.value.isNull());
  EXPECT_TRUE(static_cast<bool>(ok.result));
  // Success is not local here, unlike an LPC request whose write went out, for which
  // lpc_json_test.cpp expects local() to be true.
  EXPECT_FALSE(ok.result.local());
  auto nack = handlers.at("generic.errorState")(actor, parse(R"({})"));
  EXPECT_EQ(nack.value, kNoError);
  EXPECT_FALSE(static_cast<bool>(nack.result));
  // Both requests used this actor, so the single entry shows that the nacked errorState added no
  // call.
  EXPECT_EQ(actor.calls, (std::vector<std::string>{"heartbeat 4"}));
}

}  // namespace
}  // namespace dorv::json_api::generic::client::detail
