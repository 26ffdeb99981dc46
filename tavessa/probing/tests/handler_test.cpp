// The probing handler: queue order, retries, resumption after a restart.
#include "tavessa/probing/probing.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tavessa/probing/tests/fakes.h"
#include "tests/support/tempdir.h"

namespace hesk::tavessa::probing {
namespace {

using namespace std::chrono_literals;
using testing::Available;
using testing::FakeRegistry;
using testing::FixedConfig;
using testing::ProbedEVSE;

class ProbingHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry->evses = {{"A", a}, {"B", b}};
    handler = NewHandler(config, registry, 0, {clock, file});
  }
  ProbingResult Cycle() {
    clock->Advance(1s);
    op = Available(32000, 32000);
    return handler->PerformProbing({}, prio, op, queue, {});
  }
  ProbingResult RunUntil(types::ProbingState want, int limit) {
    ProbingResult r;
    for (int i = 0; i < limit && r.state != want; ++i) r = Cycle();
    return r;
  }

  hesk::testing::TempDir dir;
  std::string file = dir.str() + "/run/continueProbing";
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
  std::shared_ptr<FixedConfig> config = std::make_shared<FixedConfig>();
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::shared_ptr<ProbedEVSE> a = std::make_shared<ProbedEVSE>("A");
  std::shared_ptr<ProbedEVSE> b = std::make_shared<ProbedEVSE>("B");
  EVSEList prio;
  std::vector<NewEV> queue;
  types::OverloadProtectionCurrents op;
  std::unique_ptr<Handler> handler;
};

TEST_F(ProbingHandlerTest, FailedVehicleGoesBehindTheNextWhichIsProbedAtOnce) {
  a->state = types::StateError;
  queue = {{"A", {}}, {"B", {}}};
  ProbingResult r = Cycle();
  EXPECT_EQ(r.state, types::ProbingFailed);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].ID, "B");
  EXPECT_EQ(queue[1].ID, "A");
  ASSERT_TRUE(queue[1].NextProbingTry);
  EXPECT_EQ(*queue[1].NextProbingTry, clock->Now() + 4min);
  EXPECT_EQ(a->probing, types::ProbingRequested);
  EXPECT_EQ(handler->ProbingFailedIndex(), 1u);

  // B reacts at the first step and has a known maximum: done, index back to 0.
  b->ev.MaxCurrentPerPhase = 16000;
  b->current = {0, 6000, 6000, 6000};
  r = RunUntil(types::ProbingDone, 20);
  EXPECT_EQ(r.id, "B");
  EXPECT_EQ(r.state, types::ProbingDone);
  EXPECT_EQ(handler->ProbingFailedIndex(), 0u);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].ID, "A");
}

TEST_F(ProbingHandlerTest, RetryDelaysGrowAndStayAtTheLast) {
  a->state = types::StateError;
  queue = {{"A", {}}};
  const std::vector<std::chrono::minutes> want{4min, 5min, 10min, 30min, 60min, 120min, 120min};
  for (auto delay : want) {
    queue[0].NextProbingTry.reset();
    ASSERT_EQ(Cycle().state, types::ProbingFailed);
    ASSERT_EQ(*queue[0].NextProbingTry, clock->Now() + delay);
  }
}

// A failed vehicle waiting for its retry keeps no later vehicle whose try
// has come from being probed; its own retry starts when due.
TEST_F(ProbingHandlerTest, VehicleWaitingForItsRetryLetsADueOneGoFirst) {
  queue = {{"A", clock->Now() + 4min}, {"B", clock->Now() + 20s}};
  ProbingResult r = Cycle();
  EXPECT_EQ(r.state, types::ProbingIdle);  // neither is due
  for (int i = 0; i < 20 && r.id.empty(); ++i) r = Cycle();
  EXPECT_EQ(r.id, "B");
  EXPECT_EQ(r.state, types::ProbingMinCurrent);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].ID, "B");
  EXPECT_EQ(queue[1].ID, "A");
  EXPECT_EQ(a->probing, types::ProbingRequested);
  EXPECT_EQ(b->probing, types::ProbingMinCurrent);
}

TEST_F(ProbingHandlerTest, DueRetryStartsWhenDue) {
  queue = {{"A", clock->Now() + 30s}};
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Cycle().state, types::ProbingIdle) << i;
  ProbingResult r = Cycle();
  EXPECT_EQ(r.id, "A");
  EXPECT_EQ(r.state, types::ProbingMinCurrent);
}

// An attempt during which the control held its vehicle back (no grid
// reading) has no verdict: it is made again from its first step once the
// hold ends, with no retry delay and no failure counted.
TEST_F(ProbingHandlerTest, HeldAttemptIsMadeAgainAfterTheHoldWithoutRetryDelay) {
  queue = {{"A", {}}};
  for (int i = 0; i < 30; ++i) Cycle();  // 6000 mA offered, no reaction yet
  ASSERT_EQ(a->probing, types::ProbingMinCurrent);
  handler->HoldProbing("", "no valid grid reading");
  EXPECT_EQ(a->probing, types::ProbingRequested);
  // While held nothing is probed (the supervisor does not call at all while
  // the reading is missing; a call anyway finds the hold).
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Cycle().state, types::ProbingIdle) << i;
  handler->ReleaseProbing("");
  ProbingResult r = Cycle();
  EXPECT_EQ(r.id, "A");
  EXPECT_EQ(r.state, types::ProbingMinCurrent);
  EXPECT_FALSE(queue[0].NextProbingTry);
  EXPECT_EQ(handler->ProbingFailedIndex(), 0u);
  // From the first step, with its settling delay and full dwell: the vehicle
  // reacts late in the 6000 mA step and is still found at 6000 mA.
  for (int i = 0; i < 50; ++i) {
    r = Cycle();
    ASSERT_EQ(r.state, types::ProbingMinCurrent) << i;
    ASSERT_TRUE(r.setpoints.Currents.L1 == 0 || r.setpoints.Currents.L1 == 6000) << i;
  }
  a->current = {0, 6000, 6000, 6000};
  r = RunUntil(types::ProbingMaxCurrent, 5);
  EXPECT_EQ(r.state, types::ProbingMaxCurrent);
}

// A driver that did not take the probing set-point holds only its own
// wallbox: another queued vehicle is probed meanwhile.
TEST_F(ProbingHandlerTest, DriverHoldOfOneWallboxLetsTheNextBeProbed) {
  queue = {{"A", {}}, {"B", {}}};
  Cycle();
  ASSERT_EQ(a->probing, types::ProbingMinCurrent);
  handler->HoldProbing("A", "its driver did not take the set-point");
  EXPECT_EQ(a->probing, types::ProbingRequested);
  ProbingResult r = Cycle();
  EXPECT_EQ(r.id, "B");
  handler->ReleaseProbing("A");
  EXPECT_EQ(Cycle().id, "B");  // the running attempt goes on
  EXPECT_EQ(handler->ProbingFailedIndex(), 0u);
  EXPECT_FALSE(queue[1].NextProbingTry);
}

// Held while its maximum is sought, the vehicle's attempt is made again and
// not failed: no 4 min retry for a cut of the control's own.
TEST_F(ProbingHandlerTest, MaximumCutByTheOverloadProtectionIsMadeAgain) {
  queue = {{"A", {}}};
  a->current = {0, 6500, 6500, 6500};
  RunUntil(types::ProbingMaxCurrent, 20);
  ASSERT_EQ(a->probing, types::ProbingMaxCurrent);
  clock->Advance(1s);
  op = Available(3000, 3000);
  ProbingResult r = handler->PerformProbing({}, prio, op, queue, {});
  EXPECT_EQ(r.state, types::ProbingIdle);
  EXPECT_EQ(a->probing, types::ProbingRequested);
  EXPECT_FALSE(queue[0].NextProbingTry);
  EXPECT_EQ(handler->ProbingFailedIndex(), 0u);
  EXPECT_EQ(Cycle().state, types::ProbingMinCurrent);
}

// Shut down while held: the next start probes the wallbox first.
TEST_F(ProbingHandlerTest, ShutdownWhileHeldIsResumedFromTheFile) {
  queue = {{"A", {}}};
  Cycle();
  handler->HoldProbing("", "no valid grid reading");
  handler->Destructor();
  EXPECT_EQ(ReadContinueProbingFile(file).id, "A");
}

TEST_F(ProbingHandlerTest, LockModeLeavesQueueAlone) {
  config->cfg.ChargeMode.Mode = "lock";
  queue = {{"A", {}}};
  ProbingResult r = Cycle();
  EXPECT_EQ(r.state, types::ProbingIdle);
  EXPECT_EQ(a->probing, types::ProbingRequested);
  EXPECT_EQ(queue.size(), 1u);
}

TEST_F(ProbingHandlerTest, SettlingDelayGivesZeroSetpointsButTakesTheStep) {
  queue = {{"A", {}}};
  ProbingResult r = Cycle();
  EXPECT_EQ(r.id, "A");
  EXPECT_EQ(r.setpoints, types::Setpoints{});
  EXPECT_EQ(op.ControlledValues.Currents, (types::MeterReading{0, 26000, 26000, 26000}));
  EXPECT_EQ(registry->added, std::vector<std::string>{"A"});  // not listed yet: added
}

TEST_F(ProbingHandlerTest, InsufficientCurrentRetriesAfterThirtySecondsWithoutIndex) {
  queue = {{"A", {}}};
  clock->Advance(1s);
  op = Available(5000, 5000);
  ProbingResult r = handler->PerformProbing({}, prio, op, queue, {});
  EXPECT_EQ(r.state, types::ProbingFailed);
  EXPECT_EQ(*queue[0].NextProbingTry, clock->Now() + 30s);
  EXPECT_EQ(handler->ProbingFailedIndex(), 0u);
}

TEST_F(ProbingHandlerTest, OfflineVehicleLeavesQueueBeforeItsTry) {
  queue = {{"A", clock->Now() + 1h}};
  a->state = types::StateNoVehicle;
  EXPECT_EQ(Cycle().state, types::ProbingIdle);
  EXPECT_TRUE(queue.empty());
}

TEST_F(ProbingHandlerTest, PausedVehicleIsHeldAfterProbing) {
  registry->paused = {"A"};
  a->ev.MaxCurrentPerPhase = 16000;
  a->current = {0, 7000, 7000, 7000};
  queue = {{"A", {}}};
  ASSERT_EQ(RunUntil(types::ProbingDone, 20).state, types::ProbingDone);
  EXPECT_EQ(registry->removed, std::vector<std::string>{"A"});
  EXPECT_TRUE(a->overrideOn);
  EXPECT_EQ(a->overrideState, types::StatePausedManual);
}

// A wallbox named by the continue-probing file is queued before the registry
// knows it; once known its probing state is unset, and the attempt must not
// wait for it forever.
TEST_F(ProbingHandlerTest, ResumedProbingOfWallboxWithoutProbingStateGoesOn) {
  a->probing = 0;
  queue = {{"A", {}}};
  ProbingResult r = Cycle();
  EXPECT_EQ(r.state, types::ProbingMinCurrent);
  EXPECT_EQ(a->probing, types::ProbingMinCurrent);
}

TEST_F(ProbingHandlerTest, ShutdownDuringProbingIsResumedFromTheFile) {
  queue = {{"A", {}}};
  Cycle();
  handler->Destructor();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // A second shutdown writes again over the read-only file.
  handler->Destructor();
  ContinueProbing c = ReadContinueProbingFile(file);
  EXPECT_EQ(c.id, "A");
  EXPECT_FALSE(c.error);
  EXPECT_FALSE(std::filesystem::exists(file));
  // No file: nothing to resume, no error.
  c = ReadContinueProbingFile(file);
  EXPECT_EQ(c.id, "");
  EXPECT_FALSE(c.error);
}

TEST_F(ProbingHandlerTest, NoAttemptNoFile) {
  handler->Destructor();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ContinueProbingFile, EmptyFileIsAnErrorAndRemoved) {
  hesk::testing::TempDir dir;
  const std::string file = dir.str() + "/continueProbing";
  std::ofstream(file).close();
  ContinueProbing c = ReadContinueProbingFile(file);
  EXPECT_EQ(c.id, "");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->message, "failed to read EVSE interrupted while probing");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SubtractProbing, SaturatesAndJoinsFlags) {
  types::Setpoints a{{0, 10000, 5000, 8000}, {false, true, false, false}};
  types::Setpoints p{{0, 6000, 6000, 0}, {false, false, true, true}};
  EXPECT_EQ(SubtractProbingCurrent(a, p), (types::Setpoints{{0, 4000, 0, 8000}, {false, true, true, true}}));
}

}  // namespace
}  // namespace hesk::tavessa::probing
