/*
 * Pins the JSON text of a configuration entry, the RFC 3339 times inside it and the JSON of the
 * wallbox records. Entries are checked in both directions, from text to struct and back, while the
 * records are only encoded. Expected texts are compared as whole strings, so a changed key order,
 * an added blank or an omitted default fails a test.
 */
#include "evse/evseinterface/evseconfig.h"

#include <gtest/gtest.h>

#include "evse/evseinterface/types.h"

namespace hesk::evse::evseinterface {
namespace {

TEST(EVSEConfigJson, UnsetEntryEncodesAllElevenKeysInOrder) {
  // Defaults are written out, not left out: the unset time appears as the first second of year 1.
  EXPECT_EQ(EncodeEVSEConfig(EVSEConfig{}),
            R"({"uuid":"","parent_uuid":"","label":"","ip":"","slave_addr":"","modbus_interface":"",)"
            R"("last_change":"0001-01-01T00:00:00Z","phase_rotation":{"PhaseL1":0,"PhaseL2":0,"PhaseL3":0},)"
            R"("phase_usage":0,"number_of_outlets":0,"outlet":0})");
}

// The text is already in canonical form, with keys in order, no blanks and no trailing zeros in
// the fraction; otherwise the final comparison could not hold.
TEST(EVSEConfigJson, FullEntryRoundTripsByteForByte) {
  const std::string text =
      R"({"uuid":"2f1b6c9e-0d6a-4a57-9a43-5b0f3e1c2d4a","parent_uuid":"2f1b6c9e-0d6a-4a57-9a43-5b0f3e1c2d4a",)"
      R"("label":"Garage \"links\" ü","ip":"","slave_addr":"12","modbus_interface":"APP1",)"
      R"("last_change":"2024-03-31T02:30:00.1234+02:00","phase_rotation":{"PhaseL1":2,"PhaseL2":3,"PhaseL3":-1},)"
      R"("phase_usage":3,"number_of_outlets":2,"outlet":1})";
  auto c = ParseEVSEConfig(text);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->Label, "Garage \"links\" ü");
  EXPECT_EQ(c->PhaseRotation.PhaseL3, -1);
  // The offset is kept in seconds, +02:00 being 2 * 3600 = 7200, so the time can be written back
  // in its own zone and not in UTC.
  EXPECT_EQ(c->LastChange.offsetSeconds, 7200);
  EXPECT_EQ(c->NumberOfOutlets, 2);
  EXPECT_EQ(EncodeEVSEConfig(*c), text);
}

TEST(EVSEConfigJson, UnknownKeysIgnoredAbsentAndNullKeysStayZero) {
  auto c = ParseEVSEConfig(R"({"label":"a","extra":{"x":1},"ip":null,"outlet":3})");
  ASSERT_TRUE(c) << c.error().message;
  EVSEConfig want;
  want.Label = "a";
  want.Outlet = 3;
  // Comparing the whole entry also shows that "extra" left no trace and that the null "ip" reads
  // like an absent one.
  EXPECT_EQ(*c, want);
  EXPECT_TRUE(c->LastChange.IsZero());
}

TEST(EVSEConfigJson, InvalidBodiesFailWithAClearError) {
  struct Case {
    const char* body;
    const char* errorPart;
  };
  // The times fail on a word, a day February lacks, a missing offset, a blank in place of the T
  // and a bare number. For the outlets, 256 is the first value past eight bits, and -1 would wrap
  // to 255 if it were merely cast. The last body breaks off after the colon, so it fails as JSON
  // before any key is looked at.
  const Case cases[] = {
      {R"({"last_change":"yesterday"})", "last_change"},
      {R"({"last_change":"2024-02-30T00:00:00Z"})", "last_change"},
      {R"({"last_change":"2024-01-01T00:00:00"})", "last_change"},
      {R"({"last_change":"2024-01-01 00:00:00Z"})", "last_change"},
      {R"({"last_change":12})", "last_change"},
      {R"({"number_of_outlets":256})", "number_of_outlets"},
      {R"({"outlet":300})", "outlet"},
      {R"({"outlet":-1})", "outlet"},
      {R"({"outlet":1.5})", "outlet"},
      {R"({"phase_usage":"3"})", "phase_usage"},
      {R"({"slave_addr":12})", "slave_addr"},
      {R"({"phase_rotation":[1,2,3]})", "phase_rotation"},
      {R"({"phase_rotation":{"PhaseL1":"x"}})", "PhaseL1"},
      {R"([1,2])", "object"},
      {R"({"label":)", "JSON"},
  };
  for (const auto& c : cases) {
    auto r = ParseEVSEConfig(c.body);
    // Stops at the first accepted body, because error() may only be read from a failed result.
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message.find(c.errorPart), std::string::npos) << c.body << " -> " << r.error().message;
  }
}

TEST(EVSEConfigJson, InvalidUtf8IsReplacedNotThrown) {
  EVSEConfig c;
  // The byte 0xFF never occurs in valid UTF-8, and nlohmann's dump throws on it by default. The
  // expected bytes EF BF BD are U+FFFD, the replacement character.
  c.Label = "a\xff";
  std::string out;
  ASSERT_NO_THROW(out = EncodeEVSEConfig(c));
  EXPECT_NE(out.find("\"label\":\"a\xEF\xBF\xBD\""), std::string::npos);
}

TEST(RFC3339, FormatsAndParsesLikeTheConfigurationFile) {
  struct Case {
    const char* text;
    const char* canonical;  // how it is written again
  };
  // Writing drops trailing zeros of the fraction, raises a lower-case t or z and turns +00:00 into
  // Z. The -05:30 case has a local date before 1970 although its instant, 05:29:59.25 UTC on 1
  // January, lies after the epoch.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"2024-05-01T10:00:00.500000000+02:00", "2024-05-01T10:00:00.5+02:00"},
      {"2024-05-01T10:00:00.000000001Z", "2024-05-01T10:00:00.000000001Z"},
      {"2024-05-01t10:00:00+00:00", "2024-05-01T10:00:00Z"},
      {"1969-12-31T23:59:59.25-05:30", "1969-12-31T23:59:59.25-05:30"},
      {"2024-02-29T23:59:59z", "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatRFC3339(*t), c.canonical);
  }
  auto t = ParseRFC3339("2024-05-01T10:00:00.5+02:00");
  // 10:00 at +02:00 is 08:00 UTC; the half second is held apart in nanos.
  EXPECT_EQ(t->unixSeconds, 1714550400);
  EXPECT_EQ(t->nanos, 500000000u);
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());

  auto now = ZonedTime::FromTimePoint(clock::TimePoint{} + std::chrono::seconds(1714550400) +
                                      std::chrono::milliseconds(250));
  EXPECT_EQ(FormatRFC3339(now), "2024-05-01T08:00:00.25Z");
}

TEST(WallboxRecords, DetailsAndListElementKeepTheirKeyOrder) {
  // Filled by position, so reordering the fields of Details changes what these values mean.
  Details d{"-", "", "-", "-", false, 0, false};
  EXPECT_EQ(nlohmann::ordered_json(d).dump(),
            R"({"serial":"-","model":"","version":"-","hardware":"-","updateable":false,)"
            R"("phase_switching_option":0,"supports_phase_switching":false})");
  API a;
  a.UUID = "u";
  a.State = StateUnreachable;
  a.PhaseUsageResult = 2;
  a.NumberOfOutlets = 1;
  EXPECT_EQ(nlohmann::ordered_json(a).dump(),
            R"({"uuid":"u","parent_uuid":"","label":"","ip":"","slave_addr":"","modbus_interface":"","state":21,)"
            R"("manufacturer":"","model":"","updateable":false,"phase_usage_state":0,"phase_usage_result":2,)"
            R"("supports_phase_switching":false,"number_of_outlets":1,"outlet":0})");
  // The samples are 14, inside the operational range of 1 to 19, then 0 just below it, and 20, the
  // first error.
  EXPECT_TRUE(IsOperational(StatePausedManual));
  EXPECT_FALSE(IsOperational(StateUnknown));
  EXPECT_TRUE(IsError(StateError));
}

}  // namespace
}  // namespace hesk::evse::evseinterface
