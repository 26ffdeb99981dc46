// The probing of one vehicle, driven cycle by cycle on a manual clock.
#include "tavessa/probing/probinginterface/probing.h"

#include <gtest/gtest.h>

#include "tavessa/probing/tests/fakes.h"

namespace hesk::tavessa::probing {
namespace {

using namespace std::chrono_literals;
using testing::Available;
using testing::FixedConfig;
using testing::ProbedEVSE;

class ProbingTest : public ::testing::Test {
 protected:
  void Make(std::uint64_t minStep = 0) { p = NewProbing(clock, "wb1", minStep); }
  CalcResult Cycle() {
    clock->Advance(1s);
    return p->CalcProbingSetpoints(evses, cfg.cfg, {}, &op);
  }
  // Runs cycles until the attempt finishes or `limit` cycles passed.
  CalcResult RunUntilFinished(int limit) {
    CalcResult r;
    for (int i = 0; i < limit && !r.finished; ++i) r = Cycle();
    return r;
  }

  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
  std::shared_ptr<ProbedEVSE> wb = std::make_shared<ProbedEVSE>("wb1");
  EVSEMap evses{{"wb1", wb}};
  FixedConfig cfg;
  types::OverloadProtectionCurrents op = Available(32000, 32000);
  std::unique_ptr<ProbingInterface> p;
};

// The overload protection leaves the vehicle less than its minimum while its
// maximum is sought: it stops, and what it then draws says nothing of its
// maximum.  The attempt reports the hold, not a maximum below the minimum.
TEST_F(ProbingTest, MaximumStepCutBelowTheMinimumIsAHoldNotAFailure) {
  Make();
  wb->current = {0, 6500, 6500, 6500};
  CalcResult r;
  for (int i = 0; i < 20 && wb->probing != types::ProbingMaxCurrent; ++i) r = Cycle();
  ASSERT_EQ(wb->probing, types::ProbingMaxCurrent);
  for (int i = 0; i < 8; ++i) {
    r = Cycle();
    ASSERT_TRUE(r.held.empty()) << r.held;
  }
  // The oven: 3000 mA left per phase; the vehicle stops drawing.
  op = Available(3000, 3000);
  wb->current = {};
  r = Cycle();
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.held.find("below its minimum of 6000 mA"), std::string::npos) << r.held;
  EXPECT_EQ(wb->probing, types::ProbingMaxCurrent);  // no verdict stored
  EXPECT_EQ(wb->ev, types::EvParameters{});
}

TEST_F(ProbingTest, VehicleStartingAtSecondStepGivesItsMinimumThenItsMaximum) {
  Make();
  // First cycle: override on, settling delay starts, nothing applied.
  CalcResult r = Cycle();
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.state, types::ProbingMinCurrent);
  EXPECT_TRUE(wb->overrideOn);
  EXPECT_EQ(wb->overrideState, types::StateProbing);
  EXPECT_EQ(r.setpoints.Currents.L1, 6000u);
  // 6000 mA for the settling delay and 60 s without reaction.
  int cycles = 0;
  while (r.setpoints.Currents.L1 == 6000 && cycles < 100) {
    r = Cycle();
    ++cycles;
  }
  EXPECT_GE(cycles, 64);
  EXPECT_LE(cycles, 67);
  EXPECT_EQ(r.setpoints.Currents.L1, 8000u);
  wb->current = {0, 7900, 7900, 7900};
  r = Cycle();
  EXPECT_FALSE(r.finished);  // the maximum phase starts next cycle
  EXPECT_EQ(wb->probing, types::ProbingMaxCurrent);

  // Maximum: offered 32000 capped by the wallbox at 16000; the vehicle
  // follows to 9000 and then stays within 250 mA.
  wb->hwImax = 16000;
  r = Cycle();
  EXPECT_EQ(r.setpoints.Currents, (types::MeterReading{0, 16000, 16000, 16000}));
  EXPECT_FALSE(r.ok);  // settling delay
  for (int i = 0; i < 16; ++i) r = Cycle();
  wb->current = {0, 9000, 9000, 9000};
  for (int i = 0; i < 11 && !r.finished; ++i) r = Cycle();
  wb->current = {0, 9200, 9200, 9200};
  r = RunUntilFinished(15);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.state, types::ProbingDone);
  EXPECT_EQ(wb->probing, types::ProbingDone);
  EXPECT_EQ(wb->ev, (types::EvParameters{8000, 10000, {false, true, true, true}, true}));
  EXPECT_FALSE(wb->overrideOn);
}

TEST_F(ProbingTest, PhaseFlagsOfTheDriverAloneAreReplacedByTheProbedParameters) {
  wb->ev = {0, 0, {false, true, false, false}, false};  // as the registry sets them when probing starts
  wb->hwImax = 16000;
  wb->current = {0, 6000, 6000, 6000};  // the vehicle draws at once
  Make();
  CalcResult r = RunUntilFinished(120);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.state, types::ProbingDone);
  EXPECT_EQ(wb->ev.MinCurrentPerPhase, 6000u);
  EXPECT_EQ(wb->ev.MaxCurrentPerPhase, 7000u);  // it keeps to 6 A whatever it is offered
  EXPECT_EQ(wb->ev.PhasesUsed, (types::UsedPhases{false, true, true, true}));
  EXPECT_TRUE(wb->ev.ProbingSuccessful);
}

TEST_F(ProbingTest, FirstOfferFollowsTheConfiguredStep) {
  Make(2);
  EXPECT_EQ(Cycle().setpoints.Currents.L1, 10000u);
}

TEST_F(ProbingTest, NoReactionThroughTheLastStepFails) {
  Make(4);
  CalcResult r = RunUntilFinished(60);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.state, types::ProbingFailed);
  EXPECT_EQ(wb->ev, types::EvParameters{});
  EXPECT_EQ(r.setpoints, (types::Setpoints{{}, {true, true, true, true}}));
  EXPECT_FALSE(p->IMinInsufficient());
}

TEST_F(ProbingTest, SinglePhaseGridFlagsOnlyL1) {
  cfg.cfg.OverloadProtection.GridType = 1;
  wb->ev.MaxCurrentPerPhase = 20000;  // known maximum: no maximum phase
  Make();
  wb->current = {0, 6500, 6500, 6500};
  CalcResult r = RunUntilFinished(10);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.state, types::ProbingDone);
  // Parameters already held a maximum: they stay as they were.
  EXPECT_EQ(wb->ev.MaxCurrentPerPhase, 20000u);
  EXPECT_EQ(wb->ev.MinCurrentPerPhase, 0u);
}

TEST_F(ProbingTest, TooLittleRawCurrentStopsAtOnceAsInsufficient) {
  op = Available(5000, 5000);
  Make();
  CalcResult r = Cycle();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.state, types::ProbingFailed);
  EXPECT_TRUE(p->IMinInsufficient());
}

TEST_F(ProbingTest, CommittedMinimumsOfActiveWallboxesCount) {
  auto other = std::make_shared<ProbedEVSE>("wb2");
  other->ev = {8000, 16000, {false, true, true, true}, true};
  Make();
  clock->Advance(1s);
  CalcResult r = p->CalcProbingSetpoints(evses, cfg.cfg, {other}, &(op = Available(13000, 20000)));
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(p->IMinInsufficient());
}

TEST_F(ProbingTest, EndsByWallboxState) {
  struct Case {
    types::State state;
    types::ProbingState want;
  };
  for (const Case& c : std::vector<Case>{{types::StateNoVehicle, types::ProbingFailedOffline},
                                         {types::StateError, types::ProbingFailed},
                                         {types::StateUnreachable, types::ProbingFailed}}) {
    wb->state = c.state;
    wb->probing = types::ProbingMinCurrent;
    wb->overrideOn = true;
    Make();
    CalcResult r = Cycle();
    EXPECT_TRUE(r.finished) << c.state;
    EXPECT_EQ(r.state, c.want) << c.state;
    EXPECT_FALSE(wb->overrideOn) << c.state;
  }
  Make();
  evses.clear();
  EXPECT_EQ(Cycle().state, types::ProbingFailed);
  EXPECT_TRUE(p->CalcProbingSetpoints(evses, cfg.cfg, {}, nullptr).finished);
}

TEST(ProbingRoutes, CurrentSteps) {
  rest::Response r = GetCurrentStepsHTTP({});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "[6000,8000,10000,13000,16000]");
}

}  // namespace
}  // namespace hesk::tavessa::probing
