// The heat pump's incentive tables, descriptions and power plans: the JSON
// forms read back what they write (with the request's "actorId" left out),
// and what the value types refuse raises std::invalid_argument.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/dorv/json_api/hvac_converters.h"
#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::json_api::hvac {
namespace {

jsoncpp::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

const char* kTable = R"({"tariff": {"tariffId": 1},
  "incentiveSlot": [{"timeInterval": {"timeTableId": 1, "timeSlotId": 0},
                     "tier": [{"tier": {"tierId": 1}, "incentive": [{"incentiveId": 1, "value": {"number": 25, "scale": -2}}]}]}]})";
const char* kDescription = R"({"tariffDescription": {"tariffId": 1, "tariffWriteable": true, "label": "day"},
  "tier": [{"tierDescription": {"tierId": 1, "tierType": "dynamicCost"},
            "incentiveDescription": [{"incentiveId": 1, "incentiveType": "absoluteCost"}]}]})";

TEST(HvacConverters, TablesAndDescriptionsReadBackWhatTheyWrite) {
  const auto table = toTable(parse(kTable));
  ASSERT_EQ(table.getSlots().size(), 1u);
  EXPECT_EQ(table.getTariff().getTariffId(), 1u);
  EXPECT_EQ(tableToJson(table), parse(kTable));
  jsoncpp::Value request = tableToJson(table);
  request["actorId"] = "d:hp:[1]";
  EXPECT_EQ(toTable(request), table);

  const auto description = toTableDescription(parse(kDescription));
  ASSERT_EQ(description.getTiers().size(), 1u);
  EXPECT_EQ(tableDescriptionToJson(description), parse(kDescription));
  request = tableDescriptionToJson(description);
  request["actorId"] = "d:hp:[1]";
  EXPECT_EQ(toTableDescription(request), description);
  EXPECT_EQ(tableToJson(toTable(parse("{}"))), parse("{}"));
}

TEST(HvacConverters, WhatTheFormOrTheValueTypesRefuseIsAnInvalidArgument) {
  for (const char* text : {
           R"([])",
           R"("table")",
           R"({"tariff": {"tariffId": 1}, "slots": []})",
           R"({"tariff": {"tariffId": -1}})",
           R"({"incentiveSlot": [{"tier": []}]})",
           R"({"incentiveSlot": [{"timeInterval": {"timeSlotId": 0}, "tier": [{"tier": {}}]}]})",
       })
    EXPECT_THROW(toTable(parse(text)), std::invalid_argument) << text;
  for (const char* text : {
           R"({"tariffDescription": {"tariffId": 1}, "tiers": []})",
           R"({"tier": [{"incentiveDescription": []}]})",
           R"({"tier": [{"tierDescription": {"tierType": "fixedCost"}}]})",
       })
    EXPECT_THROW(toTableDescription(parse(text)), std::invalid_argument) << text;
}

TEST(HvacConverters, ConstraintsCountsAndPowerPlans) {
  dorv_datagram::IncentiveTableConstraints record;
  dorv_datagram::fromJson(parse(R"({"tariffConstraints": {"maxTiersPerTariff": 3, "maxIncentivesPerTier": 2},
                                    "incentiveSlotConstraints": {"slotCountMax": 24}})"),
                          record);
  const usecase::hvac::IncentiveTableConstraints constraints(record);
  EXPECT_EQ(constraints.getMaxSlots(), 24u);
  EXPECT_EQ(constraints.getMaxTiersPerSlot(), 3u);
  EXPECT_EQ(constraints.getMaxIncentivesPerTier(), 2u);
  dorv_datagram::fromJson(parse(R"({"tariffConstraints": {}})"), record);
  EXPECT_EQ(usecase::hvac::IncentiveTableConstraints(record).getMaxSlots(), 0u);
  EXPECT_THROW(usecase::hvac::IncentiveTableConstraints{dorv_datagram::IncentiveTableConstraints()},
               std::invalid_argument);

  const char* plan = R"({"timeSeriesId": 1, "timeSeriesSlot": [{"timeSeriesSlotId": 0, "value": {"number": 3, "scale": 3}}]})";
  dorv_datagram::TimeSeriesData series;
  dorv_datagram::fromJson(parse(plan), series);
  EXPECT_EQ(powerPlanToJson(usecase::hvac::PowerPlan(series)), parse(plan));
  dorv_datagram::fromJson(parse(R"({"timeSeriesId": 1, "timeSeriesSlot": [{"value": {"number": 3, "scale": 3}}]})"),
                          series);
  EXPECT_THROW(usecase::hvac::PowerPlan{series}, std::invalid_argument);
}

// Operation modes go out as their SPINE type's text and only those texts
// come back; JsonCpp values of any other kind are refused, not coerced.
TEST(HvacConverters, OperationModesAreTheirSpineTexts) {
  using Mode = usecase::hvac::OperationMode;
  const struct {
    Mode::Value value;
    const char* text;
  } kModes[] = {{Mode::Value::auto_, "auto"}, {Mode::Value::on, "on"}, {Mode::Value::off, "off"}, {Mode::Value::eco, "eco"}};
  for (const auto& row : kModes) {
    EXPECT_EQ(modeToJson(Mode(row.value)), jsoncpp::Value(row.text));
    EXPECT_EQ(toMode(jsoncpp::Value(row.text)), Mode(row.value));
  }
  for (const char* text : {R"("Auto")", R"("turbo")", R"("")", R"(" on")", "0", "1", "true", "null", "{}",
                           R"({"mode": "on"})", R"(["on"])"})
    EXPECT_THROW(toMode(parse(text)), std::invalid_argument) << text;
}

// The SPINE type's number is the mode's; a type the remote made up has none.
TEST(HvacConverters, OperationModesOfSpineTypes) {
  using Mode = usecase::hvac::OperationMode;
  using Type = dorv_datagram::HvacOperationModeType;
  EXPECT_EQ(Mode(Type(Type::auto_)), Mode(Mode::Value::auto_));
  EXPECT_EQ(Mode(Type(Type::eco)), Mode(Mode::Value::eco));
  EXPECT_EQ(Mode(Type(Type::on)).toString(), "on");
  EXPECT_TRUE(Mode(Mode::Value::auto_) < Mode(Mode::Value::on));
  EXPECT_THROW(Mode(Type::fromString("boost")), std::invalid_argument);
  EXPECT_THROW(Mode(Type(7u)), std::invalid_argument);
}

}  // namespace
}  // namespace dorv::json_api::hvac
