/*
 * Checks the per-phase formula with a table of cases and then the handler with whole three-phase
 * readings. The handler tests share a configuration object with the handler and change its fuses
 * through the fixture before asking for a set-point.
 */
#include "tavessa/overloadprotection/overloadprotection.h"

#include <gtest/gtest.h>

#include "tavessa/config/staticconfiguration.h"

namespace op = hesk::tavessa::overloadprotection;
namespace cfg = hesk::tavessa::config;
using hesk::tavessa::types::MeasurementValues;
using hesk::tavessa::types::MeterReading;
using hesk::tavessa::types::UsedPhases;

namespace {

// config is declared before protection because the handler is built from it.
struct Fixture : ::testing::Test {
  std::shared_ptr<cfg::StaticConfiguration> config = std::make_shared<cfg::StaticConfiguration>();
  std::unique_ptr<op::Handler> protection = op::NewHandler(config);

  // Takes effect although the handler already exists, since it fetches the configuration for each
  // set-point.
  void Fuses(std::uint8_t gridType, std::vector<std::uint64_t> fuses) {
    auto c = cfg::DefaultConfig();
    c.OverloadProtection.GridType = gridType;
    c.OverloadProtection.MainFuse = std::move(fuses);
    config->Set(c);
  }
};

using OverloadProtectionTest = Fixture;

// One phase at a time: fuse, raw grid, controlled grid, vehicles raw ->
// controlled variant, raw variant.
TEST(OverloadPhaseTest, Table) {
  struct Case {
    const char* name;
    std::uint64_t fuse, g, c, e, wantControlled, wantRaw;
  };
  // After a large load goes off, the raw current drops to 2000 while the controlled one still lags
  // at 20000: raw gives 1000 + 14400 - 2000 = 13400, controlled saturates to 0. Where g is above
  // the limit or below e, both variants agree, as base is not used there.
  const Case cases[] = {
      {"worked example L1", 16000, 10000, 12000, 4000, 6400, 8400},
      {"worked example L2 above limit", 16000, 16000, 16000, 5000, 3400, 3400},
      {"worked example L3 production", 16000, 1000, 1000, 3000, 14399, 14399},
      {"grid at limit, no vehicles", 16000, 14400, 14400, 0, 0, 0},
      {"vehicles above grid current", 16000, 4000, 4000, 5000, 14399, 14399},
      {"large load just switched off", 16000, 2000, 20000, 1000, 0, 13400},
      {"room exactly the limit is not capped", 16000, 8000, 8000, 8000, 14400, 14400},
      {"above limit, vehicles below excess", 16000, 20000, 20000, 1000, 0, 0},
      {"unfused phase", 0, 5000, 5000, 6000, 0, 0},
      {"largest fuse without overflow", 10000000, 0, 0, 0, 9000000, 9000000},
      {"largest fuse, production", 10000000, 0, 0, 1, 8999999, 8999999},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(op::AvailablePhaseCurrent(t.fuse, t.g, t.c, t.e), t.wantControlled) << t.name << " controlled";
    EXPECT_EQ(op::AvailablePhaseCurrent(t.fuse, t.g, t.g, t.e), t.wantRaw) << t.name << " raw";
  }
  // The expected value is split into hundreds and remainder, because UINT64_MAX * 90 would
  // overflow in the test itself.
  EXPECT_EQ(op::PhaseLimit(UINT64_MAX), UINT64_MAX / 100 * 90 + (UINT64_MAX % 100) * 90 / 100);
}

TEST_F(OverloadProtectionTest, WorkedExampleBothVariants) {
  MeasurementValues grid{{27000, 10000, 16000, 1000}, {29000, 12000, 16000, 1000}};
  auto r = protection->DetermineOverloadProtection(grid, MeterReading{12000, 4000, 5000, 3000});
  // Total is 29000 here as well, the controlled grid total, although the raw one is 27000.
  EXPECT_EQ(r.RawValues.Currents, (MeterReading{29000, 8400, 3400, 14399}));
  EXPECT_EQ(r.ControlledValues.Currents, (MeterReading{29000, 6400, 3400, 14399}));
  EXPECT_EQ(r.RawValues.UsedPhases, (UsedPhases{false, true, true, true}));
  EXPECT_EQ(r.ControlledValues.UsedPhases, (UsedPhases{false, true, true, true}));
}

TEST_F(OverloadProtectionTest, SinglePhaseConnectionLeavesL2L3Unfused) {
  Fuses(1, {25000, 0, 0});
  MeasurementValues grid{{0, 1000, 9000, 9000}, {0, 1000, 9000, 9000}};
  // On L2 and L3 the vehicles draw more than the grid supplies, which would give the limit less 1;
  // with a limit of 0 the result has to be 0 and not wrap. L1 has 22500 - 1000 = 21500.
  auto r = protection->DetermineOverloadProtection(grid, MeterReading{0, 0, 20000, 20000});
  for (const auto& s : {r.RawValues, r.ControlledValues}) {
    EXPECT_EQ(s.Currents, (MeterReading{0, 21500, 0, 0}));
    EXPECT_EQ(s.UsedPhases, (UsedPhases{false, true, false, false}));
  }
}

TEST_F(OverloadProtectionTest, ShortFuseListReadsMissingEntriesAsZero) {
  Fuses(3, {16000});
  auto r = protection->DetermineOverloadProtection(MeasurementValues{}, MeterReading{});
  // L1 gets the full 14400: a result equal to the limit is not lowered by 1.
  EXPECT_EQ(r.RawValues.Currents, (MeterReading{0, 14400, 0, 0}));
  EXPECT_EQ(r.RawValues.UsedPhases, (UsedPhases{false, true, false, false}));
}

TEST_F(OverloadProtectionTest, LargestFuseNoOverflow) {
  Fuses(3, {10000000, 10000000, 10000000});
  auto r = protection->DetermineOverloadProtection(MeasurementValues{}, MeterReading{});
  EXPECT_EQ(r.ControlledValues.Currents, (MeterReading{0, 9000000, 9000000, 9000000}));
}

}  // namespace
