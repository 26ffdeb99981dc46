// The control cycle against a wallbox handler of fakes, the real
// configuration handler on files in a temporary folder and a grid connection
// with fixed readings.
#include "tavessa/supervisor/supervisor.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json/nlohmann.h"
#include "tavessa/evse/tests/fakeclient.h"
#include "tavessa/probing/tests/fakes.h"
#include "tavessa/types/tests/fakes.h"
#include "tests/support/tempdir.h"

namespace hesk::tavessa::supervisor {
namespace {

using namespace std::chrono_literals;
using testing::FakeGridConnection;
using testing::ProbedEVSE;

// A wallbox that records what it is sent, and may refuse.
class Wallbox final : public types::EVSE {
 public:
  Wallbox(std::string id, types::ProbingState p, types::EvParameters e, bool refuses = false)
      : inner(std::move(id)), refuse(refuses) {
    inner.probing = p;
    inner.ev = e;
  }
  ProbedEVSE inner;
  bool refuse;
  std::mutex mutex;
  std::vector<types::Setpoints> sent;
  std::vector<types::Setpoints> Sent() {
    std::lock_guard l(mutex);
    return sent;
  }

  std::atomic<std::uint64_t> driverRun{0};
  void DriverSeen() override { ++driverRun; }
  std::uint64_t GetDriverRun() override { return driverRun; }
  void CheckProtectiveTimeout(types::State s) override { inner.CheckProtectiveTimeout(s); }
  void Destructor() override {}
  void DisableProtectiveTimeout(bool) override {}
  bool held = false;
  void HoldProtectiveTimeout(bool hold) override { held = hold; }
  types::MeterReading GetCurrentMeasurement() override { return inner.current; }
  types::Information GetEVSEInfo() override { return inner.info; }
  types::EvParameters GetEvParameters() override { return inner.ev; }
  std::uint64_t GetHwImax() override { return inner.hwImax; }
  std::string GetModel() override { return {}; }
  types::EvPhaseUsed GetPhaseUsage() override { return 0; }
  types::PhaseUsageResult GetPhaseUsageResult() override { return 0; }
  types::PhaseUsageState GetPhaseUsageState() override { return 0; }
  types::MeterReading power;
  types::MeterReading GetPowerMeasurement() override { return power; }
  types::ProbingState GetProbingState() override {
    std::lock_guard l(mutex);
    return inner.probing;
  }
  types::State GetState() override { return inner.state; }
  bool GetSupportsPhaseSwitching() override { return false; }
  bool GetUpdateable() override { return false; }
  bool IsCharging() override { return true; }
  bool protective = false;  // the contactor's pause protection runs
  bool ProtectiveTimeoutActive() override { return protective; }
  Result<void> SendMaxCurrent(const types::Setpoints& s) override {
    if (refuse) return Fail("no answer");
    std::lock_guard l(mutex);
    sent.push_back(s);
    return {};
  }
  void SetCurrentMeasurement(const types::MeterReading& c) override { inner.current = c; }
  Result<void> SetDbusInfo(const std::string&, const std::string&) override { return {}; }
  Result<void> SetEVSEInfo(const types::Information&) override { return {}; }
  void SetEvParameters(const types::EvParameters& e) override { inner.ev = e; }
  void SetHwImax(std::uint64_t) override {}
  void SetModel(const std::string&) override {}
  void SetPhaseUsage(types::EvPhaseUsed) override {}
  Result<void> SetPhaseUsageDBUS(types::PhaseUsage) override { return {}; }
  void SetPhaseUsageResult(types::PhaseUsageResult) override {}
  void SetPhaseUsageState(types::PhaseUsageState) override {}
  void SetPowerMeasurement(const types::MeterReading&) override {}
  void SetProbingState(types::ProbingState p) override {
    std::lock_guard l(mutex);
    inner.probing = p;
  }
  void SetState(types::State s) override { inner.state = s; }
  Result<void> SetStateOverride(bool on, types::State s) override { return inner.SetStateOverride(on, s); }
  void SetSupportsPhaseSwitching(bool) override {}
  void SetUpdateable(bool) override {}
};

class FakeEvseHandler final : public evse::Handler {
 public:
  std::map<std::string, evse::EVSEPtr> all;
  std::vector<evse::EVSEPtr> prio;  // set up before the supervisor starts
  int protectiveTimeoutsEnded = 0;

  std::size_t PrioSize() {
    std::lock_guard l(prioMutex_);
    return prio.size();
  }

  void AddEVSEToPrioList(const evse::EVSEPtr& e) override {
    std::lock_guard l(prioMutex_);
    prio.push_back(e);
  }
  void Destructor() override {}
  void DisableEVSEProtectiveTimeout(bool) override { ++protectiveTimeoutsEnded; }
  rest::Response GetAllEvParametersHTTP(const rest::Request&) override { return {}; }
  std::map<std::string, evse::EVSEPtr> GetEVSEList() override { return all; }
  rest::Response GetEVSEListHTTP(const rest::Request&) override { return {}; }
  std::uint64_t GetEVSEMaxIMinTotal() override { return 0; }
  std::vector<evse::EVSEPtr> GetEVSEPrioList() override {
    std::lock_guard l(prioMutex_);
    return prio;
  }
  rest::Response GetEVSEsHTTP(const rest::Request&) override { return {}; }
  rest::Response GetEvParametersHTTP(const rest::Request&) override { return {}; }
  bool GetEvPausedState(const std::string&) override { return false; }
  std::pair<std::uint64_t, types::MeterReading> GetSumIMin() override {
    types::MeterReading m;
    std::uint64_t sum = 0;
    for (const auto& w : GetEVSEPrioList()) {
      const auto ev = w->GetEvParameters();
      if (ev.PhasesUsed.L1) m.L1 += ev.MinCurrentPerPhase, sum += ev.MinCurrentPerPhase;
      if (ev.PhasesUsed.L2) m.L2 += ev.MinCurrentPerPhase, sum += ev.MinCurrentPerPhase;
      if (ev.PhasesUsed.L3) m.L3 += ev.MinCurrentPerPhase, sum += ev.MinCurrentPerPhase;
    }
    return {sum, m};
  }
  rest::Response IsEvChargingHTTP(const rest::Request&) override { return {}; }
  void RemoveEVSEFromPrioList(const std::string&) override {}
  Result<void> SendEvseSetpoint(const std::string&, const types::Setpoints&) override { return {}; }
  Result<void> SetEvCharging(const evse::EVSEPtr&, bool) override { return {}; }
  rest::Response SetEvChargingHTTP(const rest::Request&) override { return {}; }
  rest::Response SetPhaseUsageHTTP(const rest::Request&) override { return {}; }

 private:
  std::mutex prioMutex_;
};

const types::EvParameters kThreePhase32{6000, 32000, {false, true, true, true}, true};

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its schedule task sleeps on a clock of its own.
    MakeConfig(R"({"charge_mode":{"mode":"grid"}})", std::make_shared<clock::ManualClock>());
    grid->voltage = {0, 230000, 232000, 231000};
  }
  // The configuration handler on files in the temporary folder.
  void MakeConfig(const std::string& chargeMode, std::shared_ptr<clock::Clock> configClock,
                  bool selectableHybridOperatingRange = false) {
    std::filesystem::create_directories(dir.path() / "cfglog/system");
    nlohmann::json file = nlohmann::json::parse(chargeMode);
    file["overload_protection"] = {{"grid_type", 3}, {"main_fuse", {100000, 100000, 100000}}};
    std::ofstream(dir.path() / "config.json", std::ios::trunc) << file.dump();
    config::Options o;
    o.configFile = (dir.path() / "config.json").string();
    o.presetFile = (dir.path() / "preset.json").string();
    o.scheduleFile = (dir.path() / "schedule.csv").string();
    o.schedulePresetFile = (dir.path() / "schedulepreset.csv").string();
    o.timezoneFile = (dir.path() / "cfglog/system/timezone.json").string();
    o.clock = std::move(configClock);
    o.selectableHybridOperatingRange = selectableHybridOperatingRange;
    auto h = config::NewHandler(o, nullptr, nullptr);
    ASSERT_TRUE(h) << h.error().message;
    config = std::move(*h);
  }
  void TearDown() override {
    if (sup) sup->Destructor();
    if (config) config->Destructor();
  }
  void Start() {
    Options o;
    o.clock = clock;
    o.grid = grid;
    o.startTask = false;
    o.continueProbingFile = (dir.path() / "continueProbing").string();
    sup = NewSupervisor(nullptr, config, evses, queue, nullptr, o);
  }
  std::shared_ptr<Wallbox> Add(const std::string& id, types::ProbingState p = types::ProbingDone,
                               types::EvParameters ev = kThreePhase32, bool listed = true) {
    auto w = std::make_shared<Wallbox>(id, p, ev);
    evses->all[id] = w;
    if (listed) evses->prio.push_back(w);
    return w;
  }
  static std::uint64_t Sum(const types::Setpoints& s) { return s.Currents.L1 + s.Currents.L2 + s.Currents.L3; }

  hesk::testing::TempDir dir;
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
  std::shared_ptr<FakeGridConnection> grid = std::make_shared<FakeGridConnection>();
  std::shared_ptr<FakeEvseHandler> evses = std::make_shared<FakeEvseHandler>();
  std::shared_ptr<types::NewChargingProcessQueue> queue = std::make_shared<types::NewChargingProcessQueue>();
  std::shared_ptr<config::Handler> config;
  std::unique_ptr<Supervisor> sup;
};

TEST(SendingRule, HysteresisMaximumAndFlags) {
  const types::UsedPhases all{false, true, true, true};
  const types::Setpoints last{{0, 10000, 10000, 10000}, all};
  struct Case {
    const char* name;
    types::Setpoints next;
    std::uint64_t imax;
    bool want;
  };
  const std::vector<Case> cases{
      {"400 more", {{0, 10400, 10400, 10400}, all}, 32000, false},
      {"exactly 500", {{0, 10500, 10000, 10000}, all}, 32000, false},
      {"501 more", {{0, 10000, 10501, 10000}, all}, 32000, true},
      {"600 on L2", {{0, 10000, 10600, 10000}, all}, 32000, true},
      {"maximum reached", {{0, 10300, 10300, 10300}, all}, 10300, true},
      {"flags changed", {{0, 10000, 0, 0}, {false, true, false, false}}, 32000, true},
      {"all zero no flags", {}, 32000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSendingRequired(last, c.next, c.imax), c.want) << c.name;
}

TEST_F(SupervisorTest, ListedWallboxLeftOutGetsZeroOnEveryPhaseEveryCycle) {
  auto waiting = Add("wb1", types::ProbingFailed);
  auto unlisted = Add("wb2", types::ProbingDone, kThreePhase32, false);
  Start();
  sup->RunCycle();
  sup->RunCycle();
  const types::Setpoints zero{{}, {false, true, true, true}};
  EXPECT_EQ(waiting->Sent(), (std::vector<types::Setpoints>{zero, zero}));
  EXPECT_TRUE(unlisted->Sent().empty());
}

TEST_F(SupervisorTest, ActiveWallboxIsSentItsShareOnlyWhenItChangedEnough) {
  auto w = Add("wb1");
  Start();
  sup->RunCycle();
  ASSERT_EQ(w->Sent().size(), 1u);
  const types::Setpoints first = w->Sent()[0];
  EXPECT_EQ(first.Currents.L1, 32000u);  // fuses leave plenty: the vehicle's maximum
  sup->RunCycle();
  EXPECT_EQ(w->Sent().size(), 1u);  // unchanged: not sent again
  // The house draws more: the share drops by far more than 500 mA.
  grid->apparent.RawValues = grid->apparent.ControlledValues = {0, 80000, 80000, 80000};
  sup->RunCycle();
  ASSERT_EQ(w->Sent().size(), 2u);
  EXPECT_LT(w->Sent()[1].Currents.L1, 32000u);
  EXPECT_TRUE(sup->GetState().OverloadProtectionActive);
}

// A driver that came back (its configuration record or its bus name appeared
// again) holds none of its set-points: the next cycle sends each of its
// wallboxes its own again, changed or not, and only once.
TEST_F(SupervisorTest, DriverThatCameBackGetsTheUnchangedSetpointInTheNextCycle) {
  auto w = Add("wb1");
  auto left = Add("wb2", types::ProbingFailed);  // left out: 0 A every cycle anyway
  Start();
  sup->RunCycle();
  sup->RunCycle();
  ASSERT_EQ(w->Sent().size(), 1u);
  const types::Setpoints share = w->Sent()[0];
  w->DriverSeen();
  sup->RunCycle();
  ASSERT_EQ(w->Sent().size(), 2u);
  EXPECT_EQ(w->Sent()[1], share);
  sup->RunCycle();
  sup->RunCycle();
  EXPECT_EQ(w->Sent().size(), 2u);
  EXPECT_EQ(left->Sent().size(), 5u);

  // Back while still not answering: sent again in every cycle until it takes it.
  w->DriverSeen();
  w->refuse = true;
  sup->RunCycle();
  sup->RunCycle();
  w->refuse = false;
  sup->RunCycle();
  EXPECT_EQ(w->Sent().size(), 3u);
  sup->RunCycle();
  EXPECT_EQ(w->Sent().size(), 3u);
}

// Only the smoothed grid value is short after a load step, the raw one leaves
// every vehicle its minimum: none is stopped, although the charge mode's
// smoothed total alone would leave the last one less than its minimum.
TEST_F(SupervisorTest, OnlyTheSmoothedValueShortStopsNoVehicle) {
  // Three vehicles of 6 A minimum; the 100 A fuses leave 90 A per phase.
  // Raw grid 84 A per phase, 12 A of it the vehicles': raw room 18000 mA per
  // phase, their minimum; the smoothed grid, 85.5 A, leaves 16500.
  const types::EvParameters six{6000, 16000, {false, true, true, true}, true};
  auto a = Add("wb1", types::ProbingDone, six);
  auto b = Add("wb2", types::ProbingDone, six);
  auto c = Add("wb3", types::ProbingDone, six);
  a->inner.current = b->inner.current = {0, 6000, 6000, 6000};
  c->inner.current = {};
  grid->apparent.RawValues = {0, 84000, 84000, 84000};
  grid->apparent.ControlledValues = {0, 85500, 85500, 85500};
  Start();
  for (int i = 0; i < 3; ++i) sup->RunCycle();
  for (const auto& w : {a, b, c}) {
    ASSERT_FALSE(w->Sent().empty());
    EXPECT_GE(w->Sent().back().Currents.L1, 6000u) << w->inner.info.ID;
  }
}

// A vehicle whose contactor pause protection runs (it paused less than the
// protection's time ago) takes no part in the distribution: it gets 0 A on
// every phase while the others share the fuse.
TEST_F(SupervisorTest, VehicleUnderPauseProtectionGetsNothing) {
  auto paused = Add("wb1");
  auto other = Add("wb2");
  paused->protective = true;
  Start();
  sup->RunCycle();
  ASSERT_FALSE(paused->Sent().empty());
  EXPECT_EQ(paused->Sent().back(), (types::Setpoints{{}, {false, true, true, true}}));
  ASSERT_FALSE(other->Sent().empty());
  EXPECT_EQ(other->Sent().back().Currents.L1, 32000u);
}

// The pause protection lasts at most 480 s, also for a wallbox behind one
// whose vehicle charges: nothing but the cycle asks that wallbox anything.
// Real wallbox objects on the cycle's clock.
TEST_F(SupervisorTest, PauseProtectionEndsAfterItsTimeBehindAChargingVehicle) {
  auto client = std::make_shared<evse::testing::FakeClient>();
  evse::WallboxOptions o;
  o.clock = clock;
  o.clientFactory = [client](const std::string&, const std::string&) -> Result<std::shared_ptr<evsedbus::Client>> {
    return std::shared_ptr<evsedbus::Client>(client);
  };
  auto make = [&](const std::string& id) {
    evse::EVSEPtr w = evse::NewEVSE(o);
    types::Information info;
    info.ID = id;
    EXPECT_TRUE(w->SetEVSEInfo(info));
    EXPECT_TRUE(w->SetDbusInfo("org.hesk.brisko1", "/org/hesk/brisko1"));
    w->SetProbingState(types::ProbingDone);
    w->SetEvParameters(kThreePhase32);
    evses->all[id] = w;
    evses->prio.push_back(w);
    return w;
  };
  auto charging = make("wb1");
  charging->SetState(types::StateCharging);
  auto paused = make("wb2");
  ASSERT_TRUE(paused->SendMaxCurrent({{}, {false, true, true, true}}));
  paused->SetState(types::StateCharging);
  paused->SetState(types::StateConnected);  // the vehicle stopped after the pause
  ASSERT_TRUE(paused->ProtectiveTimeoutActive());
  Start();
  auto offered = [&] {
    std::uint64_t last = 0;
    for (const auto& c : client->Calls())
      if (c.id == "wb2" && c.method == "SetMaxChargingCurrent") last = c.l1;
    return last;
  };
  sup->RunCycle();
  EXPECT_EQ(offered(), 0u);
  clock->Advance(470s);
  sup->RunCycle();
  EXPECT_EQ(offered(), 0u);
  clock->Advance(11s);
  sup->RunCycle();
  sup->RunCycle();
  EXPECT_FALSE(paused->ProtectiveTimeoutActive());
  EXPECT_GE(offered(), kThreePhase32.MinCurrentPerPhase);
}

// A write the wallbox did not take is not taken as sent: the next cycle
// sends the same set-point again, though it has not changed.
TEST_F(SupervisorTest, FailedWriteIsSentAgainNextCycle) {
  auto w = Add("wb1");
  w->refuse = true;
  Start();
  sup->RunCycle();
  EXPECT_TRUE(w->Sent().empty());
  EXPECT_EQ(sup->GetState().CurtailmentSetpoint, types::MeterReading{});
  w->refuse = false;
  sup->RunCycle();
  ASSERT_EQ(w->Sent().size(), 1u);
  EXPECT_EQ(w->Sent()[0].Currents.L1, 32000u);
}

// The fuse is watched on each phase alone: a load on any one of them that
// leaves less than the vehicles' maximum there raises the overload flag and
// cuts that phase's share, whatever the other two carry.
TEST_F(SupervisorTest, OverloadOnAnySinglePhaseIsSeen) {
  for (int phase = 1; phase <= 3; ++phase) {
    SCOPED_TRACE(phase);
    auto w = Add("wb" + std::to_string(phase));
    Start();
    types::MeterReading load;
    (phase == 1 ? load.L1 : phase == 2 ? load.L2 : load.L3) = 80000;  // 10 A left of 90 % of 100 A
    grid->apparent.RawValues = grid->apparent.ControlledValues = load;
    sup->RunCycle();
    ASSERT_FALSE(w->Sent().empty());
    const types::MeterReading sent = w->Sent().back().Currents;
    EXPECT_TRUE(sup->GetState().OverloadProtectionActive);
    EXPECT_LE(phase == 1 ? sent.L1 : phase == 2 ? sent.L2 : sent.L3, 10000u);
    sup->Destructor();
    sup.reset();
    evses->prio.clear();
    evses->all.clear();
  }
}

// While another vehicle's maximum is sought the charging ones get their
// minimum, if the fuse leaves it.  When only the smoothed grid value is
// short of it and the raw reading has room, they keep their minimum instead
// of being cut to the smoothed rest.
TEST_F(SupervisorTest, VehiclesKeepTheirMinimumWhenOnlyTheSmoothedValueIsShort) {
  auto a = Add("wb1");
  auto b = Add("wb2");
  auto probed = Add("wb3", types::ProbingMaxCurrent, {}, false);
  std::ofstream(dir.path() / "continueProbing") << "wb3";
  Start();
  probed->inner.probing = types::ProbingMaxCurrent;  // its minimum step is behind it
  // 90 A usable per phase: the smoothed value leaves 5 A, the raw one 20 A.
  grid->apparent.ControlledValues = {0, 85000, 85000, 85000};
  grid->apparent.RawValues = {0, 70000, 70000, 70000};
  sup->RunCycle();
  ASSERT_FALSE(a->Sent().empty());
  ASSERT_FALSE(b->Sent().empty());
  for (const auto& w : {a, b}) {
    const types::MeterReading sent = w->Sent().back().Currents;
    EXPECT_GE(sent.L1, 6000u) << w->GetEVSEInfo().ID;
    EXPECT_GE(sent.L2, 6000u) << w->GetEVSEInfo().ID;
    EXPECT_GE(sent.L3, 6000u) << w->GetEVSEInfo().ID;
  }
}

// A probing step whose set-point the driver did not take tells nothing: the
// attempt is held (no failure, no retry delay) while the driver takes
// nothing, and made again from its first step once it takes set-points.
TEST_F(SupervisorTest, ProbingSetpointTheDriverDidNotTakeHoldsTheAttempt) {
  std::ofstream(dir.path() / "continueProbing") << "wb1";
  auto w = Add("wb1", types::ProbingRequested, {});
  w->refuse = true;
  Start();
  auto cycle = [&] {
    clock->Advance(1s);
    sup->RunCycle();
  };
  for (int i = 0; i < 8 && w->inner.probing != types::ProbingRequested; ++i) cycle();
  // The first step (6000 mA) was due after the settling delay and not taken.
  for (int i = 0; i < 8; ++i) cycle();
  ASSERT_EQ(w->inner.probing, types::ProbingRequested);
  for (int i = 0; i < 30; ++i) {
    cycle();
    ASSERT_EQ(w->inner.probing, types::ProbingRequested) << i;
  }
  w->refuse = false;
  cycle();  // the left-out wallbox's 0 A is taken
  cycle();
  EXPECT_EQ(w->inner.probing, types::ProbingMinCurrent);
  for (int i = 0; i < 8; ++i) cycle();
  ASSERT_FALSE(w->Sent().empty());
  EXPECT_EQ(w->Sent().back().Currents.L1, 6000u);
}

// Without a usable grid reading every listed vehicle gets 0 A in the very
// next cycle (never the fuse, although the stale readings are all zero), the
// pause holds the protective timeout, and control resumes with the records.
TEST_F(SupervisorTest, MissingGridReadingPausesEveryVehicleUntilRecordsReturn) {
  auto a = Add("wb1");
  auto b = Add("wb2");
  Start();
  sup->RunCycle();
  ASSERT_EQ(a->Sent().size(), 1u);
  ASSERT_GT(Sum(a->Sent().back()), 0u);
  ASSERT_GT(Sum(b->Sent().back()), 0u);
  EXPECT_FALSE(sup->GetState().GridReadingMissing);

  const types::Setpoints zero{{}, {false, true, true, true}};
  grid->missing = "meter reports status error";
  for (int cycle = 0; cycle < 3; ++cycle) {
    sup->RunCycle();
    EXPECT_EQ(a->Sent().back(), zero) << cycle;
    EXPECT_EQ(b->Sent().back(), zero) << cycle;
  }
  EXPECT_TRUE(a->held);
  EXPECT_TRUE(b->held);
  const State paused = sup->GetState();
  EXPECT_TRUE(paused.GridReadingMissing);
  EXPECT_EQ(paused.CurtailmentSetpoint, types::MeterReading{});
  EXPECT_EQ(nlohmann::json::parse(*sup->GetStateHTTP({}).Body)["GridReadingMissing"], true);

  grid->missing.reset();
  sup->RunCycle();
  EXPECT_GT(Sum(a->Sent().back()), 0u);
  EXPECT_GT(Sum(b->Sent().back()), 0u);
  EXPECT_FALSE(a->held);
  EXPECT_FALSE(b->held);
  EXPECT_FALSE(sup->GetState().GridReadingMissing);
}

TEST_F(SupervisorTest, NothingListedAndNobodyWaitingSendsNothing) {
  auto unlisted = Add("wb1", types::ProbingDone, kThreePhase32, false);
  Start();
  sup->RunCycle();
  EXPECT_TRUE(unlisted->Sent().empty());
  EXPECT_EQ(grid->resets, 1);
}

TEST_F(SupervisorTest, GridPowerLimitCapsTheTotalAndOutlivesAnEarlierCurrentLimit) {
  auto a = Add("wb1");
  auto b = Add("wb2");
  Start();
  // A current limit whose time-out is still pending...
  ASSERT_TRUE(sup->SetGridCurrentLimit({0, {1}, true, 10000}));
  ASSERT_TRUE(clock->WaitForSleepers(1, 2000ms));
  sup->RunCycle();
  EXPECT_LE(Sum(a->Sent().back()) + Sum(b->Sent().back()), 10000u + 3);
  // ...is replaced by a power limit: 11 kW at 232 V is 47413 mA.
  ASSERT_TRUE(sup->SetGridPowerLimit({true, 11000000}));
  clock->Advance(11s);  // the old time-out's moment passes
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) sup->RunCycle();
  const std::uint64_t total = Sum(a->Sent().back()) + Sum(b->Sent().back());
  EXPECT_LE(total, 47413u);
  EXPECT_GT(total, 47413u - 6 * 501);
  EXPECT_EQ(sup->GetState().GridPowerLimit, (configdbus::PowerLimit{true, 11000000}));
}

TEST_F(SupervisorTest, CurrentLimitLapsesAfterItsHeartbeat) {
  auto a = Add("wb1");
  Start();
  ASSERT_TRUE(sup->SetGridCurrentLimit({0, {1}, true, 20000}));
  sup->RunCycle();
  ASSERT_FALSE(a->Sent().empty());
  EXPECT_EQ(Sum(a->Sent().back()), 19998u);  // 6666 on each phase
  ASSERT_TRUE(clock->WaitForSleepers(1, 2000ms));  // the time-out waits
  clock->Advance(11s);
  for (int i = 0; i < 100 && Sum(a->Sent().back()) <= 20000; ++i) {
    std::this_thread::sleep_for(10ms);
    sup->RunCycle();
  }
  EXPECT_EQ(Sum(a->Sent().back()), 96000u);
}

TEST_F(SupervisorTest, PowerLimitWithoutVoltageFailsAndIsNotStored) {
  grid->voltage = {};
  Start();
  auto r = sup->SetGridPowerLimit({true, 11000000});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "grid voltage is zero, unable to determine current");
  EXPECT_EQ(sup->GetState().GridPowerLimit, configdbus::PowerLimit{});
}

TEST_F(SupervisorTest, QuotaAndModeChecks) {
  Start();
  EXPECT_EQ(sup->SetMinChargingPowerQuota(60).error().message, "invalid value. Possible values are 0, 50, 75 or 100");
  EXPECT_EQ(sup->SetChargeMode("Lock").error().message, "invalid charge mode");
  ASSERT_TRUE(sup->SetChargeMode("pv"));
  EXPECT_EQ(config->GetConfiguration().ChargeMode.Mode, "pv");
  sup->RunCycle();
  EXPECT_EQ(evses->protectiveTimeoutsEnded, 1);
  sup->RunCycle();
  EXPECT_EQ(evses->protectiveTimeoutsEnded, 1);
}

TEST_F(SupervisorTest, StateSumsThePowerOfAllKnownWallboxes) {
  auto a = Add("wb1", types::ProbingDone, kThreePhase32, false);
  auto b = Add("wb2", types::ProbingDone, kThreePhase32, false);
  a->power.Total = 1000;
  b->power.Total = 2000;
  Start();
  auto j = nlohmann::json::parse(*sup->GetStateHTTP({}).Body);
  EXPECT_EQ(j["EvChargingPower"]["total"], 3000);
  EXPECT_EQ(j["OverloadProtectionActive"], false);
  EXPECT_EQ(j["GridPowerLimit"], nlohmann::json({{"Active", false}, {"Power", 0}}));
}

TEST_F(SupervisorTest, ShutdownSendsZeroToEveryKnownWallboxEvenIfOneRefuses) {
  auto bad = std::make_shared<Wallbox>("wb0", types::ProbingDone, kThreePhase32, true);
  evses->all["wb0"] = bad;
  auto a = Add("wb1");
  auto b = Add("wb2", types::ProbingDone, kThreePhase32, false);
  Options o;
  o.clock = clock;
  o.grid = grid;
  o.cycle = 20ms;
  o.continueProbingFile = (dir.path() / "continueProbing").string();
  sup = NewSupervisor(nullptr, config, evses, queue, nullptr, o);
  for (int i = 0; i < 200 && a->Sent().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(a->Sent().empty());
  sup->Destructor();
  const types::Setpoints zero{{}, {false, true, true, true}};
  ASSERT_FALSE(b->Sent().empty());
  EXPECT_EQ(a->Sent().back(), zero);
  EXPECT_EQ(b->Sent().back(), zero);
  const std::size_t n = a->Sent().size();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(a->Sent().size(), n);  // no cycle after the zero set-points
}

TEST_F(SupervisorTest, NewChargingProcessQueuesTheVehicleOnceForProbing) {
  auto w = Add("wb1", types::ProbingRequested, {}, false);
  w->inner.current = {};
  Options o;
  o.clock = clock;
  o.grid = grid;
  o.cycle = 20ms;
  o.continueProbingFile = (dir.path() / "continueProbing").string();
  sup = NewSupervisor(nullptr, config, evses, queue, nullptr, o);
  queue->Push("wb1");
  queue->Push("wb1");
  // Probing offers the first step, then adds the wallbox to the list (in
  // that order, so wait for both).
  for (int i = 0; i < 1000 && (w->GetProbingState() != types::ProbingMinCurrent || evses->PrioSize() == 0); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(w->GetProbingState(), types::ProbingMinCurrent);
  EXPECT_EQ(evses->PrioSize(), 1u);
  sup->Destructor();
  // Shut down while probing: the wallbox is remembered.
  std::ifstream in(dir.path() / "continueProbing");
  std::string id;
  in >> id;
  EXPECT_EQ(id, "wb1");
}

// Charge-mode changes over D-Bus (the Config methods) and REST (the
// configuration routes), with the schedule in and out of control, on one
// manual clock across the schedule's next change.  The schedule: Monday 00:00
// hybrid, Monday 13:00 grid; it is Monday 12:00 UTC.  The saved hybrid quotas
// (75 and 50) survive every detour.
TEST_F(SupervisorTest, ModeChangesWithAndWithoutTheSchedule) {
  enum Via { kDBus, kRest, kRestSchedule, kCrossChange };
  struct Step {
    Via via;
    const char* mode;  // the requested mode (for kDBus and kRest)
    const char* want;  // the stored mode afterwards
    std::uint8_t controlledBy;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"timebased over D-Bus from pv restores the hybrid quotas",
       {{kDBus, "timebased", "hybrid", 1}, {kCrossChange, "", "grid", 1}}},
      {"timebased over D-Bus from grid",
       {{kDBus, "grid", "grid", 0}, {kDBus, "timebased", "hybrid", 1}, {kCrossChange, "", "grid", 1}}},
      {"schedule PUT takes control", {{kRestSchedule, "", "hybrid", 1}, {kCrossChange, "", "grid", 1}}},
      {"manual lock over D-Bus stays lock",
       {{kDBus, "timebased", "hybrid", 1}, {kDBus, "lock", "lock", 0}, {kCrossChange, "", "lock", 0}}},
      {"manual lock over REST stays lock",
       {{kRestSchedule, "", "hybrid", 1}, {kRest, "lock", "lock", 0}, {kCrossChange, "", "lock", 0}}},
      {"timebased again hands control back",
       {{kDBus, "timebased", "hybrid", 1},
        {kDBus, "lock", "lock", 0},
        {kDBus, "timebased", "hybrid", 1},
        {kCrossChange, "", "grid", 1}}},
      {"manual hybrid over D-Bus while scheduled",
       {{kDBus, "timebased", "hybrid", 1},
        {kDBus, "hybrid", "hybrid", 0},
        {kCrossChange, "", "hybrid", 0},
        {kDBus, "pv", "pv", 0}}},
      {"manual hybrid over REST from pv", {{kRest, "hybrid", "hybrid", 0}, {kCrossChange, "", "hybrid", 0}}},
      {"manual pv, then the schedule after its change",
       {{kDBus, "pv", "pv", 0}, {kCrossChange, "", "pv", 0}, {kRestSchedule, "", "grid", 1}}},
  };
  const auto monday = std::chrono::sys_days{std::chrono::year{2024} / std::chrono::January / 15};
  auto expected = [](const std::string& mode, std::uint8_t controlledBy) {
    config::cfgtypes::ChargeMode want{mode, 0, 0, 75, 50, controlledBy};
    if (mode == "hybrid") want.MinChargingPowerQuota = 75, want.MinPVPowerQuota = 50;
    if (mode == "pv") want.MinPVPowerQuota = 100;
    return want;
  };
  auto stored = [&] { return config->GetConfiguration().ChargeMode; };
  auto eventually = [&](const config::cfgtypes::ChargeMode& want) {
    for (int i = 0; i < 300 && stored() != want; ++i) std::this_thread::sleep_for(10ms);
    return stored() == want;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.path() / "schedule.csv", std::ios::trunc)
        << "Weekday,StartHour,StartMinute,Chargemode\n1,0,0,3\n1,13,0,1";
    clock->Set(monday + 12h);
    MakeConfig(R"({"charge_mode":{"mode":"pv","minpvpowerquota":100,"lastminchargingpowerquota":75,)"
               R"("lastminpvpowerquota":50}})",
               clock, true);
    Start();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(std::string("to ") + step.want);
      switch (step.via) {
        case kDBus: ASSERT_TRUE(sup->SetChargeMode(step.mode)); break;
        case kRest:
          ASSERT_EQ(config->SetConfigChargeModeHTTP(nlohmann::json{{"mode", step.mode}}.dump()).Status, 204);
          break;
        case kRestSchedule: ASSERT_EQ(config->SetConfigTimebasedHTTP("[]").Status, 200); break;
        case kCrossChange: clock->Set(monday + 13h + 1s); break;
      }
      const auto want = expected(step.want, step.controlledBy);
      EXPECT_TRUE(eventually(want)) << nlohmann::ordered_json(stored()).dump();
      if (step.via == kCrossChange) {
        // Give a timer that should not fire the time to do so.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(stored(), want) << nlohmann::ordered_json(stored()).dump();
      }
    }
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(dir.path() / "config.json"))["charge_mode"],
              nlohmann::json(nlohmann::ordered_json(stored())));
    sup->Destructor();
    sup.reset();
    config->Destructor();
    config.reset();
  }
}

}  // namespace
}  // namespace hesk::tavessa::supervisor
