// The EV charging listeners: each event as its notification, table-driven
// over the edge cases (empty maps, missing members, unnamed types), and the
// two values that cannot be represented.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/json_api/emobility/usecases.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::json_api::emobility::client::detail {
namespace {

using usecase::AcPhase;
using usecase::Number;
namespace em = usecase::emobility;
namespace dd = dorv_datagram;

// Empty text becomes a null value without reaching the JSON parser. The row "measurements, none at
// all" depends on this: it names a notification but gives no data, so it expects null data, not an
// empty object.
jsoncpp::Value parse(const std::string& text) {
  return text.empty() ? jsoncpp::Value() : dorv_test::parseJson(text);
}

// Writes a value on one line. jsoncpp keeps object members sorted by name, so the order of members
// in a row's expected text does not matter: "pMax" before "p" there still compares equal.
std::string text(const jsoncpp::Value& v) {
  jsoncpp::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return jsoncpp::writeString(writer, v);
}

// Every listener of the domain, each sending into one list.
struct Listeners {
  // The lambda captures this, so a Listeners object must stay where it was built; a copy's
  // listeners would still write into the first object's notes. Returning true plays a messenger
  // that took the notification.
  Listeners() {
    ListenerNotify f = [this](const std::string& name, const jsoncpp::Value& data) {
      notes.emplace_back(name, data);
      return true;
    };
    // Installed in the constructor because an event on a listener with an empty notify would throw
    // std::bad_function_call instead of recording anything.
    evcc.notify = evcem.notify = opev.notify = oscev.notify = cevc.notify = evsoc.notify = evcs.notify = f;
  }
  EvccListener evcc;
  EvcemListener evcem;
  OpevListener opev;
  OscevListener oscev;
  CevcListener cevc;
  EvsocListener evsoc;
  EvcsListener evcs;
  std::vector<std::pair<std::string, jsoncpp::Value>> notes;
};

const Number n16(16, 0);
// Given in milliseconds, while the notifications carry whole seconds: 1'700'000'000'000 shows up
// as 1700000000 in the rows below.
const dd::DorvDateTime kStart = dd::DorvDateTime::ofEpochMilliSeconds(1'700'000'000'000);

// One event and what it must send. An empty name means no notification at all, and data is then
// not looked at; a name with empty data means a notification whose data is null.
struct Row {
  const char* what;
  std::function<void(Listeners&)> event;
  const char* name;  // empty: nothing sent
  const char* data;
};

TEST(EmobilityListeners, EachEventBecomesItsNotification) {
  // The first two rows differ on purpose: an empty map of charging current limits sends nothing,
  // while an empty map of self-produced current is still sent, as an empty "limits" object.
  const std::vector<Row> rows = {
      {"limits, empty map", [](Listeners& l) { l.opev.onChargingCurrentLimits({}); }, "", ""},
      {"self-produced current, empty map", [](Listeners& l) { l.oscev.onSelfProducedCurrent({}); },
       "emobility.oscev.selfProducedCurrent", R"({"limits": {}})"},
      {"constraints without range or value",
       [](Listeners& l) { l.opev.onCurrentConstraints({{AcPhase::a, em::Constraints()}}); }, "", ""},
      {"constraints: a value, a range",
       [](Listeners& l) {
         // Phase a has a single value and phase b a range, which becomes "min" and "max". Phase c
         // has neither and is left out of "permittedValues". In the row before, that leaves no
         // phase at all and the whole notification is dropped.
         l.oscev.onCurrentConstraints({{AcPhase::a, em::Constraints(std::nullopt, n16)},
                                       {AcPhase::b, em::Constraints(std::make_pair(Number(6, 0), n16), std::nullopt)},
                                       {AcPhase::c, em::Constraints()}});
       },
       "emobility.oscev.currentConstraints",
       R"({"permittedValues": {"a": {"value": {"number": 16, "scale": 0}},
                               "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}})"},
      {"measurements of a and c only",
       [](Listeners& l) { l.evcem.onChargingMeasurements({{AcPhase::a, n16}, {AcPhase::c, n16}}, {}, std::nullopt); },
       "emobility.evcem.chargingMeasurements",
       R"({"current": {"a": {"value": {"number": 16, "scale": 0}}, "c": {"value": {"number": 16, "scale": 0}}}})"},
      {"measurements, none at all", [](Listeners& l) { l.evcem.onChargingMeasurements({}, {}, std::nullopt); },
       "emobility.evcem.chargingMeasurements", ""},
      {"power limits, only a maximum", [](Listeners& l) { l.evcc.onChargingPowerLimits(em::PowerLimits{std::nullopt, n16, std::nullopt}); },
       "emobility.evcc.chargingPowerLimits", R"({"limits": {"max": {"number": 16, "scale": 0}}})"},
      {"power limits, none", [](Listeners& l) { l.evcc.onChargingPowerLimits(em::PowerLimits{}); },
       "emobility.evcc.chargingPowerLimits", R"({"limits": null})"},
      {"identification of another type",
       [](Listeners& l) { l.evcc.onIdentification("tag", em::EvIdentificationType::rfid); },
       "emobility.evcc.identification", R"({"value": "tag"})"},
      {"energy demand, two slots",
       [](Listeners& l) {
         // The first slot alone decides the result: departureTime is 1700000000 + 3600 =
         // 1700003600, without the second slot's 60 seconds, and eMin stays at 1 although the
         // second slot asks for 9.
         em::TimeTable<em::DemandSlot> demand;
         demand.setStartTime(kStart);
         demand.addSlot(em::DemandSlot{dd::DorvDuration(3600, 0), Number(1, 3), Number(40, 3), std::nullopt});
         demand.addSlot(em::DemandSlot{dd::DorvDuration(60, 0), Number(9, 3), std::nullopt, std::nullopt});
         l.cevc.onChargingEnergyDemand(demand);
       },
       "emobility.cevc.chargingEnergyDemand",
       R"({"arrivalTime": 1700000000, "departureTime": 1700003600, "eMin": {"number": 1, "scale": 3},
           "eMax": {"number": 40, "scale": 3}})"},
      {"energy demand, no slot",
       [](Listeners& l) {
         // Without a slot there is nothing to take a departure time or energies from, so those
         // members are absent rather than null.
         em::TimeTable<em::DemandSlot> demand;
         demand.setStartTime(kStart);
         l.cevc.onChargingEnergyDemand(demand);
       },
       "emobility.cevc.chargingEnergyDemand", R"({"arrivalTime": 1700000000})"},
      {"charging plan, no slot",
       [](Listeners& l) {
         // Unlike the energy demand, a plan without slots still sends its "slots" member, as an
         // empty array. The text comparison tells that apart from null.
         em::TimeTable<em::ChargingSlot> plan;
         plan.setStartTime(kStart);
         l.cevc.onChargingPlan(plan);
       },
       "emobility.cevc.chargingPlan", R"({"arrivalTime": 1700000000, "slots": []})"},
      {"charging plan, a quarter of an hour",
       [](Listeners& l) {
         em::TimeTable<em::ChargingSlot> plan;
         plan.setStartTime(kStart);
         // The second and fourth members arrive as "pMax" and "p"; the empty third one leaves no
         // member behind. A power of 0 is present, so it is sent.
         plan.addSlot(em::ChargingSlot{dd::DorvDuration(900, 0), Number(11, 3), std::nullopt, Number(0, 0)});
         l.cevc.onChargingPlan(plan);
       },
       "emobility.cevc.chargingPlan",
       R"({"arrivalTime": 1700000000, "slots": [{"duration": 900, "pMax": {"number": 11, "scale": 3},
                                                "p": {"number": 0, "scale": 0}}]})"},
      {"incentive table writeable", [](Listeners& l) { l.cevc.onIncentiveTableWriteable(true); },
       "emobility.cevc.setIncentiveTableWriteable", R"({"writeable": true})"},
      {"the two unnamed operations", [](Listeners& l) {
         // Both events run in the same row, so the check for an empty list covers the two
         // together.
         l.cevc.onEnergyDemandUpdateRequired(true);
         l.cevc.onChargingPlanUpdateRequired(true);
       }, "", ""},
      {"incentive table constraints",
       [](Listeners& l) { l.cevc.onIncentiveTableConstraints(em::IncentiveTableConstraints{3u, std::nullopt, std::nullopt, 24u}); },
       "emobility.cevc.incentiveTableConstraints", R"({"maxTiersPerTariff": 3, "slotCountMax": 24})"},
      {"state of charge", [](Listeners& l) { l.evsoc.onStateOfCharge(Number(80, 0)); }, "emobility.evsoc.stateOfCharge",
       R"({"stateOfCharge": {"value": {"number": 80, "scale": 0}}})"},
      {"travel range", [](Listeners& l) { l.evsoc.onTravelRange(usecase::Measurement(Number(250, 3))); },
       "emobility.evsoc.travelRange", R"({"travelRange": {"value": {"number": 250, "scale": 3}}})"},
      {"bill update", [](Listeners& l) { l.evcs.onRequireBillUpdate(false); }, "emobility.evcs.requireBillUpdate",
       R"({"required": false})"},
      {"sleep mode", [](Listeners& l) { l.evcc.onSleepMode(true); }, "emobility.evcc.sleepMode", R"({"sleeping": true})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh set for each row, so that a notification from one row can't be counted in the next.
    Listeners l;
    row.event(l);
    if (std::string(row.name).empty()) {
      EXPECT_TRUE(l.notes.empty());
      continue;
    }
    // Fatal, because notes[0] is read next. A wrong count therefore ends the whole test, and the
    // rows after it are not run; the trace names the row that failed.
    ASSERT_EQ(l.notes.size(), 1u);
    EXPECT_EQ(l.notes[0].first, row.name);
    // Compared as written: counts may be signed or unsigned JSON numbers.
    EXPECT_EQ(text(l.notes[0].second), text(parse(row.data)));
  }
}

TEST(EmobilityListeners, ValuesThatCannotBeShownSendNothing) {
  Listeners l;
  // The cast makes a phase for which the listener has no name. It throws while the data is being
  // built, before notify is called.
  EXPECT_THROW(l.evcem.onChargingMeasurements({{static_cast<AcPhase>(3), n16}}, {}, std::nullopt),
               std::invalid_argument);
  em::TimeTable<em::ChargingSlot> plan;
  plan.setStartTime(kStart);
  // The second member, sent as "pMax" in the table above, is empty here. The value in the third
  // does not stand in for it, so the listener throws instead of sending a slot without its
  // maximum.
  plan.addSlot(em::ChargingSlot{dd::DorvDuration(900, 0), std::nullopt, n16, std::nullopt});
  EXPECT_THROW(l.cevc.onChargingPlan(plan), std::bad_optional_access);
  // Checked after both throws: neither event may have sent a partial notification first.
  EXPECT_TRUE(l.notes.empty());
}

}  // namespace
}  // namespace dorv::json_api::emobility::client::detail
