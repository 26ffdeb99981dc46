#pragma once
// Benchmark programs that hold their figures to targets: the usual console
// output, then the program's own verdict from the CPU time of each benchmark
// (per core, whatever else the machine runs).  The exit status is 1 when a
// target is missed, 2 for an unknown argument.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hesk::benchmarks {

// (name, CPU time of one iteration in ns) of every benchmark that ran without
// error, in the order they ran.
using CpuTimes = std::vector<std::pair<std::string, double>>;

// The median CPU time of the runs of `name` (with --benchmark_repetitions,
// one per repetition), or -1 when it did not run.
inline double MedianTime(const CpuTimes& times, std::string_view name) {
  std::vector<double> runs;
  for (const auto& [n, ns] : times)
    if (n == name) runs.push_back(ns);
  if (runs.empty()) return -1;
  std::sort(runs.begin(), runs.end());
  const std::size_t mid = runs.size() / 2;
  return runs.size() % 2 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
}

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
// beside their targets and tells whether every one was met.  `defaults` go
// before the arguments, which override them.
inline int RunAgainstTargets(int argc, char** argv, const std::function<bool(const CpuTimes&)>& verdict,
                             std::vector<std::string> defaults = {}) {
  std::vector<char*> args{argv[0]};
  for (auto& d : defaults) args.push_back(d.data());
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return verdict(reporter.Times()) ? 0 : 1;
}

}  // namespace hesk::benchmarks
