// The remote HVAC actors: one step per hosted use case in declaration order
// (adapters take the whole datagram, the others its type and data), a step
// that throws does not stop the later ones, the power-limitation client's
// limit in force after a newly announced scenario 1, scenario support before
// the support's listener, and throw-away instances without a getter.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/hvac/client_cem.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"
#include "platform/dorv/framework/lpc_scenarios.h"

namespace dorv::usecase::hvac::client {
namespace {

using namespace test_support;

// One shared trace, because the step classes are created inside the actor and a test has no handle
// on them. It survives from test to test, so a test must clear it before use.
std::vector<std::string>& steps() {
  static std::vector<std::string> s;
  return s;
}

// The smallest use case an actor can host: it answers the questions about itself and leaves data
// handling to the derived steps. What a step offers, `handleDatagram` or `receivedData`, decides
// how the actor feeds it.
template <class Host>
class Probe : public Usecase {
 public:
  std::string getUseCaseName() const override { return "probe"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }
};

// Behind an adapter: takes the whole datagram.
template <class Host>
class AdapterStep : public Probe<Host> {
 public:
  // Reads the type from the datagram itself, so its number can be compared with the one the other
  // steps are handed.
  void handleDatagram(const dd::Datagram& d) {
    steps().push_back("adapter " + std::to_string(static_cast<int>(d.getCmdDataType())));
  }
};
// Takes type and data, and throws on every datagram.
template <class Host>
class ThrowingStep : public Probe<Host> {
 public:
  void receivedData(dd::CmdData::Type, const std::shared_ptr<const dd::CmdData>&) {
    // Recorded before the throw, so the trace proves that the step ran and did not merely get
    // skipped.
    steps().push_back("throw");
    throw std::runtime_error("broken step");
  }
};
template <class Host>
class DataStep : public Probe<Host> {
 public:
  void receivedData(dd::CmdData::Type type, const std::shared_ptr<const dd::CmdData>&) {
    steps().push_back("data " + std::to_string(static_cast<int>(type)));
  }
};
// Behaves like DataStep under another label, so that the trace can tell a step after the throwing
// one from the step before it.
template <class Host>
class LastStep : public Probe<Host> {
 public:
  void receivedData(dd::CmdData::Type type, const std::shared_ptr<const dd::CmdData>&) {
    steps().push_back("last " + std::to_string(static_cast<int>(type)));
  }
};

// The throwing step is second of four, with an adapter step and a data step behind it. Both kinds
// are thus shown to run after an exception, and none of it reaches the caller.
TEST(HvacRemoteKinds, StepsRunInDeclarationOrderAndAThrowingOneStopsNoOther) {
  using Kind = remote::Compressor<DataStep, ThrowingStep, AdapterStep, LastStep>;
  Kind actor(std::make_shared<SpineDataGetter>(), "d:hp:[1]");
  // Cleared after the actor is built, so the trace starts with the datagram.
  steps().clear();
  actor.receivedDatagram(datagramOf(record("DeviceDiagnosisHeartbeatData", "{}")));
  EXPECT_EQ(steps(), (std::vector<std::string>{"data 19", "throw", "adapter 19", "last 19"}));
  EXPECT_EQ(actor.getParentId(), "d:hp:[1]");
}

using FullHeatPump = HeatPumpOf<FullVariant>;
using FullCompressor = CompressorOf<FullVariant>;
using FullHeater = ElectricalImmersionHeaterOf<FullVariant>;

// Keeps the reported consumption limits as text; the remaining callbacks are empty because these
// tests do not look at them.
class LimitRecorder : public generic::client::Lpc<FullCompressor>::EventListener {
 public:
  virtual ~LimitRecorder() = default;
  // The text is the number followed by its scale, so 1000 with scale 0 becomes "1000e0".
  void onConsumptionPowerLimit(const Limit& limit) override { limits.push_back(limit.getValue().toString()); }
  void onFailsafeConsumptionPowerLimit(const Number&) override {}
  void onFailsafeDurationMinimum(std::uint32_t) override {}
  void onPowerConsumptionNominalMax(const Number&) override {}
  void onContractualConsumptionNominalMax(const Number&) override {}
  std::vector<std::string> limits;
};

// A compressor whose descriptions select the limits 1, 2 and 3, and whose
// cache holds them (or none).
class CompressorLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    getter->storeReceivedData(record("LoadControlLimitDescriptionListData", R"({"loadControlLimitDescriptionData": [
        {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
        {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "consume"},
        {"limitId": 3, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})"));
    // Works on the descriptions stored just above, so the order of the two calls matters. All
    // three limits match in scope and direction, and so the first being reported alone is not a
    // result of the selection.
    generic::client::LimitationOfPowerConsumptionConsumptionPowerLimit().makeSelectors(*getter);
    lpc().listener = &listener;
  }
  // Kept apart from SetUp so that a test can run with selected limits but no values. The three
  // values differ, so the reported text tells which limit was taken.
  void holdLimits() {
    getter->storeReceivedData(record("LoadControlLimitListData", R"({"loadControlLimitData": [
        {"limitId": 1, "isLimitActive": true, "value": {"number": 1000, "scale": 0}},
        {"limitId": 2, "isLimitActive": true, "value": {"number": 2000, "scale": 0}},
        {"limitId": 3, "isLimitActive": true, "value": {"number": 3000, "scale": 0}}]})"));
  }
  generic::client::Lpc<FullCompressor>& lpc() { return actor; }
  // Goes straight to the actor, with no engine between. The set replaces the earlier one: leaving
  // out a number withdraws it.
  void announce(std::set<std::uint32_t> numbers) {
    ScenarioSupport support;
    support.setScenarioNumbers("limitationOfPowerConsumption", numbers);
    actor.scenarioSupportChanged(support);
  }
  // An empty list that is delivered but not cached. It carries no limit values, so a limit
  // reported after it must have come from the cache.
  void limitDescriptions() {
    actor.receivedDatagram(datagramOf(record("LoadControlLimitDescriptionListData", R"({"loadControlLimitDescriptionData": []})")));
  }

  std::shared_ptr<SpineDataGetter> getter = std::make_shared<SpineDataGetter>();
  FullCompressor actor{getter, "d:hp:[1]"};
  LimitRecorder listener;
};

TEST_F(CompressorLimits, ANewScenarioOneReportsOnlyTheFirstLimitInForceOnce) {
  holdLimits();
  announce({1});
  EXPECT_EQ(lpc().newScenarios, std::set<std::uint32_t>{1});
  // The datagram makes the use case look up the limit for the new scenario 1. Limits 2 and 3 are
  // also active, but the report stops at 1000.
  limitDescriptions();
  EXPECT_EQ(listener.limits, std::vector<std::string>{"1000e0"});
  EXPECT_TRUE(lpc().newScenarios.empty());
  // The set of new scenarios is empty by now, so the same datagram reports nothing more.
  limitDescriptions();
  EXPECT_EQ(listener.limits.size(), 1u);
}

TEST_F(CompressorLimits, NoLimitInForceGivesNothingAndAnyDatagramEndsTheNewScenarios) {
  announce({1});
  limitDescriptions();
  EXPECT_TRUE(listener.limits.empty());
  EXPECT_TRUE(lpc().newScenarios.empty());
  // Scenario 1 was announced before and is still known although no longer new, which leaves 2 as
  // the sole addition.
  announce({1, 2});
  EXPECT_EQ(lpc().newScenarios, std::set<std::uint32_t>{2});
  // A heartbeat has nothing to do with limits and still empties the set: new scenarios last until
  // the next datagram, whatever it carries.
  actor.receivedDatagram(datagramOf(record("DeviceDiagnosisHeartbeatData", "{}")));
  EXPECT_TRUE(lpc().newScenarios.empty());
  // Withdraws 2. Announcing it again on the next line makes it new a second time, while 1, which
  // stayed throughout, does not return.
  announce({1});
  announce({1, 2});
  EXPECT_EQ(lpc().newScenarios, std::set<std::uint32_t>{2}) << "announced again after it was withdrawn";
  actor.receivedDatagram(datagramOf(record("DeviceDiagnosisHeartbeatData", "{}")));
  announce({1, 2});
  EXPECT_TRUE(lpc().newScenarios.empty()) << "unchanged numbers add nothing";
}

TEST_F(CompressorLimits, ScenarioSupportUpdatesTheUseCaseBeforeItsListenerHearsIt) {
  std::set<std::uint32_t> seenNew;
  // Copies the set at the moment of the call. Had the actor told its listener first, the copy
  // would still be empty.
  actor.setScenarioSupportListener([&](const ScenarioSupport&) { seenNew = lpc().newScenarios; });
  announce({1, 3});
  EXPECT_EQ(seenNew, (std::set<std::uint32_t>{1, 3}));

  FullHeater heater(std::make_shared<SpineDataGetter>(), "d:hp:[1]");
  bool heard = false;
  heater.setScenarioSupportListener([&](const ScenarioSupport&) { heard = true; });
  // Even a report without scenario numbers is passed on to the listener.
  heater.scenarioSupportChanged(ScenarioSupport());
  EXPECT_TRUE(heard);
}

// With a null getter the actors can still be built and asked about their use cases, so these
// answers must not depend on cached data. On the heat pump the full variant reports one use case
// more than the HVAC-only one.
TEST(HvacRemoteKinds, ThrowAwayInstancesWithoutGetterAnswerTheirInformation) {
  EXPECT_EQ(FullHeatPump(nullptr).getUseCaseInformation().size(), 4u);
  EXPECT_EQ(HeatPumpOf<HvacOnlyVariant>(nullptr).getUseCaseInformation().size(), 3u);
  FullCompressor compressor(nullptr, std::string());
  EXPECT_EQ(compressor.getUseCaseInformation().size(), 2u);
  EXPECT_EQ(compressor.getParentId(), "");
  EXPECT_EQ(FullHeater(nullptr, std::string()).actorNames(), std::set<std::string>{"MonitoredUnit"});
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
