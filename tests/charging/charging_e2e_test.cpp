// The charging road end to end: a wallbox created over brisko's REST is
// learnt by tavessa, its vehicle is probed and then charged in "grid" mode,
// the main fuse and an external power limit cap register 261 of the
// simulated wallbox, and tavessa leaves it at 0 when it stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/charging/road.h"
#include "tests/support/flood.h"

namespace hesk {
namespace {

using namespace std::chrono_literals;
using testing::ChargingRoad;

constexpr auto kKnownWithin = 10s;
constexpr auto kProbingWithin = 90s;  // minimum found at once, then the maximum samples

class ChargingRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    road.SetMeter(5000, 5000, 5000);
    road.StartMeter();
    road.StartBrisko();
    uuid = road.AddWallbox();
    ASSERT_FALSE(uuid.empty());
    ASSERT_TRUE(road.Sim("hwmax 1 32"));
    road.StartTavessa();
    const auto end = std::chrono::steady_clock::now() + kKnownWithin;
    while (road.TavessaGet("/evselist").find(uuid) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(road.TavessaGet("/evselist").find(uuid), std::string::npos) << road.Tavessa().Stderr();
  }

  // The end of tavessa's log, for failure messages.
  std::string Tail() {
    const std::string e = road.Tavessa().Stderr();
    return "\n" + e.substr(e.size() > 12000 ? e.size() - 12000 : 0);
  }

  ChargingRoad road;
  std::string uuid;
};

TEST_F(ChargingRoadTest, ProbingThenGridChargingUnderFuseAndPowerLimitThenZeroAtStop) {
  ASSERT_TRUE(road.Sim("state 1 charging"));
  // Probing offers the first step (6 A) after its settling delay.
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 60; }, 20s)) << road.Tavessa().Stderr();
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Finished probing of " + uuid, kProbingWithin));
  // Distribution in "grid" mode: 90 % of the 32 A fuse is left for the vehicle.
  auto charging = road.WaitFor261([](int v) { return v >= 270; }, 10s);
  ASSERT_TRUE(charging) << road.Writes261().back();

  // 11 kW at the highest phase voltage of 232 V: 47413 mA over three phases.
  auto call = road.Bus().Busctl({"call", "org.hesk.tavessa1", "/org/hesk/tavessa1", "org.hesk.tavessa1.Config",
                                 "SetGridPowerLimit", "(bt)", "true", "11000000"});
  ASSERT_EQ(call.status, 0) << call.output;
  auto capped = road.WaitFor261([](int v) { return v < 270; }, 5s);
  ASSERT_TRUE(capped);
  EXPECT_LE(*capped * 100 * 3, 47413);
  EXPECT_GE(*capped * 100 * 3, 47413 - 3 * 600);

  // The house draws more on L1 than the fuse leaves: lowered within a few cycles.
  road.SetMeter(35000, 5000, 5000);
  auto lowered = road.WaitFor261([&](int v) { return v < *capped; }, 5s);
  ASSERT_TRUE(lowered) << road.Writes261().back() << Tail();
  road.SetMeter(5000, 5000, 5000);
  ASSERT_TRUE(road.WaitFor261([](int v) { return v > 0; }, 10s));

  // SIGTERM: 0 on the line, and nothing but 0 after it.
  ASSERT_TRUE(road.StopTavessa()) << road.Tavessa().Stderr();
  const std::size_t atStop = road.Writes261().size();
  ASSERT_GT(atStop, 0u);
  EXPECT_EQ(road.Writes261().back(), 0);
  std::this_thread::sleep_for(2500ms);
  const auto after = road.Writes261();
  for (std::size_t i = atStop; i < after.size(); ++i) EXPECT_EQ(after[i], 0) << "write " << i;
}

TEST_F(ChargingRoadTest, RestartDuringProbingResumesOnTheSameWallbox) {
  ASSERT_TRUE(road.Sim("state 1 charging"));
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 60; }, 20s)) << road.Tavessa().Stderr();
  ASSERT_TRUE(road.StopTavessa()) << road.Tavessa().Stderr();
  const auto file = road.Root().path() / "run/hesk/apps/tavessa/continueProbing";
  {
    std::ifstream in(file);
    std::string id;
    in >> id;
    EXPECT_EQ(id, uuid);
  }
  EXPECT_EQ(road.Writes261().back(), 0);
  const std::size_t before = road.Writes261().size();

  road.StartTavessa();
  EXPECT_TRUE(road.Tavessa().WaitForOutput("continuing probing on EVSE: " + uuid, 5s)) << road.Tavessa().Stderr();
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto end = std::chrono::steady_clock::now() + 20s;
  bool offered = false;
  while (!offered && std::chrono::steady_clock::now() < end) {
    const auto w = road.Writes261();
    for (std::size_t i = before; i < w.size(); ++i) offered = offered || w[i] == 60;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(offered) << "probing offers its first step again";
}

// 1100 clients that open a connection, send a request line and never finish
// their headers: tavessa keeps its threads and answers a real request at once.
TEST(ChargingRoadHostileClients, IdleFloodLeavesTavessaAnswering) {
  ChargingRoad road;
  const int port = testing::FreeLoopbackPort();
  road.StartTavessa("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(testing::TimedGet(port, "/api/tavessa/state", "admintoken").status, 200) << road.Tavessa().Stderr();
  const size_t threads = testing::ThreadsOf(road.Tavessa().pid());
  testing::IdleFlood flood(port, 1100, {"127.0.0.1", "127.0.0.2"});
  const auto reply = testing::TimedGet(port, "/api/tavessa/state", "admintoken");
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(reply.took, 1s);
  EXPECT_LE(testing::ThreadsOf(road.Tavessa().pid()), threads);
  EXPECT_LE(flood.StillOpen(), 256);
  std::cerr << "tavessa: threads " << threads << " -> " << testing::ThreadsOf(road.Tavessa().pid()) << ", answer in "
            << reply.took.count() << " ms, flood connections held " << flood.StillOpen() << "\n";
}

}  // namespace
}  // namespace hesk
