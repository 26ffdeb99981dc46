// One full control computation of the charging control, as the supervisor
// runs it every second: the charge mode (with the overload protection) and
// the distribution of the current among 32 wallboxes.  The cases cover the
// branches that matter: vehicles fed partly by local production, the grid
// current above the phase limit on one phase and on all three, and the
// surplus modes with set-points that are not all 0.  Every case is held to
// the same target: one computation for 32 wallboxes under 100 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/benchmarks/targets.h"
#include "tavessa/chargemodes/chargemodes.h"
#include "tavessa/config/staticconfiguration.h"
#include "tavessa/distributionControlAlgorithms/distribution.h"
#include "tavessa/types/tests/fakes.h"

namespace {

namespace t = hesk::tavessa::types;

constexpr int kWallboxes = 32;
constexpr double kTargetUs = 100;
constexpr std::uint64_t kFuse = 63000;  // phase limit 56.7 A

struct Case {
  const char* name;
  const char* mode;
  std::uint8_t quota;      // the hybrid mode's quotas (percent)
  t::MeterReading grid;    // the apparent grid current per phase
  t::MeterReading ev;      // what the vehicles draw per phase
  std::uint64_t produced;  // active current totals of the grid connection
  std::uint64_t consumed;
};

// clang-format off
const std::vector<Case> kCases = {
  // The vehicles draw more than the grid delivers: production covers the rest.
  {"grid_local_production", "grid",   50, {30000, 12000,  9000,  9000}, {60000, 20000, 20000, 20000},      0, 30000},
  // Above the phase limit: the vehicles give up what the grid is over.
  {"grid_L1_over_limit",    "grid",   50, {0,     62000, 40000, 41000}, {90000, 30000, 30000, 30000},      0, 143000},
  {"grid_L1_L2_L3_over",    "grid",   50, {0,     62000, 60000, 65000}, {90000, 30000, 30000, 30000},      0, 187000},
  {"pv_surplus",            "pv",     50, {30000, 12000,  9000,  9000}, {60000, 20000, 20000, 20000}, 150000, 40000},
  {"pv_L1_over_limit",      "pv",     50, {0,     62000, 40000, 41000}, {90000, 30000, 30000, 30000}, 150000, 143000},
  // Quotas low enough that the surplus starts charging.
  {"hybrid_surplus",        "hybrid", 10, {30000, 12000,  9000,  9000}, {60000, 20000, 20000, 20000}, 150000, 40000},
  {"hybrid_L1_L2_L3_over",  "hybrid", 10, {0,     62000, 60000, 65000}, {90000, 30000, 30000, 30000}, 150000, 187000},
};
// clang-format on

void ControlComputation(benchmark::State& state, const Case& c) {
  auto cfg = hesk::tavessa::config::DefaultConfig();
  cfg.ChargeMode = {c.mode, c.quota, c.quota, c.quota, c.quota, 0};
  cfg.OverloadProtection.MainFuse = {kFuse, kFuse, kFuse};
  auto config = std::make_shared<hesk::tavessa::config::StaticConfiguration>(cfg);
  auto grid = std::make_shared<hesk::tavessa::testing::FakeGridConnection>();
  grid->apparent.RawValues = grid->apparent.ControlledValues = c.grid;
  grid->Totals(c.produced, c.consumed);
  auto clock = std::make_shared<hesk::clock::ManualClock>();
  auto modes = hesk::tavessa::chargemodes::NewHandler(config, grid, hesk::tavessa::overloadprotection::NewHandler(config),
                                                      clock);
  auto distribution = hesk::tavessa::distributionControlAlgorithms::NewHandler(config);

  hesk::tavessa::distributionControlAlgorithms::EVSEList evses;
  std::uint64_t sumMin = 0, sumMax = 0;
  for (int i = 0; i < kWallboxes; ++i) {
    const bool onePhase = i % 4 == 3;
    const t::UsedPhases phases = onePhase ? t::UsedPhases{false, true, false, false} : t::UsedPhases{false, true, true, true};
    const std::uint64_t count = onePhase ? 1 : 3;
    t::EvParameters ev{6000, 16000 + static_cast<std::uint64_t>(i % 3) * 8000, phases, true};
    evses.push_back(std::make_shared<hesk::tavessa::testing::FakeEVSE>("wallbox-" + std::to_string(i),
                                                                       i % 5 == 0 ? t::StateConnected : t::StateCharging, ev));
    sumMin += ev.MinCurrentPerPhase * count;
    sumMax += ev.MaxCurrentPerPhase * count;
  }
  const t::MeasurementValues evCurrents{c.ev, c.ev};

  hesk::tavessa::distributionControlAlgorithms::SetpointMap setpoints;
  for (auto _ : state) {
    auto result = modes->DetermineChargeModeCurrents(evCurrents, sumMin, sumMax);
    const t::Setpoints& available = result.Protection.ControlledValues;
    setpoints = distribution->CalculateEVSetpoints(available.Currents, result.Currents, evses, false);
    benchmark::DoNotOptimize(setpoints);
  }
  // What the case computed, so a case that silently falls into another
  // branch (every set-point 0) shows.
  std::uint64_t nonZero = 0, sumL1 = 0;
  for (const auto& [id, s] : setpoints) {
    if (s.Currents.L1 || s.Currents.L2 || s.Currents.L3) ++nonZero;
    sumL1 += s.Currents.L1;
  }
  state.counters["nonzero_setpoints"] = static_cast<double>(nonZero);
  state.counters["sum_L1_A"] = static_cast<double>(sumL1) / 1000.0;
}

// Each case's CPU time beside the target.
bool Verdict(const hesk::benchmarks::CpuTimes& times) {
  bool ok = !times.empty();
  std::printf("\n%-48s %12s %12s\n", "32 wallboxes, one control computation", "time", "target");
  for (const auto& [name, ns] : times) {
    const double us = ns / 1000;
    const bool met = us < kTargetUs;
    ok = ok && met;
    std::printf("%-48s %9.1f us %9s %s\n", name.c_str(), us, "< 100 us", met ? "met" : "MISSED");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& c : kCases) {
    benchmark::RegisterBenchmark(("ControlComputation/" + std::string(c.name)).c_str(),
                                 [&c](benchmark::State& s) { ControlComputation(s, c); })
        ->Unit(benchmark::kMicrosecond);
  }
  return hesk::benchmarks::RunAgainstTargets(argc, argv, Verdict);
}
