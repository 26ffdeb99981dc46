// Latency of the charging road: from a smart-meter record published to the
// write of register 261 at the simulated wallbox.  Each round flips the
// meter's L1 current between a load that leaves the vehicle its maximum and
// one above the fuse headroom, so that every round changes the set-point by
// more than the hysteresis; the wait covers the next 1 s control cycle.
//   charging_road_benchmark [rounds]   (default 200)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/charging/road.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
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
    const auto end = sent + 5s;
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
    if (!answered()) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    // Let the vehicle follow before the next flip; the random part spreads the
    // records over the phase of the 1 s cycle.
    std::this_thread::sleep_for(1000ms + std::chrono::milliseconds(jitter(rng)));
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("rounds %zu/%d  median %.1f ms  worst %.1f ms  best %.1f ms\n", ms.size(), rounds, ms[ms.size() / 2],
              ms.back(), ms.front());
  road.StopTavessa();
  return 0;
}
