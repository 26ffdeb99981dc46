/*
 * Tests the charge-mode algorithms and the cloud adaption one by one, without the handler that
 * chooses between them. The fixture shares a hand-set clock, a fake grid connection, a settable
 * configuration and an overload protection handler. A test sets the grid's readings, builds an
 * algorithm and compares what Process returns. State inside an algorithm lasts from one Process
 * call to the next, so tests build a new one where cases must not affect each other and keep the
 * same one where the carry-over is the point.
 */
#include "tavessa/chargemodes/algorithms/algorithms.h"

#include <gtest/gtest.h>

#include "tavessa/config/staticconfiguration.h"
#include "tavessa/types/tests/fakes.h"

namespace alg = hesk::tavessa::chargemodes::algorithms;
namespace cfg = hesk::tavessa::config;
namespace emob = hesk::evse::emobilityconfig;
using hesk::clock::ManualClock;
using hesk::tavessa::testing::FakeGridConnection;
using hesk::tavessa::types::MeasurementValues;
using hesk::tavessa::types::MeterReading;
using namespace std::chrono_literals;

namespace {

struct AlgorithmsTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeGridConnection> grid = std::make_shared<FakeGridConnection>();
  std::shared_ptr<cfg::StaticConfiguration> config = std::make_shared<cfg::StaticConfiguration>();
  std::unique_ptr<hesk::tavessa::overloadprotection::Handler> protection =
      hesk::tavessa::overloadprotection::NewHandler(config);

  // Replaces only the charge mode of the default record, so the fuses keep the defaults that the
  // headroom figure depends on.
  void Quotas(std::uint8_t start, std::uint8_t pv) {
    auto c = cfg::DefaultConfig();
    c.ChargeMode = {"hybrid", start, pv, start, pv, 0};
    config->Set(c);
  }
  std::unique_ptr<alg::ChargeModeInterface> Hybrid() {
    return alg::NewHybridCharging(config, grid, alg::CalculatePvSurplus, alg::NewCloudAdaption(clock));
  }
  // Fuse headroom of 8000 mA on every phase with the default 16000 mA fuses.
  void Headroom8000() {
    // The first value is the total of the three phases, 3 x 6400 = 19200. Raw and controlled
    // values are set alike, so both results of an algorithm can be expected to be equal.
    grid->apparent.RawValues = grid->apparent.ControlledValues = MeterReading{19200, 6400, 6400, 6400};
  }
};

TEST(SurplusTest, NeverNegative) {
  EXPECT_EQ(alg::CalculatePvSurplus(10000, 4000, 2000), 8000u);
  // 1000 + 2000 is less than 4000; a plain unsigned subtraction would wrap to a huge surplus
  // instead of giving 0.
  EXPECT_EQ(alg::CalculatePvSurplus(1000, 4000, 2000), 0u);
  EXPECT_EQ(alg::CalculatePvSurplus(0, 0, 0), 0u);
}

TEST(LimitTest, AppliesOnlyWhenActiveAndListed) {
  const emob::Limit grid{0, {emob::ChargemodeGrid}, true, 10};
  EXPECT_TRUE(alg::ShouldLimitBeApplied("grid", grid));
  EXPECT_FALSE(alg::ShouldLimitBeApplied("hybrid", grid));
  // The list plays no part here: an inactive limit is refused whatever modes it names.
  EXPECT_FALSE(alg::ShouldLimitBeApplied("grid", emob::Limit{0, {1}, false, 10}));
  EXPECT_FALSE(alg::ShouldLimitBeApplied("grid", emob::Limit{0, {9}, true, 10}));
  EXPECT_FALSE(alg::ShouldLimitBeApplied("grid", std::nullopt));
  EXPECT_EQ(alg::ApplyTarget(emob::Limit{0, {}, true, 6000}, 9000), 6000u);
  EXPECT_EQ(alg::ApplyTarget(emob::Limit{1, {}, true, 6000}, 2000), 6000u);
  EXPECT_EQ(alg::ApplyTarget(emob::Limit{2, {}, true, 6000}, 2000), 2000u);
}

TEST_F(AlgorithmsTest, HybridWorkedExample) {
  struct Case {
    std::uint64_t surplus, want;
  };
  // Two three-phase vehicles, 6000..16000 mA: min 36000, max 96000; quotas 50/50.
  const Case cases[] = {{20000, 0}, {30000, 48000}, {60000, 60000}, {100000, 96000}, {24000, 48000}, {96000, 96000}};
  Quotas(50, 50);
  for (const auto& c : cases) {
    grid->Totals(c.surplus, 0);
    // A new algorithm for each case keeps the cloud adaption from carrying a high surplus into a
    // later, lower one, such as from 100000 to 24000.
    auto hybrid = Hybrid();
    auto r = hybrid->Process(*protection, MeasurementValues{}, 36000, 96000);
    EXPECT_EQ(r.Currents.Controlled, c.want) << "surplus " << c.surplus;
    EXPECT_EQ(r.Currents.Raw, 0u);
  }
}

TEST_F(AlgorithmsTest, HybridEdgeCases) {
  Quotas(50, 0);
  grid->Totals(0, 0);
  EXPECT_EQ(Hybrid()->Process(*protection, {}, 36000, 96000).Currents.Controlled, 48000u) << "q_pv 0 starts at once";

  Quotas(50, 50);
  // The surplus is 188000, more than enough to start, so only the grid limit can bring the next
  // result to 0: consumption of 12000 already exceeds the 10000 allowed.
  grid->Totals(200000, 12000);
  auto hybrid = Hybrid();
  hybrid->SetGridCurrentLimit(emob::Limit{0, {emob::ChargemodeHybrid}, true, 10000});
  EXPECT_EQ(hybrid->Process(*protection, {}, 36000, 96000).Currents.Controlled, 0u) << "grid limit below consumption";
  // Setting a limit replaces the earlier one on the same algorithm. This one does not list hybrid,
  // so the surplus counts again and is cut to the maximum of 96000.
  hybrid->SetGridCurrentLimit(emob::Limit{0, {emob::ChargemodeGrid}, true, 10000});
  EXPECT_EQ(hybrid->Process(*protection, {}, 36000, 96000).Currents.Controlled, 96000u) << "limit lists grid only";

  // A photovoltaic limit capping the surplus in hybrid.
  auto capped = Hybrid();
  // The cap of 60000 lies between the 48000 starting current and the 96000 maximum, so the result
  // can come only from the limit.
  capped->SetPVCurrentLimit(emob::Limit{0, {emob::ChargemodeHybrid}, true, 60000});
  grid->Totals(100000, 0);
  EXPECT_EQ(capped->Process(*protection, {}, 36000, 96000).Currents.Controlled, 60000u);
}

TEST_F(AlgorithmsTest, LockGivesZeroWithPhaseFlags) {
  // Surplus and fuse headroom are both available, which shows that "lock" gives zero by its own
  // rule and not for want of current.
  grid->Totals(50000, 0);
  Headroom8000();
  auto r = alg::NewNoCharging()->Process(*protection, {}, 0, 0);
  EXPECT_EQ(r.Currents, (hesk::tavessa::types::ChargeModeCurrents{0, 0}));
  for (const auto& s : {r.Protection.ControlledValues, r.Protection.RawValues}) {
    EXPECT_EQ(s.Currents, MeterReading{});
    EXPECT_EQ(s.UsedPhases, (hesk::tavessa::types::UsedPhases{false, true, true, true}));
  }
}

TEST_F(AlgorithmsTest, GridLimitTable) {
  struct Case {
    const char* name;
    std::optional<emob::Limit> limit;
    std::uint64_t want;
  };
  // Without an applicable limit the result is the fuse headroom of three phases, 3 x 8000 = 24000.
  // The target value does not matter for a grid limit: target 1 would raise a photovoltaic
  // surplus, but here the result is still cut to 10000.
  const Case cases[] = {
      {"no limit", std::nullopt, 24000},
      {"limit listing grid", emob::Limit{0, {emob::ChargemodeGrid}, true, 10000}, 10000},
      {"limit listing only hybrid", emob::Limit{0, {emob::ChargemodeHybrid}, true, 10000}, 24000},
      {"target 1 still caps", emob::Limit{1, {emob::ChargemodeGrid}, true, 10000}, 10000},
      {"inactive", emob::Limit{0, {emob::ChargemodeGrid}, false, 10000}, 24000},
  };
  Headroom8000();
  for (const auto& c : cases) {
    // A limit stays with its algorithm, so each row needs its own; otherwise a row could run under
    // the limit of the row before.
    auto g = alg::NewGridCharging(grid);
    if (c.limit) g->SetGridCurrentLimit(*c.limit);
    auto r = g->Process(*protection, MeasurementValues{}, 0, 0);
    EXPECT_EQ(r.Currents.Controlled, c.want) << c.name;
    EXPECT_EQ(r.Currents.Raw, c.want) << c.name;
  }
}

TEST_F(AlgorithmsTest, PvLimitTargetRaisesSurplus) {
  grid->Totals(2000, 0);
  auto pv = alg::NewPvCharging(clock, grid, alg::NewCloudAdaption(clock), 0);
  // Target 1 makes the limit a lower bound: the surplus of 2000 becomes 6000, in the raw result as
  // well as the controlled one.
  pv->SetPVCurrentLimit(emob::Limit{1, {emob::ChargemodePV}, true, 6000});
  EXPECT_EQ(pv->Process(*protection, {}, 0, 0).Currents, (hesk::tavessa::types::ChargeModeCurrents{6000, 6000}));
}

TEST_F(AlgorithmsTest, PvSurplusMayNotRiseWhileDrawingFromGrid) {
  // The controlled values give a surplus of 20000 - 10000 = 10000, but the raw ones show 1000
  // produced against 2000 consumed, so current is being drawn from the grid. The result then stays
  // at the seed of 5000 passed to the constructor.
  grid->prod.ControlledValues.Total = 20000;
  grid->cons.ControlledValues.Total = 10000;
  grid->prod.RawValues.Total = 1000;
  grid->cons.RawValues.Total = 2000;
  auto pv = alg::NewPvCharging(clock, grid, alg::NewCloudAdaption(clock), 5000);
  EXPECT_EQ(pv->Process(*protection, {}, 0, 0).Currents, (hesk::tavessa::types::ChargeModeCurrents{5000, 0}));
  // The capped value is remembered: it does not rise in the next cycle either.
  EXPECT_EQ(pv->Process(*protection, {}, 0, 0).Currents.Controlled, 5000u);
  // Raw production now exceeds raw consumption, 3000 against 2000, so the rise to 10000 is let
  // through.
  grid->prod.RawValues.Total = 3000;
  EXPECT_EQ(pv->Process(*protection, {}, 0, 0).Currents.Controlled, 10000u);
}

TEST_F(AlgorithmsTest, CloudAdaptionTimeline) {
  struct Step {
    std::chrono::seconds at;  // since the first drop
    std::uint64_t in, want;
  };
  // With a threshold of 6000, the 7000 arms the adaption and the drop to 4000 is lifted to 6000.
  // At 299 s it is still held; at 301 s the 300 s hold is over and 4000 passes. The 7000 at 303 s
  // arms it afresh, so 3000 and 5000 are lifted again.
  const Step steps[] = {{0s, 7000, 7000},    {0s, 4000, 6000},   {299s, 4000, 6000},
                        {301s, 4000, 4000},  {302s, 4000, 4000}, {303s, 7000, 7000},
                        {304s, 3000, 6000},  {305s, 6000, 6000}, {306s, 5000, 6000}};
  auto cloud = alg::NewCloudAdaption(clock);
  const auto start = clock->Now();
  for (const auto& s : steps) {
    clock->Set(start + s.at);
    // Eval changes its argument in place, so it works on a copy and the step's input stays
    // available for the failure message.
    std::uint64_t v = s.in;
    cloud->Eval(v, 6000);
    EXPECT_EQ(v, s.want) << "at " << s.at.count() << " s, in " << s.in;
  }
}

TEST_F(AlgorithmsTest, CloudAdaptionNotHeldBelowThresholdBefore) {
  auto cloud = alg::NewCloudAdaption(clock);
  // The first value is already below the threshold of 6000, so there is no drop from a sufficient
  // surplus to bridge and 4000 passes unchanged.
  std::uint64_t v = 5000;
  cloud->Eval(v, 6000);
  v = 4000;
  cloud->Eval(v, 6000);
  EXPECT_EQ(v, 4000u);
  // After Reset a drop is not held either.
  v = 7000;
  cloud->Eval(v, 6000);
  // Reset forgets the 7000 just seen; without it the 4000 would be lifted to 6000.
  cloud->Reset();
  v = 4000;
  cloud->Eval(v, 6000);
  EXPECT_EQ(v, 4000u);
}

}  // namespace
