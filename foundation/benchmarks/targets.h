#pragma once
// Benchmark programs that hold their figures to targets: the usual console
// output, then the program's own verdict from the CPU time of each benchmark
// (per core, whatever else the machine runs).  The exit status is 1 when a
// target is missed, 2 for an unknown argument.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hesk::benchmarks {

// (name, CPU time of one iteration in ns) of every benchmark that ran without
// error, in the order they ran.
using CpuTimes = std::vector<std::pair<std::string, double>>;

class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times_.emplace_back(r.benchmark_name(),
                          r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
    }
  }
  const CpuTimes& Times() const { return times_; }

 private:
  CpuTimes times_;
};

// Runs the benchmarks the arguments select; `verdict` prints the figures
// beside their targets and tells whether every one was met.
inline int RunAgainstTargets(int argc, char** argv, const std::function<bool(const CpuTimes&)>& verdict) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return verdict(reporter.Times()) ? 0 : 1;
}

}  // namespace hesk::benchmarks
