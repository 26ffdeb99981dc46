// The inverter client CEM on the JSON API: inverters, batteries, battery
// systems, PV strings and PV systems of the simulator announced (children
// with their parent), their reported values as notifications, the battery
// control's requests with their refusals and writes, and the request types
// of each composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pavlon/json_api/inverter/client.h"
#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/transport/recording_transport.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::json_api::inverter::client {
namespace {

namespace dd = dorv_datagram;

jsoncpp::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

// Drives the whole client chain in memory. Simulated entities and reports enter through `sim` and
// leave as JSON in `transport->sent()`, while JSON requests enter through `transport->deliver()`
// and end as writes held by `sim`. The composition parameter decides which actors are announced
// and which request types are bound, so a test picks it to match what it checks.
template <Composition C>
class Bench {
 public:
  // Finishes the wiring before `domain.start(device)`: the device has its address and link, the
  // transformer knows the simulator and is connected to the domain, and the request types are
  // bound to the messenger. A test can therefore discover entities or deliver requests as soon as
  // the bench exists.
  Bench() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.cem.remoteEntities = &sim;
    usecase::connectToDomain(domain, transformer.cem);
    transformer.addBindings(messenger);
    domain.start(device);
  }
  // The body runs before any member is destroyed, so the domain stops while the transformer,
  // simulator and device it works with still exist. Members then go in reverse order of
  // declaration, which destroys the transformer ahead of the domain it was connected to.
  ~Bench() { domain.stop(); }

  // Takes the full type, including the "org.hesk." prefix, and returns the parsed messages of that
  // type in sending order. Nothing is cleared between calls, so the result covers the whole life
  // of the bench and later checks must count on from earlier messages.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }
  std::size_t sentCount() const { return transport->sent().size(); }
  // Adds an entity of device "d:inv" to the simulator and returns its id, which joins device and
  // entity address: entity {1, 1} becomes "d:inv:[1,1]". An empty `parent` means a top-level
  // entity. `cob` lists the scenario numbers of "controlOfBattery" to announce; left empty, the
  // use case is not announced and battery control writes to that entity are refused.
  std::string discover(std::vector<std::uint32_t> entity, std::uint32_t type, std::vector<std::uint32_t> parent = {},
                       std::set<std::uint32_t> cob = {}) {
    remote_sim::EntitySpec spec;
    spec.device = "d:inv";
    spec.entity = std::move(entity);
    spec.parent = std::move(parent);
    spec.type = dd::EntityType(type);
    spec.shipId = "INV-1";
    spec.ski = "3333333333333333333333333333333333333333";
    const std::string id = sim.discover(spec);
    // The scenarios are announced under the id that `discover` returned, so this can only follow
    // the discovery.
    if (!cob.empty()) {
      usecase::core::client::ScenarioSupport support;
      support.setScenarioNumbers("controlOfBattery", cob);
      EXPECT_TRUE(sim.announceScenarios(id, support));
    }
    return id;
  }
  // Delivers one request and returns its answer. `type` comes without the "org.hesk." prefix and
  // `data` must already be valid JSON text, because it is pasted into the envelope unescaped.
  jsoncpp::Value request(const std::string& type, const std::string& data) {
    // The result type keeps only the part before the first dot: "inverter.cob.controlMode" is
    // answered as "org.hesk.inverter.result".
    const std::string result = type.substr(0, type.find('.')) + ".result";
    // Counting before and after the delivery shows that this request produced exactly one result.
    // There is no waiting, so the answer has to be sent before `deliver` returns. If none arrives
    // the expectation fails, and the value returned may be the result of an earlier request.
    const std::size_t before = sent("org.hesk." + result).size();
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": "r)" + std::to_string(++lastId) +
                       R"(", "data": )" + data + "}");
    const auto results = sent("org.hesk." + result);
    EXPECT_EQ(results.size(), before + 1) << type << " " << data;
    return results.empty() ? jsoncpp::Value() : results.back();
  }
  // Turns JSON text into the adapter report for one operation and feeds it to the simulator. An
  // unknown or unparsable report yields a null pointer, which fails the expectation with the error
  // text and returns false without reaching `sim.report`.
  bool report(const std::string& id, const std::string& useCase, const std::string& operation,
              const std::string& value) {
    std::string error;
    auto r = remote_sim::makeAdapterReport(useCase, operation, parse(value), error);
    EXPECT_TRUE(r) << useCase << " " << operation << ": " << error;
    return r && sim.report(id, r);
  }

  // Declaration order matters from here on: the messenger's initializer uses `transport`, so the
  // transport must be declared first.
  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // The transformer holds a pointer to this simulator, set in the constructor. Being declared
  // before the domain and the transformer, the simulator outlives both.
  remote_sim::Simulator sim;
  usecase::InverterDomain domain;
  detail::Transformer<C> transformer;
  int lastId = 0;
};

// Entities are discovered by type number, and the `types` array below gives the actor type
// expected for each: 22 Inverter, 0 Battery, 45 PVString, 32 BatterySystem, 37 PVSystem. The
// messages are expected in the order of discovery.
TEST(InverterClientJson, FiveActorsAnnouncedChildrenWithTheirParentAndABatteryRediscovered) {
  Bench<Composition::FullWithGeneric> bench;
  const std::string inverter = bench.discover({1}, 22);
  const std::string battery = bench.discover({1, 1}, 0, {1});
  const std::string pvString = bench.discover({1, 2}, 45, {1});
  bench.discover({2}, 32);
  bench.discover({3}, 37);
  auto added = bench.sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 5u);
  const char* types[] = {"Inverter", "Battery", "PVString", "BatterySystem", "PVSystem"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(added[i]["source"], "inverterTransformer");
    EXPECT_EQ(added[i]["data"]["actorType"], types[i]);
    // Only the battery and the PV string were discovered with a parent. For the other three the
    // member must be absent altogether, since a null "parentId" would still count as a member.
    EXPECT_EQ(added[i]["data"].isMember("parentId"), i == 1 || i == 2) << types[i];
  }
  EXPECT_EQ(added[1]["data"]["parentId"], "d:inv:[1]");
  EXPECT_EQ(added[2]["data"]["parentId"], "d:inv:[1]");
  EXPECT_EQ(added[0]["data"]["node"]["deviceAddress"], "d:inv");

  // A battery value carries the parent too.
  ASSERT_TRUE(bench.report(battery, "monitoringOfBattery", "onStateOfCharge", R"({"value": {"number": 80, "scale": 0}})"));
  const auto charge = bench.sent("org.hesk.inverter.mob.stateOfCharge");
  ASSERT_EQ(charge.size(), 1u);
  // Comparing the whole object also catches surplus members. The report had no "valueState", so
  // none may appear in the notification.
  EXPECT_EQ(charge[0]["data"], parse(R"({"actorId": "d:inv:[1,1]", "parentId": "d:inv:[1]",
                                         "charge": {"value": {"number": 80, "scale": 0}}})"));

  // The removal message still has to name the parent and the actor type, although the entity
  // itself is gone by then.
  EXPECT_TRUE(bench.sim.remove(battery));
  const auto removed = bench.sent("org.hesk.actorRemoved");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorId": "d:inv:[1,1]", "parentId": "d:inv:[1]", "actorType": "Battery"})"));
  // The same address gives the same id again, so the rediscovered battery must be announced anew
  // and with its parent. It is the sixth entry because `sent` still returns the first five.
  bench.discover({1, 1}, 0, {1});
  added = bench.sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 6u);
  EXPECT_EQ(added[5]["data"]["actorId"], battery);
  EXPECT_EQ(added[5]["data"]["parentId"], "d:inv:[1]");
  (void)inverter;
  (void)pvString;
}

// One report and what it gives: the notification's type and data (without
// "actorId" and "parentId"), or nothing.
struct ReportCase {
  // Index into the `ids` array of the test, whose order must match this list.
  int actor;  // 0 inverter, 1 battery, 2 PV string, 3 battery system, 4 PV system
  std::string useCase;
  std::string operation;
  // JSON text that `Bench::report` parses into the argument of the operation, so a string value
  // needs its own quotes, as in "\"VDE-4105\"".
  std::string value;
  std::string type;  // empty: nothing is sent
  // The text "null" stands for a notification that is sent but holds nothing beyond the ids. That
  // differs from an empty `type`, where no message may go out at all.
  std::string data;
};

// Runs all rows on one bench with the same five actors, so a row is judged only by what its own
// report adds to the messages already sent.
TEST(InverterClientJson, ReportedValuesBecomeTheirNotifications) {
  Bench<Composition::Full> bench;
  // The elements of a braced list are evaluated from left to right, so inverter [1] is discovered
  // before the battery and the PV string that name it as their parent.
  const std::string ids[] = {bench.discover({1}, 22), bench.discover({1, 1}, 0, {1}), bench.discover({1, 2}, 45, {1}),
                             bench.discover({2}, 32), bench.discover({3}, 37)};
  const char* m = R"({"value": {"number": 5, "scale": 1}, "valueState": "normal"})";
  // A `std::string` copy of `m`, needed because the rows join it to string literals with +, which
  // two plain character pointers do not allow.
  const std::string mm = m;
  // Missing and out-of-range values are treated differently per operation, so a row cannot be
  // inferred from its neighbour. Battery state 7 sends only the ids while null sends nothing;
  // battery availability 5 becomes "unknown" while battery type 5 sends nothing; an empty
  // `onAcDetails` is dropped while an empty `onCapabilities` is sent. In `onDetailedInformation`
  // the entry without a "value" is left out and the one with value 4 stays. Charge and discharge
  // energy share one type and differ by member name.
  const ReportCase cases[] = {
      {0, "monitoringOfInverter", "onIdentification", R"({"deviceName": "Sunny", "serialNumber": "42"})",
       "inverter.moi.identification", R"({"manufacturerInfo": {"deviceName": "Sunny", "serialNumber": "42"}})"},
      {0, "monitoringOfInverter", "onGridCode", R"("VDE-4105")", "inverter.moi.identification",
       R"({"gridCode": "VDE-4105"})"},
      {0, "monitoringOfInverter", "onState", "2", "inverter.moi.state", R"({"state": "failure"})"},
      {0, "monitoringOfInverter", "onState", "null", "", ""},
      {0, "monitoringOfInverter", "onVendorStateCode", R"("")", "inverter.moi.vendorStateCode",
       R"({"vendorStateCode": ""})"},
      {0, "monitoringOfInverter", "onGridConnection", "0", "inverter.moi.gridConnection",
       R"({"gridConnection": "unknown"})"},
      {0, "monitoringOfInverter", "onGridConnection", "null", "", ""},
      {0, "monitoringOfInverter", "onBatteryAvailability", "4", "inverter.moi.batteryAvailability",
       R"({"batteryAvailability": "inOperation"})"},
      {0, "monitoringOfInverter", "onBatteryAvailability", "5", "inverter.moi.batteryAvailability",
       R"({"batteryAvailability": "unknown"})"},
      {0, "monitoringOfInverter", "onPvStringAvailability", "null", "", ""},
      {0, "monitoringOfInverter", "onDetailedInformation", R"({})", "inverter.moi.detailedInformation",
       R"({"functionality": [], "failure": []})"},
      {0, "monitoringOfInverter", "onDetailedInformation",
       R"({"functionality": [{"isActive": true}, {"value": 4, "isActive": false}],
           "failure": [{"value": 0, "isActive": true, "timeOfLastChange": 1700000000}]})",
       "inverter.moi.detailedInformation",
       R"({"functionality": [{"value": "batteryControl", "isActive": false}],
           "failure": [{"value": "gridFailure", "isActive": true, "timeOfLastChange": 1700000000}]})"},
      {0, "monitoringOfInverter", "onAcDetails", R"({})", "", ""},
      {0, "monitoringOfInverter", "onAcDetails", (R"({"power": {"active": {"total": )" + mm + "}}}"),
       "inverter.moi.acDetails", (R"({"power": {"active": {"total": )" + mm + "}}}")},
      {0, "monitoringOfInverter", "onAcDetails", (R"({"additionalDetails": {"frequency": )" + mm + "}}"),
       "inverter.moi.acDetails", (R"({"additionalDetails": {"frequency": )" + mm + "}}")},
      {0, "monitoringOfInverter", "onHistoricalYieldDay", "[]", "inverter.moi.historicalYieldDay",
       R"({"historicalYieldDay": null})"},
      {0, "monitoringOfInverter", "onHistoricalYieldMonth",
       R"([{"value": {"number": 1, "scale": 3}, "timestamp": 100}, {"value": {"number": 2, "scale": 3}, "timestamp": 200}])",
       "inverter.moi.historicalYieldMonth",
       R"({"historicalYieldMonth": [{"value": {"number": 1, "scale": 3}, "timestamp": 100},
                                    {"value": {"number": 2, "scale": 3}, "timestamp": 200}]})"},
      {0, "monitoringOfInverter", "onCapabilities", R"({})", "inverter.moi.capabilities", "null"},
      {0, "monitoringOfInverter", "onCapabilities", R"({"batteryAcChargePowerMax": {"value": {"number": 5, "scale": 3}}})",
       "inverter.moi.capabilities", R"({"batteryAcChargePowerMax": {"value": {"number": 5, "scale": 3}}})"},
      {0, "monitoringOfInverter", "onAcBatteryTimes", R"({})", "", ""},
      {0, "monitoringOfInverter", "onTotalYieldDay", m, "inverter.moi.totalYieldDay",
       (R"({"totalYieldDay": )" + mm + "}")},
      {0, "controlOfBattery", "onControlMode", "0", "inverter.cob.controlMode", R"({"mode": "auto"})"},
      {0, "controlOfBattery", "onControlMode", "3", "", ""},
      {0, "controlOfBattery", "onControlModeChangeable", "false", "inverter.cob.controlModeChangeable",
       R"({"value": false})"},
      {0, "controlOfBattery", "onFailsafeDurationMinimum", "0", "inverter.cob.failsafeDurationMinimum",
       R"({"value": 0})"},
      {0, "controlOfBattery", "onAcPower", R"({"value": {"number": -3, "scale": 3}, "isActive": true})",
       "inverter.cob.acPower", R"({"setpoint": {"value": {"number": -3, "scale": 3}, "isActive": true}})"},
      {0, "controlOfBattery", "onPccPowerConstraints", R"({"min": {"number": -5, "scale": 3}})",
       "inverter.cob.pccPowerConstraints", R"({"range": {"min": {"number": -5, "scale": 3}}})"},
      {0, "controlOfBattery", "onMaxAcChargePower", R"({"number": 4, "scale": 3})", "inverter.cob.maxAcChargePower",
       R"({"value": {"number": 4, "scale": 3}})"},
      {1, "monitoringOfBattery", "onIdentification", R"({})", "inverter.mob.identification",
       R"({"manufacturerInfo": null})"},
      {1, "monitoringOfBattery", "onIdentification", R"({"serialNumber": "B-7"})", "inverter.mob.identification",
       R"({"manufacturerInfo": {"serialNumber": "B-7"}})"},
      {1, "monitoringOfBattery", "onState", "0", "inverter.mob.state", R"({"state": "normalOperation"})"},
      {1, "monitoringOfBattery", "onState", "7", "inverter.mob.state", "null"},
      {1, "monitoringOfBattery", "onState", "null", "", ""},
      {1, "monitoringOfBattery", "onBatteryType", "4", "inverter.mob.batteryType", R"({"type": "sodiumIon"})"},
      {1, "monitoringOfBattery", "onBatteryType", "5", "", ""},
      {1, "monitoringOfBattery", "onBatteryType", "null", "", ""},
      {1, "monitoringOfBattery", "onDcChargeEnergy", m, "inverter.mob.dcEnergy", (R"({"charged": )" + mm + "}")},
      {1, "monitoringOfBattery", "onDcDischargeEnergy", m, "inverter.mob.dcEnergy",
       (R"({"discharged": )" + mm + "}")},
      {1, "monitoringOfBattery", "onDcChargePowerNominalMax", R"({"number": 3, "scale": 3})",
       "inverter.mob.dcChargePowerNominalMax", R"({"dcChargePowerNominalMax": {"value": {"number": 3, "scale": 3}}})"},
      {2, "monitoringOfPvString", "onTilt", R"({"number": 30, "scale": 0})", "inverter.mps.tilt",
       R"({"tilt": {"value": {"number": 30, "scale": 0}}})"},
      {2, "monitoringOfPvString", "onDcVoltage", m, "inverter.mps.dcVoltage", (R"({"voltage": )" + mm + "}")},
      {3, "visualizationOfAggregatedBatteryData", "onStateOfCharge", m, "inverter.vabd.stateOfCharge",
       (R"({"stateOfCharge": )" + mm + "}")},
      {4, "visualizationOfAggregatedPhotovoltaicData", "onNominalPeakPower", R"({"number": 9, "scale": 3})",
       "inverter.vapd.nominalPeakPower", R"({"value": {"number": 9, "scale": 3}})"},
      {4, "visualizationOfAggregatedPhotovoltaicData", "onYield", m, "inverter.vapd.yield",
       (R"({"yield": )" + mm + "}")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Names the row in each failure message, since the checks below are the same lines for every
    // row.
    SCOPED_TRACE(c.operation + " " + c.value);
    // Counts messages of every type, so a report that also triggers an unexpected second
    // notification fails the row as well.
    const std::size_t before = bench.sentCount();
    ASSERT_TRUE(bench.report(ids[c.actor], c.useCase, c.operation, c.value));
    const auto& all = bench.transport->sent();
    if (c.type.empty()) {
      EXPECT_EQ(bench.sentCount(), before);
      continue;
    }
    ASSERT_EQ(bench.sentCount(), before + 1);
    EXPECT_EQ(all.back().type, "org.hesk." + c.type);
    // The last message is the one this report caused, because the count has just been checked to
    // have grown by exactly one.
    jsoncpp::Value data = parse(all.back().payload)["data"];
    EXPECT_EQ(data["actorId"], ids[c.actor]);
    // Only the battery (1) and the PV string (2) were discovered with a parent.
    EXPECT_EQ(data.isMember("parentId"), c.actor == 1 || c.actor == 2);
    // The ids are checked above and then taken out, so that the rest can be compared as a whole
    // with `data`, which leaves them out.
    data.removeMember("actorId");
    data.removeMember("parentId");
    jsoncpp::Value expected = parse(c.data);
    // Once the ids are removed, a notification without content is an empty object, and that does
    // not compare equal to the JSON null parsed from "null".
    if (expected.isNull()) expected = jsoncpp::Value(jsoncpp::objectValue);
    EXPECT_EQ(data, expected);
  }
}

// One accepted request, then a table of refusals, then another accepted one. The number of writes
// kept by the simulator shows that a refused request changes nothing on the remote side.
TEST(InverterClientJson, BatteryControlRequestsWriteOrAreRefusedWritingNothing) {
  Bench<Composition::FullWithGeneric> bench;
  // This inverter announces scenarios 1 and 2 of "controlOfBattery"; the next one, `silent`,
  // announces none and serves the rows where a well-formed request is still refused.
  const std::string inverter = bench.discover({1}, 22, {}, {1, 2});
  const std::string silent = bench.discover({4}, 22);
  const std::string battery = bench.discover({1, 1}, 0, {1});
  auto nack = [](const jsoncpp::Value& reply) { return reply["data"]; };
  // Builds the "actorId" member without braces, so callers add the opening brace and append
  // further members beginning with a comma.
  auto id = [](const std::string& a) { return R"("actorId": ")" + a + R"(")"; };

  auto reply = bench.request("inverter.cob.controlMode", "{" + id(inverter) + R"(, "mode": "pcc"})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  auto writes = bench.sim.writes(inverter);
  ASSERT_EQ(writes.size(), 1u);
  // The cast gives null if the command carries any other kind of data, hence the assertion before
  // it is dereferenced.
  auto* command = dynamic_cast<const usecase::core::client::AdapterWrite*>(writes[0].write.cmd.getData().get());
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->getOperation(), "setControlMode");
  // `std::any_cast` demands the exact stored type and throws otherwise, so this line checks that a
  // `ControlMode` was written as well as its value.
  EXPECT_EQ(std::any_cast<usecase::inverter::ControlMode>(command->getValue()).getValue(),
            usecase::inverter::ControlMode::pcc);

  // `source` tells which stage refused the request. Failsafe durations must be integral and fit 32
  // unsigned bits: the string "7200", 7200.5, -1 and 4294967296 (one above the maximum 4294967295)
  // are turned down by "cob". For power values a missing member and one of the wrong shape, such
  // as the bare number 3000, give different texts. The battery exists as an actor but is not found
  // for an inverter request.
  const struct {
    std::string type, data, source, text;
  } refusals[] = {
      {"inverter.cob.controlMode", "{" + id(inverter) + R"(, "mode": "Power"})", "inverterSource", "unknown value 'Power'"},
      {"inverter.cob.controlMode", "{" + id(inverter) + "}", "inverterSource", "unknown value ''"},
      {"inverter.cob.maxAcChargePower", "{" + id(inverter) + "}", "inverterSource",
       "setMaxAcChargePower failed (missing value)"},
      {"inverter.cob.maxAcChargePower", "{" + id(inverter) + R"(, "value": 3000})", "inverterSource",
       "setMaxAcChargePower failed (invalid value)"},
      {"inverter.cob.acPower", "{" + id(inverter) + R"(, "setpoint": {"isActive": true}})", "inverterSource",
       "setAcPower failed (invalid value)"},
      {"inverter.cob.failsafeDurationMinimum", "{" + id(inverter) + R"(, "value": "7200"})", "cob",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"inverter.cob.failsafeDurationMinimum", "{" + id(inverter) + R"(, "value": 7200.5})", "cob",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"inverter.cob.failsafeDurationMinimum", "{" + id(inverter) + R"(, "value": -1})", "cob",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"inverter.cob.failsafeDurationMinimum", "{" + id(inverter) + R"(, "value": 4294967296})", "cob",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      // The inverter that did not announce the use case refuses the write.
      {"inverter.cob.acPower", "{" + id(silent) + R"(, "setpoint": {"value": {"number": 1, "scale": 3}}})",
       "inverterSource", "setAcPower failed"},
      {"inverter.cob.failsafeDurationMinimum", "{" + id(silent) + R"(, "value": 7200})", "inverterSource",
       "Could not set failsafe duration minimum"},
      {"inverter.cob.acPower", "{" + id(battery) + R"(, "setpoint": {"value": {"number": 1, "scale": 3}}})",
       "clientActorSource", "actor not found:" + battery},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.type + " " + r.data);
    const auto full = bench.request(r.type, r.data);
    const auto answer = nack(full);
    EXPECT_EQ(answer["errorNumber"], 1);
    // The source sits at the top level of the message, whereas the error number and description
    // are inside "data".
    EXPECT_EQ(full["source"], r.source) << full;
    EXPECT_EQ(answer["description"], r.text) << answer;
  }
  // The one write is the "pcc" mode from the start of the test, so none of the refused requests to
  // this inverter added another.
  EXPECT_EQ(bench.sim.writes(inverter).size(), 1u);
  EXPECT_TRUE(bench.sim.writes(silent).empty());
  EXPECT_TRUE(bench.sim.writes(battery).empty());

  // The same request type that was refused above succeeds with a valid number, which shows that
  // the earlier refusals came from the values and left the actor usable.
  reply = bench.request("inverter.cob.failsafeDurationMinimum", "{" + id(inverter) + R"(, "value": 7200})");
  EXPECT_EQ(reply["data"]["errorNumber"], 0) << reply;
  writes = bench.sim.writes(inverter);
  ASSERT_EQ(writes.size(), 2u);
  command = dynamic_cast<const usecase::core::client::AdapterWrite*>(writes[1].write.cmd.getData().get());
  ASSERT_NE(command, nullptr);
  // The duration must be stored as exactly `std::uint32_t`; another integer type would make the
  // cast throw even if it held 7200.
  EXPECT_EQ(std::any_cast<std::uint32_t>(command->getValue()), 7200u);
}

// Builds the expected registrations: 12 types for `cob`, 3 for `lpc`, and 2 generic ones in every
// case, so 17 when both are set.
std::vector<std::string> cobAndLpc(bool cob, bool lpc) {
  std::vector<std::string> out;
  if (cob)
    for (const char* n : {"acPower", "controlMode", "dcPower", "failsafeAcPowerSetpoint", "failsafeDcPowerSetpoint",
                          "failsafeDurationMinimum", "failsafePccPowerSetpoint", "maxAcChargePower",
                          "maxAcDischargePower", "maxDcChargePower", "maxDcDischargePower", "pccPower"})
      out.push_back(std::string("org.hesk.inverter.cob.") + n);
  if (lpc)
    for (const char* n : {"consumptionPowerLimit", "failsafeConsumptionPowerLimit", "failsafeDurationMinimum"})
      out.push_back(std::string("org.hesk.generic.lpc.") + n);
  // The order counts, because the caller compares whole vectors. Sorting puts "generic.lpc" ahead
  // of "inverter.cob"; the two types below are appended afterwards and so stay last, though by
  // name they would come first.
  std::sort(out.begin(), out.end());
  out.push_back("org.hesk.generic.errorState");
  out.push_back("org.hesk.generic.heartbeat");
  return out;
}

// The bindings are made in the bench constructor, so the registrations can be compared before any
// entity is discovered. A request type added to or dropped from a composition has to be reflected
// in `cobAndLpc`.
TEST(InverterClientJson, EachCompositionBindsItsRequestTypes) {
  Bench<Composition::Full> full;
  EXPECT_EQ(full.messenger->registrations(), cobAndLpc(true, false));
  Bench<Composition::FullWithGeneric> withGeneric;
  EXPECT_EQ(withGeneric.messenger->registrations(), cobAndLpc(true, true));
  Bench<Composition::GenericOnly> genericOnly;
  EXPECT_EQ(genericOnly.messenger->registrations(), cobAndLpc(false, true));
  // Only inverters are served without the inverter use cases.
  genericOnly.discover({1}, 22);
  // Neither this battery nor the battery system after it may produce an "actorAdded", which leaves
  // the inverter as the only entry.
  genericOnly.discover({1, 1}, 0, {1});
  genericOnly.discover({2}, 32);
  const auto added = genericOnly.sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["data"]["actorType"], "Inverter");
}

// Calls a battery listener directly, without a bench, to show that the log level affects only the
// trace and not the notifications.
TEST(InverterListeners, TheSignatureTraceIsWrittenOnlyWhileLevel5IsOn) {
  using dorv_logging::Level;
  Mob<usecase::inverter::client::Battery>::Listener listener;
  int sent = 0;
  // Stands in for the messenger: it counts the calls and returns true each time, since the count
  // is at least 1 after the increment.
  listener.notify = [&sent](const std::string&, const jsoncpp::Value&) { return ++sent > 0; };
  dorv_logging::CaptureSink capture;
  // This consumer is shared through a static getter, so a level set here outlasts the test. The
  // last `setLevel` puts "pavlon" back to Notice for whatever runs next.
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setLevel("pavlon", Level::Notice);
  listener.onDcPower(usecase::Measurement(usecase::Number(1, 0)));
  // A state without a value is reported as a warning, which passes at level Notice, and sends no
  // notification.
  listener.onState(usecase::inverter::OperatingState(std::nullopt));
  EXPECT_TRUE(capture.texts("pavlon", Level::Debug).empty());
  EXPECT_EQ(capture.texts("pavlon", Level::Warning), (std::vector<std::string>{"OperatingState has no value"}));
  consumer.setLevel("pavlon", Level::Debug);
  listener.onDcPower(usecase::Measurement(usecase::Number(1, 0)));
  consumer.setLevel("pavlon", Level::Notice);
  EXPECT_EQ(capture.texts("pavlon", Level::Debug).size(), 1u);
  // Both `onDcPower` calls notified, one at Notice and one at Debug, while the `onState` call
  // without a value did not.
  EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace dorv::json_api::inverter::client
