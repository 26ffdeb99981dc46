/*
 * Checks the weekly charging schedule: rows of weekday, hour, minute and mode are validated,
 * placed in a fixed reference week, written out as CSV or JSON, and queried for the mode in force
 * and the next change. Rows enter through ConvertIntSliceToTimebasedData, and CSV text through
 * ParseTimebasedChargingFile; both refuse unsorted entries. Entries and query times are points in
 * the same reference week, so a real instant first goes through MakeLocalFakeTime, which keeps
 * just the local weekday and time of day.
 */
#include "tavessa/config/schedule.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace cfg = hesk::tavessa::config;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Weekday 0 is Sunday, the first day of the reference week. At(1, 6, 30) is 2018-01-01T06:30, a
// Monday, as the JSON test below shows.
cfg::ScheduleTime At(int weekday, int hour, int minute) {
  return cfg::ReferenceWeekStart() + days{weekday} + hours{hour} + minutes{minute};
}

hesk::clock::TimePoint Utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi};
}

TEST(ScheduleTest, RowValidationTable) {
  // An empty error means that the rows must be accepted; otherwise the message must match exactly.
  struct Case {
    std::vector<std::vector<std::int64_t>> rows;
    std::string error;
  };
  // The refused rows sit just past the limits: weekday 7, hour 25, minute 60 and mode 4. Hour 24
  // passes, and so do two entries at the same time, since only a step backwards counts as
  // unsorted.
  const Case cases[] = {
      {{{1, 6, 0, 2}, {1, 18, 0, 1}}, ""},
      {{{1, 8, 0, 2}, {1, 7, 0, 1}}, "supplied timebased charging entries not sorted"},
      {{{1, 8, 0, 2}, {1, 8, 0, 1}}, ""},
      {{{7, 10, 0, 1}}, "invalid timedata. Out of bounds: [7 10 0 1]"},
      {{{1, 25, 0, 1}}, "invalid timedata. Out of bounds: [1 25 0 1]"},
      {{{1, 1, 60, 1}}, "invalid timedata. Out of bounds: [1 1 60 1]"},
      {{{1, 1, 0, 4}}, "invalid timedata. Out of bounds: [1 1 0 4]"},
      {{{-1, 1, 0, 1}}, "invalid timedata. Out of bounds: [-1 1 0 1]"},
      {{{1, 1, 0}}, "invalid timedata. Wrong element count"},
      {{{3, 24, 0, 1}}, ""},
  };
  for (const auto& c : cases) {
    auto r = cfg::ConvertIntSliceToTimebasedData(c.rows);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(ScheduleTest, HourTwentyFourIsNextMidnight) {
  auto s = cfg::ConvertIntSliceToTimebasedData({{3, 24, 0, 1}});
  ASSERT_TRUE(s);
  EXPECT_EQ(cfg::ScheduleJSON(*s).dump(), R"([{"weekday":4,"start_hour":0,"start_minute":0,"charge_mode":1}])");
}

TEST(ScheduleTest, SaturdayTwentyFourWrapsToSundayAndStaysReadable) {
  // Saturday 24:30 becomes Sunday 00:30, the start of the same week, so the second row has to move
  // to the front. Left in last place, it would be written after Monday and the parser would refuse
  // the file as unsorted.
  auto s = cfg::ConvertIntSliceToTimebasedData({{1, 6, 0, 2}, {6, 24, 30, 3}});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0], (cfg::timebasedChargeInternal{At(0, 0, 30), 3}));
  EXPECT_EQ((*s)[1], (cfg::timebasedChargeInternal{At(1, 6, 0), 2}));
  const std::string file = cfg::FormatTimebasedChargingFile(*s);
  EXPECT_EQ(file, "Weekday,StartHour,StartMinute,Chargemode\n0,0,30,3\n1,6,0,2");
  auto back = cfg::ParseTimebasedChargingFile(file);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *s);
}

TEST(ScheduleTest, FileParsingTable) {
  struct Case {
    const char* text;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"Weekday,StartHour,StartMinute,Chargemode\n1,6,0,2\n1,18,0,1", true, ""},
      {"Weekday,StartHour,StartMinute,Chargemode\r\n1,6,0,2\r\n", true, ""},
      {"Weekday,StartHour,StartMinute,Chargemode", true, ""},
      {"\"Weekday\",StartHour,StartMinute,Chargemode\n\"1\",6,0,+2", true, ""},
      {"weekday,starthour,startminute,chargemode\n1,6,0,2", false,
       "header of timebased charging file does not match expectation"},
      {"Weekday,StartHour,StartMinute,Chargemode\n1,6,0", false, "record on line 2: wrong number of fields"},
      {"Weekday,StartHour,StartMinute,Chargemode\n1,6, 0,2", false, "parsing \" 0\": invalid syntax"},
      {"Weekday,StartHour,StartMinute,Chargemode\n1,8,0,2\n1,7,0,1", false,
       "supplied timebased charging entries not sorted"},
      {"", false, "header of timebased charging file does not match expectation"},
  };
  for (const auto& c : cases) {
    auto r = cfg::ParseTimebasedChargingFile(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // A wrong outcome is already reported above; the message is read only if the parse really
    // failed.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(ScheduleTest, FileRoundTrip) {
  hesk::testing::TempDir dir;
  const std::string path = (dir.path() / "timebasedCharge.csv").string();
  auto s = cfg::ConvertIntSliceToTimebasedData({{1, 6, 0, 2}, {1, 18, 0, 1}});
  ASSERT_TRUE(cfg::WriteTimebasedChargingFile(path, *s));
  EXPECT_EQ(dir.Read("timebasedCharge.csv"), "Weekday,StartHour,StartMinute,Chargemode\n1,6,0,2\n1,18,0,1");
  auto back = cfg::ReadTimebasedChargingFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
  // A missing file is an error and does not read as an empty schedule.
  EXPECT_FALSE(cfg::ReadTimebasedChargingFile((dir.path() / "missing.csv").string()));
}

TEST(ScheduleTest, ModeInForceAndNextChange) {
  auto s = *cfg::ConvertIntSliceToTimebasedData({{1, 6, 0, 2}, {1, 18, 0, 1}});
  // Monday 05:00: grid carried over from the previous week, pv in 1 h.
  EXPECT_EQ(cfg::ModeInForce(s, At(1, 5, 0)), 1);
  auto next = cfg::GetNextChargeModeChange(s, At(1, 5, 0));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Chargemode, 2);
  EXPECT_EQ(next->Wait, 1h);
  // Monday 20:00: the following Monday 06:00, 6 days 10 hours ahead.
  next = cfg::GetNextChargeModeChange(s, At(1, 20, 0));
  // From Monday 20:00 it is 4 h to midnight, six full days to the next Monday and 6 h more: 4 +
  // 144 + 6 = 154 h.
  EXPECT_EQ(next->Wait, hours{6 * 24 + 10});
  EXPECT_EQ(cfg::FormatWait(next->Wait), "154h0m0s");
  EXPECT_EQ(cfg::ModeInForce(s, At(1, 6, 0)), 2);
  // A single entry is in force at every time.
  auto one = *cfg::ConvertIntSliceToTimebasedData({{3, 12, 0, 0}});
  for (int d = 0; d < 7; ++d) EXPECT_EQ(cfg::ModeInForce(one, At(d, 1, 0)), 0);
  // Equal times: the later entry is in force from that time.
  auto same = *cfg::ConvertIntSliceToTimebasedData({{2, 8, 0, 2}, {2, 8, 0, 3}});
  EXPECT_EQ(cfg::ModeInForce(same, At(2, 8, 0)), 3);
  // With no entries there is neither a mode in force nor a change to wait for.
  EXPECT_FALSE(cfg::ModeInForce({}, At(0, 0, 0)));
  EXPECT_FALSE(cfg::GetNextChargeModeChange({}, At(0, 0, 0)));
}

TEST(ScheduleTest, LocalFakeTimeInZones) {
  // Monday 15 January 2024 04:30 UTC.
  const auto t = Utc(2024, 1, 15, 4, 30);
  EXPECT_EQ(cfg::MakeLocalFakeTime(t, ""), At(1, 4, 30));
  EXPECT_EQ(cfg::MakeLocalFakeTime(t, "Europe/Berlin"), At(1, 5, 30));
  // Five hours behind UTC, 04:30 on Monday is still 23:30 on Sunday, so the weekday moves along
  // with the hour.
  EXPECT_EQ(cfg::MakeLocalFakeTime(t, "America/New_York"), At(0, 23, 30));
  // A name that is no known zone falls back to UTC instead of failing, and so does one shaped like
  // a path.
  EXPECT_EQ(cfg::MakeLocalFakeTime(t, "Nowhere/Atlantis"), At(1, 4, 30));
  EXPECT_EQ(cfg::MakeLocalFakeTime(t, "../../etc/passwd"), At(1, 4, 30));
  // Summer time: two hours ahead of UTC in Berlin.
  EXPECT_EQ(cfg::MakeLocalFakeTime(Utc(2024, 7, 6, 23, 15), "Europe/Berlin"), At(0, 1, 15));
}

TEST(ScheduleTest, JsonForms) {
  auto s = *cfg::ConvertIntSliceToTimebasedData({{1, 6, 30, 2}});
  EXPECT_EQ(cfg::InternalJSON(s).dump(), R"([{"Starttime":"2018-01-01T06:30:00Z","Chargemode":2}])");
  cfg::timebasedChargeJSON e;
  // Fields left out of the JSON come out as 0.
  nlohmann::json::parse(R"({"weekday":2,"start_hour":3})").get_to(e);
  EXPECT_EQ(e, (cfg::timebasedChargeJSON{2, 3, 0, 0}));
  // 256 must be refused, not wrapped round to weekday 0.
  EXPECT_THROW(nlohmann::json::parse(R"({"weekday":256})").get_to(e), nlohmann::json::exception);
}

}  // namespace
