// The meter's value set and the OBIS helpers.
#include <array>
#include <string>

#include "gundrel/obis/obis.h"
#include "gundrel/tests/chip_fixture.h"

namespace gundrel_test {
namespace {

// Checks the 59 entries that meter_values_collect fills from a chip sample, and the helpers that
// format, parse, match and classify OBIS codes. The chip tests share one path: open, set a sample,
// refresh, collect, then read entries by index with meter_value_get. The indexes rest on the order
// in kCodes, so a moved or inserted entry shifts the checks here and in the record tests. The
// helper tests need no chip and work from tables of cases.
std::string Text(const obis_code& code) {
  char text[OBIS_TEXT_SIZE];
  obis_format(&code, text, sizeof(text));
  return text;
}

// The value set's codes in entry order.
const std::array<const char*, METER_VALUE_COUNT> kCodes = {
    "1-0:1.4.0*255",  "1-0:1.8.0*255",  "1-0:2.4.0*255",  "1-0:2.8.0*255",  "1-0:3.4.0*255",  "1-0:3.8.0*255",
    "1-0:4.4.0*255",  "1-0:4.8.0*255",  "1-0:9.4.0*255",  "1-0:9.8.0*255",  "1-0:10.4.0*255", "1-0:10.8.0*255",
    "1-0:13.4.0*255", "1-0:14.4.0*255", "1-0:21.4.0*255", "1-0:21.8.0*255", "1-0:22.4.0*255", "1-0:22.8.0*255",
    "1-0:23.4.0*255", "1-0:23.8.0*255", "1-0:24.4.0*255", "1-0:24.8.0*255", "1-0:29.4.0*255", "1-0:29.8.0*255",
    "1-0:30.4.0*255", "1-0:30.8.0*255", "1-0:31.4.0*255", "1-0:32.4.0*255", "1-0:33.4.0*255", "1-0:41.4.0*255",
    "1-0:41.8.0*255", "1-0:42.4.0*255", "1-0:42.8.0*255", "1-0:43.4.0*255", "1-0:43.8.0*255", "1-0:44.4.0*255",
    "1-0:44.8.0*255", "1-0:49.4.0*255", "1-0:49.8.0*255", "1-0:50.4.0*255", "1-0:50.8.0*255", "1-0:51.4.0*255",
    "1-0:52.4.0*255", "1-0:53.4.0*255", "1-0:61.4.0*255", "1-0:61.8.0*255", "1-0:62.4.0*255", "1-0:62.8.0*255",
    "1-0:63.4.0*255", "1-0:63.8.0*255", "1-0:64.4.0*255", "1-0:64.8.0*255", "1-0:69.4.0*255", "1-0:69.8.0*255",
    "1-0:70.4.0*255", "1-0:70.8.0*255", "1-0:71.4.0*255", "1-0:72.4.0*255", "1-0:73.4.0*255",
};

// GoogleTest does not let TEST and TEST_F share a suite name, so the chip tests are in ObisTest
// and the plain helper tests in Obis.
class ObisTest : public ChipFixture {};

TEST_F(ObisTest, ValueSetHoldsTheCodesScalersAndUnitsInOrder) {
  OpenChip();
  model_.SetSample(SampleWithCounter(1));
  // 1 reports a newly read sample; collecting after another result would not test the sample set
  // above.
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  meter_values values{};
  meter_values_collect(&ctx_, &values);
  EXPECT_EQ(values.time.tv_sec, ctx_.sample_time.tv_sec);
  for (int i = 0; i < METER_VALUE_COUNT; ++i) {
    SCOPED_TRACE(i);
    const meter_value& v = values.v[i];
    EXPECT_EQ(Text(v.code), kCodes[i]);
    const bool energy = v.code.d == 8;
    // The phases repeat the total's quantities at offsets of 20 in group C: 31, 51 and 71 all fold
    // to 11, current, and 53 folds to 13, power factor. Quantities from 11 up are held in
    // thousandths, those below in tenths.
    const int c = v.code.c % 20;
    EXPECT_EQ(v.scaler, c >= 11 ? -3 : -1);
    EXPECT_EQ(v.unit, obis_unit(c, v.code.d));
    if (c == 1 || c == 2) {
      EXPECT_EQ(v.unit, energy ? 30 : 27);
    }
  }
  // Spot checks of the values against the chip's accessors.
  EXPECT_EQ(meter_value_get(&values.v[0]), 69003);          // total A+ power
  // Held in tenths of a watt: 69003 is 6900.3 W.
  EXPECT_EQ(meter_value_get(&values.v[1]), 1000);           // total A+ energy
  EXPECT_EQ(meter_value_get(&values.v[12]), 995);           // total power factor
  EXPECT_EQ(meter_value_get(&values.v[13]), 50010);         // frequency
  EXPECT_EQ(meter_value_get(&values.v[26]), 10000);         // L1 current
  EXPECT_EQ(meter_value_get(&values.v[27]), 230000);        // L1 voltage
  EXPECT_EQ(meter_value_get(&values.v[28]), 990);           // L1 power factor
  EXPECT_EQ(meter_value_get(&values.v[57]), 230002);        // L3 voltage
  EXPECT_EQ(meter_value_get(&values.v[58]), 992);           // L3 power factor
  EXPECT_EQ(meter_value_get(&values.v[15]), 2000);          // L1 A+ energy
  EXPECT_EQ(values.v[26].unit, 33);
  EXPECT_EQ(values.v[27].unit, 35);
  EXPECT_EQ(values.v[12].unit, 255);
  EXPECT_EQ(values.v[13].unit, 44);
}

TEST_F(ObisTest, ExportShowsOnTheSecondQuantityOnly) {
  OpenChip();
  auto s = SampleWithCounter(1);
  s.p = -5000;
  // s stays positive, yet it shows on entry 10 (10.4) and leaves entry 8 (9.4) at 0, so the side
  // is not chosen by the sign of s itself.
  s.s = 5100;
  s.phase[0].current = -300;
  s.phase[0].power_factor = -950;
  model_.SetSample(s);
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  meter_values values{};
  meter_values_collect(&ctx_, &values);
  EXPECT_EQ(meter_value_get(&values.v[0]), 0);
  EXPECT_EQ(meter_value_get(&values.v[2]), 5000);
  EXPECT_EQ(meter_value_get(&values.v[8]), 0);
  EXPECT_EQ(meter_value_get(&values.v[10]), 5100);
  EXPECT_EQ(meter_value_get(&values.v[26]), -300);   // widened with its sign
  // The sign of a power factor is still present here; it is dropped when the records are packed.
  EXPECT_EQ(meter_value_get(&values.v[28]), -950);
}

TEST_F(ObisTest, ValuesAreHeldInNetworkByteOrder) {
  OpenChip();
  model_.SetSample(SampleWithCounter(1));
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  meter_values values{};
  meter_values_collect(&ctx_, &values);
  // 50010 is 0xC35A, so the last two of the eight bytes are 0xC3 and 0x5A. Read the field through
  // meter_value_get, since the raw number is byte-swapped on a little-endian host.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&values.v[13].value);
  EXPECT_EQ(bytes[6], 50010 >> 8);
  EXPECT_EQ(bytes[7], 50010 & 0xFF);
}

TEST(Obis, UnitTable) {
  struct Case {
    int c, d;
    uint8_t unit;
  };
  // For power and energy, D must be 4 or 8, and another D gives 254. Current has the same unit for
  // both. C is the folded number, so callers reduce a phase code modulo 20 first.
  for (const Case& k : {Case{1, 4, 27}, Case{2, 8, 30}, Case{1, 5, 254}, Case{3, 4, 29}, Case{4, 8, 32},
                        Case{9, 4, 28}, Case{10, 8, 31}, Case{10, 0, 254}, Case{11, 4, 33}, Case{11, 8, 33},
                        Case{12, 7, 35}, Case{13, 4, 255}, Case{14, 8, 44}, Case{5, 4, 254}, Case{15, 4, 254}}) {
    EXPECT_EQ(obis_unit(k.c, k.d), k.unit) << k.c << "." << k.d;
  }
}

TEST(Obis, PowerFactorTest) {
  struct Case {
    obis_code code;
    bool expected;
  };
  // A, D and E may hold their fixed value (1, 4, 0) or the wildcard 255, while B and F do not
  // matter. 73.4.1 fails on E alone.
  const Case cases[] = {
      {{1, 0, 33, 4, 0, 255}, true},   {{255, 0, 13, 255, 255, 255}, true}, {{1, 0, 13, 8, 0, 255}, false},
      {{1, 0, 34, 4, 0, 255}, false},  {{1, 7, 13, 4, 0, 9}, true},         {{2, 0, 13, 4, 0, 255}, false},
      {{1, 0, 73, 4, 1, 255}, false},  {{1, 0, 53, 4, 255, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(obis_is_power_factor(&c.code) != 0, c.expected) << Text(c.code);
}

TEST(Obis, FormatIsCutToTheBuffer) {
  const obis_code widest{255, 255, 255, 255, 255, 255};
  char text[OBIS_TEXT_SIZE];
  obis_format(&widest, text, sizeof(text));
  // The full text has 23 characters and needs 24 bytes with its terminator; the buffer is one
  // short, so the last digit goes and the text stays terminated.
  EXPECT_STREQ(text, "255-255:255.255.255*25");
  const obis_code energy{1, 0, 1, 8, 0, 255};
  // One byte per group, A highest: 01 00 01 08 00 ff. Group 31 becomes 1f in the key below.
  EXPECT_EQ(obis_key(&energy), 0x100010800ffULL);
  const obis_code current{1, 0, 31, 4, 0, 255};
  EXPECT_EQ(obis_key(&current), 0x1001f0400ffULL);
}

TEST(Obis, Parse) {
  struct Case {
    const char* text;
    int result;
    std::array<uint8_t, 6> groups;
  };
  // C and D are required; groups left out become 255, the wildcard of obis_match. "1.8" therefore
  // matches every E and F, and 300 is kept as 300 - 256 = 44.
  const Case cases[] = {
      {"1-0:1.8.0*255", 0, {1, 0, 1, 8, 0, 255}},
      {"1.8.0", 0, {255, 255, 1, 8, 0, 255}},
      {"1.8", 0, {255, 255, 1, 8, 255, 255}},
      {"1-0:1.8.0&7", 0, {1, 0, 1, 8, 0, 7}},
      {"0:300.8.0", 0, {255, 0, 44, 8, 0, 255}},  // numbers are kept modulo 256
      {"1-0:1", -1, {}},
      {"1-0:1.8.0*2*5", -1, {}},
      {"1:0-1.8.0", -1, {}},
      {"1-0:1.8x", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    obis_code code{};
    EXPECT_EQ(obis_parse(c.text, &code), c.result);
    if (c.result == 0) {
      const std::array<uint8_t, 6> got{code.a, code.b, code.c, code.d, code.e, code.f};
      EXPECT_EQ(got, c.groups);
    }
  }
  // Filled with 7s to show that a failed parse still overwrites the code: A no longer holds its
  // old value.
  obis_code code{7, 7, 7, 7, 7, 7};
  EXPECT_EQ(obis_parse("", &code), -1);
  EXPECT_EQ(code.a, 0);
}

TEST(Obis, MatchAndPhase) {
  const obis_code a{1, 0, 1, 8, 0, 255};
  const obis_code pattern{255, 255, 1, 8, 255, 255};
  const obis_code other{1, 0, 2, 8, 0, 255};
  // The pattern goes second; its 255 groups match whatever the code holds there.
  EXPECT_TRUE(obis_match(&a, &pattern));
  EXPECT_FALSE(obis_match(&a, &other));
  EXPECT_EQ(obis_phase(&a), 0);
  const obis_code l3{1, 0, 72, 4, 0, 255};
  // 72 lies in the range 60 to 79, which belongs to L3; 0 stands for the totals.
  EXPECT_EQ(obis_phase(&l3), 3);
  EXPECT_STREQ(obis_unit_name(31), "VAh");
  EXPECT_STREQ(obis_unit_name(255), "(unitless)");
  EXPECT_STREQ(obis_unit_name(7), "(unknown)");
}

}  // namespace
}  // namespace gundrel_test
