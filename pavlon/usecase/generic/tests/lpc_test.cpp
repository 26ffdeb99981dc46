// The client of the limitation of power consumption on a small remote actor
// kind of its own, fed by the simulator's engine actor: identity and
// scenarios, what each datagram type yields, the scenario-1 rule, received
// durations, refused values, and the three writes.
#include "pavlon/usecase/generic/client/lpc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::usecase::generic::client {
namespace {

namespace dd = dorv_datagram;
using dorv::remote_sim::Simulator;
using dorv_logging::Level;

// Passes itself as the first argument of its base, so the use case templates are instantiated for
// this very type. The inherited constructors let the fixture build it from an engine's data getter
// alone.
template <template <class> class... UCs>
class Probe : public usecase::detail::RemoteActorKind<Probe<UCs...>, UCs...> {
 public:
  using usecase::detail::RemoteActorKind<Probe<UCs...>, UCs...>::RemoteActorKind;
};
using LpcProbe = Probe<Lpc>;

// Turns every callback into one line of text in a single vector, so that a test compares content,
// number and order of events across different callbacks at once.
struct Events : Lpc<LpcProbe>::EventListener {
  virtual ~Events() = default;
  void onConsumptionPowerLimit(const Limit& l) override {
    // The number is printed as mantissa, "e" and scale, and the duration only when the limit has
    // one: 4200 with scale 0, active for 60 seconds, becomes "limit 4200e0 active 60s".
    lines.push_back("limit " + l.getValue().toString() + (l.isActive() ? " active" : " inactive") +
                    (l.hasDuration() ? " " + std::to_string(l.getDuration().getSeconds()) + "s" : ""));
  }
  void onFailsafeConsumptionPowerLimit(const Number& n) override { lines.push_back("failsafe " + n.toString()); }
  void onFailsafeDurationMinimum(std::uint32_t s) override { lines.push_back("duration " + std::to_string(s)); }
  void onPowerConsumptionNominalMax(const Number& n) override { lines.push_back("nominal " + n.toString()); }
  void onContractualConsumptionNominalMax(const Number& n) override { lines.push_back("contractual " + n.toString()); }
  // Hands over the lines and leaves the vector empty, so each comparison covers just the events
  // since the previous call.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// Builds a datagram from JSON text by its type name. A parse failure marks the test as failed and
// shows the text, but does not stop it, since EXPECT_TRUE carries on.
std::shared_ptr<dd::CmdData> record(const std::string& name, const std::string& json) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(json, v)) << json;
  return dd::cmdDataFromJsonByName(name, v, name);
}

// The entity's descriptions: limit 7 (active power, consume) and limit 8
// (produce); key 1 the failsafe limit, key 2 the failsafe duration.
const char* kLimitDescriptions = R"({"loadControlLimitDescriptionData": [
    {"limitId": 7, "scopeType": "activePowerLimit", "limitDirection": "consume"},
    {"limitId": 8, "scopeType": "activePowerLimit", "limitDirection": "produce"}]})";
const char* kKeyDescriptions = R"({"deviceConfigurationKeyValueDescriptionData": [
    {"keyId": 1, "keyName": "failsafeConsumptionActivePowerLimit"},
    {"keyId": 2, "keyName": "failsafeDurationMinimum"}]})";

// Each test gets its own simulator and factory, but the actor exists only once discover() has run,
// because the simulator's callback creates it. Call discover() before lpc(), notify() or
// announce().
class LpcTest : public ::testing::Test {
 protected:
  LpcTest() {
    // RefusedWritesSendNothing compares messages logged at Debug, so the level is lowered for this
    // category. The logger is shared by the whole process, which is why the destructor clears the
    // levels again.
    dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Debug);
    // The factory has to be filled before an entity is discovered, because the callback below asks
    // it for the scenarios of this entity type.
    LpcProbe::appendScenarios(dd::EntityType::CEM, factory);
    client = sim.serve(
        dd::EntityType::CEM,
        [this](const std::string&, core::client::RemoteEngineActor* engine) {
          // The actor is built on the engine's data getter and started before it becomes the
          // engine's listener. The engine is given a plain pointer; the shared pointer in the
          // fixture keeps the actor alive.
          actor = std::make_shared<LpcProbe>(engine->getSpineDataGetter());
          actor->start(engine);
          engine->setSpecializations(factory.getUsecaseScenarios(dd::EntityType::CEM));
          engine->setListener(actor.get());
        },
        [](const std::string&) {});
  }
  ~LpcTest() override {
    // The engine holds a plain pointer to the actor, and the actor member is destroyed before the
    // simulator. Detaching it here keeps the engine from calling an actor that is gone. The actor
    // is null if no entity was ever discovered.
    if (actor && actor->getRemoteAccess()) actor->getRemoteAccess()->setListener(nullptr);
    // The callback registered under this number captures the fixture, so it is withdrawn while the
    // fixture still exists.
    sim.unserve(client);
    dorv_logging::Logger::getDefaultConsumer().clearLevels();
  }

  // Discovers the entity with its descriptions (and more data), listened to.
  void discover(std::vector<std::shared_ptr<const dd::CmdData>> more = {}, bool listen = true,
                bool descriptions = true) {
    remote_sim::EntitySpec spec;
    spec.device = "d:cem";
    spec.entity = {1};
    spec.type = dd::EntityType::CEM;
    // Without descriptions the entity has no known limit or key ids, the state in which writes
    // find no selector. Data from the caller is placed after the descriptions.
    if (descriptions)
      spec.data = {record("LoadControlLimitDescriptionListData", kLimitDescriptions),
                   record("DeviceConfigurationKeyValueDescriptionListData", kKeyDescriptions)};
    spec.data.insert(spec.data.end(), more.begin(), more.end());
    // The callback has to run within this call, as the actor is checked right after it. The
    // returned id addresses the entity in notify(), announce() and sim.writes().
    id = sim.discover(spec);
    ASSERT_TRUE(actor);
    // The listener is attached only after discovery, so events holds nothing from the initial
    // data, and tests start with an empty list.
    if (listen) lpc().listener = &events;
  }
  // Converts the actor to its use case base, through which the tests reach listener, setters and
  // scenario sets. It dereferences the actor, so discover() must come first.
  Lpc<LpcProbe>& lpc() { return *actor; }
  void notify(const std::string& name, const std::string& json) { ASSERT_TRUE(sim.notify(id, record(name, json))); }
  // Each call states the full set of supported scenarios, not an addition to it: a number left out
  // counts as dropped. The use case name must equal the one getUseCaseName() returns.
  void announce(std::set<std::uint32_t> scenarios) {
    core::client::ScenarioSupport support;
    support.setScenarioNumbers("limitationOfPowerConsumption", std::move(scenarios));
    sim.announceScenarios(id, support);
  }

  // Declared first and therefore destroyed last, after the actor and the factory that its
  // callbacks use.
  Simulator sim;
  core::client::RemoteActorFactory factory;
  int client = 0;
  std::shared_ptr<LpcProbe> actor;
  Events events;
  std::string id;
};

TEST_F(LpcTest, IdentityAndScenarios) {
  discover();
  EXPECT_EQ(lpc().getUseCaseName(), "limitationOfPowerConsumption");
  EXPECT_EQ(lpc().getUseCaseVersion(), "1.0.0");
  EXPECT_EQ(lpc().getUseCaseDocumentSubRevision(), "release");
  EXPECT_EQ(lpc().getUseCaseActor(), "EnergyGuard");
  EXPECT_EQ(lpc().getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(actor->actorNames(), (std::set<std::string>{"ControllableSystem"}));
  const auto infos = actor->getUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].getActor(), "EnergyGuard");
  std::vector<std::string> ids;
  // The vector comparison fixes the order as well as the names. There are five specializations for
  // four scenario numbers, so the two lists do not match one to one.
  for (const auto& s : factory.getUsecaseScenarios(dd::EntityType::CEM)) ids.push_back(s->getIdentifier());
  EXPECT_EQ(ids, (std::vector<std::string>{"lpcConsumptionPowerLimit", "lpcPowerConsumptionNominalMax",
                                           "lpcFailsafeDurationMinimum", "lpcFailsafeConsumptionPowerLimit",
                                           "lpcContractualConsumptionNominalMax"}));
  // Scenarios were appended for CEM alone, so another entity type finds none.
  EXPECT_TRUE(factory.getUsecaseScenarios(dd::EntityType::EVSE).empty());
}

TEST_F(LpcTest, EachDatagramTypeYieldsItsEvents) {
  discover();
  // The cases share one entity and run in order. The second sends only key descriptions and
  // expects the values that the first left in the cache, so the two cannot be swapped or
  // separated.
  struct Case {
    const char* name;
    // The lists also hold entries that must be passed over: key 3, which has no description, a
    // characteristic of context "device", and limit 8, whose direction is "produce".
    std::string json;
    // Events come in a fixed order, not in that of the datagram: key 2 is sent before key 1, yet
    // "failsafe" precedes "duration", and "nominal" precedes "contractual" although it is sent
    // second.
    std::vector<std::string> events;
  } cases[] = {
      {"DeviceConfigurationKeyValueListData",
       R"({"deviceConfigurationKeyValueData": [{"keyId": 2, "value": {"duration": "PT7200S"}},
           {"keyId": 1, "value": {"scaledNumber": {"number": 42, "scale": 2}}}, {"keyId": 3, "value": {"scaledNumber": {"number": 1}}}]})",
       {"failsafe 42e2", "duration 7200"}},
      // Key descriptions reach the cached values of the keys they describe.
      {"DeviceConfigurationKeyValueDescriptionListData", kKeyDescriptions, {"failsafe 42e2", "duration 7200"}},
      {"ElectricalConnectionCharacteristicListData",
       R"({"electricalConnectionCharacteristicData": [
           {"characteristicId": 1, "characteristicContext": "entity", "characteristicType": "contractualConsumptionNominalMax", "value": {"number": 40, "scale": 3}},
           {"characteristicId": 2, "characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax", "value": {"number": 11, "scale": 3}},
           {"characteristicId": 3, "characteristicContext": "device", "characteristicType": "powerConsumptionNominalMax", "value": {"number": 9, "scale": 3}}]})",
       {"nominal 11e3", "contractual 40e3"}},
      {"LoadControlLimitListData",
       R"({"loadControlLimitData": [{"limitId": 8, "isLimitActive": true, "value": {"number": 1}},
           {"limitId": 7, "isLimitActive": true, "value": {"number": 4200}, "timePeriod": {"endTime": {"duration": "PT60S"}}}]})",
       {"limit 4200e0 active 60s"}},
      // Limit descriptions alone yield nothing without a new scenario 1.
      {"LoadControlLimitDescriptionListData", kLimitDescriptions, {}},
      {"DeviceDiagnosisHeartbeatData", "{}", {}},
  };
  for (const auto& c : cases) {
    // Goes through the simulator, so each case covers the whole path from the engine to the
    // listener.
    notify(c.name, c.json);
    EXPECT_EQ(events.take(), c.events) << c.name;
  }
  // The same value twice: two events.
  notify("LoadControlLimitListData", R"({"loadControlLimitData": [{"limitId": 7, "value": {"number": 5}}]})");
  notify("LoadControlLimitListData", R"({"loadControlLimitData": [{"limitId": 7, "value": {"number": 5}}]})");
  // Optional fields have defaults: without isLimitActive the limit is inactive, without a scale it
  // is 0, and without a timePeriod no seconds are printed.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"limit 5e0 inactive", "limit 5e0 inactive"}));
}

TEST_F(LpcTest, ScenarioOneNewlyAnnouncedReportsTheFirstCachedLimitOnce) {
  // Two entries for the same limit id, so the expected 300 shows that the first cached one is
  // taken and the second is not reported as well.
  const char* limits = R"({"loadControlLimitData": [{"limitId": 7, "isLimitActive": true, "value": {"number": 300}},
      {"limitId": 7, "value": {"number": 400}}]})";
  discover({record("LoadControlLimitListData", limits)});
  // The announcement itself reports nothing; it only fills newScenarios. The limit is reported
  // when the next description list arrives while 1 is still in that set.
  announce({1, 2, 3, 4});
  EXPECT_EQ(lpc().newScenarios, (std::set<std::uint32_t>{1, 2, 3, 4}));
  notify("LoadControlLimitDescriptionListData", kLimitDescriptions);
  EXPECT_EQ(events.take(), (std::vector<std::string>{"limit 300e0 active"}));
  EXPECT_TRUE(lpc().newScenarios.empty());
  // The previous datagram emptied newScenarios, so the same descriptions no longer trigger a
  // report.
  notify("LoadControlLimitDescriptionListData", kLimitDescriptions);
  EXPECT_TRUE(events.take().empty());

  // The same scenarios again are not new; 1 dropped and back is.
  announce({1, 2, 3, 4});
  EXPECT_TRUE(lpc().newScenarios.empty());
  // Dropping 1 here makes it new in the next announcement, while 2 was supported throughout. So
  // newScenarios becomes {1} and supportedScenarios {1, 2}.
  announce({2});
  announce({1, 2});
  EXPECT_EQ(lpc().newScenarios, (std::set<std::uint32_t>{1}));
  EXPECT_EQ(lpc().supportedScenarios, (std::set<std::uint32_t>{1, 2}));
  // Any datagram in between clears it.
  notify("DeviceDiagnosisHeartbeatData", "{}");
  notify("LoadControlLimitDescriptionListData", kLimitDescriptions);
  EXPECT_TRUE(events.take().empty());
  // An empty announcement withdraws all support; supportedScenarios does not keep its former
  // content.
  announce({});
  EXPECT_TRUE(lpc().supportedScenarios.empty());
}

// A listener that fails on the limit: the datagram's handling ends with the
// exception, and still the newly announced scenarios are forgotten, so a
// later description list does not report the limit as new again.
TEST_F(LpcTest, NewScenariosAreForgottenWhenADatagramsHandlingThrows) {
  struct Failing : Events {
    void onConsumptionPowerLimit(const Limit&) override {
      // Counted before the throw, so the test can tell a call that failed from no call at all.
      ++calls;
      throw std::runtime_error("listener failed");
    }
    int calls = 0;
  } failing;
  // The limit has to be cached beforehand, since the description list sent later carries no value
  // of its own.
  discover({record("LoadControlLimitListData", R"({"loadControlLimitData": [{"limitId": 7, "value": {"number": 300}}]})")});
  lpc().listener = &failing;
  announce({1});
  ASSERT_EQ(lpc().newScenarios, (std::set<std::uint32_t>{1}));
  const auto description = record("LoadControlLimitDescriptionListData", kLimitDescriptions);
  // Calls the use case directly instead of going through the simulator, so the exception arrives
  // here with nothing in between.
  EXPECT_THROW(lpc().receivedData(dd::CmdData::Type::loadControlLimitDescriptionListData, description),
               std::runtime_error);
  EXPECT_EQ(failing.calls, 1);
  EXPECT_TRUE(lpc().newScenarios.empty());
  // The same datagram again neither throws nor raises the count: with newScenarios empty, the
  // listener is not called.
  EXPECT_NO_THROW(lpc().receivedData(dd::CmdData::Type::loadControlLimitDescriptionListData, description));
  EXPECT_EQ(failing.calls, 1);
  // The failing listener is local to this test, while the actor lives until the fixture is
  // destroyed, so the pointer is set back to a listener that outlives this function.
  lpc().listener = &events;
}

TEST_F(LpcTest, ReceivedDurationsInWholeSeconds) {
  discover();
  dorv_logging::CaptureSink capture;
  // Fractions are cut off, not rounded: 1.999 s gives 1 and 0.999 s gives 0, which is still
  // reported. The accepted range is that of an unsigned 32-bit number, so 4294967295 passes while
  // 4294967296 and -1 give no event.
  struct Case {
    const char* duration;
    std::vector<std::string> events;
  } cases[] = {{"PT7200S", {"duration 7200"}}, {"PT1.999S", {"duration 1"}}, {"PT0.999S", {"duration 0"}},
               {"PT4294967295S", {"duration 4294967295"}}, {"-PT1S", {}}, {"PT4294967296S", {}}};
  for (const auto& c : cases) {
    notify("DeviceConfigurationKeyValueListData",
           std::string(R"({"deviceConfigurationKeyValueData": [{"keyId": 2, "value": {"duration": ")") + c.duration +
               R"("}}]})");
    EXPECT_EQ(events.take(), c.events) << c.duration;
  }
  // Just the two values out of range leave a warning. The message gives the received duration in
  // milliseconds, 4294967296 s as 4294967296000 ms, but the bounds in seconds.
  EXPECT_EQ(capture.texts("dorv_uc_api", Level::Warning),
            (std::vector<std::string>{
                "Encountered invalid failsafe duration minimum value: duration of -1000 ms is outside 0 to 4294967295 s",
                "Encountered invalid failsafe duration minimum value: duration of 4294967296000 ms is outside 0 to "
                "4294967295 s"}));
}

TEST_F(LpcTest, RefusedValuesAreLoggedAndTheNextArrives) {
  discover();
  dorv_logging::CaptureSink capture;
  // The first entry has no value and is refused; the second, for the same limit, must still
  // arrive, so a refusal skips one entry and not the datagram.
  notify("LoadControlLimitListData", R"({"loadControlLimitData": [{"limitId": 7}, {"limitId": 7, "value": {"number": 9}}]})");
  notify("DeviceConfigurationKeyValueListData",
         R"({"deviceConfigurationKeyValueData": [{"keyId": 1, "value": {"duration": "PT1S"}}, {"keyId": 2, "value": {"scaledNumber": {"number": 1}}}]})");
  notify("ElectricalConnectionCharacteristicListData",
         R"({"electricalConnectionCharacteristicData": [{"characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax"},
             {"characteristicContext": "entity", "characteristicType": "contractualConsumptionNominalMax", "value": {"scale": 1}}]})");
  // Of the six entries sent, only the second limit is usable. Each of the other five appears as
  // one warning below.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"limit 9e0 inactive"}));
  EXPECT_EQ(capture.texts("dorv_uc_api", Level::Warning),
            (std::vector<std::string>{"Encountered invalid active power limit: Limit without a value",
                                      "Encountered invalid consumption failsafe value: Scaled number without a number",
                                      "Encountered invalid failsafe duration minimum value: key value without a duration",
                                      "Encountered invalid power consumption nominal max: Scaled number without a number",
                                      "Encountered invalid contractual consumption nominal max: Scaled number without a number"}));
}

TEST_F(LpcTest, WithoutListenerNothingIsConvertedOrLogged) {
  discover({}, false);
  dorv_logging::CaptureSink capture;
  // Makes scenario 1 new, so that the description list below would report the cached limit if a
  // listener were set.
  announce({1});
  notify("LoadControlLimitListData", R"({"loadControlLimitData": [{"limitId": 7}, {"limitId": 7, "value": {"number": 9}}]})");
  notify("LoadControlLimitDescriptionListData", kLimitDescriptions);
  notify("DeviceConfigurationKeyValueListData", R"({"deviceConfigurationKeyValueData": [{"keyId": 2, "value": {"duration": "-PT1S"}}]})");
  EXPECT_TRUE(events.take().empty());
  // The same kinds of malformed input cause warnings when a listener is set. An empty log
  // therefore shows that the values were not even converted.
  EXPECT_TRUE(capture.texts("dorv_uc_api").empty());
}

TEST_F(LpcTest, WritesGoToTheFirstSelectorWithTheirFilters) {
  discover();
  // Describes two matching limits, 5 ahead of 7. The write below must carry limitId 5, the first
  // one.
  notify("LoadControlLimitDescriptionListData",
         R"({"loadControlLimitDescriptionData": [{"limitId": 5, "scopeType": "activePowerLimit", "limitDirection": "consume"},
             {"limitId": 7, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})");
  dorv_logging::CaptureSink capture;
  // Zero is a valid limit; only negative values are refused.
  ASSERT_TRUE(lpc().setConsumptionPowerLimit(Limit(Number(0, 0), true)));
  ASSERT_TRUE(lpc().setFailsafeConsumptionPowerLimit(Number(42, 2)));
  // 7200 and 86400 are the two ends of the accepted range, and both must be sent.
  ASSERT_TRUE(lpc().setFailsafeDurationMinimum(7200));
  ASSERT_TRUE(lpc().setFailsafeDurationMinimum(86400));
  const auto writes = sim.writes(id);
  ASSERT_EQ(writes.size(), 4u);
  // Gives the data on one line and the filters on the next. Empty indentation keeps each on a
  // single line, and JsonCpp writes object members sorted by key, so isLimitActive stands before
  // limitId in the expected text.
  auto text = [](const dd::Cmd& cmd) {
    Json::Value filters(Json::arrayValue);
    for (const auto& f : cmd.getFilter()) filters.append(toJson(f));
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, dd::cmdDataToJson(*cmd.getData())) + "\n" + Json::writeString(builder, filters) +
           "\n";
  };
  EXPECT_EQ(writes[0].write.id, 10002);
  EXPECT_EQ(writes[0].write.cmd.getFunction(), dd::Function::loadControlLimitListData);
  // The limit has no duration. The first filter deletes the timePeriod element, with a selector
  // that confines this to limit 5, and the second marks the data as a partial update.
  EXPECT_EQ(text(writes[0].write.cmd),
            R"({"loadControlLimitData":[{"isLimitActive":true,"limitId":5,"value":{"number":0,"scale":0}}]})"
            "\n"
            R"([{"cmdControl":{"delete":{}},"dataElements":{"LoadControlLimitDataElements":{"timePeriod":{}}},)"
            R"("dataSelectors":[{"LoadControlLimitListDataSelectors":{"limitId":5}}]},{"cmdControl":{"partial":{}}}])"
            "\n");
  EXPECT_EQ(writes[1].write.id, 10006);
  // Number and scale are sent as given, 42 and 2, not multiplied out to 4200. The key writes need
  // the partial filter alone.
  EXPECT_EQ(text(writes[1].write.cmd),
            R"({"deviceConfigurationKeyValueData":[{"keyId":1,"value":{"scaledNumber":{"number":42,"scale":2}}}]})"
            "\n"
            R"([{"cmdControl":{"partial":{}}}])"
            "\n");
  EXPECT_EQ(writes[2].write.id, 10008);
  EXPECT_EQ(text(writes[2].write.cmd),
            R"({"deviceConfigurationKeyValueData":[{"keyId":2,"value":{"duration":"PT7200S"}}]})"
            "\n"
            R"([{"cmdControl":{"partial":{}}}])"
            "\n");
  EXPECT_EQ(writes[3].write.cmd.getFunction(), dd::Function::deviceConfigurationKeyValueListData);
  EXPECT_TRUE(capture.texts("dorv_uc_api").empty());
}

TEST_F(LpcTest, RefusedWritesSendNothing) {
  // The last argument leaves out the descriptions, so the first writes have no limit or key to
  // address.
  discover({}, true, false);
  dorv_logging::CaptureSink capture;
  // No selectors before the entity described its limits and keys.
  EXPECT_FALSE(lpc().setConsumptionPowerLimit(Limit(Number(1, 0), true)));
  EXPECT_FALSE(lpc().setFailsafeConsumptionPowerLimit(Number(1, 0)));
  EXPECT_FALSE(lpc().setFailsafeDurationMinimum(7200));
  // Values out of bounds, before and after selectors exist.
  EXPECT_FALSE(lpc().setConsumptionPowerLimit(Limit(Number(-1, 3), true)));
  notify("LoadControlLimitDescriptionListData", kLimitDescriptions);
  notify("DeviceConfigurationKeyValueDescriptionListData", kKeyDescriptions);
  // -1 with scale 3 is -1000. This repeats the earlier call now that a selector exists, so the
  // refusal can only come from the value.
  EXPECT_FALSE(lpc().setConsumptionPowerLimit(Limit(Number(-1, 3), true)));
  EXPECT_FALSE(lpc().setFailsafeConsumptionPowerLimit(Number(-5, 0)));
  // 7199 and 86401 each miss the accepted range by one second.
  EXPECT_FALSE(lpc().setFailsafeDurationMinimum(7199));
  EXPECT_FALSE(lpc().setFailsafeDurationMinimum(86401));
  EXPECT_TRUE(sim.writes(id).empty());
  // Only the three valid values sent before the descriptions appear here. The negative limit sent
  // at that stage is logged as an error instead, so the value is checked before a selector is
  // looked for.
  EXPECT_EQ(capture.texts("dorv_uc_api", Level::Debug),
            (std::vector<std::string>{"Cannot set LPC power limit: no selector is available.",
                                      "Cannot set LPC failsafe limit (type 10006): no selector is available.",
                                      "Cannot set LPC failsafe duration minimum: no selector is available."}));
  EXPECT_EQ(capture.texts("dorv_uc_api", Level::Error),
            (std::vector<std::string>{"LPC power limit cannot be negative.", "LPC power limit cannot be negative.",
                                      "LPC failsafe consumption power limit cannot be negative.",
                                      "Failsafe duration minimum must be at least 7200 seconds. Ignoring argument 7199.",
                                      "Failsafe duration minimum can be at most 86400 seconds. Ignoring argument 86401."}));
}

}  // namespace
}  // namespace dorv::usecase::generic::client
