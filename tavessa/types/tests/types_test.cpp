/*
 * Pins down the saturating arithmetic, the JSON forms and the log text of the value records by
 * comparing literal inputs with literal results. Records are filled by position, in the order
 * Total, L1, L2, L3, so reordering the fields changes what the rows mean. The expected strings fix
 * names and order of keys too.
 */
#include <gtest/gtest.h>

#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"
#include "tavessa/types/json.h"

namespace t = hesk::tavessa::types;

TEST(TypesArithTest, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(t::SubSat(3, 5), 0u);
  EXPECT_EQ(t::SubSat(5, 3), 2u);
  EXPECT_EQ(t::AddSat(UINT64_MAX, 1), UINT64_MAX);
  // The product does not fit in 64 bits, so this fails if the multiplication wraps or saturates
  // before the division.
  EXPECT_EQ(t::MulDiv(UINT64_MAX, 50, 100), UINT64_MAX / 2);
  // A zero divisor yields 0 instead of dividing.
  EXPECT_EQ(t::MulDiv(1, 1, 0), 0u);
}

// Each phase on its own: a helper that forgets one phase fails its row.
TEST(TypesArithTest, PhaseHelpersTreatEveryPhaseAlike) {
  struct Case {
    const char* name;
    t::MeterReading a;
    t::MeterReading b;
    bool anyBelow;
  };
  // In the last row Total is 0 against 9, yet the answer is false: Total is not a phase.
  const Case cases[] = {
      {"equal", {0, 5, 5, 5}, {0, 5, 5, 5}, false},
      {"L1 short", {0, 4, 5, 5}, {0, 5, 5, 5}, true},
      {"L2 short", {0, 5, 4, 5}, {0, 5, 5, 5}, true},
      {"L3 short", {0, 5, 5, 4}, {0, 5, 5, 5}, true},
      {"only Total short", {0, 5, 5, 5}, {9, 5, 5, 5}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(t::AnyPhaseBelow(c.a, c.b), c.anyBelow) << c.name;

  // L3 starts at the maximum, so adding 30 must leave it there; Total stays 7 although 100 is
  // offered.
  t::MeterReading sum{7, 1, 2, UINT64_MAX};
  t::AddSatPhases(sum, {100, 10, 20, 30});
  EXPECT_EQ(sum, (t::MeterReading{7, 11, 22, UINT64_MAX}));
  EXPECT_EQ(t::PhaseSum(sum), UINT64_MAX);
  EXPECT_EQ(t::PhaseSum({100, 1, 2, 3}), 6u);

  t::MeterReading perPhase{7, 1, 1, 1};
  // The Total flag is set but Total stays 7; L1 is not flagged and stays 1.
  t::AddSatOnPhases(perPhase, {true, false, true, true}, 6000);
  EXPECT_EQ(perPhase, (t::MeterReading{7, 1, 6001, 6001}));
  EXPECT_EQ(t::Phases(perPhase), (std::array<std::uint64_t, 3>{1, 6001, 6001}));
  EXPECT_EQ(t::Phases(t::UsedPhases{true, false, false, true}), (std::array<bool, 3>{false, false, true}));
}

TEST(TypesJsonTest, KeysAndDecoding) {
  t::EvParameters ev{6000, 16000, {false, true, false, true}, true};
  nlohmann::ordered_json j = ev;
  EXPECT_EQ(j.dump(),
            R"({"min_current":6000,"max_current":16000,"phases_used":{"total":false,"l1":true,"l2":false,"l3":true},)"
            R"("probing_successful":true})");
  t::EvParameters back;
  // Encoding fills an ordered_json and decoding takes a plain json, so the round trip goes through
  // text.
  nlohmann::json::parse(j.dump()).get_to(back);
  EXPECT_EQ(back, ev);
  t::MeterReading m{1, 2, 3, 4};
  nlohmann::json::parse(R"({"l2":7})").get_to(m);
  EXPECT_EQ(m, (t::MeterReading{1, 2, 7, 4}));
  EXPECT_THROW(nlohmann::json::parse(R"({"l1":-7})").get_to(m), nlohmann::json::exception);
  EXPECT_EQ(nlohmann::ordered_json(t::ProbingParameters{3}).dump(), R"({"min_step_index":3})");
}

TEST(TypesFormatTest, NamedFields) {
  EXPECT_EQ(fmt::format("{}", t::Setpoints{{0, 1, 2, 3}, {false, true, true, true}}),
            "{Currents:{Total:0 L1:1 L2:2 L3:3} UsedPhases:{Total:false L1:true L2:true L3:true}}");
}

// A failed comparison names the fields, not the record's bytes.
TEST(TypesFormatTest, FailuresPrintTheLogForm) {
  EXPECT_EQ(::testing::PrintToString(t::MeterReading{0, 6000, 6000, 0}), "{Total:0 L1:6000 L2:6000 L3:0}");
  EXPECT_EQ(::testing::PrintToString(t::EvParameters{6000, 16000, {true, true, true, true}, true}),
            "{MinCurrentPerPhase:6000 MaxCurrentPerPhase:16000 PhasesUsed:{Total:true L1:true L2:true L3:true} "
            "ProbingSuccessful:true}");
}
