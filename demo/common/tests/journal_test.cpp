/*
 * Checks the journal parsers and the current a simulated vehicle draws, with a table of cases per
 * test. The parser tests feed in single JSON lines and compare optionals, so a line that does not
 * apply stays distinct from one that carries an empty or false value. The draw tests use a vehicle
 * that takes 6 to 16 A.
 */
#include "demo/common/journal.h"

#include <string>

#include <gtest/gtest.h>

namespace hesk::demo {
namespace {

TEST(JournalTest, ChargingLimitsOfAJournalLine) {
  // Left open after the value key: each case appends the value and the brace that closes the line.
  const std::string write =
      R"({"actorId":"d:driveway:[1,1]","kind":"write","operation":"setChargingCurrentLimits","value":)";
  struct Case {
    const char* name;
    std::string line;
    std::optional<ChargingLimits> want;
  };
  // A limit is number times ten to the power of scale: 6000 with scale -3 is 6 A, 1 with scale 1
  // is 10 A. A limit write without a usable phase gives three empty entries, while a line of
  // another kind gives no array.
  const Case cases[] = {
      {"three active phases with their scales",
       write + R"({"a":{"active":true,"value":{"number":6000,"scale":-3}},)"
               R"("b":{"active":true,"value":{"number":16,"scale":0}},)"
               R"("c":{"active":true,"value":{"number":1,"scale":1}}}})",
       ChargingLimits{6.0, 16.0, 10.0}},
      {"inactive and missing phases have no limit",
       write + R"({"a":{"active":false,"value":{"number":0,"scale":0}},"b":{"active":true,"value":{"number":8,"scale":0}}}})",
       ChargingLimits{std::nullopt, 8.0, std::nullopt}},
      {"a limit without a whole scale is left out",
       write + R"({"a":{"active":true,"value":{"number":8,"scale":0.5}},"b":{"active":true,"value":"8"}}})",
       ChargingLimits{}},
      {"another operation", R"({"kind":"write","operation":"setOperatingMode","value":{}})", std::nullopt},
      {"a datagram", R"({"kind":"datagram","operation":"setChargingCurrentLimits","value":{}})", std::nullopt},
      {"no value object", write + R"("8"})", std::nullopt},
      {"not JSON", "{\"kind\":\"write\",", std::nullopt},
      {"not an object", "[1,2]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseChargingLimits(c.line), c.want) << c.name;
}

TEST(JournalTest, TheVehicleDrawsItsMostWithoutALimitAndPausesBelowItsLeast) {
  struct Case {
    std::optional<double> limit;
    double want;
  };
  // Both bounds are inclusive: 16 and 6 are drawn as they are, 20 is capped to 16, and 5.9 gives
  // 0.
  const Case cases[] = {{std::nullopt, 16}, {20, 16}, {16, 16}, {10.5, 10.5}, {6, 6}, {5.9, 0}, {0, 0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(VehicleDraw(c.limit, 6, 16), c.want) << (c.limit ? std::to_string(*c.limit) : "no limit");
}

// A wallbox in failsafe holds its vehicle to the failsafe current whatever
// limit was written before, and a failsafe current below the vehicle's least
// pauses it.
TEST(JournalTest, AWallboxInFailsafeHoldsItsVehicleToTheFailsafeCurrent) {
  struct Case {
    std::optional<double> limit;
    double failsafe;
    double want;
  };
  // The lower of limit and failsafe current counts, and the pause is judged after that: 10 A under
  // a failsafe of 5 gives 0, while 7 A under 20 stays 7.
  const Case cases[] = {{std::nullopt, 6, 6}, {10.5, 6, 6}, {16, 8, 8}, {5, 8, 0}, {0, 6, 0}, {10, 5, 0}, {7, 20, 7}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(VehicleDraw(c.limit, 6, 16, c.failsafe), c.want)
        << (c.limit ? std::to_string(*c.limit) : "no limit") << " under failsafe " << c.failsafe;
  // 4140 W at 230 V is 18 A, which over three phases leaves 6 A each.
  EXPECT_DOUBLE_EQ(FailsafeCurrent(4140, 3), 6.0);
  EXPECT_DOUBLE_EQ(FailsafeCurrent(4140, 1), 18.0);
}

TEST(JournalTest, FailsafeOfAJournalLine) {
  struct Case {
    const char* line;
    std::optional<bool> want;
  };
  // The flag has to be a JSON boolean, in whatever key order. Without one the result is empty, not
  // false, so a caller can keep the state it had.
  const Case cases[] = {
      {R"({"kind":"failsafe","device":"d:driveway","failsafe":true})", true},
      {R"({"device":"d:driveway","failsafe":false,"kind":"failsafe"})", false},
      {R"({"kind":"failsafe","device":"d:driveway"})", std::nullopt},
      {R"({"kind":"failsafe","failsafe":"yes"})", std::nullopt},
      {R"({"kind":"write","failsafe":true})", std::nullopt},
      {R"({"kind":"failsafe",)", std::nullopt},
      {"[true]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFailsafe(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace hesk::demo
