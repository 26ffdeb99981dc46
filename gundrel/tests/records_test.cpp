// The meter's messages, encoded with protobuf-c and decoded again.
#include <cstdlib>
#include <map>
#include <string>

#include "gdr.pb-c.h"
#include "gundrel/mqtt/records.h"
#include "gundrel/tests/chip_fixture.h"
#include "teridian.pb-c.h"

namespace gundrel_test {
namespace {

// Packs the collected values into the GDR, Teridian and configuration messages and unpacks them
// with the generated protobuf-c code to compare fields. RecordsTest fills values_ through Collect,
// which has to run before a pack call. Each packed message is held in a Buffer that frees it at
// the end of its scope, also when an ASSERT leaves the test early. The last test covers the
// scaling to thousandths on its own, with its rounding and overflow.
struct Buffer {
  meter_buffer b{};
  // free accepts null, so a Buffer that was never filled can be destroyed too.
  ~Buffer() { std::free(b.data); }
};

class RecordsTest : public ChipFixture {
 protected:
  // An ASSERT here leaves just this helper: after a failed refresh the test goes on with values_
  // still zeroed.
  void Collect(const hesk::meterchip::Sample& s) {
    OpenChip();
    model_.SetSample(s);
    ASSERT_EQ(chip_refresh(&ctx_), 1);
    meter_values_collect(&ctx_, &values_);
  }

  // GDR values by key, with the record's status.
  std::map<uint64_t, uint64_t> DecodeValues(const meter_buffer& b, int* status, int64_t* seconds) {
    std::map<uint64_t, uint64_t> out;
    GDRs* gdrs = gdrs__unpack(nullptr, b.size, b.data);
    EXPECT_NE(gdrs, nullptr);
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // this return guards the reads below. status and seconds then keep the caller's values.
    if (!gdrs) return out;
    EXPECT_EQ(gdrs->n_gdrs, 1u);
    EXPECT_STREQ(gdrs->config_uuid, "");
    const GDR* gdr = gdrs->gdrs[0]->value;
    EXPECT_STREQ(gdrs->gdrs[0]->key, "smart-meter");
    EXPECT_STREQ(gdr->id, "smart-meter");
    EXPECT_EQ(gdr->n_flexvalues, 0u);
    *status = gdr->status;
    *seconds = gdr->timestamp ? gdr->timestamp->seconds : -1;
    // Copied out before the message is freed.
    for (size_t i = 0; i < gdr->n_values; ++i) out[gdr->values[i]->key] = gdr->values[i]->value;
    // Counted on the raw list because the map would merge duplicate keys; 59 here and 59 in the
    // map together show that the keys are distinct.
    EXPECT_EQ(gdr->n_values, 59u);
    gdrs__free_unpacked(gdrs, nullptr);
    return out;
  }

  meter_values values_{};
};

// Builds the key for 1-0:C.D.0*255 apart from obis_key: Key(1, 4) is 0x100010400ff.
constexpr uint64_t Key(int c, int d) {
  return (uint64_t{1} << 40) | (uint64_t(c) << 24) | (uint64_t(d) << 16) | 0xFF;
}

TEST_F(RecordsTest, DataRecordCarriesThousandthsOfTheUnits) {
  auto s = SampleWithCounter(1);
  s.p = 1234;
  s.phase[0].current = 16000;
  s.phase[1].power_factor = -950;
  s.phase[2].current = -5;
  Collect(s);

  Buffer b;
  ASSERT_EQ(meter_pack_values(&values_, 0, &b.b), 0);
  int status = -1;
  int64_t seconds = 0;
  auto v = DecodeValues(b.b, &status, &seconds);
  EXPECT_EQ(status, STATUS__STATUS_OK);
  EXPECT_EQ(seconds, ctx_.sample_time.tv_sec);
  // Has to come before the lookups: operator[] adds a missing key with value 0, which would pass
  // the zero check below.
  EXPECT_EQ(v.size(), 59u);
  EXPECT_EQ(v[Key(1, 4)], 123400u);          // 123.4 W in mW
  EXPECT_EQ(v[Key(2, 4)], 0u);               // zero value: key alone on the wire
  EXPECT_EQ(v[Key(1, 8)], 100000u);          // 100.0 Wh in mWh
  EXPECT_EQ(v[Key(31, 4)], 16000u);          // mA unchanged
  EXPECT_EQ(v[Key(52, 4)], 230001u);         // mV unchanged
  EXPECT_EQ(v[Key(53, 4)], 950u);            // power factor without its sign
  EXPECT_EQ(v[Key(71, 4)], uint64_t(-5));    // a negative current as two's complement
  EXPECT_EQ(v[Key(14, 4)], 50010u);          // mHz

  // A second Buffer, since packing into the first again would lose its memory.
  Buffer warn;
  ASSERT_EQ(meter_pack_values(&values_, 1, &warn.b), 0);
  DecodeValues(warn.b, &status, &seconds);
  EXPECT_EQ(status, STATUS__STATUS_WARNING);
}

TEST_F(RecordsTest, ChipValuesKeepScalerUnitAndRawValue) {
  auto s = SampleWithCounter(1);
  s.p = 1234;
  s.phase[0].current = 16000;
  s.phase[1].power_factor = -950;
  Collect(s);

  Buffer b;
  ASSERT_EQ(meter_pack_teridian(&values_, &b.b), 0);
  TeridianValues* t = teridian_values__unpack(nullptr, b.b.size, b.b.data);
  ASSERT_NE(t, nullptr);
  // Must stop the test, as the next lines read through the header.
  ASSERT_NE(t->header, nullptr);
  EXPECT_EQ(t->header->unixtimestamp, static_cast<uint32_t>(ctx_.sample_time.tv_sec));
  EXPECT_EQ(t->header->nanoseconds, static_cast<uint32_t>(ctx_.sample_time.tv_nsec));
  EXPECT_STREQ(t->header->serial, "");
  ASSERT_EQ(t->n_values, 59u);
  EXPECT_STREQ(t->values[0]->obiscode, "1-0:1.4.0*255");
  EXPECT_EQ(t->values[0]->value, 1234u);
  EXPECT_EQ(t->values[0]->unitfactor, -1);
  EXPECT_EQ(t->values[0]->unit, 27u);
  EXPECT_STREQ(t->values[26]->obiscode, "1-0:31.4.0*255");
  EXPECT_EQ(t->values[26]->value, 16000u);
  EXPECT_EQ(t->values[26]->unitfactor, -3);
  EXPECT_EQ(t->values[26]->unit, 33u);
  EXPECT_STREQ(t->values[43]->obiscode, "1-0:53.4.0*255");
  EXPECT_EQ(t->values[43]->value, 950u);
  EXPECT_STREQ(t->values[58]->obiscode, "1-0:73.4.0*255");
  teridian_values__free_unpacked(t, nullptr);
}

TEST_F(RecordsTest, ConfigurationRecordDescribesTheMeter) {
  Collect(SampleWithCounter(1));
  uint64_t codes[METER_VALUE_COUNT];
  for (int i = 0; i < METER_VALUE_COUNT; ++i) codes[i] = obis_key(&values_.v[i].code);
  struct Case {
    int interval, primary, secondary;
    const char* ratio;
  };
  // The last case is the longest ratio two positive ints can give: 21 characters, 22 bytes with
  // the terminator.
  for (const Case& c : {Case{100, 1, 1, "1:1"}, Case{250, 200, 5, "200:5"},
                        Case{100, 2147483647, 2147483647, "2147483647:2147483647"}}) {
    SCOPED_TRACE(c.ratio);
    const timespec now{1700000000, 5};
    // Declared inside the loop so that each case frees its own message.
    Buffer b;
    ASSERT_EQ(meter_pack_config(codes, METER_VALUE_COUNT, c.interval, c.primary, c.secondary, &now, &b.b), 0);
    GCRs* gcrs = gcrs__unpack(nullptr, b.b.size, b.b.data);
    ASSERT_NE(gcrs, nullptr);
    ASSERT_EQ(gcrs->n_gcrs, 1u);
    EXPECT_STREQ(gcrs->gcrs[0]->key, "smart-meter");
    const GCR* gcr = gcrs->gcrs[0]->value;
    EXPECT_STREQ(gcr->id, "smart-meter");
    EXPECT_STREQ(gcr->label, "Internal metering");
    EXPECT_EQ(gcr->class_, CLASS__CLASS_HYBRID);
    EXPECT_EQ(gcr->devicetype, DEVICE_TYPE__DEVICE_TYPE_GRID_CONNECTION_POINT);
    EXPECT_EQ(gcr->n_sources, 0u);
    EXPECT_EQ(gcr->n_flexdefinitions, 0u);
    ASSERT_EQ(gcr->n_codes, 59u);
    EXPECT_EQ(gcr->codes[0], 0x100010400ffULL);
    EXPECT_EQ(gcr->codes[58], Key(73, 4));
    std::map<std::string, std::string> meta;
    for (size_t i = 0; i < gcr->n_meta; ++i) meta[gcr->meta[i]->key] = gcr->meta[i]->value;
    // Just the interval and the ratio are sent, both as text.
    EXPECT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta["sample_interval"], std::to_string(c.interval));
    EXPECT_EQ(meta["ct_ratio"], c.ratio);  // never cut short
    ASSERT_NE(gcr->timestamp, nullptr);
    EXPECT_EQ(gcr->timestamp->seconds, 1700000000);
    EXPECT_EQ(gcr->timestamp->nanos, 5);
    gcrs__free_unpacked(gcrs, nullptr);
  }
}

TEST(Records, ThousandthsScalingSaturates) {
  struct Case {
    uint64_t value;
    int scaler;
    uint64_t expected;
  };
  // The factor is 10^(scaler + 3): -1 multiplies by 100, 0 by 1000, and -5 divides by 100, cutting
  // 123.45 to 123. A product above UINT64_MAX is held at that limit; UINT64_MAX / 100 is the
  // largest value that still fits at scaler -1. At -3 the value passes unchanged, which lets a
  // negative current keep its two's complement form.
  const Case cases[] = {
      {1234, -1, 123400},
      {16000, -3, 16000},
      {7, 0, 7000},
      {12345, -5, 123},
      {UINT64_MAX / 50, -1, UINT64_MAX},
      {UINT64_MAX / 100, -1, (UINT64_MAX / 100) * 100},
      {UINT64_MAX, -3, UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(meter_thousandths(c.value, c.scaler), c.expected) << c.value;
}

}  // namespace
}  // namespace gundrel_test
