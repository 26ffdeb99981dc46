// The timed side of a scenario run: a vehicle's charging currents from the
// limits it accepted, entities discovered and removed after their delays,
// reports delivered after the discovery, and refused vehicle and report keys.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/scenario_activity.h"
#include "platform/dorv/remote/scenario_file.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::remote_sim {
namespace {

using namespace std::chrono_literals;
using usecase::AcPhase;
using usecase::Number;
using usecase::emobility::Limit;

// Flattens the currents to text such as "a=10e0 b=16e0 c=105e-1 ", number and scale apart and a
// space after each phase. JsonCpp returns member names sorted, so the phases come in alphabetical
// order.
std::string currents(const Json::Value& measurements) {
  std::string out;
  for (const auto& name : measurements["current"].getMemberNames())
    out += name + "=" + measurements["current"][name]["value"]["number"].asString() + "e" +
           measurements["current"][name]["value"]["scale"].asString() + " ";
  return out;
}

TEST(ScenarioVehicle, DrawsTheSmallerOfItsMaximumAndTheAcceptedLimitButNothingBelowItsMinimum) {
  VehicleSpec vehicle{{AcPhase::a, AcPhase::b, AcPhase::c}, 6, 16};
  // With a minimum of 6 and a maximum of 16: 325e-1 is 32.5 and is capped to 16, while 105e-1 is
  // 10.5 and passes with its scale unchanged. A limit of 5 lies below the minimum and gives 0, not
  // 6. An inactive limit of 10 does not count, and a phase without a limit draws 16.
  struct Row {
    const char* what;
    std::map<AcPhase, Limit> limits;
    const char* expected;
  } rows[] = {
      {"no limit", {}, "a=16e0 b=16e0 c=16e0 "},
      {"limits",
       {{AcPhase::a, Limit(Number(10, 0), true)}, {AcPhase::b, Limit(Number(325, -1), true)},
        {AcPhase::c, Limit(Number(105, -1), true)}},
       "a=10e0 b=16e0 c=105e-1 "},
      {"inactive limit", {{AcPhase::a, Limit(Number(10, 0), false)}}, "a=16e0 b=16e0 c=16e0 "},
      {"below the minimum", {{AcPhase::b, Limit(Number(5, 0), true)}}, "a=16e0 b=0e0 c=16e0 "},
  };
  for (const auto& row : rows) EXPECT_EQ(currents(vehicleMeasurements(vehicle, row.limits)), row.expected) << row.what;
  const Json::Value one = vehicleMeasurements(VehicleSpec{{AcPhase::b}, 6, 16}, {});
  // A vehicle on one phase reports that phase alone, rather than zeros for the other two.
  EXPECT_EQ(one["current"].getMemberNames(), std::vector<std::string>{"b"});
  // 16 times 230 gives 3680.
  EXPECT_EQ(one["power"]["b"]["value"]["number"], 3680);
}

// A remote actor that only keeps the verdicts of its writes.
class WritingActor : public usecase::core::client::RemoteActor {
 public:
  void receivedDatagram(const dorv_datagram::Datagram&) override {}
  void scenarioSupportChanged(const ScenarioSupport&) override {}
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
};

// Tests create their ScenarioRun as a local, so it is gone before sim, a fixture member, is
// destroyed.
class ScenarioTimeline : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    // The process id keeps parallel test processes apart, and the running number keeps apart the
    // several files one test may write.
    const auto path = std::filesystem::temp_directory_path() /
                      ("scenario-activity-" + std::to_string(::getpid()) + "-" + std::to_string(++files) + ".json");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the caller hands the path to start().
    std::ofstream(path) << text;
    paths.push_back(path);
    return path.string();
  }
  ~ScenarioTimeline() override {
    for (const auto& p : paths) std::filesystem::remove(p);
  }
  bool has(const std::string& id) {
    auto all = sim.entities();
    return std::find(all.begin(), all.end(), id) != all.end();
  }
  Simulator sim;
  std::vector<std::filesystem::path> paths;
  int files = 0;
};

// Both delays count from the start of the run. The checks at about 1.6 s and 3.2 s fall between
// discovery at 1 s and removal at 2.5 s, and after the removal. Were the removal counted from the
// discovery, it would come at 3.5 s, too late for the last check.
TEST_F(ScenarioTimeline, AVehiclePlugsInAndLeavesAfterItsDelays) {
  ScenarioRun run(sim);
  const auto load = run.start(write(R"({"devices": [{"device": "d:wb", "shipId": "WB", "ski": "99",
      "entities": [{"entity": [1], "type": "EVSE"},
                   {"entity": [1, 1], "type": "EV", "parent": [1], "discoverAfter": 1, "removeAfter": 2.5,
                    "vehicle": {"phases": ["a"], "minCurrent": 6, "maxCurrent": 16}}]}]})"));
  ASSERT_TRUE(load.ok) << load.error;
  // The loaded ids name the wallbox alone, since the vehicle's discovery is still to come.
  EXPECT_EQ(load.actorIds, std::vector<std::string>{"d:wb:[1]"});
  EXPECT_FALSE(has("d:wb:[1,1]"));
  std::this_thread::sleep_for(1600ms);
  EXPECT_TRUE(has("d:wb:[1,1]"));
  std::this_thread::sleep_for(1600ms);
  EXPECT_FALSE(has("d:wb:[1,1]"));
  EXPECT_TRUE(has("d:wb:[1]"));
  run.stop();
}

TEST_F(ScenarioTimeline, WritesAreAnsweredAfterTheirDelayUnlessAnsweredBefore) {
  // Guards actors, which the discovery callback fills and send reads.
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<WritingActor>> actors;
  // Served before the run starts, so that the wallboxes discovered during the load find the
  // callback in place.
  const int client = sim.serve(
      dorv_datagram::EntityType::EVSE,
      [&](const std::string& id, RemoteEngineActor* engine) {
        std::lock_guard lock(mutex);
        auto& actor = actors[id];
        actor = std::make_unique<WritingActor>();
        // Both directions are needed: the actor gets the engine to write through, and the engine
        // gets the actor as the listener without which it refuses a write.
        actor->start(engine);
        engine->setListener(actor.get());
      },
      [](const std::string&) {});
  ScenarioRun run(sim);
  const auto load = run.start(write(R"({"devices": [{"device": "d:wb", "shipId": "WB", "ski": "99",
      "entities": [{"entity": [1], "type": "EVSE", "writeAnswer": 0, "writeAnswerAfter": 1},
                   {"entity": [2], "type": "EVSE", "writeAnswer": 7, "writeAnswerAfter": 1}]}]})"));
  ASSERT_TRUE(load.ok) << load.error;
  auto send = [&](const std::string& id) {
    std::lock_guard lock(mutex);
    return actors.at(id)->getRemoteAccess()->sendWrite(4242, dorv_datagram::Cmd(std::make_shared<dorv_datagram::LoadControlLimitListData>()));
  };
  // Taken before the first send, so the elapsed time checked below cannot come out shorter than
  // the delay itself.
  const auto sent = std::chrono::steady_clock::now();
  // The first wallbox now gets two writes, accepted and then early, and the second gets one,
  // rejected. Each would be answered about 1 s after it was sent.
  auto accepted = send("d:wb:[1]");
  auto rejected = send("d:wb:[2]");
  auto early = send("d:wb:[1]");
  ASSERT_TRUE(sim.answerOldestWrite("d:wb:[1]", 0));  // the first one, before its time
  // A wait of 0 s shows that the answer has reached the verdict by the time answerOldestWrite
  // returns.
  ASSERT_EQ(accepted.remote().wait_for(0s), std::future_status::ready);
  EXPECT_EQ(rejected.remote().wait_for(500ms), std::future_status::timeout);
  // Still open half a second later: the answer given by hand went to the older write and did not
  // touch this one.
  EXPECT_EQ(early.remote().wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(rejected.remote().wait_for(3s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s);
  // Result 7 from the file is a rejection, 0 for the other wallbox an acceptance.
  EXPECT_FALSE(rejected.remote().get());
  ASSERT_EQ(early.remote().wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(early.remote().get());
  EXPECT_TRUE(sim.pendingWrites("d:wb:[1]").empty());
  // Counter 1 is the first write, answered by hand above. It is no longer pending, so a later
  // answer for it is turned down.
  EXPECT_FALSE(sim.answerPendingWrite("d:wb:[1]", 1, 0)) << "answered once";
  run.stop();
  // The actors and the captured locals die with this function while sim lives on, so the engines
  // let go of the listeners and the callbacks are withdrawn first.
  for (const auto& id : {"d:wb:[1]", "d:wb:[2]"}) sim.engine(id)->setListener(nullptr);
  sim.unserve(client);
}

TEST_F(ScenarioTimeline, BadVehiclesAndReportsRefuseTheFile) {
  // One defect per entity, in order: an unknown phase, a minimum above the maximum, a negative
  // delay, a delay given as text, a delay without an answer, a number where the report needs a
  // bool, and reports that are an object instead of a list.
  for (const char* entity : {
           R"({"entity": [1], "type": "EV", "vehicle": {"phases": ["x"], "minCurrent": 6, "maxCurrent": 16}})",
           R"({"entity": [1], "type": "EV", "vehicle": {"phases": ["a"], "minCurrent": 10, "maxCurrent": 6}})",
           R"({"entity": [1], "type": "EV", "discoverAfter": -1})",
           R"({"entity": [1], "type": "EV", "writeAnswer": 0, "writeAnswerAfter": "2"})",
           R"({"entity": [1], "type": "EV", "writeAnswerAfter": 2})",
           R"({"entity": [1], "type": "EV", "reports": [{"useCase": "evCommissioningAndConfiguration", "operation": "onSleepMode", "value": 1}]})",
           R"({"entity": [1], "type": "EV", "reports": {}})"}) {
    ScenarioRun run(sim);
    const auto load = run.start(write(std::string(R"({"devices": [{"device": "d:x", "shipId": "X", "ski": "98", "entities": [)") +
                                      entity + "]}]}"));
    EXPECT_FALSE(load.ok) << entity;
    // A refused file must have no effect, not even the discovery of its entity. The shared
    // simulator would also show leftovers of an earlier round.
    EXPECT_TRUE(sim.entities().empty()) << entity;
  }
}

}  // namespace
}  // namespace dorv::remote_sim
