/*
 * Checks the value types that stand between use cases and the SPINE records: decimal numbers,
 * limits with a duration, measurements with their constraints, and AC phase names. Most tests
 * build a value, convert it to its record or back and compare by meaning, so two spellings of one
 * number are equal. Records that lack their number or value are refused with
 * std::invalid_argument. The limit tests share an engine clock that moves only when they advance
 * it, which makes the remaining times exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "foundation/clock/clock.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::usecase {
namespace {

using namespace std::chrono_literals;
using dorv_datagram::DorvDuration;

TEST(Number, ComparesByValueAcrossScales) {
  struct Case {
    Number a, b;
    bool equal, less;
  };
  // Values are compared, not fields: 10 at scale 0 equals 1 at scale 1, and 15 at scale -1 is 1.5
  // and so less than 2. The last two rows can't be brought to a common scale within 64 bits, and
  // must still compare correctly.
  const std::vector<Case> cases = {
      {Number(10, 0), Number(1, 1), true, false},
      {Number(15, -1), Number(2, 0), false, true},
      {Number(-3, 0), Number(-30, -1), true, false},
      {Number(1, 30), Number(1, 0), false, false},
      {Number(INT64_MAX, 0), Number(INT64_MAX, 1), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a < c.b, c.less);
  }
  EXPECT_EQ(Number(dorv_datagram::ScaledNumber(42, -1)).toScaledNumber(), dorv_datagram::ScaledNumber(42, -1));
  // A number is required and a scale is not: scale alone is refused, while number alone counts as
  // scale 0.
  dorv_datagram::ScaledNumber scaleOnly;
  scaleOnly.setScale(2);
  EXPECT_THROW(Number{scaleOnly}, std::invalid_argument);
  dorv_datagram::ScaledNumber numberOnly;
  numberOnly.setNumber(7);
  EXPECT_EQ(Number(numberOnly), Number(7, 0));
}

TEST(Number, FromDecimalText) {
  struct Case {
    Number parsed;
    std::int64_t number;
    std::int16_t scale;
  } cases[] = {{"0"_sn, 0, 0}, {"4200"_sn, 4200, 0}, {"-12.5"_sn, -125, -1}, {"0.001"_sn, 1, -3}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.parsed.getNumber(), c.number);
    EXPECT_EQ(c.parsed.getScale(), c.scale);
  }
  EXPECT_TRUE(Number(-1, 0) < "0"_sn);
  // Zero stays zero at any scale, so it is not less than "0".
  EXPECT_FALSE(Number(0, 5) < "0"_sn);
  // Besides malformed text this holds an exponent, which the literal doesn't accept, and a
  // 20-digit number, which is too large for 64 bits.
  for (const char* bad : {"", "-", "1e3", "1.2.3", "99999999999999999999"})
    EXPECT_THROW(operator""_sn(bad, std::char_traits<char>::length(bad)), std::invalid_argument) << bad;
}

// Limits count their durations on the engine's clock.
class LimitTest : public ::testing::Test {
 protected:
  // The clock is set for the whole engine, not for this object, so the destructor has to take it
  // out again before other tests run. The member below is already built when this body runs.
  LimitTest() { dorv_datagram::setEngineClock(clock); }
  ~LimitTest() override { dorv_datagram::setEngineClock(nullptr); }

  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
};

TEST_F(LimitTest, ConvertsToAndFromTheSpineRecord) {
  const Limit limit(Number(4200, 0), true, DorvDuration(7200, 0));
  const auto record = limit.toLoadControlLimitData();
  EXPECT_TRUE(record.getIsLimitActive());
  EXPECT_EQ(record.getTimePeriod().getEndTime().getDuration(), DorvDuration(7200, 0));
  // Equal only because the clock stands still between the two conversions; the record carries the
  // time left, not the moment of the end.
  EXPECT_EQ(Limit(record), limit);
  EXPECT_THROW(Limit{dorv_datagram::LoadControlLimitData()}, std::invalid_argument);
  const auto endless = Limit(Number(1, 3), false).toLoadControlLimitData();
  EXPECT_FALSE(endless.getTimePeriodIsSet());
  EXPECT_FALSE(endless.getIsLimitActive());
}

TEST_F(LimitTest, TimeLeftShrinksWithTheClockAndStopsAtZero) {
  Limit limit(Number(5, 3), true);
  EXPECT_FALSE(limit.getRelativeToNow().has_value());
  limit.setDuration(60);
  EXPECT_EQ(limit.getMoment(), dorv_datagram::DorvDateTime::now());
  clock->Advance(20500ms);
  // 60 s less 20.5 s leaves 39.5 s, written as 39 seconds and 500 milliseconds.
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(39, 500));
  EXPECT_EQ(limit.toLoadControlLimitData().getTimePeriod().getEndTime().getDuration(), DorvDuration(39, 500));
  clock->Advance(60s);
  // 80.5 s have passed of 60; the time left stops at zero and doesn't turn negative, in the record
  // as well.
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(0, 0));
  EXPECT_EQ(limit.toLoadControlLimitData().getTimePeriod().getEndTime().getDuration(), DorvDuration(0, 0));
  // A new duration counts from now again.
  limit.setDuration(10);
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(10, 0));
  limit.setActive(false);
  EXPECT_FALSE(limit.toLoadControlLimitData().getIsLimitActive());
}

TEST_F(LimitTest, ARecordsDurationCountsFromItsArrival) {
  dorv_datagram::LoadControlLimitData record;
  record.setValue(dorv_datagram::ScaledNumber(3, 3));
  dorv_datagram::TimePeriod period;
  period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(DorvDuration(100, 0)));
  record.setTimePeriod(period);
  // The record holds only a relative time, so building the Limit is what fixes its start: 100 s,
  // less the 30 s advanced below, leaves 70 s. The active flag was never set and reads as false.
  const Limit limit(record);
  EXPECT_FALSE(limit.isActive());
  EXPECT_EQ(limit.getMoment(), dorv_datagram::DorvDateTime::now());
  clock->Advance(30s);
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(70, 0));
  // Negative or uncountable durations.
  period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(DorvDuration(5, 0, true)));
  record.setTimePeriod(period);
  EXPECT_EQ(Limit(record).getRelativeToNow(), DorvDuration(0, 0));
  // The seconds themselves fit, but a thousand times as many milliseconds exceed 64 bits, so the
  // duration can't be counted on the clock.
  period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(DorvDuration(UINT64_MAX / 100, 0)));
  record.setTimePeriod(period);
  EXPECT_THROW(Limit{record}, std::invalid_argument);
  EXPECT_THROW(Limit().setDuration(UINT64_MAX), std::invalid_argument);
}

TEST_F(LimitTest, ADefaultLimitIsZeroFromNow) {
  const Limit limit;
  EXPECT_EQ(limit.getValue(), "0"_sn);
  EXPECT_FALSE(limit.isActive());
  EXPECT_FALSE(limit.hasDuration());
  EXPECT_EQ(limit.getMoment(), dorv_datagram::DorvDateTime::now());
}

TEST_F(LimitTest, EqualLimitsEndAtTheSameTime) {
  Limit early(Number(1, 0), true, DorvDuration(60, 0));
  clock->Advance(10s);
  // Set 10 s later with 50 s to run, it ends 60 s after the start, as the first does. A fresh 60 s
  // would end at 70 s and so differs.
  Limit later(Number(1, 0), true, DorvDuration(50, 0));
  EXPECT_EQ(early, later);
  EXPECT_FALSE(early == Limit(Number(1, 0), true, DorvDuration(60, 0)));
  EXPECT_FALSE(early == Limit(Number(1, 0), true));
  EXPECT_EQ(Limit(Number(1, 0), true), Limit(Number(10, -1), true));
}

TEST(Measurement, KeepsValueAndStateOfItsRecord) {
  dorv_datagram::MeasurementData record;
  record.setMeasurementId(3);
  record.setValue(dorv_datagram::ScaledNumber(2305, -1));
  record.setValueState(Measurement::State(Measurement::State::outOfRange));
  const Measurement measurement(record);
  EXPECT_EQ(measurement.getValue(), Number(2305, -1));
  ASSERT_TRUE(measurement.hasValueState());
  EXPECT_EQ(measurement.getValueState(), Measurement::State(Measurement::State::outOfRange));
  EXPECT_EQ(measurement.toMeasurementData().getMeasurementId(), 3u);
  // This measurement was built without an id and yet equals the one read with id 3: equality looks
  // at value and state only.
  EXPECT_EQ(measurement, Measurement(Number(23050, -2), Measurement::State(Measurement::State::outOfRange)));
  EXPECT_FALSE(measurement == Measurement(Number(2305, -1)));
  EXPECT_FALSE(Measurement(Number(1, 0)).hasValueState());
  EXPECT_THROW(Measurement{dorv_datagram::MeasurementData()}, std::invalid_argument);
}

TEST(MeasurementConstraints, EachMemberIsOptionalBothWays) {
  const MeasurementConstraints full(Number(0, 0), Number(32, 0), Number(1, -1));
  EXPECT_EQ(MeasurementConstraints(full.toMeasurementConstraintsData()), full);
  // A missing bound must stay missing in the record; written as zero it would come back as a real
  // limit.
  const MeasurementConstraints onlyMax(std::nullopt, Number(11, 3), std::nullopt);
  const auto record = onlyMax.toMeasurementConstraintsData();
  EXPECT_FALSE(record.getValueRangeMinIsSet());
  EXPECT_FALSE(record.getValueStepSizeIsSet());
  EXPECT_EQ(record.getValueRangeMax(), dorv_datagram::ScaledNumber(11, 3));
  EXPECT_EQ(MeasurementConstraints(record), onlyMax);
  EXPECT_EQ(MeasurementConstraints(dorv_datagram::MeasurementConstraintsData()), MeasurementConstraints());
}

TEST(AcPhases, ConvertFromAndToSpinePhaseNames) {
  using Name = dorv_datagram::ElectricalConnectionPhaseName;
  const std::vector<std::pair<Name::Value, AcPhase>> single = {
      {Name::a, AcPhase::a}, {Name::b, AcPhase::b}, {Name::c, AcPhase::c}};
  for (const auto& [name, phase] : single) {
    EXPECT_EQ(AcCurrent::fromSpine(Name(name)), phase);
    EXPECT_EQ(AcPower::toSpine(phase), Name(name));
  }
  // ab names a pair of phases, which a current, belonging to one phase, can't take.
  EXPECT_THROW(AcCurrent::fromSpine(Name(Name::ab)), std::invalid_argument);
  EXPECT_THROW(AcPower::toSpine(static_cast<AcPhase>(3)), std::invalid_argument);

  struct Pair {
    Name::Value measured, reference;
    AcPhasePair pair;
  };
  // Order counts: the first name is the measured phase, the second its reference. b against a is
  // therefore refused below and not read as ab with the sign turned.
  const std::vector<Pair> pairs = {{Name::a, Name::neutral, AcPhasePair::an}, {Name::b, Name::neutral, AcPhasePair::bn},
                                   {Name::c, Name::neutral, AcPhasePair::cn}, {Name::a, Name::b, AcPhasePair::ab},
                                   {Name::b, Name::c, AcPhasePair::bc},       {Name::c, Name::a, AcPhasePair::ca}};
  for (const auto& p : pairs) {
    EXPECT_EQ(AcVoltage::fromSpine(Name(p.measured), Name(p.reference)), p.pair);
    EXPECT_EQ(AcVoltage::toSpine(p.pair), AcVoltage::SpinePair(Name(p.measured), Name(p.reference)));
  }
  EXPECT_THROW(AcVoltage::fromSpine(Name(Name::b), Name(Name::a)), std::invalid_argument);
  EXPECT_THROW(AcVoltage::toSpine(static_cast<AcPhasePair>(6)), std::invalid_argument);
}

}  // namespace
}  // namespace dorv::usecase
