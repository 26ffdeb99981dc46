// The charging road end to end: a wallbox created over brisko's REST is
// learnt by tavessa, its vehicle is probed and then charged in "grid" mode,
// the main fuse and an external power limit cap register 261 of the
// simulated wallbox, and tavessa leaves it at 0 when it stops.  Without a
// fresh, valid meter record the register goes to 0 until records return; a
// broken configuration record or a broker restart costs no wallbox.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>

#include "foundation/json/nlohmann.h"
#include "tests/charging/road.h"
#include "tests/support/flood.h"
#include "tests/support/mqttinbox.h"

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

  // Times `text` occurs in tavessa's log.
  int Logged(const std::string& text) {
    const std::string e = road.Tavessa().Stderr();
    int n = 0;
    for (auto at = e.find(text); at != std::string::npos; at = e.find(text, at + 1)) ++n;
    return n;
  }
  // The writes of register 261 from index `from` on.
  std::vector<int> WritesFrom(std::size_t from) {
    auto w = road.Writes261();
    return {w.begin() + static_cast<std::ptrdiff_t>(std::min(from, w.size())), w.end()};
  }

  // Waits until a write of 261 (of `slave`, 0 any) from index `from` on
  // satisfies pred; gives its index, or nullopt.
  std::optional<std::size_t> WaitForWrite(std::size_t from, const std::function<bool(int)>& pred,
                                          std::chrono::milliseconds timeout, int slave = 0) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      const auto w = road.Writes261(slave);
      for (std::size_t i = from; i < w.size(); ++i) {
        if (pred(w[i])) return i;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  // Probed and then charging at more than 6 A.
  void ChargeTheVehicle() {
    ASSERT_TRUE(road.Sim("state 1 charging"));
    ASSERT_TRUE(road.Tavessa().WaitForOutput("Finished probing of " + uuid, kProbingWithin)) << Tail();
    ASSERT_TRUE(road.WaitFor261([](int v) { return v > 60; }, 20s)) << Tail();
  }

  // Until the last write of 261 has stood for `quiet` (the house is steady).
  void WaitSteady(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::size_t n = road.Writes261().size();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = road.Writes261().size();
      if (now != n) {
        n = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= quiet) {
        return;
      }
    }
    FAIL() << "the set-point did not settle" << Tail();
  }

  ChargingRoad road;
  std::string uuid;
};

// The grid meter sees the house's own load and what the simulated vehicle
// draws (the set-point it was given, on three phases), as a real meter at
// the house connection does.
class HouseMeter {
 public:
  HouseMeter(ChargingRoad& road, std::uint64_t houseMa) : road_(road), house_(houseMa) {
    task_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const auto w = road_.Writes261(1);
        const std::uint64_t drawn = w.empty() || w.back() < 60 ? 0 : static_cast<std::uint64_t>(w.back()) * 100;
        const std::uint64_t g = house_ + drawn;
        road_.SetMeter(g, g, g);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  void House(std::uint64_t ma) { house_ = ma; }

 private:
  ChargingRoad& road_;
  std::atomic<std::uint64_t> house_;
  std::jthread task_;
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

// A thousand complete requests at once from one address, as a web front end
// on the device would send them: every one is answered.
TEST(ChargingRoadHostileClients, AThousandRequestsAtOnceAreAllAnswered) {
  ChargingRoad road;
  const int port = testing::FreeLoopbackPort();
  road.StartTavessa("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(testing::TimedGet(port, "/api/tavessa/state", "admintoken").status, 200) << road.Tavessa().Stderr();
  const auto burst = testing::RequestBurst(port, "/api/tavessa/state", 1000, "admintoken");
  EXPECT_EQ(burst.answered, 1000) << burst.closed << " closed without an answer";
  EXPECT_EQ(burst.closed, 0);
  std::cerr << "tavessa: 1000 requests at once answered " << burst.answered << " in " << burst.took.count()
            << " ms\n";
}

// The meter goes silent while the vehicle draws: 0 within 6 s of the last
// record, with one log line, and charging again once records come; records in
// error hold it at 0 (never at the fuse) just the same.
TEST_F(ChargingRoadTest, WithoutAValidMeterRecordTheRegisterGoesToZeroUntilRecordsReturn) {
  ASSERT_TRUE(road.Sim("state 1 charging"));
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 60; }, 20s)) << road.Tavessa().Stderr();

  // (Tavessa may have started before the first record came.)
  const int missing = Logged("Grid reading missing"), back = Logged("Grid reading back");
  road.StopMeter();
  const auto last = road.LastMeterRecord();
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 0; }, 10s)) << Tail();
  const auto took = std::chrono::steady_clock::now() - last;
  EXPECT_LE(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const std::size_t atZero = road.Writes261().size();
  std::this_thread::sleep_for(2s);
  for (int v : WritesFrom(atZero)) EXPECT_EQ(v, 0);
  EXPECT_EQ(Logged("Grid reading missing"), missing + 1) << Tail();
  EXPECT_TRUE(nlohmann::json::parse(road.TavessaGet("/state"))["GridReadingMissing"].get<bool>());

  road.StartMeter();
  ASSERT_TRUE(road.WaitFor261([](int v) { return v > 0; }, 10s)) << Tail();
  EXPECT_EQ(Logged("Grid reading back"), back + 1) << Tail();
  EXPECT_FALSE(nlohmann::json::parse(road.TavessaGet("/state"))["GridReadingMissing"].get<bool>());

  // Records in error with no values: 0, and nothing but 0 while they last.
  road.SetMeterError(true);
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 0; }, 3s)) << Tail();
  const std::size_t atError = road.Writes261().size();
  std::this_thread::sleep_for(3s);
  for (int v : WritesFrom(atError)) EXPECT_EQ(v, 0);
  EXPECT_EQ(Logged("Grid reading missing"), missing + 2) << Tail();
  road.SetMeterError(false);
  ASSERT_TRUE(road.WaitFor261([](int v) { return v > 0; }, 10s)) << Tail();
}

// A cleared (empty) or cut configuration record on brisko's topic: tavessa
// keeps the wallbox.
TEST_F(ChargingRoadTest, EmptyOrCutConfigurationRecordsLeaveTheWallboxList) {
  const std::string topic = "gdr/local/config/waltherwerke/evse";
  testing::MqttInbox retained(road.Broker().host(), road.Broker().port(), topic);
  ASSERT_TRUE(retained.WaitFor(1, 5s));
  const std::string record = retained.Messages().back().payload;
  // The first entry alone: tag, length varint, entry; config_uuid follows it.
  ASSERT_GT(record.size(), 3u);
  ASSERT_EQ(record[0], '\x0a');
  std::size_t length = 0, at = 1;
  for (int shift = 0; at < record.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(record[at++]);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  const std::string cut = record.substr(0, at + length);
  ASSERT_LT(cut.size(), record.size());

  for (const std::string& payload : {std::string(), cut}) {
    const int refused = Logged("Ignoring configuration record");
    ASSERT_TRUE(road.Mqtt().PublishRaw(topic, 2, true, payload));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (Logged("Ignoring configuration record") == refused && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(Logged("Ignoring configuration record"), refused + 1) << Tail();
    EXPECT_NE(road.TavessaGet("/evselist").find(uuid), std::string::npos) << payload.size();
  }
}

// A broker restart loses the retained records (no persistence): brisko
// publishes its configuration again on reconnecting, so a tavessa started
// afterwards learns the wallbox without any REST call.
TEST(ChargingRoadBroker, RestartedBrokerGetsTheWallboxConfigurationAgain) {
  ChargingRoad road(testing::MosquittoOptions{false, ""});
  road.SetMeter(5000, 5000, 5000);
  road.StartMeter();
  road.StartBrisko();
  const std::string uuid = road.AddWallbox();
  ASSERT_FALSE(uuid.empty());
  const std::string briskoConnects = "as hesk-app-brisko";
  const int before = road.Broker().Count(briskoConnects);
  road.Broker().Restart();
  ASSERT_TRUE(road.Broker().WaitForLog(briskoConnects, before + 1, 15s)) << road.Broker().Log();

  road.StartTavessa();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (road.TavessaGet("/evselist").find(uuid) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(road.TavessaGet("/evselist").find(uuid), std::string::npos) << road.Tavessa().Stderr();
}

// A restarted driver holds none of the set-points it was given: tavessa
// sends its wallbox the current one within a cycle of its return, although
// nothing changed in the house.
TEST_F(ChargingRoadTest, RestartedDriverGetsItsSetpointWithinOneCycleInASteadyHouse) {
  ChargeTheVehicle();
  WaitSteady(3s, 60s);
  const int setpoint = road.Writes261().back();
  road.KillBrisko();
  std::this_thread::sleep_for(3s);
  const std::size_t before = road.Writes261().size();
  road.StartBrisko();
  const auto up = std::chrono::steady_clock::now();
  auto at = WaitForWrite(before, [&](int v) { return v == setpoint; }, 5s);
  ASSERT_TRUE(at) << "writes after the restart: " << ::testing::PrintToString(WritesFrom(before)) << Tail();
  const auto took = std::chrono::steady_clock::now() - up;
  EXPECT_LE(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cerr << "set-point " << setpoint << " again " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the restarted brisko was up\n";
  // Once, not in every cycle.
  std::this_thread::sleep_for(3s);
  const auto after = WritesFrom(before);
  EXPECT_LE(std::count(after.begin(), after.end(), setpoint), 2) << ::testing::PrintToString(after);
}

// The driver is gone while the house's load steps up; the lower set-point
// reaches the vehicle once the driver is back.  The vehicle then draws less,
// the meter follows at once and the smoothed reading lags: the vehicle keeps
// charging (the raw reading leaves its minimum) and is never given 0 A.
TEST_F(ChargingRoadTest, NoZeroAfterAnOutageAcrossAChangeOfSetpoint) {
  HouseMeter meter(road, 5000);
  ChargeTheVehicle();
  WaitSteady(3s, 60s);
  const int before = road.Writes261().back();
  ASSERT_GT(before, 150);
  road.KillBrisko();
  // 90 % of the 32 A fuse leaves 28.8 A; the house takes 20 A of it.
  meter.House(20000);
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Failed sending max current to evse: " + uuid, 10s)) << Tail();
  std::this_thread::sleep_for(15s);  // the smoothed reading follows the step
  const std::size_t restart = road.Writes261().size();
  road.StartBrisko();
  auto lower = WaitForWrite(restart, [&](int v) { return v > 0 && v < before - 50; }, 5s);
  ASSERT_TRUE(lower) << ::testing::PrintToString(WritesFrom(restart)) << Tail();
  std::this_thread::sleep_for(15s);
  const auto after = WritesFrom(restart);
  std::cerr << "writes after the restart: " << ::testing::PrintToString(after) << "\n";
  for (int v : after) EXPECT_GE(v, 60) << ::testing::PrintToString(after) << Tail();
  EXPECT_EQ(Logged("Probing failed"), 0);
}

// The meter goes silent while the vehicle's maximum is sought: the vehicle is
// held at 0 A, which says nothing of it.  The attempt is made again from its
// first step once records return, and it succeeds; it is not failed.
TEST_F(ChargingRoadTest, MeterOutageDuringProbingIsMadeAgainNotFailed) {
  ASSERT_TRUE(road.Sim("state 1 charging"));
  ASSERT_TRUE(road.Tavessa().WaitForOutput("I Min Probing finished", 30s)) << Tail();
  ASSERT_TRUE(road.WaitFor261([](int v) { return v > 60; }, 20s)) << Tail();  // the maximum offered
  road.StopMeter();
  ASSERT_TRUE(road.WaitFor261([](int v) { return v == 0; }, 10s)) << Tail();
  std::this_thread::sleep_for(4s);
  const std::size_t back = road.Writes261().size();
  road.StartMeter();
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Probing of " + uuid + " interrupted (no valid grid reading)", 5s))
      << Tail();
  // Made again from its first step, at once.
  EXPECT_TRUE(WaitForWrite(back, [](int v) { return v == 60; }, 15s)) << Tail();
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Finished probing of " + uuid + " with following parameters: "
                                           "{MinCurrentPerPhase:6000",
                                           kProbingWithin))
      << Tail();
  EXPECT_EQ(Logged("Probing failed"), 0) << Tail();
  EXPECT_EQ(Logged("Probing I Min has failed"), 0) << Tail();
  EXPECT_EQ(Logged("Finished probing of " + uuid), 1) << Tail();
}

// Too little room for the first step: the attempt stops and is tried again
// 30 s later, when its try is due (the attempt begins by holding the wallbox
// in state 11), and offers its first step after the settling delay.
TEST_F(ChargingRoadTest, DueRetryStartsWhenDue) {
  road.SetMeter(25000, 25000, 25000);  // 28.8 A usable: 3.8 A left
  const std::string begins = "SendState to ID " + uuid + " with state 11 and override true";
  ASSERT_TRUE(road.Sim("state 1 charging"));
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Available Current was insufficient to probe iMin", 20s)) << Tail();
  const auto failed = std::chrono::steady_clock::now();
  const int attempts = Logged(begins);
  ASSERT_GE(attempts, 1) << Tail();
  const std::size_t from = road.Writes261().size();
  road.SetMeter(5000, 5000, 5000);
  const auto end = failed + 40s;
  while (Logged(begins) == attempts && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  ASSERT_GT(Logged(begins), attempts) << Tail();
  const auto took = std::chrono::steady_clock::now() - failed;
  EXPECT_GE(took, 29s);
  EXPECT_LE(took, 34s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cerr << "retry began " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the attempt stopped\n";
  EXPECT_TRUE(WaitForWrite(from, [](int v) { return v == 60; }, 10s)) << Tail();
}

// A vehicle that waits for its retry at the front of the queue keeps no
// vehicle whose try has come from being probed: Carport, plugged in while
// Garage waits for its retry, is probed at once.
TEST(ChargingRoadQueue, VehicleWaitingForItsRetryKeepsNoDueOneWaiting) {
  ChargingRoad road({}, "1,2");
  road.SetMeter(25000, 25000, 25000);
  road.StartMeter();
  road.StartBrisko();
  const std::string garage = road.AddWallbox("Garage", "1");
  const std::string carport = road.AddWallbox("Carport", "2");
  ASSERT_FALSE(garage.empty());
  ASSERT_FALSE(carport.empty());
  ASSERT_TRUE(road.Sim("hwmax 1 32"));
  ASSERT_TRUE(road.Sim("hwmax 2 32"));
  road.StartTavessa();
  ASSERT_TRUE(road.Sim("state 1 charging"));
  ASSERT_TRUE(road.Tavessa().WaitForOutput("Available Current was insufficient to probe iMin", 30s))
      << road.Tavessa().Stderr();
  // Room again; Garage's next try is 30 s ahead.
  road.SetMeter(5000, 5000, 5000);
  const std::size_t from = road.Writes261(2).size();
  ASSERT_TRUE(road.Sim("state 2 charging"));
  const auto plugged = std::chrono::steady_clock::now();
  const auto end = plugged + 20s;
  bool offered = false;
  while (!offered && std::chrono::steady_clock::now() < end) {
    const auto w = road.Writes261(2);
    for (std::size_t i = from; i < w.size(); ++i) offered = offered || w[i] == 60;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(offered) << road.Tavessa().Stderr();
  const auto took = std::chrono::steady_clock::now() - plugged;
  EXPECT_LE(took, 12s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cerr << "Carport offered its first step " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after it was plugged in\n";
}

}  // namespace
}  // namespace hesk
