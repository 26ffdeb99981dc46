// The EV charging transformer in its three kinds: wallboxes and vehicles of
// the simulator announced and removed, their reports as notifications, the
// requests by actor id with their writes, nacks and verdicts, and what is
// bound in each kind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/emobility/transformer.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/remote/write_journal.h"
#include "platform/dorv/transport/recording_transport.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::json_api::emobility::client {
namespace {

using namespace std::chrono_literals;
namespace dd = dorv_datagram;

jsoncpp::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

// One complete run around a transformer of kind T. Discoveries and reports enter at the simulator
// and leave as messages in the recording transport; requests enter at the transport and end as
// writes in the simulator's journal.
template <class T>
class EngineRun {
 public:
  // The order follows the transformer's start-up: the simulator is set as the CEM's source of
  // remote devices, the CEM is connected to the domain and the requests are bound, all before the
  // domain starts.
  EngineRun() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.cem.remoteDevices = &sim;
    usecase::connectToDomain(domain, transformer.cem);
    transformer.addBindings(messenger);
    domain.start(device);
  }
  // Runs before any member is destroyed, so the domain is already stopped when the transformer and
  // the simulator go.
  ~EngineRun() { domain.stop(); }

  // Takes the full type, with its "org.hesk." prefix, and returns the messages in the order they
  // were sent. It reads the whole run, so counts add up over a test instead of starting again
  // after each step.
  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }
  // Returns the actor id, made of the device address and the entity path: entity {1, 1} gives
  // "d:wb:[1,1]". A wallbox passes no parent; a vehicle passes its wallbox's path. All entities
  // share one device, so the path is what tells actors apart.
  std::string discover(const char* type, std::vector<std::uint32_t> entity, std::vector<std::uint32_t> parent = {}) {
    remote_sim::EntitySpec spec;
    spec.device = "d:wb";
    spec.entity = std::move(entity);
    spec.parent = std::move(parent);
    spec.type = dd::EntityType::fromString(type);
    spec.shipId = "WB-1";
    spec.ski = "7777777777777777777777777777777777777777";
    return sim.discover(spec);
  }
  // The value is JSON text. A report that can't be built fails the test with the reason and
  // returns false without touching the simulator. A false result with a built report means that
  // the simulator could not deliver it, as for an actor that was removed.
  bool report(const std::string& id, const std::string& useCase, const std::string& operation, const std::string& value) {
    std::string error;
    auto r = remote_sim::makeAdapterReport(useCase, operation, parse(value), error);
    EXPECT_TRUE(r) << error;
    return r && sim.report(id, r);
  }
  // Delivers a request and returns its reply.
  jsoncpp::Value request(const std::string& type, const std::string& data) {
    // Ids run "r1", "r2" and so on within a run, so each reply can be matched to its own request.
    const std::string id = "r" + std::to_string(++lastId);
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": ")" + id + R"(", "data": )" + data + "}");
    // Searches from the oldest message, so the direct reply is found even when a later verdict
    // carries the same relation.
    for (const auto& s : transport->sent()) {
      auto v = parse(s.payload);
      if (v["relation"] == id) return v;
    }
    // No reply gives null. Looking up members in it gives null again, so the caller's comparisons
    // fail rather than crash.
    return jsoncpp::Value();
  }

  // Must stay above the messenger, whose initialiser uses it.
  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // Declared before the transformer, whose CEM holds a pointer to it: members are destroyed in
  // reverse order, so the simulator outlives the CEM.
  remote_sim::Simulator sim;
  usecase::Emobility domain;
  T transformer;
  int lastId = 0;
};

TEST(EmobilityTransformer, WallboxesAndVehiclesAreAnnouncedAndRemoved) {
  EngineRun<FullTransformer> run;
  const std::string ev = run.discover("EV", {1, 1}, {1});  // before its wallbox
  const std::string evse = run.discover("EVSE", {1});
  // Both actors are announced in the order of their discovery; the vehicle does not wait for its
  // wallbox.
  auto added = run.sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["source"], "emobilityTransformer");
  EXPECT_EQ(added[0]["specversion"], "1.0");
  EXPECT_FALSE(added[0].isMember("id"));
  EXPECT_EQ(added[0]["data"]["actorType"], "EV");
  EXPECT_EQ(added[0]["data"]["actorId"], ev);
  // The parent id is right although the wallbox was still unknown when this message went out, so
  // it can't depend on the wallbox being held.
  EXPECT_EQ(added[0]["data"]["parentId"], evse);
  EXPECT_EQ(added[1]["data"]["actorType"], "EVSE");
  EXPECT_EQ(added[1]["data"]["actorId"], "d:wb:[1]");
  EXPECT_FALSE(added[1]["data"].isMember("parentId"));

  // Rediscovery: one bundle, a second announcement.
  run.discover("EVSE", {1});
  // Two announcements from before plus the repeated one.
  EXPECT_EQ(run.sent("org.hesk.actorAdded").size(), 3u);
  // The wallbox goes, its vehicle's bundle stays until the vehicle goes.
  run.sim.remove(evse);
  EXPECT_FALSE(run.transformer.evseContainer.hasBundle(evse));
  EXPECT_TRUE(run.transformer.evContainer.hasBundle(ev));
  run.sim.remove(ev);
  auto removed = run.sent("org.hesk.actorRemoved");
  // One message per actor, although the wallbox was announced twice: a single removal is enough to
  // drop its bundle.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0]["data"], parse(R"({"actorId": "d:wb:[1]", "actorType": "EVSE"})"));
  // The vehicle's removal still names its parent, which was removed before it.
  EXPECT_EQ(removed[1]["data"], parse(R"({"actorId": "d:wb:[1,1]", "actorType": "EV", "parentId": "d:wb:[1]"})"));
  // A report to the removed vehicle's retired engine actor reaches nothing.
  dd::Header header;
  EXPECT_FALSE(run.sim.deliverDatagram(ev, dd::Datagram(header, dd::Cmd())));
  // Neither a raw datagram nor a use case report finds the actor any more, and the check below
  // makes sure that no notification slipped out.
  EXPECT_FALSE(run.report(ev, "evCommissioningAndConfiguration", "onSleepMode", "true"));
  EXPECT_TRUE(run.sent("org.hesk.emobility.evcc.sleepMode").empty());
}

TEST(EmobilityTransformer, ReportsBecomeNotificationsOfTheirActor) {
  EngineRun<FullTransformer> run;
  const std::string evse = run.discover("EVSE", {1});
  const std::string ev = run.discover("EV", {1, 1}, {1});
  EXPECT_TRUE(run.report(evse, "evseCommissioningAndConfiguration", "onManufacturerInformation",
                         R"({"deviceName": "Wallbox", "vendorName": "Walther"})"));
  EXPECT_TRUE(run.report(ev, "evCommissioningAndConfiguration", "onIdentification", R"({"value": "0a:0b", "type": "Eui48"})"));
  EXPECT_TRUE(run.report(ev, "measurementOfElectricityDuringEvCharging", "onChargingMeasurements",
                         R"({"current": {"a": {"value": {"number": 16, "scale": 0}}}})"));
  auto info = run.sent("org.hesk.emobility.evsecc.manufacturerInformation");
  ASSERT_EQ(info.size(), 1u);
  // The actor's id is merged into the event's own data. A wallbox has no "parentId"; the vehicle's
  // notification below has one.
  EXPECT_EQ(info[0]["data"], parse(R"({"actorId": "d:wb:[1]", "deviceName": "Wallbox", "vendorName": "Walther"})"));
  auto id = run.sent("org.hesk.emobility.evcc.identification");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0]["data"], parse(R"({"actorId": "d:wb:[1,1]", "parentId": "d:wb:[1]", "type": "Eui48", "value": "0a:0b"})"));
  auto m = run.sent("org.hesk.emobility.evcem.chargingMeasurements");
  ASSERT_EQ(m.size(), 1u);
  // Compares the measurement alone, as the data also holds the ids of the actor and its parent.
  EXPECT_EQ(m[0]["data"]["current"], parse(R"({"a": {"value": {"number": 16, "scale": 0}}})"));
  // The wallbox's state through its heartbeat receiver.
  run.sim.notify(evse, std::make_shared<dd::DeviceDiagnosisStateData>([] {
    dd::DeviceDiagnosisStateData s;
    s.setOperatingState(dd::DeviceDiagnosisOperatingState(2u));
    return s;
  }()));
  auto error = run.sent("org.hesk.generic.errorState");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["data"], parse(R"({"actorId": "d:wb:[1]", "error": true})"));
}

// The data shared by replies and verdicts. An accepted request has number 0 and an empty
// description; a refused one has number 1 and the reason.
jsoncpp::Value result(int errorNumber, const std::string& description) {
  jsoncpp::Value data;
  data["errorNumber"] = errorNumber;
  data["description"] = description;
  return data;
}

// A client that starts asks for the actors again: each is announced anew,
// wallboxes before vehicles, each followed by its last notification of each
// kind (the newest, in the order the kinds first came); removed ones are not.
TEST(EmobilityTransformer, AnnouncesItsActorsAgainWithTheirLastNotifications) {
  EngineRun<FullTransformer> run;
  // The vehicle is discovered first on purpose: the repeated announcement must put the wallbox
  // first all the same, so it can't simply replay the order of discovery.
  const std::string ev = run.discover("EV", {1, 1}, {1});
  const std::string evse = run.discover("EVSE", {1});
  const std::string gone = run.discover("EVSE", {2});
  EXPECT_TRUE(run.report(evse, "evseCommissioningAndConfiguration", "onManufacturerInformation",
                         R"({"deviceName": "Wallbox"})"));
  // Reported again below with a maximum of 10 instead of 16, with the sleep mode in between. The
  // repeat must carry the 10 but keep the place of this first report, ahead of the sleep mode.
  EXPECT_TRUE(run.report(ev, "overloadProtectionByEvChargingCurrentCurtailment", "onCurrentConstraints",
                         R"({"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}})"));
  EXPECT_TRUE(run.report(ev, "evCommissioningAndConfiguration", "onSleepMode", "true"));
  EXPECT_TRUE(run.report(ev, "overloadProtectionByEvChargingCurrentCurtailment", "onCurrentConstraints",
                         R"({"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 10, "scale": 0}}})"));
  // Removed before the request, so this wallbox must not appear among the repeated announcements.
  run.sim.remove(gone);
  // Marks the end of what was sent so far. Everything from this index on was caused by the
  // request.
  const size_t before = run.transport->sent().size();

  auto reply = run.request("discovery.announceActors", "{}");
  EXPECT_EQ(reply["type"], "org.hesk.discovery.result");
  EXPECT_EQ(reply["data"]["errorNumber"], 0);
  std::vector<std::pair<std::string, jsoncpp::Value>> again;
  const auto all = run.transport->sent();
  for (size_t i = before; i < all.size(); ++i) again.emplace_back(all[i].type, parse(all[i].payload));
  // Fatal, since the fixed positions 0 to 5 are read below.
  ASSERT_EQ(again.size(), 6u);  // two announcements, three notifications, the reply
  EXPECT_EQ(again[0].first, "org.hesk.actorAdded");
  EXPECT_EQ(again[0].second["data"]["actorId"], evse);
  EXPECT_EQ(again[1].first, "org.hesk.emobility.evsecc.manufacturerInformation");
  EXPECT_EQ(again[2].first, "org.hesk.actorAdded");
  EXPECT_EQ(again[2].second["data"]["actorId"], ev);
  EXPECT_EQ(again[2].second["data"]["parentId"], evse);
  EXPECT_EQ(again[3].first, "org.hesk.emobility.opev.currentConstraints");
  // The newer maximum, in the older report's position.
  EXPECT_EQ(again[3].second["data"]["permittedValues"]["a"]["max"]["number"], 10);
  EXPECT_EQ(again[4].first, "org.hesk.emobility.evcc.sleepMode");
  // The reply comes last, so a client that has received it has already been sent all actors and
  // their notifications.
  EXPECT_EQ(again[5].first, "org.hesk.discovery.result");
}

TEST(EmobilityTransformer, CurrentLimitsAreWrittenAndTheirVerdictFollows) {
  EngineRun<FullTransformer> run;
  run.discover("EVSE", {1});
  const std::string ev = run.discover("EV", {1, 1}, {1});
  // The phases are given out of order and phase b has no "active" member, to show how the write
  // fills the gap.
  auto reply = run.request("emobility.opev.chargingCurrentLimits",
                           R"({"actorId": "d:wb:[1,1]", "parentId": "d:wb:[1]", "limits": {
                               "c": {"value": {"number": 10, "scale": 0}, "active": true},
                               "a": {"value": {"number": 16, "scale": 0}, "active": true},
                               "b": {"value": {"number": 6, "scale": 0}}}})");
  // The request is answered with success while its write is still open; the remote side's decision
  // comes separately.
  EXPECT_EQ(reply["data"], result(0, ""));
  auto writes = run.sim.writes(ev);
  // Three phases in one request make one write, not three.
  ASSERT_EQ(writes.size(), 1u);
  // Phase b is written with "active" false: a limit that doesn't say it is active counts as
  // inactive.
  EXPECT_EQ(remote_sim::writeJournalLine(writes[0])["value"],
            parse(R"({"a": {"value": {"number": 16, "scale": 0}, "active": true},
                      "b": {"value": {"number": 6, "scale": 0}, "active": false},
                      "c": {"value": {"number": 10, "scale": 0}, "active": true}})"));
  ASSERT_TRUE(run.sim.answerOldestWrite(ev, 0));
  // Allows up to five seconds for the verdict, so the test does not need it to be sent by the time
  // answerOldestWrite returns. The count of 1 also makes reading element 0 below valid.
  ASSERT_TRUE(run.transport->waitFor("org.hesk.ship.remoteResult", 1, 5s));
  auto verdict = run.sent("org.hesk.ship.remoteResult")[0];
  // Reply and verdict both point to the id of the request, which is how a client connects the two.
  EXPECT_EQ(verdict["relation"], reply["relation"]);
  EXPECT_EQ(verdict["data"], result(0, "Remote accepted write"));
}

TEST(EmobilityTransformer, RefusedRequestsWriteNothing) {
  EngineRun<FullTransformer> run;
  const std::string evse = run.discover("EVSE", {1});
  const std::string ev = run.discover("EV", {1, 1}, {1});
  // Members without the surrounding braces, so that each case can add its own members after the
  // actor id.
  const std::string a = R"("actorId": "d:wb:[1,1]")";
  // Within a request type, many cases add what an earlier one lacked, which pins the order of the
  // checks. For the power limitation curve these are the arrival time, then the slot's duration,
  // then its pMax.
  struct Case {
    std::string type, data, nack;
  } cases[] = {
      {"emobility.cevc.powerLimitationCurve", "{" + a + "}", "Power limit not sent. [noArrivalTime]"},
      {"emobility.cevc.powerLimitationCurve", "{" + a + R"(, "arrivalTime": 1, "slots": [{}]})",
       "Power limit not sent. [no duration in slot]"},
      {"emobility.cevc.powerLimitationCurve", "{" + a + R"(, "arrivalTime": 1, "slots": [{"duration": 900}]})",
       "Power limit not sent. [no pMax in slot]"},
      {"emobility.cevc.incentiveTableDescription", "{" + a + "}", "Incentive table description not sent. [noCurrency]"},
      {"emobility.cevc.incentiveTableDescription", "{" + a + R"(, "currency": "EUR"})",
       "Incentive table description not sent. [nuNumberOfTiers]"},
      {"emobility.cevc.incentiveTableDescription", "{" + a + R"(, "currency": "EUR", "numberOfTiers": 1, "incentiveTypes": []})",
       "Incentive table description not sent. [noIncentiveTypes]"},
      {"emobility.cevc.incentiveTable", "{" + a + "}", "Incentive table not sent. [noIncentiveTableSlots]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{}]})", "Incentive table not sent. [noStartTime]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"startTime": 1, "tiers": [{"pMin": {"number": 0, "scale": 0}, "incentives": []}]}]})",
       "Incentive table not sent. [noIncentives]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"startTime": 1}]})", "Incentive table not sent. [noTiers]"},
      {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": []})", "Incentive table not sent. [noSlots]"},
  };
  for (const auto& c : cases) {
    auto reply = run.request(c.type, c.data);
    // Replies carry "emobilitySource", while the transformer's notifications carry
    // "emobilityTransformer".
    EXPECT_EQ(reply["source"], "emobilitySource") << c.data;
    EXPECT_EQ(reply["data"], result(1, c.nack)) << c.data;
  }
  // Conversion failures: a point in time beyond the millisecond count, a
  // member of the wrong form.
  for (const auto& [type, data] : std::vector<std::pair<std::string, std::string>>{
           {"emobility.cevc.powerLimitationCurve", "{" + a + R"(, "arrivalTime": 18446744073709551615})"},
           {"emobility.cevc.incentiveTable", "{" + a + R"(, "slots": [{"startTime": 9223372036854776}]})"},
           {"emobility.opev.chargingCurrentLimits", "{" + a + R"(, "limits": []})"},
           {"emobility.evcs.chargingSessionSummary", R"({"actorId": "d:wb:[1]", "totalEnergy": {"number": 1, "scale": 0},
               "cost": {"currency": "EUR", "value": {"number": 1, "scale": 0}}, "endTime": 18446744073709551615})"}}) {
    auto reply = run.request(type, data);
    // Checks the number and leaves the description open. For the second case, 9223372036854776
    // seconds times 1000 is 9223372036854776000, just above the largest signed 64-bit value,
    // 9223372036854775807, so the conversion has to refuse it.
    EXPECT_EQ(reply["data"]["errorNumber"], 1) << data;
  }
  // Must come before the session summary below, which does write to the wallbox. It covers both
  // groups of refused requests.
  EXPECT_TRUE(run.sim.writes(ev).empty());
  EXPECT_TRUE(run.sim.writes(evse).empty());
  // Without a listener for the verdict (the wallbox's write goes out at once).
  auto summary = run.request("emobility.evcs.chargingSessionSummary",
                             R"({"actorId": "d:wb:[1]", "totalEnergy": {"number": 12, "scale": 3}, "cost": {"value": {"number": 5, "scale": 0}}})");
  EXPECT_EQ(summary["data"], result(0, ""));
  auto writes = run.sim.writes(evse);
  ASSERT_EQ(writes.size(), 1u);
  // A cost without a currency is accepted and written with an empty one, whereas the incentive
  // table description above is refused without its currency.
  EXPECT_EQ(remote_sim::writeJournalLine(writes[0])["value"]["cost"]["currency"], "");
}

TEST(EmobilityTransformer, EachKindBindsItsRequests) {
  EngineRun<FullTransformer> full;
  // Compares the order as well as the content. It follows addBindings: the wallbox's requests, the
  // vehicle's, the CEM's own two and then the announcement request. Reordering the use cases in a
  // container can therefore change this list.
  EXPECT_EQ(full.messenger->registrations(),
            (std::vector<std::string>{"org.hesk.emobility.evcs.chargingSessionSummary",
                                      "org.hesk.generic.lpc.consumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeDurationMinimum",
                                      "org.hesk.emobility.cevc.incentiveTable",
                                      "org.hesk.emobility.cevc.incentiveTableDescription",
                                      "org.hesk.emobility.cevc.powerLimitationCurve",
                                      "org.hesk.emobility.opev.chargingCurrentLimits",
                                      "org.hesk.emobility.oscev.selfProducedCurrent", "org.hesk.generic.errorState",
                                      "org.hesk.generic.heartbeat", "org.hesk.discovery.announceActors"}));
  EngineRun<EmobilityTransformer> emobility;
  // The twelve of the full kind without the three "generic.lpc." requests.
  EXPECT_EQ(emobility.messenger->registrations().size(), 9u);
  EXPECT_EQ(emobility.messenger->registrations().front(), "org.hesk.emobility.evcs.chargingSessionSummary");
  EngineRun<GenericTransformer> generic;
  // No "emobility." request is left: this kind has neither the vehicles nor the session summary.
  EXPECT_EQ(generic.messenger->registrations(),
            (std::vector<std::string>{"org.hesk.generic.lpc.consumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                                      "org.hesk.generic.lpc.failsafeDurationMinimum", "org.hesk.generic.errorState",
                                      "org.hesk.generic.heartbeat", "org.hesk.discovery.announceActors"}));
  generic.discover("EVSE", {1});
  // The simulator still discovers the vehicle, but this kind has no container for it, so the
  // wallbox's announcement must remain the single one.
  generic.discover("EV", {1, 1}, {1});
  auto added = generic.sent("org.hesk.actorAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["data"]["actorType"], "EVSE");
}

}  // namespace
}  // namespace dorv::json_api::emobility::client
