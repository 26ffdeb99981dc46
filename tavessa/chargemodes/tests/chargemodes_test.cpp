/*
 * Runs the charge-mode handler through control cycles to check which algorithm it chooses and what
 * survives a change of mode. The algorithms and the overload protection come from the program
 * itself, while grid, clock and configuration are set by the tests. Mode only alters the
 * configuration; the handler takes the change up in the next Cycle call, so the order of these
 * calls matters.
 */
#include "tavessa/chargemodes/chargemodes.h"

#include <gtest/gtest.h>

#include "tavessa/config/staticconfiguration.h"
#include "tavessa/types/tests/fakes.h"

namespace cm = hesk::tavessa::chargemodes;
namespace cfg = hesk::tavessa::config;
namespace emob = hesk::evse::emobilityconfig;
using hesk::tavessa::types::ChargeModeCurrents;
using hesk::tavessa::types::MeasurementValues;
using hesk::tavessa::types::MeterReading;
using namespace std::chrono_literals;

namespace {

struct ChargeModeHandlerTest : ::testing::Test {
  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
  std::shared_ptr<hesk::tavessa::testing::FakeGridConnection> grid =
      std::make_shared<hesk::tavessa::testing::FakeGridConnection>();
  std::shared_ptr<cfg::StaticConfiguration> config = std::make_shared<cfg::StaticConfiguration>();
  // Must stay below config, grid and clock: members are initialised in the order of declaration,
  // and this one uses all three.
  std::unique_ptr<cm::Handler> handler =
      cm::NewHandler(config, grid, hesk::tavessa::overloadprotection::NewHandler(config), clock);

  void Mode(const std::string& mode) {
    auto c = config->GetConfiguration();
    c.ChargeMode.Mode = mode;
    config->Set(c);
  }
  // These readings leave 8000 mA of fuse headroom per phase, which gives the 24000 expected in
  // "grid" mode.
  void SetUp() override { grid->apparent.RawValues = grid->apparent.ControlledValues = {19200, 6400, 6400, 6400}; }
  // sumMin serves as the threshold of the cloud adaption. With the default of 0 no surplus can
  // fall below it, so nothing is held.
  cm::ProcessResult Cycle(std::uint64_t sumMin = 0) { return handler->DetermineChargeModeCurrents({}, sumMin, 96000); }
};

TEST_F(ChargeModeHandlerTest, ModeSelectionTable) {
  struct Case {
    const char* mode;
    std::uint64_t controlled;
    bool protectionFlags;
  };
  grid->Totals(30000, 10000);
  // "pv" gives 30000 - 10000 = 20000. "lock" and an unknown name both give 0, but only "lock"
  // still reports the protection's phase flags. The last row shows that a valid mode works again
  // after unknown ones.
  const Case cases[] = {{"grid", 24000, true}, {"pv", 20000, true}, {"lock", 0, true},
                        {"Grid", 0, false},    {"eco", 0, false},   {"grid", 24000, true}};
  for (const auto& c : cases) {
    Mode(c.mode);
    auto r = Cycle();
    EXPECT_EQ(r.Currents.Controlled, c.controlled) << c.mode;
    EXPECT_EQ(r.Protection.ControlledValues.UsedPhases.L1, c.protectionFlags) << c.mode;
  }
}

TEST_F(ChargeModeHandlerTest, UnknownModeKeepsPreviousAlgorithm) {
  Mode("pv");
  grid->Totals(7000, 0);
  Cycle(6000);  // surplus 7000 above the threshold
  Mode("Grid");
  EXPECT_EQ(Cycle(6000), cm::ProcessResult{});
  EXPECT_EQ(grid->resets, 1);
  // Back to "pv": the same algorithm with its cloud adaption state, no new reset.
  Mode("pv");
  grid->Totals(4000, 0);
  // The surplus of 4000 is lifted to 6000 only because the algorithm still remembers the 7000 from
  // before the unknown mode.
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 6000u);
  EXPECT_EQ(grid->resets, 1);
}

TEST_F(ChargeModeHandlerTest, NewPvAlgorithmStartsWithInactiveCloudAdaption) {
  Mode("pv");
  grid->Totals(7000, 0);
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 7000u);
  grid->Totals(4000, 0);
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 6000u) << "held by the cloud adaption";
  Mode("grid");
  Cycle(6000);
  Mode("pv");
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 4000u) << "a new pv algorithm holds nothing";
  // One reset for each of the two "pv" algorithms built; the change to "grid" adds none.
  EXPECT_EQ(grid->resets, 2);
}

TEST_F(ChargeModeHandlerTest, PvSeedsPreviousSurplusFromVehicles) {
  Mode("pv");
  grid->prod.ControlledValues.Total = 20000;
  grid->cons.RawValues.Total = 1;  // drawing from the grid: the surplus may not rise above the seed
  MeasurementValues ev;
  // The seed is the vehicles' controlled total in the cycle that builds the algorithm, so 3000
  // bounds the result despite the production of 20000.
  ev.ControlledValues.Total = 3000;
  EXPECT_EQ(handler->DetermineChargeModeCurrents(ev, 0, 0).Currents.Controlled, 3000u);
}

TEST_F(ChargeModeHandlerTest, LimitsSurviveModeChanges) {
  // No algorithm exists yet, so the handler has to keep both limits until the first cycle builds
  // one.
  handler->SetGridCurrentLimit(emob::Limit{0, {emob::ChargemodeGrid, emob::ChargemodeHybrid}, true, 10000});
  handler->SetPVCurrentLimit(emob::Limit{0, {emob::ChargemodePV}, true, 5000});
  Mode("grid");
  EXPECT_EQ(Cycle().Currents.Controlled, 10000u);
  grid->Totals(30000, 0);
  Mode("pv");
  EXPECT_EQ(Cycle().Currents, (ChargeModeCurrents{5000, 5000}));
  Mode("grid");
  EXPECT_EQ(Cycle().Currents.Controlled, 10000u);
  // A default Limit lifts the earlier one, and the full headroom of 24000 is available again.
  handler->SetGridCurrentLimit(emob::Limit{});
  EXPECT_EQ(Cycle().Currents.Controlled, 24000u);
}

TEST_F(ChargeModeHandlerTest, ResetsReachOnlyTheirAlgorithm) {
  Mode("pv");
  grid->Totals(7000, 0);
  Cycle(6000);
  grid->Totals(4000, 0);
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 6000u);
  // Clears the hold, so the same surplus of 4000 now passes unchanged.
  handler->ResetPVChargingCloudAdaption();
  EXPECT_EQ(Cycle(6000).Currents.Controlled, 4000u);
  handler->ResetChargeMode();
  handler->ResetPVChargingCloudAdaption();
  handler->Destructor();
}

}  // namespace
