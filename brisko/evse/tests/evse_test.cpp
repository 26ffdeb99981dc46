/*
 * Tests the wallbox driver through its interface, from configuration down to register traffic,
 * against simulated wallboxes. The fixture points the path root at a temporary directory, so that
 * interface APP1 leads to the simulator's device link. Codes and measured values are set in the
 * simulator and read back through the driver, while set-points go the other way and are compared
 * with the simulator's write records. Wallboxes of one test share a manual clock and, by default,
 * one line lock. The last tests drive two wallboxes from two threads to show what that lock is
 * for.
 */
#include "brisko/evse/evse.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "platform/wallboxsim/wallboxsim.h"
#include "tests/support/tempdir.h"

namespace hesk::brisko::evse {
namespace {

using namespace std::chrono_literals;
namespace sim = hesk::platform::wallboxsim;
namespace ei = hesk::evse::evseinterface;

// A Walther-Werke line with wallboxes at slave addresses 1, 2 and 44 on a
// pseudo-terminal linked as <root>/dev/ttyAPP1, HESK_ROOT pointing at root.
class WallboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so TearDown takes the variable back. It has to
    // be set before a test makes its first wallbox.
    setenv("HESK_ROOT", dir_.str().c_str(), 1);
    auto s = sim::Start({.slaves = {1, 2, 44}, .linkPath = dir_.str() + "/dev/ttyAPP1", .logFile = LogFile()});
    ASSERT_TRUE(s) << s.error().message;
    sim_ = std::move(*s);
  }
  void TearDown() override { unsetenv("HESK_ROOT"); }

  static ei::EVSEConfig Config(const std::string& slave, const std::string& iface = "APP1") {
    ei::EVSEConfig c;
    c.UUID = c.ParentUUID = "2f1b6c9e-0d6a-4a57-9a43-5b0f3e1c2d4a";
    c.Label = "Garage";
    c.SlaveAddr = slave;
    c.ModbusInterface = iface;
    return c;
  }

  // Time-outs are short so that fault cases stay fast, and long enough for a
  // loaded machine.
  std::unique_ptr<ei::EVSE> Make(const std::string& slave, const std::string& iface = "APP1",
                                 std::shared_ptr<ei::LineLock> lock = nullptr,
                                 std::chrono::milliseconds timeout = 200ms) {
    Options o;
    o.clock = clock_;
    o.responseTimeout = timeout;
    o.byteTimeout = 20ms;
    // Without a lock of its own a wallbox gets line_, as wallboxes on one physical line must share
    // one lock.
    return NewEVSE(Config(slave, iface), lock ? lock : line_, kManufacturer, o);
  }

  std::string LogFile() const { return dir_.str() + "/wallboxsim.log"; }

  // Picks the writes to one register in recorded order, whichever slave they went to. Set-point
  // checks on 261 thus leave out the standby write to 258 that each connect makes.
  std::vector<sim::WriteRecord> WritesTo(std::uint16_t reg) const {
    std::vector<sim::WriteRecord> out;
    for (const auto& w : sim_->Writes())
      if (w.reg == reg) out.push_back(w);
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<sim::Simulator> sim_;
  std::shared_ptr<ei::LineLock> line_ = std::make_shared<ei::LineLock>();
  // Stands still unless a test advances it, so session times come out exact.
  std::shared_ptr<clock::ManualClock> clock_ = std::make_shared<clock::ManualClock>();
};

TEST_F(WallboxTest, ConnectSwitchesStandbyOffAndStartsUnknown) {
  auto w = Make("1");
  EXPECT_EQ(w->GetState(), ei::StateUnknown);
  ASSERT_TRUE(w->Connect());
  EXPECT_EQ(sim_->Writes(), (std::vector<sim::WriteRecord>{{{}, 1, 258, 4}}));
  // Connecting alone gives no state; that takes a read cycle.
  EXPECT_EQ(w->GetState(), ei::StateUnknown);

  // The fault hits the standby write, the request that Connect makes. The failure shows as
  // unreachable, and the next good connect goes back to unknown.
  sim_->InjectFault(1, sim::Fault::kException, 1);
  auto r = w->Connect();
  ASSERT_FALSE(r) << "a refused standby write fails the connect";
  EXPECT_EQ(w->GetState(), ei::StateUnreachable);
  ASSERT_TRUE(w->Connect());
  EXPECT_EQ(w->GetState(), ei::StateUnknown);
}

TEST_F(WallboxTest, MissingDeviceGivesTheOpenErrorAndState21) {
  auto w = Make("1", "APP9");
  auto r = w->Connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir_.str() + "/dev/ttyAPP9: No such file or directory");
  EXPECT_EQ(w->GetState(), ei::StateUnreachable);
  EXPECT_FALSE(w->SetCurrentSetpoint(16000, 16000, 16000, true, true, true));
}

TEST_F(WallboxTest, UnacceptableSlaveAddressOrInterfaceNeverReachesTheLine) {
  struct Case {
    const char* slave;
    const char* iface;
    const char* errorPart;
  };
  const Case cases[] = {{"300", "APP1", "1 to 247"},  // would be slave 44 if truncated
                        {"0", "APP1", "1 to 247"},
                        {"abc", "APP1", "1 to 247"},
                        {"1", "../../tmp/x", "letters and digits"},
                        {"1", "APP1/../APP1", "letters and digits"}};
  for (const auto& c : cases) {
    auto w = Make(c.slave, c.iface);
    auto r = w->Connect();
    ASSERT_FALSE(r) << c.slave << " " << c.iface;
    EXPECT_NE(r.error().message.find(c.errorPart), std::string::npos) << r.error().message;
    EXPECT_EQ(w->GetState(), ei::StateUnreachable);
    auto sp = w->SetCurrentSetpoint(16000, 16000, 16000, true, true, true);
    ASSERT_FALSE(sp);
    EXPECT_NE(sp.error().message.find(c.errorPart), std::string::npos);
    // Up to three failed cycles can be bridged, so four are spent before the state is checked.
    for (int i = 0; i < 4; ++i) w->ReadDataAndStatus();
    EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateUnreachable);
  }
  // Slave 44 would have received the request of a truncated 300, and slave 1 those of the two bad
  // interface names.
  EXPECT_EQ(sim_->Requests(44), 0);
  EXPECT_EQ(sim_->Requests(1), 0);
  EXPECT_TRUE(sim_->Writes().empty());
}

TEST_F(WallboxTest, SetpointWritesTheSmallestUsedCurrent) {
  struct Case {
    std::uint64_t l1, l2, l3;
    bool u1, u2, u3;
    // In tenths of an ampere: the smallest used current in mA divided by 100 and rounded down, so
    // 5999 gives 59.
    int written;  // -1: nothing written
    const char* error;
  };
  // Unused phases do not count, neither for the minimum nor for the range check. The first row
  // skips the unused 10000 and writes 160; 65535 passes beside an unused 70000, while a smallest
  // used current of 65536 is refused.
  const Case cases[] = {
      {16000, 10000, 32000, true, false, true, 160, nullptr},
      {16000, 10000, 32000, false, true, false, 100, nullptr},
      {16000, 10000, 32000, true, true, true, 100, nullptr},
      {32000, 16000, 8000, true, true, true, 80, nullptr},  // each phase may hold the smallest
      {9000, 32000, 16000, true, true, true, 90, nullptr},
      {32000, 6000, 8000, true, false, true, 80, nullptr},
      {5999, 5999, 5999, true, true, true, 59, nullptr},
      {6000, 6000, 6000, true, true, true, 60, nullptr},
      {0, 0, 0, true, true, true, 0, nullptr},
      {65535, 65536, 70000, true, false, false, 655, nullptr},
      {65536, 70000, 70000, true, true, true, -1, "invalid uint64 value: value overflows int16 type"},
      {16000, 16000, 16000, false, false, false, -1, "no phase is used, so we do not send setpoints"},
  };
  auto w = Make("2");
  ASSERT_TRUE(w->Connect());
  for (const auto& c : cases) {
    // The simulator keeps the writes of earlier rows, so each row compares with the count before
    // it.
    auto before = WritesTo(261).size();
    auto r = w->SetCurrentSetpoint(c.l1, c.l2, c.l3, c.u1, c.u2, c.u3);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(WritesTo(261).size(), before);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_EQ(WritesTo(261).size(), before + 1);
      EXPECT_EQ(WritesTo(261).back(), (sim::WriteRecord{{}, 2, 261, static_cast<std::uint16_t>(c.written)}));
    }
  }
}

TEST_F(WallboxTest, PausedSetpointTurnsChargingIntoConnected) {
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  // The wallbox reports code 6 throughout. A set-point of 5999 mA counts as paused and 6000 mA
  // does not, so the same code reads first as connected and then as charging.
  sim_->SetCode(1, 6);
  ASSERT_TRUE(w->SetCurrentSetpoint(5999, 5999, 5999, true, true, true));
  EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateConnected);
  EXPECT_EQ(w->GetState(), ei::StateConnected);
  ASSERT_TRUE(w->SetCurrentSetpoint(6000, 6000, 6000, true, true, true));
  EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateCharging);
  // A failed write leaves the paused flag as the new set-point wants it; the
  // next set-point is written independently.
  sim_->InjectFault(1, sim::Fault::kSilence, 1);
  EXPECT_FALSE(w->SetCurrentSetpoint(5000, 5000, 5000, true, true, true));
  ASSERT_TRUE(w->SetCurrentSetpoint(7000, 7000, 7000, true, true, true));
  EXPECT_EQ(WritesTo(261).back().value, 70);
}

TEST_F(WallboxTest, CodesAndOverrideGiveTheState) {
  struct Case {
    std::uint16_t code;
    bool override;
    ei::State overrideState;
    ei::State want;
  };
  // In these rows the override takes effect for codes 5, 6 and 7 only. Code 2 still gives no
  // vehicle, 9 and 10 an error, 11 unreachable and 12 unknown, although an override is set.
  const Case cases[] = {
      {0, false, 0, ei::StateUnknown},     {1, false, 0, ei::StateNoVehicle},  {2, true, 14, ei::StateNoVehicle},
      {3, false, 0, ei::StateNoVehicle},   {4, false, 0, ei::StateConnected},  {5, true, 11, 11},
      {6, true, 14, 14},                   {7, false, 0, ei::StateCharging},   {7, true, 14, 14},
      {8, false, 0, ei::StateCharging},    {9, true, 14, ei::StateError},      {10, true, 14, ei::StateError},
      {11, false, 0, ei::StateUnreachable}, {11, true, 14, ei::StateUnreachable}, {12, true, 14, ei::StateUnknown},
      {400, false, 0, ei::StateUnknown},
  };
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  // A set-point above the pause limit keeps the paused rule out of this table; it is checked
  // separately after the loop.
  ASSERT_TRUE(w->SetCurrentSetpoint(16000, 16000, 16000, true, true, true));
  for (const auto& c : cases) {
    sim_->SetCode(1, c.code);
    w->SetStateOverride(c.override, c.overrideState);
    EXPECT_EQ(w->ReadDataAndStatus().state, c.want) << c.code;
    EXPECT_EQ(w->GetState(), c.want) << c.code;
    EXPECT_EQ(ConvertState(c.code, c.override, c.overrideState, false), c.want);
  }
  // The last argument is the paused flag. It turns code 6 into connected, but an override wins
  // over it.
  EXPECT_EQ(ConvertState(6, false, 0, true), ei::StateConnected);
  EXPECT_EQ(ConvertState(6, true, 14, true), 14);
}

TEST_F(WallboxTest, ValuesAreScaledToMilliUnits) {
  struct Case {
    std::uint16_t power;
    std::uint64_t wantMilliwatts;
  };
  // The register value is multiplied by 0.95, cut to whole watts and then given in milliwatts: 19
  // makes 18.05, so 18000, and 65535 makes 62258.25, so 62258000.
  const Case cases[] = {{0, 0}, {1, 0}, {19, 18000}, {20, 19000}, {1000, 950000}, {65535, 62258000}};
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  // Phase currents come in tenths of an ampere and are multiplied by 100, so 160 becomes 16000 mA.
  // The largest register value gives 6553500, which needs more than 16 bits. Register 100 holds
  // whole amperes: 32 becomes 32000 mA.
  sim_->SetInput(1, 6, 160);
  sim_->SetInput(1, 7, 1);
  sim_->SetInput(1, 8, 65535);
  sim_->SetInput(1, 100, 32);
  for (const auto& c : cases) {
    sim_->SetInput(1, 14, c.power);
    auto r = w->ReadDataAndStatus();
    const auto& e = r.values.EssentialValues;
    EXPECT_EQ(e.ActivePower, c.wantMilliwatts) << c.power;
    EXPECT_EQ(e.CurrentL1, 16000u);
    EXPECT_EQ(e.CurrentL2, 100u);
    EXPECT_EQ(e.CurrentL3, 6553500u);
    EXPECT_EQ(e.EvseHwImax, 32000u);
    EXPECT_EQ(e.EvseStatusCode, 0);
    EXPECT_EQ(r.values.AdditionalValues, ei::AdditionalValues{});
  }
}

TEST_F(WallboxTest, SessionEnergyAndDurationFollowTheVehicle) {
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  sim_->SetInput(1, 14, 1000);
  sim_->SetCode(1, 2);
  EXPECT_EQ(w->ReadDataAndStatus().values.EssentialValues.SessionEnergy, 0u);
  sim_->SetCode(1, 6);
  // The first cycle with a vehicle follows a cycle without one: no session yet.
  auto first = w->ReadDataAndStatus().values.EssentialValues;
  EXPECT_EQ(first.SessionEnergy, 0u);
  EXPECT_EQ(first.SessionDuration, 0);
  // Each further cycle adds the previous cycle's 1000 W for one second.
  ei::EssentialValues e;
  for (int i = 1; i <= 36; ++i) {
    clock_->Advance(1s);
    e = w->ReadDataAndStatus().values.EssentialValues;
  }
  EXPECT_EQ(e.SessionEnergy, 10000u);  // 36 kW·s = 10 Wh
  EXPECT_EQ(e.SessionDuration, 35);    // the session started one cycle after the vehicle
  // ActivePower carries the factor 0.95, the session energy does not: with 950 W the 36 cycles
  // would have given 9500 instead of 10000.
  EXPECT_EQ(e.ActivePower, 950000u);
  // The vehicle leaves: that cycle still counts the previous second, the next is 0.
  sim_->SetCode(1, 2);
  // The clock was not advanced for this cycle and the energy still grows by one second's worth: it
  // goes by cycles, while the duration goes by the clock. 37 cycles of 1000 W·s are 10277.7 mWh,
  // cut to 10277.
  EXPECT_EQ(w->ReadDataAndStatus().values.EssentialValues.SessionEnergy, 10277u);
  sim_->SetCode(1, 6);
  auto after = w->ReadDataAndStatus().values.EssentialValues;
  // The cycle before this one saw no vehicle, so nothing is carried over from the old session.
  EXPECT_EQ(after.SessionEnergy, 0u);
  EXPECT_EQ(after.SessionDuration, 0);
}

TEST_F(WallboxTest, ThreeFailedCyclesAreBridgedTheFourthIsUnreachable) {
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  sim_->SetCode(1, 7);
  sim_->SetInput(1, 14, 20);
  sim_->SetInput(1, 6, 100);
  ASSERT_TRUE(w->SetCurrentSetpoint(10000, 10000, 10000, true, true, true));
  auto good = w->ReadDataAndStatus();
  ASSERT_EQ(good.state, ei::StateCharging);
  ASSERT_EQ(good.values.EssentialValues.CurrentL1, 10000u);

  // Four silent replies have to last for four cycles, so a failed cycle may use up only one of
  // them; it must not go on asking after the first failure.
  sim_->InjectFault(1, sim::Fault::kSilence, 4);
  for (int i = 0; i < 3; ++i) {
    auto bridged = w->ReadDataAndStatus();
    EXPECT_EQ(bridged.state, ei::StateCharging) << i;
    EXPECT_EQ(bridged.values, good.values) << i;
    EXPECT_EQ(w->GetState(), ei::StateCharging);
  }
  auto lost = w->ReadDataAndStatus();
  EXPECT_EQ(lost.state, ei::StateUnreachable);
  // Once the wallbox counts as lost, the old readings are dropped too and the values go back to
  // their defaults.
  EXPECT_EQ(lost.values, ei::Values{});
  EXPECT_EQ(w->GetState(), ei::StateUnreachable);

  // A new current tells a fresh reading (12000) from the stored one (10000).
  sim_->SetInput(1, 6, 120);
  auto back = w->ReadDataAndStatus();
  EXPECT_EQ(back.state, ei::StateCharging);
  EXPECT_EQ(back.values.EssentialValues.CurrentL1, 12000u);
  EXPECT_EQ(w->GetState(), ei::StateCharging);
  // The count starts again: one more failure is bridged.
  sim_->InjectFault(1, sim::Fault::kSilence, 1);
  EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateCharging);
}

TEST_F(WallboxTest, EveryInjectedFaultIsBridgedNeverAWrongValue) {
  const sim::Fault faults[] = {sim::Fault::kSilence, sim::Fault::kException, sim::Fault::kWrongAddress,
                               sim::Fault::kBadCrc, sim::Fault::kShortFrame};
  auto w = Make("2");
  ASSERT_TRUE(w->Connect());
  sim_->SetCode(2, 4);
  sim_->SetInput(2, 14, 100);
  auto good = w->ReadDataAndStatus();
  ASSERT_EQ(good.state, ei::StateConnected);
  for (auto f : faults) {
    // The wallbox now reports an error, but the reply never arrives intact.
    sim_->SetCode(2, 9);
    sim_->InjectFault(2, f, 1);
    // Connected is the state from before the fault; an error state here would mean that code 9 was
    // taken from a damaged reply.
    auto r = w->ReadDataAndStatus();
    EXPECT_EQ(r.state, ei::StateConnected) << static_cast<int>(f);
    EXPECT_EQ(r.values, good.values) << static_cast<int>(f);
    sim_->InjectFault(2, f, 1);
    EXPECT_FALSE(w->SetCurrentSetpoint(16000, 16000, 16000, true, true, true)) << static_cast<int>(f);
    sim_->SetCode(2, 4);
    // This good cycle starts the failure count again. Without it the fourth fault in the list
    // would be the fourth failure in a row and read as unreachable.
    good = w->ReadDataAndStatus();
    EXPECT_EQ(good.state, ei::StateConnected);
  }
}

TEST_F(WallboxTest, UpdateKeepsOrSwitchesTheConnection) {
  auto w = Make("1");
  ASSERT_TRUE(w->Connect());
  sim_->SetCode(1, 4);
  // The two wallboxes report different codes, so the state alone tells which one is answering:
  // connected for 1, error for 2.
  sim_->SetCode(2, 9);
  auto base = w->GetConfig();

  auto c = base;
  c.Label = "Carport";
  c.IP = "10.0.0.1";  // ignored
  // LastChange can only differ from its old value if the clock has moved on.
  clock_->Advance(5s);
  ASSERT_TRUE(w->Update(c));
  auto got = w->GetConfig();
  EXPECT_EQ(got.Label, "Carport");
  EXPECT_EQ(got.IP, "");
  EXPECT_NE(got.LastChange, base.LastChange);
  EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateConnected);

  struct Bad {
    const char* slave;
    const char* iface;
    const char* errorPart;
  };
  // Each row fails for a different reason: a device node that does not exist, a slave address out
  // of range and an interface name with forbidden characters.
  const Bad bad[] = {{"1", "APP7", "No such file"}, {"300", "APP1", "1 to 247"}, {"2", "x/../y", "letters"}};
  for (const auto& b : bad) {
    auto u = c;
    u.SlaveAddr = b.slave;
    u.ModbusInterface = b.iface;
    auto r = w->Update(u);
    ASSERT_FALSE(r) << b.slave << b.iface;
    EXPECT_NE(r.error().message.find(b.errorPart), std::string::npos) << r.error().message;
    EXPECT_EQ(w->GetConfig().SlaveAddr, "1");
    EXPECT_EQ(w->GetConfig().ModbusInterface, "APP1");
    // A refused update must leave the old connection working, not just the old configuration in
    // place, so wallbox 1 still has to answer.
    EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateConnected);
  }

  auto move = c;
  move.SlaveAddr = "2";
  ASSERT_TRUE(w->Update(move));
  EXPECT_EQ(w->GetConfig().SlaveAddr, "2");
  // Code 9 comes from wallbox 2, so the switch took effect without another Connect.
  EXPECT_EQ(w->ReadDataAndStatus().state, ei::StateError);
  EXPECT_EQ(WritesTo(258).size(), 1u) << "the standby register is written at connect only";
}

TEST_F(WallboxTest, FixedFactsOfTheMake) {
  // Nothing is connected in this test: these answers do not depend on the line, and Close and
  // Destructor succeed on a wallbox that was never opened.
  auto w = Make("1");
  auto d = w->GetDetails();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (ei::Details{"-", "", "-", "-", false, 0, false}));
  EXPECT_EQ(*w->GetNumberOfOutlets(), 1);
  EXPECT_EQ(w->GetPhaseUsageResult(), 2);
  EXPECT_EQ(w->GetPhaseUsageState(), 0);
  EXPECT_TRUE(w->SetPhaseUsage(3));
  EXPECT_TRUE(w->UpdatePhaseRotation());
  EXPECT_NE(w->GetEvse(), nullptr);
  EXPECT_TRUE(w->Close());
  EXPECT_TRUE(w->Destructor());
}

// Drives two wallboxes on one line at once: one task reads wallbox 1 while
// D-Bus calls write set-points to wallbox 2.
struct LineRun {
  // Reader cycles with a state other than connected plus set-points that were refused.
  int failures = 0;
  int overlaps = 0;
};
// Returns once both tasks are done: the jthreads join at the end of the inner block, so the totals
// are final when they are read. The counter and the latch are declared outside that block because
// both threads use them by reference.
LineRun RunTwoOnOneLine(sim::Simulator& sim, ei::EVSE& a, ei::EVSE& b) {
  // A slower reply lengthens each exchange and gives the other master more time to talk into it.
  sim.SetReplyDelay(2ms);
  std::atomic<int> failures{0};
  std::latch start(2);  // both talk from the same moment on
  {
    std::jthread reader([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 15; ++i)
        if (a.ReadDataAndStatus().state != ei::StateConnected) ++failures;
    });
    std::jthread writer([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 30; ++i)
        if (!b.SetCurrentSetpoint(6000 + 100u * i, 32000, 32000, true, true, true)) ++failures;
    });
  }
  sim.SetReplyDelay(0ms);
  return {failures.load(), sim.Overlaps()};
}

TEST_F(WallboxTest, TwoWallboxesOnOneLineNeverInterleave) {
  // A time-out would free the line before the reply came; give the wallboxes time.
  auto a = Make("1", "APP1", nullptr, 2000ms);
  auto b = Make("2", "APP1", nullptr, 2000ms);
  sim_->SetCode(1, 4);
  ASSERT_TRUE(a->Connect());
  ASSERT_TRUE(b->Connect());
  auto run = RunTwoOnOneLine(*sim_, *a, *b);
  EXPECT_EQ(run.failures, 0);
  EXPECT_EQ(run.overlaps, 0);
  EXPECT_EQ(sim_->Garbled(), 0);
  auto writes = WritesTo(261);
  ASSERT_EQ(writes.size(), 30u);
  // Set-point i was 6000 + 100 * i mA, so the values must rise from 60 to 89 without a gap. A
  // lost, repeated or swapped write would break the row.
  for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].value, 60 + i);

  // The simulator's log shows the same: every write, in order, and no two
  // masters on the line at once.
  std::ifstream log(LogFile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  int setpoints = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("overlap"), std::string::npos) << line;
    EXPECT_EQ(line.find("garbled"), std::string::npos) << line;
    // Looks only for the next value due, so the count reaches 30 only if the log holds all of them
    // in rising order.
    if (line.find("slave=2 write register=261 value=" + std::to_string(60 + setpoints)) != std::string::npos) {
      ++setpoints;
    }
  }
  EXPECT_EQ(setpoints, 30);
}

TEST_F(WallboxTest, WithoutTheSharedLineLockRequestsCollide) {
  // The same run with a lock per wallbox: the simulator sees masters talk at
  // once, which is what the shared lock prevents.
  auto a = Make("1", "APP1", std::make_shared<ei::LineLock>());
  auto b = Make("2", "APP1", std::make_shared<ei::LineLock>());
  sim_->SetCode(1, 4);
  ASSERT_TRUE(a->Connect());
  ASSERT_TRUE(b->Connect());
  auto run = RunTwoOnOneLine(*sim_, *a, *b);
  // Timing decides whether a collision shows as an overlap or as a failed call, so only the sum of
  // both is checked.
  EXPECT_GT(run.overlaps + run.failures, 0);
}

}  // namespace
}  // namespace hesk::brisko::evse
