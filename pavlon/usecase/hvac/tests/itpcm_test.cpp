// The heat pump's incentive-table client on a real remote heat pump with the
// stand-in's selectors: the constraints element step (one valid and one
// refused record, the warning text, nothing formatted with warnings off),
// pending scenarios served by the next table datagram (and {4} kept), the
// two committed power-plan texts, the writeable flag reported once, and the
// writes with their tariff id, filters and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/hvac/client_cem.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"
#include "platform/dorv/framework/itpcm_scenarios.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::hvac::client {
namespace {

using namespace test_support;
using dorv_logging::Level;
using HeatPump = HeatPumpOf<HvacOnlyVariant>;

// An invalid_argument that counts how often its text is read.
class CountedRefusal : public std::invalid_argument {
 public:
  // The counter belongs to the test and is held as a bare pointer, so it has to outlive the throw
  // and the handling of it.
  explicit CountedRefusal(int* reads) : std::invalid_argument("counted"), reads_(reads) {}
  // The count goes up through the pointer, which is allowed although the method is const. Code
  // that catches this as std::invalid_argument still lands here, since what() is virtual, so
  // building a log text from it leaves a trace.
  const char* what() const noexcept override {
    ++*reads_;
    return std::invalid_argument::what();
  }

 private:
  int* reads_;
};

// Turns the callbacks into short texts in a single vector, so a test can compare the order across
// different callbacks as well as their values. A leading "c" marks the committed side and "p" the
// preliminary one; ids and flags follow the word. The two timeout callbacks note their arrival
// without the duration.
class Recorder : public Itpcm<HeatPump>::EventListener {
 public:
  virtual ~Recorder() = default;
  void onMaxSimulationCycles(int v) override { events.push_back("cycles " + std::to_string(v)); }
  void onConcurrentSimulationCapability(bool v) override { events.push_back(std::string("concurrent ") + (v ? "1" : "0")); }
  void onTimeoutIncentiveRequest(const dd::DorvDuration&) override { events.push_back("requestTimeout"); }
  void onTimeoutWaitWriteable(const dd::DorvDuration&) override { events.push_back("waitWriteable"); }
  void onCommittedIncentiveTableWriteable(bool v) override { events.push_back(std::string("cWriteable ") + (v ? "1" : "0")); }
  void onCommittedIncentiveTableUpdateRequired(bool v) override {
    events.push_back(std::string("cUpdate ") + (v ? "1" : "0"));
  }
  void onCommittedIncentiveTable(const IncentiveTable& t) override {
    events.push_back("cTable " + std::to_string(t.getTariff().getTariffId()));
  }
  void onCommittedIncentiveTableDescription(const IncentiveTableDescription& d) override {
    events.push_back("cDescription " + std::to_string(d.getTariffDescription().getTariffId()));
  }
  void onCommittedPowerPlan(const PowerPlan& p) override {
    events.push_back("cPlan " + std::to_string(p.getSpine().getTimeSeriesId()));
  }
  void onPreliminaryIncentiveTableWriteable(bool v) override {
    events.push_back(std::string("pWriteable ") + (v ? "1" : "0"));
  }
  void onPreliminaryIncentiveTable(const IncentiveTable& t) override {
    events.push_back("pTable " + std::to_string(t.getTariff().getTariffId()));
  }
  void onPreliminaryIncentiveTableDescription(const IncentiveTableDescription& d) override {
    events.push_back("pDescription " + std::to_string(d.getTariffDescription().getTariffId()));
  }
  void onPreliminaryPowerPlan(const PowerPlan& p) override {
    events.push_back("pPlan " + std::to_string(p.getSpine().getTimeSeriesId()));
  }
  // Both throws come before the push, so a refused record leaves no event. `refusal` is looked at
  // first: a test that wants the counted exception has to reset `refusal` beforehand.
  void onIncentiveTableConstraints(const IncentiveTableConstraints& c) override {
    if (refusal) throw std::invalid_argument(*refusal);
    if (counted != nullptr) throw CountedRefusal(counted);
    events.push_back("constraints " + std::to_string(c.getMaxTiersPerSlot()) + "/" +
                     std::to_string(c.getMaxIncentivesPerTier()) + "/" + std::to_string(c.getMaxSlots()));
  }
  std::vector<std::string> events;
  // Optional rather than a plain string, because an empty text is itself a refusal to be tested;
  // no value means the listener accepts.
  std::optional<std::string> refusal;
  // Null means no counted refusal. When set, it points to a counter in the test body, which must
  // live through the deliveries that follow.
  int* counted = nullptr;
};

// Two tariffs of the same scope and tier type that differ in their flags: tariff 1 is writeable
// and needs an update, tariff 2 is not writeable and says nothing of updates. The tests expect
// tariff 1 to be reported as the committed side and tariff 2 as the preliminary one.
constexpr const char* kDescriptions = R"({"incentiveTableDescription": [
    {"tariffDescription": {"tariffId": 1, "scopeType": "simpleIncentiveTable", "tariffWriteable": true,
                           "updateRequired": true},
     "tier": [{"tierDescription": {"tierId": 1, "tierType": "dynamicCost"}}]},
    {"tariffDescription": {"tariffId": 2, "scopeType": "simpleIncentiveTable", "tariffWriteable": false},
     "tier": [{"tierDescription": {"tierId": 1, "tierType": "dynamicCost"}}]}]})";
// The two tables differ in nothing but the tariff id, so the id in a "cTable" or "pTable" event
// proves which record went to which side.
constexpr const char* kTables = R"({"incentiveTable": [
    {"tariff": {"tariffId": 1}, "incentiveSlot": [{"timeInterval": {"timeSlotId": 0},
                                                   "tier": [{"tier": {"tierId": 1}}]}]},
    {"tariff": {"tariffId": 2}, "incentiveSlot": [{"timeInterval": {"timeSlotId": 0},
                                                   "tier": [{"tier": {"tierId": 1}}]}]}]})";
// Tariff 1: one usable record and one without tariff constraints.
constexpr const char* kConstraints = R"({"incentiveTableConstraints": [
    {"tariff": {"tariffId": 1}, "tariffConstraints": {"maxTiersPerTariff": 3, "maxIncentivesPerTier": 2},
     "incentiveSlotConstraints": {"slotCountMax": 24}},
    {"tariff": {"tariffId": 1}}]})";

// A heat pump actor wired to an engine as its listener, both reading the same getter. Data enters
// through the engine or is put in the cache alone, results leave through `listener`, and writes
// end in `sent`. The split between caching and delivering lets a test prepare data without causing
// events.
class ItpcmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    actor.start(&engine);
    // From here on what the engine delivers reaches the actor, which is the path `deliver` and
    // `announce` rely on.
    engine.setListener(&actor);
    core::client::RemoteActorFactory factory;
    Itpcm<HeatPump>::appendScenarios(dd::EntityType::HeatPumpAppliance, factory);
    engine.setSpecializations(factory.getUsecaseScenarios(dd::EntityType(dd::EntityType::HeatPumpAppliance)));
    // A plain address is stored, so the recorder must stay alive as long as deliveries can happen;
    // as a fixture member it does.
    itpcm().listener = &listener;
    dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Debug);
  }
  void TearDown() override {
    // The actor is declared after the engine and so destroyed before it; detaching here keeps the
    // engine from holding the address of a destroyed listener.
    engine.setListener(nullptr);
    // One test lowers the output to Error. This puts Debug back even when that test stops early at
    // a failed assertion, because TearDown still runs.
    dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Debug);
  }

  Itpcm<HeatPump>& itpcm() { return actor; }
  // Caches a full list and delivers it.
  void deliver(const std::string& name, const std::string& text) { notifyList(*getter, engine, name, text); }
  // Caches a full list without delivering it.
  void cache(const std::string& name, const std::string& text) { getter->storeReceivedData(record(name, text)); }
  // Replaces the announced scenario numbers of this use case with the given set, so an empty set
  // withdraws the earlier ones. It takes the road through the engine, as a real report would.
  void announce(std::set<std::uint32_t> numbers) {
    ScenarioSupport support;
    support.setScenarioNumbers("incentiveTableBasedPowerConsumptionManagement", numbers);
    engine.deliverScenarioSupport(support);
  }

  // Declared first because the initializers of the engine and the actor below both take it.
  // Sharing one getter is what makes data stored by `cache` visible to the actor.
  std::shared_ptr<SpineDataGetter> getter = std::make_shared<SpineDataGetter>();
  // Has to come before the engine, whose callback appends to it: members are destroyed in reverse
  // order, so the vector outlives the engine that writes to it.
  std::vector<SentWrite> sent;
  RemoteEngineActor engine{dd::EntityAddress("d:hp", {1}), {}, getter,
                           [this](const SentWrite& w) { sent.push_back(w); }};
  HeatPump actor{getter};
  Recorder listener;
};

// Three rounds with the same two constraint records: the listener accepts, the listener refuses,
// and warnings are switched off. The descriptions are cached without delivery, so they add no
// events of their own.
TEST_F(ItpcmTest, ConstraintsDeliverTheValidRecordAndWarnOnceForTheOther) {
  cache("IncentiveTableDescriptionData", kDescriptions);
  std::string reason;
  // Takes the refusal text from the constructor itself by giving it an empty record. The expected
  // warning then follows the wording of the class and does not repeat it here; the assertion below
  // stops the test if nothing was thrown.
  try {
    const IncentiveTableConstraints refused{dd::IncentiveTableConstraints{}};
  } catch (const std::invalid_argument& e) {
    reason = e.what();
  }
  ASSERT_FALSE(reason.empty());
  // Created after the setup above, so it holds nothing but lines from the deliveries.
  dorv_logging::CaptureSink logs;
  deliver("IncentiveTableConstraintsData", kConstraints);
  // The three numbers are maxTiersPerTariff 3, maxIncentivesPerTier 2 and slotCountMax 24 of the
  // first record. The second record has the same tariff id but no tariff constraints and yields
  // the warning instead.
  EXPECT_EQ(listener.events, std::vector<std::string>{"constraints 3/2/24"});
  EXPECT_EQ(logs.texts("dorv_uc_api", Level::Warning),
            std::vector<std::string>{"Ignoring invalid incentive table constraints (" + reason + ")"});

  // A listener refusing with an empty text; then with warnings off nothing
  // is formatted at all.
  logs.clear();
  // Now the valid record fails too, inside the listener. Two warnings follow in record order:
  // first empty brackets for the listener's empty text, then the constructor's reason for the
  // second record, which shows that the first failure does not end the loop.
  listener.refusal = "";
  deliver("IncentiveTableConstraintsData", kConstraints);
  EXPECT_EQ(logs.texts("dorv_uc_api", Level::Warning),
            (std::vector<std::string>{"Ignoring invalid incentive table constraints ()",
                                      "Ignoring invalid incentive table constraints (" + reason + ")"}));
  logs.clear();
  listener.refusal.reset();
  int reads = 0;
  listener.counted = &reads;
  // Error lies above Warning, so the line would be dropped. A count of 0 then shows that the
  // exception's text was not read just to be thrown away; building the message before checking the
  // level would raise it.
  dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", Level::Error);
  deliver("IncentiveTableConstraintsData", kConstraints);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(logs.texts("dorv_uc_api").empty());
}

// Everything is cached before the scenarios are announced, so the actor has the data at hand but
// waits for a datagram before serving it.
TEST_F(ItpcmTest, PendingCommittedAndPreliminaryScenariosAreServedByTheNextTableDatagram) {
  cache("IncentiveTableDescriptionData", kDescriptions);
  cache("IncentiveTableData", kTables);
  cache("IncentiveTableConstraintsData", kConstraints);
  announce({1, 2, 3});
  EXPECT_EQ(itpcm().pendingScenarios, (std::set<std::uint32_t>{1, 2, 3}));
  // The constraints datagram is the trigger. Its events start with the cached tables, descriptions
  // and flags, although it carries none of them. The constraints appear twice although the
  // datagram brings one usable record: once while the pending scenarios are served and once for
  // the datagram itself.
  deliver("IncentiveTableConstraintsData", kConstraints);
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"cTable 1", "cDescription 1", "cWriteable 1", "cUpdate 1", "constraints 3/2/24",
                                      "pTable 2", "pDescription 2", "pWriteable 0", "constraints 3/2/24"}));
  EXPECT_TRUE(itpcm().pendingScenarios.empty());
  // Unchanged flags are not reported again.
  listener.events.clear();
  // The same descriptions again: both are reported anew, but "cWriteable 1", "cUpdate 1" and
  // "pWriteable 0" are missing because the flags still have the values reported before.
  deliver("IncentiveTableDescriptionData", kDescriptions);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"cDescription 1", "pDescription 2"}));
}

// Shows that a scenario left pending does not hold up the datagram: both tables are reported, once
// each, and 4 remains in the set.
TEST_F(ItpcmTest, APendingScenarioFourStaysAndTheDatagramIsHandled) {
  cache("IncentiveTableDescriptionData", kDescriptions);
  announce({4});
  deliver("IncentiveTableData", kTables);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"cTable 1", "pTable 2"}));
  EXPECT_EQ(itpcm().pendingScenarios, std::set<std::uint32_t>{4});
  // Gone from one report and back in the next: pending again.
  announce({});
  announce({4, 5});
  // No datagram comes between the two reports, so nothing could have served 4 or the newly
  // announced 5.
  EXPECT_EQ(itpcm().pendingScenarios, (std::set<std::uint32_t>{4, 5}));
}

// Series 5 has a slot with a duration but no slot id and is refused as the committed plan; series
// 6 has slot id 1 and passes as the preliminary one. The pair is evaluated twice, once when values
// arrive and once when descriptions arrive.
TEST_F(ItpcmTest, ACommittedPlanRefusedByValuesAndByDescriptionIsLoggedUnderItsRoad) {
  cache("TimeSeriesDescriptionListData", R"({"timeSeriesDescriptionData": [
      {"timeSeriesId": 5, "timeSeriesType": "plan"}, {"timeSeriesId": 6, "timeSeriesType": "plan"}]})");
  dorv_logging::CaptureSink logs;
  deliver("TimeSeriesListData", R"({"timeSeriesData": [{"timeSeriesId": 5, "timeSeriesSlot": [{"duration": "PT1H"}]},
                                                       {"timeSeriesId": 6, "timeSeriesSlot": [{"timeSeriesSlotId": 1}]}]})");
  // Carries no slots at all. The second "pPlan 6" and the second warning therefore come from the
  // values cached by the delivery before.
  deliver("TimeSeriesDescriptionListData", R"({"timeSeriesDescriptionData": [
      {"timeSeriesId": 5, "timeSeriesType": "plan"}, {"timeSeriesId": 6, "timeSeriesType": "plan"}]})");
  EXPECT_EQ(listener.events, (std::vector<std::string>{"pPlan 6", "pPlan 6"}));
  // The texts are compared exactly and differ in the spelling of one word, which is how the test
  // tells the road of the values from that of the descriptions. Making them alike would break this
  // expectation.
  EXPECT_EQ(logs.texts("dorv_uc_api", Level::Warning),
            (std::vector<std::string>{"Ignoring invalid committed power plan (power plan slot without slot id)",
                                      "Ignoring invalid comitted power plan (power plan slot without slot id)"}));
}

TEST_F(ItpcmTest, AWriteableOnlyElementReportsTheFlagOnceAndNoDescription) {
  cache("IncentiveTableDescriptionData", kDescriptions);
  cache("IncentiveTableConstraintsData", kConstraints);
  const char* flagOnly = R"({"incentiveTableDescription": [{"tariffDescription": {"tariffId": 1, "tariffWriteable": false}}]})";
  // Sent to the engine without caching, so the cache keeps the full description with its tiers
  // while the datagram has just the id and the flag. The first pass reports false; the second
  // finds it unchanged and stays silent.
  for (int i = 0; i < 2; ++i) engine.deliverDatagram(datagramOf(record("IncentiveTableDescriptionData", flagOnly)));
  EXPECT_EQ(listener.events, std::vector<std::string>{"cWriteable 0"});
}

// A value carries a bare key id, so its meaning comes from the cached key descriptions: id 1 leads
// to the cycles, id 2 to the concurrent flag. The durations of ids 3 and 4 are checked for
// arrival, not for length, as the recorder drops them.
TEST_F(ItpcmTest, KeyValuesReachTheirSlots) {
  cache("DeviceConfigurationKeyValueDescriptionListData", R"({"deviceConfigurationKeyValueDescriptionData": [
      {"keyId": 1, "keyName": "incentivesSimulationCyclesMax"}, {"keyId": 2, "keyName": "incentivesSimulationConcurrent"},
      {"keyId": 3, "keyName": "incentivesTimeoutIncentiveRequest"}, {"keyId": 4, "keyName": "incentivesWaitIncentiveWriteable"}]})");
  deliver("DeviceConfigurationKeyValueListData", R"({"deviceConfigurationKeyValueData": [
      {"keyId": 1, "value": {"integer": 3}}, {"keyId": 2, "value": {"boolean": true}},
      {"keyId": 3, "value": {"duration": "PT30S"}}, {"keyId": 4, "value": {"duration": "PT1.999S"}}]})");
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"cycles 3", "concurrent 1", "requestTimeout", "waitWriteable"}));
}

TEST_F(ItpcmTest, WritesGoToTheSidesTariffAndAreRefusedWithoutIt) {
  dorv_logging::CaptureSink logs;
  // Takes the last table, tariff 2, on purpose: the committed side is tariff 1, so the test can
  // see whether the write replaces the id of the request.
  IncentiveTable table(std::dynamic_pointer_cast<dd::IncentiveTableData>(record("IncentiveTableData", kTables))
                           ->getIncentiveTable()
                           .back());
  // No datagram has arrived yet, so there are no selectors to find the tariff with. The setter
  // answers false, warns, and sends nothing.
  EXPECT_FALSE(itpcm().setCommittedIncentiveTable(table));
  EXPECT_TRUE(logs.contains(Level::Warning,
                            "Cannot set committed incentive table to actor d:hp:[1] (scenario not discovered)"));
  EXPECT_TRUE(sent.empty());

  // Selectors come with the next datagram.
  deliver("IncentiveTableDescriptionData", kDescriptions);
  ASSERT_TRUE(itpcm().setCommittedIncentiveTable(table));
  ASSERT_EQ(sent.size(), 1u);
  // The same id is used further down to pin other selectors for the committed side.
  EXPECT_EQ(sent[0].id, 37);
  EXPECT_EQ(sent[0].cmd.getFunction().getValue(), 129u);
  auto written = std::dynamic_pointer_cast<dd::IncentiveTableData>(sent[0].cmd.getData());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->getIncentiveTable().size(), 1u);
  // Compared as a whole object with just the id set, so another tariff field carried over from the
  // request would fail the test too.
  dd::TariffData tariff;
  tariff.setTariffId(1);
  EXPECT_EQ(written->getIncentiveTable()[0].getTariff(), tariff) << "tariff 2 of the request is replaced";
  const auto& filters = sent[0].cmd.getFilter();
  // The order matters: first a delete aimed at tariff 1 through its selector, then a partial write
  // without selectors that brings the new table.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_TRUE(filters[0].getCmdControl().getDeleteIsSet());
  ASSERT_EQ(filters[0].getDataSelectors().size(), 1u);
  auto selector = std::dynamic_pointer_cast<dd::IncentiveTableDataSelectors>(filters[0].getDataSelectors()[0]);
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->getTariff().getTariffId(), 1u);
  EXPECT_TRUE(filters[1].getCmdControl().getPartialIsSet());
  EXPECT_TRUE(filters[1].getDataSelectors().empty());

  // The preliminary description goes to tariff 2, its tiers deleted first.
  IncentiveTableDescription description(
      std::dynamic_pointer_cast<dd::IncentiveTableDescriptionData>(record("IncentiveTableDescriptionData", kDescriptions))
          ->getIncentiveTableDescription()
          .front());
  ASSERT_TRUE(itpcm().setPreliminaryIncentiveTableDescription(description));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].id, 51);
  EXPECT_EQ(sent[1].cmd.getFunction().getValue(), 130u);
  auto writtenDescription = std::dynamic_pointer_cast<dd::IncentiveTableDescriptionData>(sent[1].cmd.getData());
  ASSERT_TRUE(writtenDescription);
  // The request came from tariff 1 with scope type and flags. The written tariff description must
  // equal one holding just id 2, so none of those fields may travel with it.
  dd::TariffDescriptionData bare;
  bare.setTariffId(2);
  EXPECT_EQ(writtenDescription->getIncentiveTableDescription()[0].getTariffDescription(), bare);
  auto elements =
      std::dynamic_pointer_cast<dd::IncentiveTableDescriptionDataElements>(sent[1].cmd.getFilter()[0].getDataElements());
  ASSERT_TRUE(elements);
  EXPECT_TRUE(elements->getTier().getTierDescriptionIsSet());
  EXPECT_TRUE(elements->getTier().getBoundaryDescriptionIsSet());
  EXPECT_TRUE(elements->getTier().getIncentiveDescriptionIsSet());

  // A description selector without a tariff id: refused, nothing sent.
  getter->pinSelectors(37, dd::Function(dd::Function::incentiveTableDescriptionData),
                       {std::make_shared<dd::IncentiveTableDescriptionDataSelectors>()});
  // The selector pinned for id 37 names no tariff, so both committed setters refuse. The count of
  // 2 below is that of the two earlier successful writes.
  EXPECT_FALSE(itpcm().setCommittedIncentiveTable(table));
  EXPECT_FALSE(itpcm().setCommittedIncentiveTableDescription(description));
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
