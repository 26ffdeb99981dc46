// One full control computation of the charging control, as the supervisor
// runs it every second: the charge mode (with the overload protection) and
// the distribution of the current among 32 wallboxes.
#include <benchmark/benchmark.h>

#include "tavessa/chargemodes/chargemodes.h"
#include "tavessa/config/staticconfiguration.h"
#include "tavessa/distributionControlAlgorithms/distribution.h"
#include "tavessa/types/tests/fakes.h"

namespace {

namespace t = hesk::tavessa::types;

void ControlComputation(benchmark::State& state) {
  static const char* const kModes[] = {"grid", "pv", "hybrid"};
  const std::string mode = kModes[state.range(0)];
  const int wallboxes = static_cast<int>(state.range(1));

  auto cfg = hesk::tavessa::config::DefaultConfig();
  cfg.ChargeMode = {mode, 50, 50, 50, 50, 0};
  cfg.OverloadProtection.MainFuse = {63000, 63000, 63000};
  auto config = std::make_shared<hesk::tavessa::config::StaticConfiguration>(cfg);
  auto grid = std::make_shared<hesk::tavessa::testing::FakeGridConnection>();
  grid->apparent.RawValues = grid->apparent.ControlledValues = {30000, 12000, 9000, 9000};
  grid->Totals(150000, 40000);
  auto clock = std::make_shared<hesk::clock::ManualClock>();
  auto modes = hesk::tavessa::chargemodes::NewHandler(config, grid, hesk::tavessa::overloadprotection::NewHandler(config),
                                                      clock);
  auto distribution = hesk::tavessa::distributionControlAlgorithms::NewHandler(config);

  hesk::tavessa::distributionControlAlgorithms::EVSEList evses;
  std::uint64_t sumMin = 0, sumMax = 0;
  for (int i = 0; i < wallboxes; ++i) {
    const bool onePhase = i % 4 == 3;
    const t::UsedPhases phases = onePhase ? t::UsedPhases{false, true, false, false} : t::UsedPhases{false, true, true, true};
    const std::uint64_t count = onePhase ? 1 : 3;
    t::EvParameters ev{6000, 16000 + static_cast<std::uint64_t>(i % 3) * 8000, phases, true};
    evses.push_back(std::make_shared<hesk::tavessa::testing::FakeEVSE>("wallbox-" + std::to_string(i),
                                                                       i % 5 == 0 ? t::StateConnected : t::StateCharging, ev));
    sumMin += ev.MinCurrentPerPhase * count;
    sumMax += ev.MaxCurrentPerPhase * count;
  }
  t::MeasurementValues evCurrents{{60000, 20000, 20000, 20000}, {60000, 20000, 20000, 20000}};

  for (auto _ : state) {
    auto result = modes->DetermineChargeModeCurrents(evCurrents, sumMin, sumMax);
    const t::Setpoints& available = result.Protection.ControlledValues;
    auto setpoints = distribution->CalculateEVSetpoints(available.Currents, result.Currents, evses, false);
    benchmark::DoNotOptimize(setpoints);
  }
  state.SetLabel(mode);
}

BENCHMARK(ControlComputation)->ArgsProduct({{0, 1, 2}, {32}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
