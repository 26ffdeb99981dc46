// Chip registers, samples and scaling against the simulated chip.
#include <climits>
#include <cstring>

#include "gundrel/tests/chip_fixture.h"

namespace gundrel_test {
namespace {

using hesk::meterchip::Config;
using hesk::meterchip::Faults;
using hesk::meterchip::Sample;

// Drives the chip module against a simulated chip: a test puts a configuration, sample or fault
// into model_, calls the chip functions on ctx_ and compares readings, return codes and debug
// messages. A refresh takes over a sample only when its counter has changed, so tests raise the
// counter whenever they want new data read. Debug lines gather in one shared list, which tests
// clear before counting messages. Tests that reopen the chip in a loop close it at the end of each
// pass, because opening locks the node file.
class ChipTest : public ChipFixture {};

TEST_F(ChipTest, OpenIdentifiesTheFirmwareAndItsBlocks) {
  OpenChip();
  EXPECT_STREQ(ctx_.version, "0.12");
  EXPECT_EQ(ctx_.idata_address, hesk::meterchip::kIdataAddress);
  EXPECT_EQ(ctx_.rdata_address, hesk::meterchip::kRdataAddress);
}

TEST_F(ChipTest, OpenOutcomes) {
  struct Case {
    const char* name;
    Faults faults;
    int outcome;
  };
  // Positive outcomes mean the transfers worked but the chip did not do as asked; a failed
  // transfer gives -1 and is tested apart below.
  const Case cases[] = {
      {"flash mode", Faults{.flash_mode = true}, 1},
      {"command failed", Faults{.command_fails = true}, 2},
      {"command never taken", Faults{.never_take = true}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.SetFaults(c.faults);
    chip_init(&ctx_, node_.c_str(), 0);
    EXPECT_EQ(chip_open(&ctx_), c.outcome);
    // The node stays open (and locked) until chip_close.
    EXPECT_GE(ctx_.fd, 0);
    // Without this close, the next pass would overwrite the descriptor in chip_init and leave the
    // node locked.
    chip_close(&ctx_);
    EXPECT_EQ(ctx_.fd, -1);
  }
  model_.SetFaults(Faults{.transfer_error = true});
  chip_init(&ctx_, node_.c_str(), 0);
  EXPECT_EQ(chip_open(&ctx_), -1);
}

TEST_F(ChipTest, VersionTextAndLayoutOfTheMeterRegisterBlock) {
  struct Case {
    uint8_t major, minor;
    const char* text;
    bool high_parts;
  };
  // The rows sit on both sides of the layout change: 0.11 still has the old register block and
  // 0.12 is the first with high parts. The version bytes print as hexadecimal, so 0x0c reads "0c".
  const Case cases[] = {{0x00, 0x0c, "0.0c", false}, {0x00, 0x11, "0.11", false}, {0x00, 0x12, "0.12", true},
                        {0x00, 0x1a, "0.1a", true},  {0x01, 0x00, "1.00", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    config.version_major = c.major;
    config.version_minor = c.minor;
    // The version has to be in place before OpenChip, since opening reads it and settles the
    // register layout from it.
    model_.Configure(config);
    Sample s = SampleWithCounter(7);
    s.energy[2][0] = 2 * 2000000000ULL + 5;  // L2 A+: high part 2, low part 5
    s.runtime = 123456;
    model_.SetSample(s);
    OpenChip();
    EXPECT_STREQ(ctx_.version, c.text);
    ASSERT_EQ(chip_refresh(&ctx_), 1);
    EXPECT_EQ(chip_runtime(&ctx_), 123456u);
    // Quantities 1, 2, 3, 4, 9 and 10 map to energy indexes 0 to 5, so quantity 10 of phase 1 is
    // 1000 * 2 + 5.
    EXPECT_EQ(chip_energy(&ctx_, 1, 10), 2005u);
    // The old block has no high parts: the counter reads as its low 32 bits.
    EXPECT_EQ(chip_energy(&ctx_, 2, 1), c.high_parts ? 4000000005ULL : uint64_t{(2 * 2000000000ULL + 5) & 0xFFFFFFFF});
    chip_close(&ctx_);
  }
}

TEST_F(ChipTest, SampleIntervalFromTheChipSettings) {
  OpenChip();
  struct Raw {
    uint8_t ce_high, ce_low, mux5;
    int ms;
  };
  // The third row differs from the first only in the top three bits of the high byte, 0xEC against
  // 0x0C, and must still give 100 ms, so those bits have to be ignored.
  for (const Raw& r : {Raw{0x0C, 0xCD, 0x00, 100}, Raw{0x06, 0x66, 0x10, 150}, Raw{0xEC, 0xCD, 0x00, 100}}) {
    model_.SetByte(hesk::meterchip::kCeRegister, r.ce_high);
    model_.SetByte(hesk::meterchip::kCeRegister + 1, r.ce_low);
    model_.SetByte(hesk::meterchip::kMux5Register, r.mux5);
    // The interval is read from the registers on every call; no refresh or reopening is needed
    // between rows.
    EXPECT_EQ(chip_sample_interval(&ctx_), r.ms);
  }
  // The values around 50 and 1000 show that the function reports what the chip holds and does not
  // clamp it.
  for (int ms : {49, 50, 100, 250, 333, 1000, 1001}) {
    Config config;
    config.interval_ms = ms;
    model_.Configure(config);
    EXPECT_EQ(chip_sample_interval(&ctx_), ms);
  }
  model_.SetFaults(Faults{.transfer_error = true});
  EXPECT_LT(chip_sample_interval(&ctx_), 0);
  ASSERT_FALSE(DebugLines().empty());
  // Only the start of the message is fixed here; the error number after it is left open.
  EXPECT_NE(DebugLines().back().find("Reading CE5/CE4 failed with rv="), std::string::npos);
}

TEST_F(ChipTest, RefreshTakesOneSampleAtATime) {
  OpenChip();
  model_.SetSample(SampleWithCounter(5));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(ctx_.total.counter, 5u);
  // The chip functions count phases from 1 and the sample from 0, so phase 2 reads s.phase[1],
  // here 10000 + 1. Group 0 stands for the totals.
  EXPECT_EQ(chip_current(&ctx_, 2), 10001);
  EXPECT_EQ(chip_voltage(&ctx_, 3), 230002);
  EXPECT_EQ(chip_power(&ctx_, 0, 1), 69003);
  EXPECT_EQ(chip_power(&ctx_, 0, 3), 303);
  EXPECT_EQ(chip_power(&ctx_, 1, 9), 23010);
  EXPECT_EQ(chip_power_factor(&ctx_, 0), 995);
  EXPECT_EQ(chip_power_factor(&ctx_, 3), 992);
  EXPECT_EQ(chip_frequency(&ctx_, 0), 50010);
  // Frequency exists only for the totals, so asking for a phase gives -1.
  EXPECT_EQ(chip_frequency(&ctx_, 1), -1);
  EXPECT_EQ(chip_energy(&ctx_, 3, 9), 4004u);
  // An unknown quantity yields the largest number for energies, whereas chip_power answers 0.
  EXPECT_EQ(chip_energy(&ctx_, 0, 5), UINT64_MAX);
  EXPECT_EQ(chip_runtime(&ctx_), 3600u);
  // The first break (start) passes without a warning.
  EXPECT_EQ(ctx_.lost_state, 0);
  for (const auto& line : DebugLines()) EXPECT_EQ(line.find("lost"), std::string::npos) << line;

  // Same counter: nothing new, nothing changed.
  const auto before = ctx_.sample_time;
  // The current changes while the counter stays at 5, so a refresh that copied data without
  // comparing counters would show up as 1 instead of 10001.
  Sample changed = SampleWithCounter(5);
  changed.phase[1].current = 1;
  model_.SetSample(changed);
  EXPECT_EQ(chip_refresh(&ctx_), 0);
  EXPECT_EQ(chip_current(&ctx_, 2), 10001);
  EXPECT_EQ(ctx_.sample_time.tv_nsec, before.tv_nsec);
  EXPECT_EQ(ctx_.sample_time.tv_sec, before.tv_sec);

  // Extra exchanges of the update command are told apart.
  model_.SetSample(SampleWithCounter(6));
  model_.SetFaults(Faults{.busy_reads = 1});
  // A result of 2 still means a new sample was taken; callers must not test for 1 alone.
  EXPECT_EQ(chip_refresh(&ctx_), 2);
  EXPECT_EQ(ctx_.total.counter, 6u);
}

TEST_F(ChipTest, LostSamplesAreCountedAfterTheFirstBreak) {
  OpenChip();
  struct Step {
    uint32_t counter;
    const char* warning;  // nullptr: none
    int lost_state;
  };
  // The rows build on each other, so their order matters. The number lost is new - old - 1 as a
  // signed 32-bit value: 14 after 11 gives 2, 40 after 100 gives -61, and 0xFFFFFFFF counts as -1,
  // so after 40 it gives -42. lost_state rises by one per break, not per lost sample.
  const Step steps[] = {
      {10, nullptr, 0},
      {11, nullptr, 0},
      {14, "Warning: lost 2 sample(s)", 1},
      {100, "Warning: lost 85 sample(s)", 2},
      {40, "Warning: lost -61 sample(s)", 3},
      {0xFFFFFFFF, "Warning: lost -42 sample(s)", 4},
      {0, nullptr, 4},  // the wrap counts as the next sample
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.counter);
    // Cleared in each step so that the warning can be checked as the only message of that refresh.
    DebugLines().clear();
    model_.SetSample(SampleWithCounter(s.counter));
    ASSERT_EQ(chip_refresh(&ctx_), 1);
    EXPECT_EQ(ctx_.lost_state, s.lost_state);
    bool found = false;
    for (const auto& line : DebugLines()) found |= line.find("lost") != std::string::npos;
    if (s.warning) {
      ASSERT_EQ(DebugLines().size(), 1u);
      EXPECT_EQ(DebugLines()[0], s.warning);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

// A counter of 1 directly follows the initial 0 and is no break, so lost_state stays at -1. The
// jump to 5 then uses up the one silent break, though samples 2 to 4 are missing.
TEST_F(ChipTest, FirstCounterOfOneLetsTheFirstLaterBreakPassSilently) {
  OpenChip();
  model_.SetSample(SampleWithCounter(1));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(ctx_.lost_state, -1);
  model_.SetSample(SampleWithCounter(5));
  DebugLines().clear();
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(ctx_.lost_state, 0);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(ChipTest, FailedRefreshKeepsThePreviousSample) {
  OpenChip();
  model_.SetSample(SampleWithCounter(3));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  Sample next = SampleWithCounter(4);
  // Marks the pending sample, so the checks can tell whether any part of it reached ctx_ during a
  // failed refresh.
  next.p = -1;
  model_.SetSample(next);

  struct Case {
    const char* name;
    Faults faults;
    const char* message;
  };
  const Case cases[] = {
      {"update never taken", Faults{.never_take = true}, "SPI_CMD_UPDATE_IDATA failed with 254 (rv=3)"},
      {"update failed", Faults{.command_fails = true}, "SPI_CMD_UPDATE_IDATA failed with 255 (rv=2)"},
      {"transfer", Faults{.transfer_error = true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.SetFaults(c.faults);
    DebugLines().clear();
    EXPECT_LT(chip_refresh(&ctx_), 0);
    EXPECT_EQ(ctx_.total.counter, 3u);
    EXPECT_EQ(ctx_.total.p, 69003);
    // The transfer case sets no message, so its wording is not checked.
    if (c.message) {
      ASSERT_FALSE(DebugLines().empty());
      EXPECT_EQ(DebugLines().back(), c.message);
    }
  }
  model_.SetFaults(Faults{});
  // The failures did not use up the pending sample: its counter 4 still differs from the stored 3,
  // so it is taken now.
  EXPECT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(ctx_.total.p, -1);
}

TEST_F(ChipTest, PowerIsSplitBySignAndScaledByTheCtRatio) {
  struct Case {
    int32_t p, q, s;
    int primary, secondary;
    int32_t q1, q2, q3, q4, q9, q10;
  };
  // Active power goes to quantity 1 or 2 and reactive power to 3 or 4 by its own sign, always as a
  // magnitude. Apparent power follows the sign of active power to 9 or 10, and both read 0 when
  // active power is zero. A ratio of 0:0 leaves values unscaled; 200:5 multiplies by 40, so 1000
  // becomes 40000.
  const Case cases[] = {
      {1000, 0, 1000, 0, 0, 1000, 0, 0, 0, 1000, 0},
      {1000, 0, 1000, 200, 5, 40000, 0, 0, 0, 40000, 0},
      {-1000, 0, 1000, 200, 5, 0, 40000, 0, 0, 0, 40000},
      {-5000, -300, -5009, 0, 0, 0, 5000, 0, 300, 0, 5009},
      {0, 50, 50, 0, 0, 0, 0, 50, 0, 0, 0},
      {7, 0, 7, 1, 2, 3, 0, 0, 0, 3, 0},    // truncated toward zero
      {-7, 0, 7, 1, 2, 0, 3, 0, 0, 0, 3},
      // 64-bit products, saturated to the 32-bit result.
      {INT32_MAX, 0, INT32_MAX, 200, 5, INT32_MAX, 0, 0, 0, INT32_MAX, 0},
      {INT32_MIN, 0, INT32_MIN, 1, 1, 0, INT32_MAX, 0, 0, 0, INT32_MAX},
      {INT32_MIN, 0, 0, 0, 0, 0, INT32_MAX, 0, 0, 0, 0},
  };
  OpenChip();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << " at " << c.primary << ":" << c.secondary);
    // Going one past the stored counter makes each row a new sample without a gap.
    Sample s = SampleWithCounter(ctx_.total.counter + 1);
    s.p = c.p;
    s.q = c.q;
    s.s = c.s;
    model_.SetSample(s);
    ASSERT_EQ(chip_refresh(&ctx_), 1);
    // Set after the refresh on purpose: the ratio applies when a value is read, not when the
    // sample is stored.
    chip_set_ct_ratio(&ctx_, c.primary, c.secondary);
    EXPECT_EQ(chip_power(&ctx_, 0, 1), c.q1);
    EXPECT_EQ(chip_power(&ctx_, 0, 2), c.q2);
    EXPECT_EQ(chip_power(&ctx_, 0, 3), c.q3);
    EXPECT_EQ(chip_power(&ctx_, 0, 4), c.q4);
    EXPECT_EQ(chip_power(&ctx_, 0, 9), c.q9);
    EXPECT_EQ(chip_power(&ctx_, 0, 10), c.q10);
    EXPECT_EQ(chip_power(&ctx_, 0, 5), 0);
  }
}

TEST_F(ChipTest, CurrentAndEnergyScalingSaturates) {
  OpenChip();
  Sample s = SampleWithCounter(1);
  s.phase[0].current = 16000;
  s.phase[1].current = INT32_MAX / 2;
  s.phase[2].current = -(INT32_MAX / 2);
  // A high part of 255 and the largest low part give 511999999999.
  s.energy[0][0] = 255 * 2000000000ULL + 1999999999ULL;  // the largest counter
  s.energy[1][0] = 1000;
  model_.SetSample(s);
  ASSERT_EQ(chip_refresh(&ctx_), 1);

  chip_set_ct_ratio(&ctx_, 200, 5);
  EXPECT_EQ(chip_current(&ctx_, 1), 640000);
  EXPECT_EQ(chip_current(&ctx_, 2), INT32_MAX);
  // Current keeps its sign, unlike power, so it also saturates at the lower end.
  EXPECT_EQ(chip_current(&ctx_, 3), INT32_MIN);
  EXPECT_EQ(chip_voltage(&ctx_, 1), 230000);  // never CT-scaled
  EXPECT_EQ(chip_energy(&ctx_, 1, 1), 40000u);
  // Times 40 the largest counter still fits in 64 bits, so the exact product is expected here;
  // saturation begins only with the far larger ratio below.
  EXPECT_EQ(chip_energy(&ctx_, 0, 1), (255 * 2000000000ULL + 1999999999ULL) * 40);

  chip_set_ct_ratio(&ctx_, INT32_MAX, 1);
  EXPECT_EQ(chip_energy(&ctx_, 0, 1), UINT64_MAX);
  EXPECT_EQ(chip_energy(&ctx_, 1, 1), 1000ULL * INT32_MAX);
  EXPECT_EQ(chip_current(&ctx_, 1), INT32_MAX);
  ASSERT_FALSE(DebugLines().empty());
  // This message ends with its own line break, which the comparison has to include.
  EXPECT_EQ(DebugLines().back(), "enable CT support with ratio 2147483647:1\n");
}

TEST_F(ChipTest, PrescalersDivideThePhasesAndRecomputeTheTotals) {
  struct Case {
    const char* text;
    std::array<int32_t, 3> divisor;
  };
  // A divisor of 0 means the phase is left alone. That is what the text 1, the out-of-range 20000
  // and a part missing from the end all turn into.
  const Case cases[] = {
      {"10:100:10", {10, 100, 10}},
      {"1:20000:5", {0, 0, 5}},
      {"4", {4, 0, 0}},
      {"2:3", {2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // OpenChip runs chip_init again, so divisors from the previous row do not linger.
    OpenChip();
    ASSERT_EQ(chip_set_prescalers(&ctx_, c.text), 0);
    EXPECT_EQ(ctx_.prescale_enabled, 1);
    Sample s = SampleWithCounter(9);
    for (int p = 0; p < 3; ++p) s.phase[p] = {10000, 230000, 30000, -40000, 50000, 600};
    s.power_factor = 777;
    model_.SetSample(s);
    ASSERT_EQ(chip_refresh(&ctx_), 1);
    int64_t sum_p = 0, sum_q = 0;
    for (int p = 0; p < 3; ++p) {
      const int32_t div = c.divisor[p] ? c.divisor[p] : 1;
      EXPECT_EQ(ctx_.prescale[p], c.divisor[p]);
      EXPECT_EQ(ctx_.phase[p].current, 10000 / div);
      EXPECT_EQ(ctx_.phase[p].p, 30000 / div);
      EXPECT_EQ(ctx_.phase[p].q, -40000 / div);
      EXPECT_EQ(ctx_.phase[p].s, 50000 / div);
      EXPECT_EQ(ctx_.phase[p].voltage, 230000);
      EXPECT_EQ(ctx_.phase[p].power_factor, 600);
      sum_p += 30000 / div;
      sum_q += -40000 / div;
    }
    // The totals must be the sum of the divided phases, not the sample's own 69003: for 10:100:10
    // that is 3000 + 300 + 3000 = 6300.
    EXPECT_EQ(ctx_.total.p, sum_p);
    EXPECT_EQ(ctx_.total.q, sum_q);
    // Power factor and frequency are not recomputed and come straight from the sample.
    EXPECT_EQ(ctx_.total.power_factor, 777);
    EXPECT_EQ(ctx_.total.frequency, 50010);
    chip_close(&ctx_);
  }
}

TEST_F(ChipTest, PrescaledApparentPowerIsTheHypotenuse) {
  OpenChip();
  ASSERT_EQ(chip_set_prescalers(&ctx_, "10:10:10"), 0);
  Sample s = SampleWithCounter(2);
  // The phase's apparent power is 0 and the sample's total is 69033, so 5000 can only come from
  // the root of 3000² + 4000² after division by 10.
  s.phase[0] = {0, 230000, 30000, 40000, 0, 0};
  s.phase[1] = {0, 230000, 0, 0, 0, 0};
  s.phase[2] = {0, 230000, 0, 0, 0, 0};
  model_.SetSample(s);
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(ctx_.total.p, 3000);
  EXPECT_EQ(ctx_.total.q, 4000);
  EXPECT_EQ(ctx_.total.s, 5000);
}

TEST_F(ChipTest, PrescalerTextOutOfRangeChangesNothing) {
  // The first number does not fit, and the valid parts behind it must not be applied either. No
  // open chip is needed, as only the text is parsed.
  ASSERT_EQ(chip_set_prescalers(&ctx_, "99999999999999999999:2:2"), -1);
  EXPECT_EQ(ctx_.prescale_enabled, 0);
  EXPECT_EQ(ctx_.prescale[1], 0);
}

TEST_F(ChipTest, DumpWritesTheTotalsOnlyLines) {
  OpenChip();
  model_.SetSample(SampleWithCounter(1));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  // Removes the messages of opening and refreshing, so the ten lines counted are those of the dump
  // alone.
  DebugLines().clear();
  chip_dump(&ctx_, 1);
  ASSERT_EQ(DebugLines().size(), 10u);
  EXPECT_EQ(DebugLines()[0], "L1: Voltage [mV]: 230000 (0x00038270), Current [mA]: 10000 (0x00002710)");
  EXPECT_EQ(DebugLines()[3], "L3: Active Power [0.1 W]:  (+) 23002 (0x000059da), (-) 0 (0x00000000)");
  EXPECT_EQ(DebugLines()[4], "Active power [0.1 W]: 69003 (0x00010d8b)");
  // Energies print with 16 hexadecimal digits because they are 64-bit; the powers above use 8.
  EXPECT_EQ(DebugLines()[5], "0: OBIS  1.8.0 [0.1 Wh]: 1000 (0x00000000000003e8)");
  EXPECT_EQ(DebugLines()[9], "Meter runtime [s]: 3600 (0x00000e10)");
}

TEST_F(ChipTest, DebugWithoutCallbackReturnsMinusOne) {
  // SetUp has run chip_init but set no callback, so the message has nowhere to go.
  EXPECT_EQ(chip_debug(&ctx_, "x"), -1);
  chip_set_log_callback(&ctx_, CollectDebug);
  EXPECT_EQ(chip_debug(&ctx_, "x %d", 1), 0);
}

TEST_F(ChipTest, EnergiesWrittenBackReachTheChip) {
  OpenChip();
  model_.SetSample(SampleWithCounter(1));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  // The call returns the previous counter and changes only the context; the chip gets the new one
  // from chip_write_energies. 4000000005 is 2 * 2000000000 + 5, so both the high and low parts
  // must be written correctly.
  EXPECT_EQ(chip_set_energy(&ctx_, 0, 1, 4000000005ULL), 1000u);
  ASSERT_EQ(chip_write_energies(&ctx_), 0);
  EXPECT_EQ(model_.commands_taken(SPI_CMD_LOAD_REGISTERS), 1);
  EXPECT_EQ(model_.commands_taken(SPI_CMD_STORE_REGISTERS), 8);
  // Starting from the model's own sample keeps the energies just written; only the counter is
  // raised so that the refresh reads them back.
  Sample next = model_.LastSample();
  next.counter = 2;
  model_.SetSample(next);
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(chip_energy(&ctx_, 0, 1), 4000000005ULL);
}

TEST_F(ChipTest, ScriptedLoadRisesAndFalls) {
  // Values move in a straight line between the script's points and hold after the last one.
  auto config = hesk::meterchip::ParseScript(
      "interval 100\n"
      "at 0 i=1000 u=230000 pf=1000\n"
      "at 1000 i=11000,1000,1000\n"
      "at 2000 i=1000 pf=-1000\n",
      nullptr);
  // The parser's result is dereferenced next, so a rejected script has to stop the test here.
  ASSERT_TRUE(config);
  model_.Configure(*config);
  OpenChip();
  // Time stands still except in Advance, so this lands exactly on the second point.
  Advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  EXPECT_EQ(chip_current(&ctx_, 1), 11000);
  EXPECT_EQ(chip_power(&ctx_, 1, 1), 25300);  // 230 V x 11 A in 0.1 W
  Advance(std::chrono::milliseconds(500));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  // At 1500 ms the load is halfway from 11000 to 1000, which is 6000, and the power factor is
  // halfway from 1000 to -1000.
  EXPECT_EQ(chip_current(&ctx_, 1), 6000);
  EXPECT_EQ(chip_power(&ctx_, 1, 1), 0);     // the power factor passes zero here
  Advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  // Three phases at 230 V and 1 A give 690 W, or 6900 in tenths, counted as export because the
  // power factor is now negative.
  EXPECT_EQ(chip_power(&ctx_, 0, 2), 6900);  // feeding in on all phases
  EXPECT_EQ(chip_power(&ctx_, 0, 1), 0);
  // The import counter keeps what was gathered before the sign changed, though import power is 0
  // by now.
  EXPECT_GT(chip_energy(&ctx_, 0, 1), 0u);
}

}  // namespace
}  // namespace gundrel_test
