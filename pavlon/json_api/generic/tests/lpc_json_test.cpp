// The JSON side of the LPC client: one notification per event, and the three
// requests with their nacks, on a host of its own.
#include "pavlon/json_api/generic/client/lpc.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/spine/functions.h"

namespace dorv::json_api::generic::client::detail {
namespace {

namespace dd = dorv_datagram;
using usecase::core::client::RemoteEngineActor;
using usecase::core::client::SentWrite;
using usecase::test_support::parse;

// Takes the verdicts of the host's writes.
struct Verdicts : usecase::core::client::RemoteActor {
  // The overrides ignore what they get: the tests read the writes from the engine's callback and
  // the verdicts from the handlers' answers.
  void receivedDatagram(const dd::Datagram&) override {}
  void scenarioSupportChanged(const usecase::core::client::ScenarioSupport&) override {}
  std::vector<dd::UseCaseInformationData> getUseCaseInformation() override { return {}; }
};

// The use case is a base that takes the host's own type. The pointer handed out is borrowed from
// `engine`: it is null until the fixture fills that member and valid only while the engine lives.
struct Host : usecase::generic::client::Lpc<Host> {
  RemoteEngineActor* getRemoteAccess() { return engine.get(); }
  std::shared_ptr<RemoteEngineActor> engine;
};

// The duration's data: an unsigned JSON integer.
jsoncpp::Value seconds(unsigned n) {
  jsoncpp::Value data;
  data["value"] = jsoncpp::Value::UInt(n);
  return data;
}

// The expected nack, compared as a whole with the answer, so the text must match to the character,
// including the blank at the end of "Could not set power limit ".
jsoncpp::Value nack(const char* text) {
  return messenger::MessageHelper::createNack("lpc", messenger::ErrorNumber::GeneralError, text);
}

// Joins a host to a RemoteEngineActor whose outgoing writes land in `sent`, so a test can count
// them and read their ids. The handlers are bound to the host's type and not to an object; the
// host is passed in with each call. No selector is registered at first: a test that expects writes
// to go out must call select() before its requests.
class LpcJsonTest : public ::testing::Test {
 protected:
  LpcJsonTest() {
    // Engine and host share one getter, so that the selectors which select() registers through the
    // engine are also there for the host's requests.
    auto getter = std::make_shared<usecase::core::client::SpineDataGetter>();
    host.engine = std::make_shared<RemoteEngineActor>(dd::EntityAddress("d:cem", {1}), dd::EntityAddress(), getter,
                                                      [this](const SentWrite& w) { sent.push_back(w); });
    host.engine->setListener(&verdicts);
    host.setSpineDataGetter(getter);
    Lpc<Host>::addBindings(&handlers);
  }
  // The engine holds the bare address of `verdicts` and is itself shared, so the address is taken
  // back before the fixture's members go away.
  ~LpcJsonTest() override { host.engine->setListener(nullptr); }

  // Registers what the three writes need to address their target. The limit's selector, limit id
  // 7, goes under 10003, while the limit's write is expected under 10002; the two configuration
  // writes carry the same id as their selector.
  void select() {
    auto getter = host.engine->getSpineDataGetter();
    auto limit = std::make_shared<dd::LoadControlLimitListDataSelectors>();
    limit->setLimitId(7);
    getter->registerSelector(10003, dd::Function::loadControlLimitListData, limit);
    // Both configuration values use the same function and differ by key: key 1 under 10006 for the
    // failsafe limit, key 2 under 10008 for the failsafe duration.
    for (auto [id, key] : {std::pair{10006, 1u}, std::pair{10008, 2u}}) {
      auto s = std::make_shared<dd::DeviceConfigurationKeyValueListDataSelectors>();
      s->setKeyId(key);
      getter->registerSelector(id, dd::Function::deviceConfigurationKeyValueListData, s);
    }
  }

  // Declared before `host` and so destroyed after it: the listener must outlive the engine that
  // the host holds.
  Verdicts verdicts;
  Host host;
  // Grows with each write of the engine; a test that counts per request has to clear it in
  // between.
  std::vector<SentWrite> sent;
  std::map<std::string, std::function<json_api::client::JsonResult(Host&, const jsoncpp::Value&)>> handlers;
};

TEST_F(LpcJsonTest, EachEventIsOneNotification) {
  Lpc<Host>::Listener listener;
  std::vector<std::pair<std::string, jsoncpp::Value>> sentNotes;
  // Stands in for the messenger: it keeps name and data in order of arrival and reports success.
  listener.notify = [&](const std::string& name, const jsoncpp::Value& data) {
    sentNotes.emplace_back(name, data);
    return true;
  };
  listener.onConsumptionPowerLimit(usecase::Limit(usecase::Number(4200, 0), true));
  // A number travels as its two parts: 42 with scale 2 stays {"number": 42, "scale": 2} and is not
  // multiplied out.
  listener.onFailsafeConsumptionPowerLimit(usecase::Number(42, 2));
  // Zero is a value like others and is notified, not taken for "nothing there".
  listener.onFailsafeDurationMinimum(0);
  listener.onFailsafeDurationMinimum(86400);
  listener.onPowerConsumptionNominalMax(usecase::Number(11, 3));
  // The message is called "contractualPowerConsumptionNominalMax", with a "Power" that the
  // method's name lacks. The same value is sent twice on purpose: the listener does not drop
  // repeats, so two notes are expected.
  listener.onContractualConsumptionNominalMax(usecase::Number(40, 3));
  listener.onContractualConsumptionNominalMax(usecase::Number(40, 3));
  const std::vector<std::pair<std::string, jsoncpp::Value>> expected = {
      {"generic.lpc.consumptionPowerLimit", parse(R"({"limit": {"value": {"number": 4200, "scale": 0}, "isActive": true}})")},
      {"generic.lpc.failsafeConsumptionPowerLimit", parse(R"({"value": {"number": 42, "scale": 2}})")},
      {"generic.lpc.failsafeDurationMinimum", seconds(0)},
      {"generic.lpc.failsafeDurationMinimum", seconds(86400)},
      {"generic.lpc.powerConsumptionNominalMax", parse(R"({"value": {"number": 11, "scale": 3}})")},
      {"generic.lpc.contractualPowerConsumptionNominalMax", parse(R"({"value": {"number": 40, "scale": 3}})")},
      {"generic.lpc.contractualPowerConsumptionNominalMax", parse(R"({"value": {"number": 40, "scale": 3}})")},
  };
  EXPECT_EQ(sentNotes, expected);

  // Without a `notify` the listener calls an empty std::function, which throws, so it must be set
  // before the first event arrives.
  Lpc<Host>::Listener unbound;
  EXPECT_THROW(unbound.onFailsafeDurationMinimum(1), std::bad_function_call);
}

TEST_F(LpcJsonTest, RequestsAnswerAtOnce) {
  ASSERT_EQ(handlers.size(), 3u);
  // The map sorts by name, and "consumptionPowerLimit" comes before the two names that begin with
  // "failsafe".
  EXPECT_EQ(handlers.begin()->first, "generic.lpc.consumptionPowerLimit");
  select();
  struct Case {
    const char* type;
    const char* data;
    jsoncpp::Value answer;  // null: the write went out
    int dataId;             // of the write, 0 for none
  };
  // Limits may be zero but not negative. The duration's bounds are inclusive: 7200 and 86400 go
  // out, 7199 and 86401 do not. -1 is integral and so gets the nack for a refused value, while
  // "7200", 7200.5, true and a missing member get the one for a wrong form. A power limit given as
  // "value" instead of "limit" counts as missing.
  const std::vector<Case> cases = {
      {"generic.lpc.consumptionPowerLimit", R"({"limit": {"value": {"number": 0, "scale": 0}, "isActive": true}})", {}, 10002},
      {"generic.lpc.consumptionPowerLimit", R"({"limit": {"value": {"number": -1, "scale": 0}, "isActive": true}})",
       nack("Could not set power limit "), 0},
      {"generic.lpc.consumptionPowerLimit", R"({"value": {"number": 1, "scale": 0}})",
       nack("Could not set power limit (missing value)"), 0},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": 5, "scale": 3}})", {}, 10006},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": -5, "scale": 3}})",
       nack("Could not set failsafe consumption power limit"), 0},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"limit": 1})",
       nack("Could not set failsafe consumption power limit (missing value)"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200})", {}, 10008},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 86400})", {}, 10008},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7199})", nack("Could not set failsafe duration minimum"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 86401})", nack("Could not set failsafe duration minimum"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": -1})", nack("Could not set failsafe duration minimum"), 0},
      // 7200 more than a 32-bit count holds: never taken as 7200.
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 4294974496})", nack("Could not set failsafe duration minimum"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": "7200"})",
       nack("Could not set failsafe duration minimum (value missing or not integral)"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200.5})",
       nack("Could not set failsafe duration minimum (value missing or not integral)"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": true})",
       nack("Could not set failsafe duration minimum (value missing or not integral)"), 0},
      {"generic.lpc.failsafeDurationMinimum", R"({})",
       nack("Could not set failsafe duration minimum (value missing or not integral)"), 0},
  };
  for (const auto& c : cases) {
    // Drops the write of the case before, so that the size checked below speaks for this request
    // alone.
    sent.clear();
    const auto result = handlers.at(c.type)(host, parse(c.data));
    EXPECT_EQ(result.value, c.answer) << c.type << " " << c.data;
    // local() tells the two outcomes apart: true when the write went out, false for a nack.
    EXPECT_EQ(result.result.local(), c.answer.isNull()) << c.data;
    // ASSERT and not EXPECT, because sent[0] is read below and must exist.
    ASSERT_EQ(sent.size(), c.dataId ? 1u : 0u) << c.data;
    if (c.dataId) {
      EXPECT_EQ(sent[0].id, c.dataId) << c.data;
    }
  }
  // Forms the converters refuse reach the messenger as their exception.
  EXPECT_THROW(handlers.at("generic.lpc.consumptionPowerLimit")(host, parse(R"({"limit": {"isActive": true}})")),
               std::invalid_argument);
  // The member is there, so this is not the "missing value" nack; a bare 5 just lacks the number
  // and scale form.
  EXPECT_THROW(handlers.at("generic.lpc.failsafeConsumptionPowerLimit")(host, parse(R"({"value": 5})")),
               std::invalid_argument);
}

// The values are in range, and only select() was left out. The answers are the same nacks as for a
// refused value, so the text does not tell a caller which of the two causes it was.
TEST_F(LpcJsonTest, WithoutSelectorsEveryWriteIsRefused) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"generic.lpc.consumptionPowerLimit", R"({"limit": {"value": {"number": 1, "scale": 0}, "isActive": true}})"},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": 1, "scale": 0}})"},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200})"}};
  const char* texts[] = {"Could not set power limit ", "Could not set failsafe consumption power limit",
                         "Could not set failsafe duration minimum"};
  // `texts` runs parallel to `cases`: entry i is the nack for request i, so both must be kept in
  // the same order.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(handlers.at(cases[i].first)(host, parse(cases[i].second)).value, nack(texts[i]));
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace dorv::json_api::generic::client::detail
