#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "foundation/clock/clock.h"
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
  EXPECT_FALSE(Number(0, 5) < "0"_sn);
  for (const char* bad : {"", "-", "1e3", "1.2.3", "99999999999999999999"})
    EXPECT_THROW(operator""_sn(bad, std::char_traits<char>::length(bad)), std::invalid_argument) << bad;
}

// Limits count their durations on the engine's clock.
class LimitTest : public ::testing::Test {
 protected:
  LimitTest() { dorv_datagram::setEngineClock(clock); }
  ~LimitTest() override { dorv_datagram::setEngineClock(nullptr); }

  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
};

TEST_F(LimitTest, ConvertsToAndFromTheSpineRecord) {
  const Limit limit(Number(4200, 0), true, DorvDuration(7200, 0));
  const auto record = limit.toLoadControlLimitData();
  EXPECT_TRUE(record.getIsLimitActive());
  EXPECT_EQ(record.getTimePeriod().getEndTime().getDuration(), DorvDuration(7200, 0));
  EXPECT_EQ(Limit(record), limit);
  EXPECT_THROW(Limit(dorv_datagram::LoadControlLimitData()), std::invalid_argument);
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
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(39, 500));
  EXPECT_EQ(limit.toLoadControlLimitData().getTimePeriod().getEndTime().getDuration(), DorvDuration(39, 500));
  clock->Advance(60s);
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
  const Limit limit(record);
  EXPECT_FALSE(limit.isActive());
  EXPECT_EQ(limit.getMoment(), dorv_datagram::DorvDateTime::now());
  clock->Advance(30s);
  EXPECT_EQ(limit.getRelativeToNow(), DorvDuration(70, 0));
  // Negative or uncountable durations.
  period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(DorvDuration(5, 0, true)));
  record.setTimePeriod(period);
  EXPECT_EQ(Limit(record).getRelativeToNow(), DorvDuration(0, 0));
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
  Limit later(Number(1, 0), true, DorvDuration(50, 0));
  EXPECT_EQ(early, later);
  EXPECT_FALSE(early == Limit(Number(1, 0), true, DorvDuration(60, 0)));
  EXPECT_FALSE(early == Limit(Number(1, 0), true));
  EXPECT_EQ(Limit(Number(1, 0), true), Limit(Number(10, -1), true));
}

}  // namespace
}  // namespace dorv::usecase
