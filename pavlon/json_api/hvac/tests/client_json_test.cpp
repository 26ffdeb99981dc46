// The HVAC client CEM on the JSON API in its three variants: the requests
// each registers, the heat pump with its compressor and immersion heater
// announced and removed, the compressor's limit in force after a newly
// announced scenario 1, a refused notification, an unknown discovery, and
// discoveries and removals racing the entity's datagrams.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/json_api/hvac/client.h"
#include "pavlon/json_api/hvac/tests/client_json_fixture.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::hvac::client {
namespace {

namespace dd = dorv_datagram;
using usecase::test_support::parse;
using usecase::test_support::record;

using test_support::HvacJsonTest;

using Full = HvacJsonTest<FullTransformer>;
using HvacOnly = HvacJsonTest<HvacOnlyTransformer>;
using GenericOnly = HvacJsonTest<GenericOnlyTransformer>;

// Runs the JSON side of the HVAC client end to end on the shared fixture. Entities, reports and
// datagrams go in through the simulator, requests go in as JSON text through the recording
// transport, and each test then reads back the messages sent or the writes the simulator holds for
// an entity. The fixture has already added its bindings and started the domain when a test body
// begins, so the registration lists are complete by then. Messages and writes accumulate over a
// test, so the checks compare totals or take a count beforehand. The listener test is the
// exception: it works on a bare listener without transport or simulator.
const std::vector<std::string> kLpcAndHeartbeat = {
    "org.hesk.generic.lpc.consumptionPowerLimit", "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
    "org.hesk.generic.lpc.failsafeDurationMinimum", "org.hesk.generic.lpc.consumptionPowerLimit",
    "org.hesk.generic.lpc.failsafeConsumptionPowerLimit", "org.hesk.generic.lpc.failsafeDurationMinimum",
    "org.hesk.generic.errorState", "org.hesk.generic.heartbeat"};

// The rooms' requests in name order, then the hot-water circuits'.
const std::vector<std::string> kRoomAndDhw = {
    "org.hesk.hvac.crcsf.operationMode", "org.hesk.hvac.crct.temperatureSetpoint",
    "org.hesk.hvac.crhsf.operationMode", "org.hesk.hvac.crht.temperatureSetpoint",
    "org.hesk.hvac.cdsf.operationMode",  "org.hesk.hvac.cdsf.startOverrun",
    "org.hesk.hvac.cdsf.stopOverrun",    "org.hesk.hvac.cdt.temperatureSetpoint"};

// The heat pump's own requests (besides LPC) in name order.
const std::vector<std::string> kHeatPumpsOwn = {
    "org.hesk.hvac.itpcm.committedIncentiveTable", "org.hesk.hvac.itpcm.committedIncentiveTableDescription",
    "org.hesk.hvac.itpcm.preliminaryIncentiveTable", "org.hesk.hvac.itpcm.preliminaryIncentiveTableDescription",
    "org.hesk.hvac.mcsgrc.smartGridReadyCondition"};

// The heat pump's requests in name order, the rooms' and hot-water
// circuits', then the compressor's, then the CEM's.
TEST_F(Full, HeatPumpsTakeLpcAndTheConditionCompressorsLpcAndTheCemItsHeartbeat) {
  // Entries 0 to 2 are the heat pump's LPC requests and entries 3 to 5 the compressor's under the
  // same names. The comparison is by position and keeps repeats, so everything else the heat pump,
  // the rooms and the hot-water circuits register has to go in at index 3.
  auto expected = kLpcAndHeartbeat;
  expected.insert(expected.begin() + 3, kHeatPumpsOwn.begin(), kHeatPumpsOwn.end());
  // begin() is taken anew because the insert before may have moved the vector's storage. The
  // position is 3 + 5 = 8, right behind the heat pump's own five, which gives 8 + 5 + 8 = 21 names
  // in all.
  expected.insert(expected.begin() + 3 + kHeatPumpsOwn.size(), kRoomAndDhw.begin(), kRoomAndDhw.end());
  EXPECT_EQ(messenger->registrations(), expected);
}
TEST_F(GenericOnly, HeatPumpsAndCompressorsTakeTheLpcRequestsAndTheCemItsHeartbeat) {
  // The LPC names appear twice because both the heat pump and the compressor register them; the
  // recorded list is not reduced to distinct names.
  EXPECT_EQ(messenger->registrations(), kLpcAndHeartbeat);
}
TEST_F(HvacOnly, HeatPumpsTakeTheirTablesAndConditionRoomsAndHotWaterCircuitsTheirModes) {
  // Five names of the heat pump, then the eight of rooms and hot-water circuits. No LPC, error
  // state or heartbeat request may show up in this variant.
  auto expected = kRoomAndDhw;
  expected.insert(expected.begin(), kHeatPumpsOwn.begin(), kHeatPumpsOwn.end());
  EXPECT_EQ(messenger->registrations(), expected);
}

// The smart-grid-ready condition: reported raw values pair with the texts,
// others go without "condition" and one error line; requests write the
// paired value, and refusals write nothing.
template <class T>
class SmartGridReady : public HvacJsonTest<T> {
 protected:
  // Feeds one raw condition into the entity as if its adapter had reported it. The ASSERT leaves
  // only this helper when the report cannot be built, so the calling test runs on and fails at its
  // own counts.
  void report(const std::string& id, unsigned raw) {
    std::string error;
    auto r = remote_sim::makeAdapterReport("monitoringAndControlOfSmartGridReadyConditions",
                                           "onSmartGridReadyCondition", jsoncpp::Value(raw), error);
    ASSERT_TRUE(r) << error;
    // The base class depends on T, so its members are found only through "this->".
    EXPECT_TRUE(this->sim.report(id, r));
  }
  // Delivers one request and returns its answer. It does not wait: the answer has to be recorded
  // by the time deliver returns, and there must be exactly one more result than before.
  jsoncpp::Value request(const std::string& data) {
    const std::size_t before = this->sent("org.hesk.hvac.result").size();
    // The data is pasted in as raw JSON, not as a quoted text, so that a case can also send a
    // number, an object or no condition at all.
    this->transport->deliver(R"({"type": "org.hesk.hvac.mcsgrc.smartGridReadyCondition", "id": "r)" +
                             std::to_string(++lastId) + R"(", "data": )" + data + "}");
    const auto results = this->sent("org.hesk.hvac.result");
    EXPECT_EQ(results.size(), before + 1) << data;
    // Guards back() against an empty list. If no answer came but older ones exist, the last old
    // one is returned, and the count check above has already failed.
    return results.empty() ? jsoncpp::Value() : results.back();
  }
  // Returns the raw values of every condition written to the entity since the test began, in the
  // order written. Being cumulative, it shows a refused request by an unchanged size.
  std::vector<unsigned> written(const std::string& id) {
    std::vector<unsigned> out;
    for (const auto& w : this->sim.writes(id)) {
      // The command holds its data by base class, so the adapter's write has to be recovered by a
      // cast. A write of another kind fails the check and is skipped, so it is not dereferenced as
      // null.
      auto* c = dynamic_cast<const usecase::core::client::AdapterWrite*>(w.write.cmd.getData().get());
      EXPECT_TRUE(c != nullptr);
      if (c == nullptr) continue;
      EXPECT_EQ(c->getUseCase(), "monitoringAndControlOfSmartGridReadyConditions");
      EXPECT_EQ(c->getOperation(), "setSmartGridReadyCondition");
      // any_cast accepts only the exact type stored and throws otherwise, so this also checks that
      // the use case passes a SmartGridReadyCondition and not a bare number.
      out.push_back(std::any_cast<usecase::hvac::SmartGridReadyCondition>(c->getValue()).raw());
    }
    return out;
  }
  // Incremented before use, so the first request has the id "r1". The framework builds a new
  // fixture object for each test, which restarts the numbering.
  int lastId = 0;
};
using SmartGridReadyTypes = ::testing::Types<FullTransformer, HvacOnlyTransformer>;
// Each test of the suite runs once per listed variant. The generic-only variant is left out
// because it registers no condition request.
TYPED_TEST_SUITE(SmartGridReady, SmartGridReadyTypes);

TYPED_TEST(SmartGridReady, ReportedConditionsPairWithTheirTexts) {
  const std::string hp = this->discover({1}, dd::EntityType::HeatPumpAppliance);
  dorv_logging::CaptureSink logs;
  // The order is chosen so that the first four notifications line up with the texts 1 to 4: raw 1
  // is condition 1, raw 4 is condition 2, raw 2 is condition 3 and raw 3 is condition 4. The digit
  // in a text is therefore not the raw value. 5 and 0 have no text.
  for (unsigned raw : {1u, 4u, 2u, 3u, 5u, 0u}) this->report(hp, raw);
  const auto notes = this->sent("org.hesk.hvac.mcsgrc.smartGridReadyCondition");
  ASSERT_EQ(notes.size(), 6u);
  const char* texts[] = {"sgReadyCondition1", "sgReadyCondition2", "sgReadyCondition3", "sgReadyCondition4"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(notes[i]["data"], parse(std::string(R"({"actorId": "d:hp:[1]", "condition": ")") +
                                                                    texts[i] + "\"}"));
  // A value without a text is still notified, but "condition" is left out altogether, neither null
  // nor empty.
  EXPECT_EQ(notes[4]["data"], parse(R"({"actorId": "d:hp:[1]"})"));
  EXPECT_EQ(notes[5]["data"], parse(R"({"actorId": "d:hp:[1]"})"));
  EXPECT_EQ(notes[0]["source"], "hvacTransformer");
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Error, "Unknown SmartGridReadyCondition"));
  std::string error;
  // 6 is turned down when the report is built, so it never reaches the listener, unlike 5 and 0,
  // which are accepted there and only lack a text.
  EXPECT_FALSE(remote_sim::makeAdapterReport("monitoringAndControlOfSmartGridReadyConditions",
                                             "onSmartGridReadyCondition", jsoncpp::Value(6), error));
}

TYPED_TEST(SmartGridReady, RequestsWriteThePairedValueAndRefusalsNothing) {
  const std::string hp = this->discover({1}, dd::EntityType::HeatPumpAppliance);
  const std::string silent = this->discover({2}, dd::EntityType::HeatPumpAppliance);
  usecase::core::client::ScenarioSupport support;
  support.setScenarioNumbers("monitoringAndControlOfSmartGridReadyConditions", {1, 2});
  // Only the first heat pump gets its scenarios announced. Without this step its writes would be
  // refused like those of the second one below.
  ASSERT_TRUE(this->sim.announceScenarios(hp, support));
  for (const char* text : {"sgReadyCondition1", "sgReadyCondition2", "sgReadyCondition3", "sgReadyCondition4"})
    EXPECT_EQ(this->request(std::string(R"({"actorId": "d:hp:[1]", "condition": ")") + text + "\"}")["data"],
              parse(R"({"errorNumber": 0, "description": ""})"))
        << text;
  // The reverse of the pairing in the report test: texts 1 to 4 in order become the raw values 1,
  // 4, 2, 3.
  EXPECT_EQ(this->written(hp), (std::vector<unsigned>{1, 4, 2, 3}));

  // The text has to match exactly: different capitals, an empty text, a number, an object and a
  // missing member all give the same nack. The last case has a valid text, so it gets past the
  // reading and is refused by the use case with a different description.
  struct Case {
    const char* data;
    const char* nack;
  } cases[] = {
      {R"({"actorId": "d:hp:[1]", "condition": "SGReadyCondition2"})", "Invalid condition"},
      {R"({"actorId": "d:hp:[1]", "condition": ""})", "Invalid condition"},
      {R"({"actorId": "d:hp:[1]", "condition": 2})", "Invalid condition"},
      {R"({"actorId": "d:hp:[1]", "condition": {"a": 1}})", "Invalid condition"},
      {R"({"actorId": "d:hp:[1]"})", "Invalid condition"},
      // The second heat pump has not announced the use case.
      {R"({"actorId": "d:hp:[2]", "condition": "sgReadyCondition1"})", "setSmartGridReadyCondition failed"},
  };
  for (const auto& c : cases) {
    const auto nack = this->request(c.data);
    EXPECT_EQ(nack["source"], "hvacSource") << c.data;
    EXPECT_EQ(nack["data"]["errorNumber"], 1) << c.data;
    EXPECT_EQ(nack["data"]["description"], c.nack) << c.data;
  }
  // Still the four writes of the accepted requests above, as the refusals added none.
  EXPECT_EQ(this->written(hp).size(), 4u);
  EXPECT_TRUE(this->written(silent).empty());
}

// The incentive-table listener: timeouts in whole seconds toward zero, the
// two names that differ from their events, constraints with all counts.
TEST(ItpcmListener, TimeoutsInWholeSecondsTowardZeroAndTheNamesAsPublished) {
  using Host = usecase::hvac::client::HeatPumpOf<usecase::hvac::client::FullVariant>;
  // The listener is used on its own with a notify function set by the test. Hence the names below
  // lack the "org.hesk." prefix and the data has no "actorId", which are added further down the
  // path.
  detail::Itpcm<Host>::Listener listener;
  std::vector<std::pair<std::string, std::string>> notes;
  // Kept as text: the counts are unsigned, the parsed expectations signed.
  listener.notify = [&notes](const std::string& name, const jsoncpp::Value& data) {
    notes.emplace_back(name, data.toStyledString());
    return true;
  };
  // 1999 ms gives 1, 999 ms gives 0 and -1500 ms gives -1. Rounding down would give -2 for the
  // last, so the negative value is what tells the two roundings apart.
  for (std::int64_t ms : {1999, 999, -1500}) listener.onTimeoutWaitWriteable(dd::DorvDuration::ofMilliSeconds(ms));
  listener.onTimeoutIncentiveRequest(dd::DorvDuration(30, 0));
  // This event is published as "requireCommittedIncentiveTableUpdate" and the next one as
  // "concurrentSimulation". Clients depend on the published names, so they must not be aligned
  // with the method names.
  listener.onCommittedIncentiveTableUpdateRequired(true);
  listener.onConcurrentSimulationCapability(false);
  listener.onMaxSimulationCycles(3);
  dd::IncentiveTableConstraints constraints;
  // The tariff part is present but holds no counts. The expected message still has all three
  // members, each 0, so an unset count is published as 0 and not dropped.
  constraints.setTariffConstraints(dd::TariffOverallConstraintsData());
  listener.onIncentiveTableConstraints(usecase::hvac::IncentiveTableConstraints(constraints));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"hvac.itpcm.timeoutWaitWriteable", parse(R"({"timeout": 1})").toStyledString()},
      {"hvac.itpcm.timeoutWaitWriteable", parse(R"({"timeout": 0})").toStyledString()},
      {"hvac.itpcm.timeoutWaitWriteable", parse(R"({"timeout": -1})").toStyledString()},
      {"hvac.itpcm.timeoutIncentiveRequest", parse(R"({"timeout": 30})").toStyledString()},
      {"hvac.itpcm.requireCommittedIncentiveTableUpdate", parse(R"({"required": true})").toStyledString()},
      {"hvac.itpcm.concurrentSimulation", parse(R"({"supported": false})").toStyledString()},
      {"hvac.itpcm.maxSimulationCycles", parse(R"({"value": 3})").toStyledString()},
      {"hvac.itpcm.incentiveTableConstraints",
       parse(R"({"maxTiersPerSlot": 0, "maxIncentivesPerTier": 0, "maxSlots": 0})").toStyledString()}};
  EXPECT_EQ(notes, expected);
}

// Incentive-table requests: a table goes to the committed tariff, data that
// cannot be read as a table is answered with the reason, and the heat pump
// without a committed side refuses.
class ItpcmRequests : public HvacJsonTest<HvacOnlyTransformer> {
 protected:
  // Like the condition tests' helper, but the type is a parameter, given without its "org.hesk."
  // prefix. Here too the one answer must be there as soon as deliver returns.
  jsoncpp::Value request(const std::string& type, const std::string& data) {
    const std::size_t before = sent("org.hesk.hvac.result").size();
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": "r)" + std::to_string(++lastId) +
                       R"(", "data": )" + data + "}");
    const auto results = sent("org.hesk.hvac.result");
    EXPECT_EQ(results.size(), before + 1) << data;
    return results.empty() ? jsoncpp::Value() : results.back();
  }
  int lastId = 0;
};

TEST_F(ItpcmRequests, ATableGoesToTheCommittedTariffAndUnreadableDataIsAnsweredWithItsReason) {
  // Handed over with the discovery, so the heat pump already knows its two tariffs, 4 and 9, when
  // the first request arrives.
  const auto descriptions = record("IncentiveTableDescriptionData", R"({"incentiveTableDescription": [
      {"tariffDescription": {"tariffId": 4, "scopeType": "simpleIncentiveTable"}},
      {"tariffDescription": {"tariffId": 9, "scopeType": "simpleIncentiveTable"}}]})");
  const std::string hp = discover({1}, dd::EntityType::HeatPumpAppliance, {descriptions});
  const std::string table = R"({"actorId": "d:hp:[1]", "tariff": {"tariffId": 9},
      "incentiveSlot": [{"timeInterval": {"timeSlotId": 0}, "tier": [{"tier": {"tierId": 1}}]}]})";
  EXPECT_EQ(request("hvac.itpcm.committedIncentiveTable", table)["data"]["errorNumber"], 0);
  ASSERT_EQ(sim.writes(hp).size(), 1u);
  // The same table is sent again further down as a preliminary one and gives a write with the id
  // 51. The differing ids show that the two requests end in different writes.
  EXPECT_EQ(sim.writes(hp)[0].write.id, 37);

  // Both are well-formed JSON that fails only when read as a table: a text where the slots should
  // be a list, and a slot with an empty tier list and no time interval.
  for (const char* data : {R"({"actorId": "d:hp:[1]", "incentiveSlot": "none"})",
                           R"({"actorId": "d:hp:[1]", "incentiveSlot": [{"tier": []}]})"}) {
    const auto nack = request("hvac.itpcm.committedIncentiveTable", data);
    EXPECT_EQ(nack["source"], "itpcm") << data;
    EXPECT_EQ(nack["data"]["errorNumber"], 1) << data;
    const std::string text = nack["data"]["description"].asString();
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The
    // reason's wording is left open: the checks ask only for some text between the brackets.
    EXPECT_EQ(text.rfind("Could not set committed incentive table (", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Could not set committed incentive table ()").size()) << text;
    EXPECT_EQ(text.back(), ')') << text;
  }
  const auto nack = request("hvac.itpcm.preliminaryIncentiveTableDescription", R"({"actorId": "d:hp:[1]", "tier": 1})");
  EXPECT_EQ(nack["data"]["description"].asString().rfind("Could not set preliminary incentive table description (", 0),
            0u);
  // The engine goes on serving.
  EXPECT_EQ(request("hvac.itpcm.preliminaryIncentiveTable", table)["data"]["errorNumber"], 0);
  // One write more than after the first table, so the three unreadable requests in between wrote
  // nothing.
  ASSERT_EQ(sim.writes(hp).size(), 2u);
  EXPECT_EQ(sim.writes(hp)[1].write.id, 51);

  // A heat pump that names no tariff has no committed side.
  discover({2}, dd::EntityType::HeatPumpAppliance);
  const auto refused = request("hvac.itpcm.committedIncentiveTable",
                               R"({"actorId": "d:hp:[2]", "incentiveSlot": [{"timeInterval": {"timeSlotId": 0}}]})");
  EXPECT_EQ(refused["source"], "itpcm");
  // The table itself is readable here, so the refusal comes from the use case and the description
  // has no reason in brackets.
  EXPECT_EQ(refused["data"], parse(R"({"errorNumber": 1, "description": "Could not set committed incentive table"})"));
}

TEST_F(Full, TheHeatPumpAndItsPartsAreAnnouncedAndRemoved) {
  dorv_logging::CaptureSink logs;
  discoverAll();
  const auto added = sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 3u);
  const char* types[] = {"HeatPump", "Compressor", "ElectricalImmersionHeater"};
  const char* ids[] = {"d:hp:[1]", "d:hp:[1,1]", "d:hp:[1,2]"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(added[i]["source"], "hvacTransformer");
    EXPECT_EQ(added[i]["specversion"], "1.0");
    EXPECT_EQ(added[i]["data"]["actorType"], types[i]);
    EXPECT_EQ(added[i]["data"]["actorId"], ids[i]);
    EXPECT_EQ(added[i]["data"]["node"]["shipId"], "HP-1");
    EXPECT_EQ(added[i]["data"]["node"]["ski"], "1111111111111111111111111111111111111111");
    // The fixture names a parent only for entity paths longer than one, so the heat pump must have
    // no "parentId" at all. isMember tells a missing member from a null one.
    EXPECT_EQ(added[i]["data"].isMember("parentId"), i > 0) << types[i];
    if (i > 0) {
      EXPECT_EQ(added[i]["data"]["parentId"], "d:hp:[1]");
    }
    EXPECT_TRUE(logs.contains(dorv_logging::Level::Notice, std::string("Found ") + types[i] + ", id: '" + ids[i] + "'"));
  }
  // A second discovery of the same entity is announced again.
  discover({1}, dd::EntityType::HeatPumpAppliance);
  EXPECT_EQ(sent("org.hesk.actorAdded").size(), 4u);

  sim.remove("d:hp:[1,1]");
  // Calls the CEM directly with a heat pump that was never discovered. The removal is announced
  // all the same, whereas the unknown compressor below sends nothing.
  transformer.cem.heatPumpRemoved("d:gone:[7]");
  const auto removed = sent("org.hesk.actorRemoved");
  ASSERT_EQ(removed.size(), 2u);
  // The parent's id is still known when the compressor is removed and goes out with the message.
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorType": "Compressor", "actorId": "d:hp:[1,1]", "parentId": "d:hp:[1]"})"));
  EXPECT_EQ(removed[1]["data"], parse(R"({"actorType": "HeatPump", "actorId": "d:gone:[7]"})"));
  EXPECT_FALSE(transformer.compressors.hasBundle("d:hp:[1,1]"));
  // An unknown compressor is nothing.
  transformer.cem.compressorRemoved("d:hp:[1,9]");
  EXPECT_EQ(sent("org.hesk.actorRemoved").size(), 2u);
}

TEST_F(HvacOnly, OnlyTheHeatPumpIsAnnounced) {
  discoverAll();
  const auto added = sent("org.hesk.actorAdded");
  // All three entities were discovered, but this variant keeps only the heat pump; its parts pass
  // without a message.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["data"]["actorType"], "HeatPump");
  EXPECT_TRUE(transformer.heatPumps.hasBundle("d:hp:[1]"));
}

TEST_F(GenericOnly, TheHeatPumpAndItsPartsAreAnnounced) {
  discoverAll();
  EXPECT_EQ(sent("org.hesk.actorAdded").size(), 3u);
}

TEST_F(Full, ACompressorReportsTheFirstLimitInForceOnceAfterScenarioOne) {
  // Both limits have the same scope and direction, so they compete for the one power limit. The
  // first, 4000 and active, is the one expected, not the second with 9000. Both lists come with
  // the discovery, before any scenario is announced.
  const std::string id =
      discover({1, 1}, dd::EntityType::Compressor,
               {record("LoadControlLimitDescriptionListData", R"({"loadControlLimitDescriptionData": [
                   {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
                   {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})"),
                record("LoadControlLimitListData", R"({"loadControlLimitData": [
                   {"limitId": 1, "isLimitActive": true, "value": {"number": 4000, "scale": 0}},
                   {"limitId": 2, "isLimitActive": false, "value": {"number": 9000, "scale": 0}}]})")});
  usecase::core::client::ScenarioSupport support;
  support.setScenarioNumbers("limitationOfPowerConsumption", {1});
  sim.announceScenarios(id, support);
  const auto descriptions = record("LoadControlLimitDescriptionListData", R"({"loadControlLimitDescriptionData": [
      {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
      {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})");
  // Sent twice although nothing has changed: repeated descriptions must not bring the limit out
  // again, which the count of one below checks.
  sim.notify(id, descriptions);
  sim.notify(id, descriptions);
  const auto limits = sent("org.hesk.generic.lpc.consumptionPowerLimit");
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0]["data"], parse(R"({"actorId": "d:hp:[1,1]", "parentId": "d:hp:[1]",
                                         "limit": {"value": {"number": 4000, "scale": 0}, "isActive": true}})"));
  // A write to the immersion heater, which hosts no LPC, finds no actor.
  transport->deliver(R"({"type": "org.hesk.generic.lpc.consumptionPowerLimit", "id": "w1",
      "data": {"actorId": "d:hp:[1,2]", "limit": {"value": {"number": 1, "scale": 0}, "isActive": true}}})");
  // LPC requests are answered under the generic result type, not under "org.hesk.hvac.result" as
  // the HVAC requests are.
  const auto results = sent("org.hesk.generic.result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["data"]["description"], "actor not found:d:hp:[1,2]");
}

TEST_F(Full, AnUnknownDiscoveryIsLoggedAndSendsNothing) {
  dorv_logging::CaptureSink logs;
  // The listener joins the Discovery bases of several slots, each with its own onDiscovered. The
  // cast to one base picks the slot whose lookup is to fail.
  static_cast<FullTransformer::HeatPumpSlot::Discovery&>(transformer.listener).onDiscovered("d:nobody:[1]");
  static_cast<FullTransformer::CompressorSlot::Discovery&>(transformer.listener).onDiscovered("d:nobody:[1]",
                                                                                             "d:nobody:[1,1]");
  EXPECT_TRUE(transport->sent().empty());
  // The end of the text, "map::at", is the message of the exception thrown by the standard
  // library's map lookup, so its wording depends on that library.
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Error,
                            "HeatPump with id 'd:nobody:[1]' was just discovered but is unknown: map::at"));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Error,
                            "Compressor with id 'd:nobody:[1,1]' was just discovered but is unknown: map::at"));
}

TEST_F(Full, ARefusedNotificationLeavesTheBundleInPlace) {
  dorv_logging::CaptureSink logs;
  // Set before the discovery, so that the very first message, the announcement of the heat pump,
  // is the one refused.
  transport->refuse(true);
  discover({1}, dd::EntityType::HeatPumpAppliance);
  // A failed announcement is only logged. The bundle stays, so the heat pump can still be served
  // once the transport accepts messages again.
  EXPECT_TRUE(transformer.heatPumps.hasBundle("d:hp:[1]"));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Warning, "notify failed"));
  EXPECT_FALSE(transformer.notify("d:hp:[1]", "", "actorAdded", jsoncpp::Value(jsoncpp::objectValue)));
  transport->refuse(false);
  jsoncpp::Value data(jsoncpp::objectValue);
  // Must not survive: notify sets "actorId" from its own argument and replaces what the data
  // brought along. It also adds "parentId" from the second argument.
  data["actorId"] = "someone else";
  EXPECT_TRUE(transformer.notify("d:hp:[1,1]", "d:hp:[1]", "x.y", data));
  EXPECT_EQ(sent("org.hesk.x.y").at(0)["data"], parse(R"({"actorId": "d:hp:[1,1]", "parentId": "d:hp:[1]"})"));
}

// Discoveries and removals while another thread delivers the entities'
// datagrams and scenario support (run under the sanitizers).
TEST_F(Full, DiscoveriesAndRemovalsRaceTheDatagrams) {
  discoverAll();
  std::atomic<bool> stop{false};
  // Keeps delivering to all three ids without looking at any result, because an entity may be gone
  // at that moment. Each call has to cope with an id being removed or added at the same time.
  std::thread deliverer([&] {
    usecase::core::client::ScenarioSupport support;
    support.setScenarioNumbers("limitationOfPowerConsumption", {1});
    const auto heartbeat = record("DeviceDiagnosisHeartbeatData", R"({"heartbeatTimeout": "PT4S", "heartbeatCounter": 1,
                                   "timestamp": {"dateTime": "2026-12-16T15:00:00.000Z"}})");
    while (!stop.load()) {
      for (const char* id : {"d:hp:[1]", "d:hp:[1,1]", "d:hp:[1,2]"}) {
        sim.deliverScenarioSupport(id, support);
        sim.notify(id, heartbeat);
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    // The parts go before the heat pump, and discoverAll then brings all three back, so every
    // round starts from the same state and removes exactly three entities.
    sim.remove("d:hp:[1,2]");
    sim.remove("d:hp:[1,1]");
    sim.remove("d:hp:[1]");
    discoverAll();
  }
  // Has to come before the join, since the deliverer's loop ends only on this flag.
  stop = true;
  deliverer.join();
  // Three announcements from the start plus 3 in each of 100 rounds make 303, and the removals
  // make 300. The counts are read after the join, when no other thread is still sending.
  EXPECT_EQ(sent("org.hesk.actorAdded").size(), 303u);
  EXPECT_EQ(sent("org.hesk.actorRemoved").size(), 300u);
  // Shows that the deliverer's datagrams did get through to notifications, so that discoveries and
  // removals really ran alongside them.
  EXPECT_FALSE(sent("org.hesk.generic.heartbeat").empty());
}

}  // namespace
}  // namespace dorv::json_api::hvac::client
