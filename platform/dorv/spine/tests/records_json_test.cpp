// The records' JSON form: every generated record reads back what it writes,
// and the text forms, enumerations and errors behave as documented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/spine/testing/sample.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv_datagram {
namespace {

// Json::Value compares objects member by member, so the spacing and member order of the raw
// strings in these tests do not matter.
Json::Value Parse(const std::string& text) { return dorv_test::parseJson(text); }

// Collects problems instead of asserting, so one run names each record that fails; an empty result
// means the type passed. T needs a default constructor and operator==.
template <class T>
std::vector<std::string> RoundTrip(const char* name) {
  std::vector<std::string> out;
  T filled;
  testing::fillSample(filled, 7);
  T back;
  // `back` starts out default-constructed, so a member that toJson leaves out or fromJson skips
  // stays absent there and the comparison below fails.
  fromJson(toJson(filled), back);
  if (!(back == filled)) out.push_back(std::string(name) + ": filled record changed on its way through JSON");
  const T empty;
  // empty() on a Json::Value also holds for null; that the form is an object is checked for one
  // record in HeartbeatRecordInItsForm.
  if (!toJson(empty).empty()) out.push_back(std::string(name) + ": an empty record writes members");
  T emptyBack;
  fromJson(toJson(empty), emptyBack);
  if (!(emptyBack == empty)) out.push_back(std::string(name) + ": empty record changed");
  return out;
}

TEST(RecordsJsonTest, EveryRecordReadsBackWhatItWrites) {
  std::vector<std::string> problems;
// A complete statement ending in its own semicolon, because the table macro expands it once per
// record with nothing in between; #T hands the type's name to the message.
#define DORV_ROUND_TRIP(T)                   \
  for (auto& p : RoundTrip<T>(#T)) problems.push_back(p);
  DORV_DATAGRAM_FOR_EACH_RECORD(DORV_ROUND_TRIP)
#undef DORV_ROUND_TRIP
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(RecordsJsonTest, FilterElementsByTheirClass) {
  auto elements = std::make_shared<LoadControlLimitDataElements>();
  // An elements object says which members are meant, not their values: the empty
  // TimePeriodElements must still be written as "timePeriod": {}.
  elements->setTimePeriod(TimePeriodElements());
  auto selector = std::make_shared<LoadControlLimitListDataSelectors>();
  selector->setLimitId(1);
  const Filter filter(CmdControl::DELETE, {selector}, elements);
  const Json::Value j = toJson(filter);
  EXPECT_EQ(j, Parse(R"({"cmdControl": {"delete": {}},
                         "dataSelectors": [{"LoadControlLimitListDataSelectors": {"limitId": 1}}],
                         "dataElements": {"LoadControlLimitDataElements": {"timePeriod": {}}}})"));
  Filter back;
  fromJson(j, back);
  EXPECT_EQ(back, filter);
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_TRUE(back.getDataElements());
  // Shows that the set timePeriod survived; equality alone would also pass if operator== ignored
  // the elements.
  EXPECT_FALSE(back.getDataElements()->equals(LoadControlLimitDataElements()));
  // Elements of no known class, and forms that are none.
  Filter plain;
  fromJson(Parse(R"({"dataElements": {}})"), plain);
  EXPECT_EQ(toJson(plain), Parse(R"({"dataElements": {}})"));
  // An unknown class name, an array in place of the object, and a fault nested inside a known
  // class: each must be refused, not skipped.
  for (const char* bad : {R"({"dataElements": {"Nothing": {}}})", R"({"dataElements": []})",
                          R"({"dataElements": {"LoadControlLimitDataElements": {"timePeriod": {"end": {}}}}})"}) {
    Filter f;
    EXPECT_THROW(fromJson(Parse(bad), f), json_form::FormError) << bad;
  }
}

TEST(RecordsJsonTest, HeartbeatRecordInItsForm) {
  DeviceDiagnosisHeartbeatData hb;
  hb.setHeartbeatTimeout(DorvDuration(4, 0, false));
  hb.setHeartbeatCounter(3);
  // Hour, minute, second and millisecond: 15, 4, 5, 7 must come out padded as 15:04:05.007.
  hb.setTimestamp(AbsoluteOrRelativeTime(DorvDateTime(DorvDate(2026, 12, 16), DorvTime(15, 4, 5, 7))));
  const Json::Value j = toJson(hb);
  EXPECT_EQ(j, Parse(R"({"timestamp": {"dateTime": "2026-12-16T15:04:05.007Z"}, "heartbeatCounter": 3,
                         "heartbeatTimeout": "PT4S"})"));
  // Json::Value equality includes the type, so a null would fail here: a record without members is
  // still an object.
  EXPECT_EQ(toJson(DeviceDiagnosisHeartbeatData()), Json::Value(Json::objectValue));
}

TEST(RecordsJsonTest, EnumerationsByNameAndNumber) {
  DeviceDiagnosisStateData state;
  state.setOperatingState(DeviceDiagnosisOperatingState::failure);
  EXPECT_EQ(toJson(state), Parse(R"({"operatingState": "failure"})"));

  DeviceDiagnosisStateData read;
  fromJson(Parse(R"({"operatingState": 1})"), read);
  EXPECT_EQ(read.getOperatingState().getValue(), 1u);
  // `read` still holds 1 from the number above, so the 0 must come from the text and cannot be a
  // leftover default.
  fromJson(Parse(R"({"operatingState": "normalOperation"})"), read);
  EXPECT_EQ(read.getOperatingState().getValue(), 0u);

  // A value without a name is written as its number.
  state.setOperatingState(DeviceDiagnosisOperatingState(77u));
  EXPECT_EQ(toJson(state), Parse(R"({"operatingState": 77})"));
  CmdClassifier c(9u);
  // An enumeration on its own is written as a bare value. Json::Value(9) is a signed integer and
  // the comparison includes that type.
  EXPECT_EQ(toJson(c), Json::Value(9));
}

TEST(RecordsJsonTest, BadFormsNameTheMember) {
  struct Case {
    const char* json;
    // Searched for inside what(), so the message may carry more around it. The path begins with
    // the record's class, which the JSON itself does not contain, and grows by one name per level,
    // as in timestamp.dateTime.
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"operatingState": "fine"})", "DeviceDiagnosisStateData.operatingState: unknown value \"fine\""},
      {R"({"operatingState": -1})", "DeviceDiagnosisStateData.operatingState: expected an integer"},
      {R"({"state": "failure"})", "DeviceDiagnosisStateData: unknown member \"state\""},
      {R"({"upTime": "4 s"})", "DeviceDiagnosisStateData.upTime: \"4 s\" is not a duration"},
      {R"({"upTime": 4})", "DeviceDiagnosisStateData.upTime: expected a string"},
      {R"({"timestamp": {"dateTime": "2026-13-01T00:00:00Z"}})",
       "DeviceDiagnosisStateData.timestamp.dateTime: \"2026-13-01T00:00:00Z\" is not a date-time"},
      {R"({"vendorStateCode": 5})", "DeviceDiagnosisStateData.vendorStateCode: expected a string"},
      {R"([])", "DeviceDiagnosisStateData: expected an object"},
  };
  for (const auto& c : cases) {
    DeviceDiagnosisStateData state;
    // Written out instead of EXPECT_THROW because the message has to be looked at; ADD_FAILURE
    // lets the remaining cases run.
    try {
      fromJson(Parse(c.json), state);
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const json_form::FormError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  DeviceDiagnosisHeartbeatData hb;
  // 2^64, one more than an unsigned 64-bit counter can hold; like the fraction below it must be
  // refused, not wrapped or cut off.
  EXPECT_THROW(fromJson(Parse(R"({"heartbeatCounter": 18446744073709551616})"), hb), json_form::FormError);
  EXPECT_THROW(fromJson(Parse(R"({"heartbeatCounter": 1.5})"), hb), json_form::FormError);
}

TEST(RecordsJsonTest, DurationTexts) {
  struct Case {
    const char* text;
    // Seconds and milliseconds are magnitudes; the sign is kept apart in `negative`, so -PT90S is
    // 90, 0, true.
    std::uint64_t seconds;
    std::uint64_t ms;
    bool negative;
    const char* written;
  };
  // Writing uses seconds only, with three fraction digits when there are milliseconds.
  // P1DT2H3M4.5S is 86400 + 7200 + 180 + 4 = 93784 s and 500 ms, hence PT93784.500S. 4294967296 is
  // 2^32 and needs more than 32 bits.
  const std::vector<Case> cases = {
      {"PT4S", 4, 0, false, "PT4S"},
      {"PT0S", 0, 0, false, "PT0S"},
      {"PT4294967296S", 4294967296u, 0, false, "PT4294967296S"},
      {"PT0.25S", 0, 250, false, "PT0.250S"},
      {"-PT90S", 90, 0, true, "-PT90S"},
      {"P1DT2H3M4.5S", 93784, 500, false, "PT93784.500S"},
      {"PT1M", 60, 0, false, "PT60S"},
  };
  for (const auto& c : cases) {
    const DorvDuration d = json_form::durationFromText(c.text, "d");
    EXPECT_EQ(d, DorvDuration(c.seconds, c.ms, c.negative)) << c.text;
    EXPECT_EQ(json_form::toText(d), c.written) << c.text;
  }
  // Among these are a number without a unit, a unit without a number, years, a fraction finer than
  // milliseconds, trailing digits, hours without the T, and a count beyond 64 bits.
  for (const char* bad : {"", "P", "PT", "4S", "PT4", "PTS", "P1Y", "PT1.2345S", "PT4S5", "P4H", "PT99999999999999999999S"})
    EXPECT_THROW(json_form::durationFromText(bad, "d"), json_form::FormError) << bad;
  // Neither the sign nor the 900 ms shows: the seconds are not rounded up to 71.
  EXPECT_EQ(DorvDuration(70, 900, true).getAbsoluteSecondsSinceInternalTimestamp(), 70u);
}

TEST(RecordsJsonTest, PayloadsByRecordName) {
  ASSERT_EQ(cmdDataTypeOfName("DeviceDiagnosisHeartbeatData"), CmdData::Type::deviceDiagnosisHeartbeatData);
  // The whole record name has to match; a mere ending of one gives no type.
  EXPECT_FALSE(cmdDataTypeOfName("HeartbeatData"));
  auto data = cmdDataFromJsonByName("DeviceDiagnosisStateData", Parse(R"({"operatingState": "standby"})"), "data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->getDataType(), CmdData::Type::deviceDiagnosisStateData);
  // The payload's form holds its members only, so whoever stores it must keep the record name
  // beside it for reading it back.
  EXPECT_EQ(cmdDataToJson(*data), Parse(R"({"operatingState": "standby"})"));
  // An empty object is a valid form for a record, so only the unknown name can cause this error.
  EXPECT_THROW(cmdDataFromJsonByName("Nothing", Json::Value(Json::objectValue), "data"), json_form::FormError);

  // A filter with a selector names the selector's class.
  auto selector = std::make_shared<LoadControlLimitListDataSelectors>();
  selector->setLimitId(3);
  // Without elements the written form must have no dataElements member at all, unlike the empty
  // one that `plain` keeps above.
  Filter filter(CmdControl::PARTIAL, {selector});
  const Json::Value j = toJson(filter);
  EXPECT_EQ(j, Parse(R"({"cmdControl": {"partial": {}},
                         "dataSelectors": [{"LoadControlLimitListDataSelectors": {"limitId": 3}}]})"));
  Filter back;
  fromJson(j, back);
  EXPECT_TRUE(back == filter);
}

}  // namespace
}  // namespace dorv_datagram
