// Latency of the charging road: from a smart-meter record published to the
// write of register 261 at the simulated wallbox.  Each round flips the
// meter's L1 current between a load that leaves the vehicle its maximum and
// one above the fuse headroom, so that every round changes the set-point by
// more than the hysteresis; the wait covers the next 1 s control cycle.  A
// round without an answer within 5 s is a miss: it is counted and reported,
// and the worst case then reads "none within 5 s".
//   charging_road_benchmark [rounds]   (default 200)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/charging/road.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kAnswerWithin = 5s;

double Percentile(const std::vector<double>& sorted, double p) {
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: charging_road_benchmark [rounds]\n");
    return 2;
  }
  hesk::testing::ChargingRoad road;
  road.SetMeter(5000, 5000, 5000);
  road.StartBrisko();
  const std::string uuid = road.AddWallbox();
  road.Sim("hwmax 1 32");
  road.StartTavessa();
  road.StartMeter(200ms);
  road.Sim("state 1 charging");
  if (!road.Tavessa().WaitForOutput("Finished probing of " + uuid, 120s)) {
    std::fprintf(stderr, "probing did not finish\n");
    return 1;
  }
  if (!road.WaitFor261([](int v) { return v >= 270; }, 10s)) return 1;

  std::vector<double> ms;
  int misses = 0;
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> jitter(0, 999);
  bool high = false;
  for (int i = 0; i < rounds; ++i) {
    high = !high;
    const auto writes = road.Writes261();
    const std::size_t before = writes.size();
    const int last = writes.empty() ? 0 : writes.back();
    road.SetMeter(high ? 35000 : 5000, 5000, 5000);
    const auto sent = road.PublishMeterNow();
    const auto end = sent + kAnswerWithin;
    // Only a write in the direction of this record counts: the vehicle still
    // following the previous one moves the set-point the other way.
    auto answered = [&] {
      const auto w = road.Writes261();
      for (std::size_t k = before; k < w.size(); ++k) {
        if (high ? w[k] < last : w[k] > last) return true;
      }
      return false;
    };
    while (!answered() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    if (answered()) {
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    } else {
      ++misses;
      std::printf("round %d (%s load): no answering write within 5 s\n", i + 1, high ? "high" : "low");
    }
    // Let the vehicle follow before the next flip; the random part spreads the
    // records over the phase of the 1 s cycle.
    std::this_thread::sleep_for(1000ms + std::chrono::milliseconds(jitter(rng)));
  }
  std::sort(ms.begin(), ms.end());
  std::printf("rounds %d  answered %zu  missed %d\n", rounds, ms.size(), misses);
  if (!ms.empty()) {
    std::printf("answered rounds: median %.1f ms  p95 %.1f ms  best %.1f ms\n", Percentile(ms, 0.5),
                Percentile(ms, 0.95), ms.front());
  }
  if (misses > 0 || ms.empty()) {
    std::printf("worst: none within 5 s (%d of %d rounds missed)\n", misses, rounds);
  } else {
    std::printf("worst: %.1f ms\n", ms.back());
  }
  road.StopTavessa();
  return misses > 0 ? 1 : 0;
}
