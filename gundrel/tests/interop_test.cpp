// The meter's records as the other programs read them: gundrel's protobuf-c
// encoding decoded with the service programs' checked C++ decoder.
#include <cstdlib>

#include "foundation/gdr/gdr.h"
#include "gundrel/mqtt/records.h"
#include "gundrel/tests/chip_fixture.h"

namespace gundrel_test {
namespace {

// Takes one simulated sample through refresh, collection and packing, then decodes the bytes with
// the C++ classes the service programs use. The values record comes first, then the configuration
// record built from the same codes. Both sides must agree on the map key "smart-meter" and on how
// a code is packed into a number.
class InteropTest : public ChipFixture {};

TEST_F(InteropTest, ServiceProgramsReadTheMetersRecords) {
  OpenChip();
  auto s = SampleWithCounter(1);
  s.p = -4321;  // feeding in: import power 0, carried as a key alone
  s.phase[2].power_factor = -900;
  model_.SetSample(s);
  ASSERT_EQ(chip_refresh(&ctx_), 1);
  meter_values values{};
  meter_values_collect(&ctx_, &values);

  meter_buffer b{};
  // The second argument of 1 marks the record with STATUS_WARNING.
  ASSERT_EQ(meter_pack_values(&values, 1, &b), 0);
  const std::string bytes(reinterpret_cast<const char*>(b.data), b.size);
  std::free(b.data);
  auto gdrs = hesk::gdr::Decode<::GDRs>(bytes);
  ASSERT_TRUE(gdrs) << gdrs.error().message;
  ASSERT_EQ(gdrs->gdrs().size(), 1u);
  const ::GDR& gdr = gdrs->gdrs().at("smart-meter");
  EXPECT_EQ(gdr.id(), "smart-meter");
  EXPECT_EQ(gdr.status(), ::STATUS_WARNING);
  EXPECT_EQ(gdr.timestamp().seconds(), ctx_.sample_time.tv_sec);
  EXPECT_EQ(gdr.values().size(), 59u);
  // at() needs the key to be present, so a zero value must still arrive as an entry.
  EXPECT_EQ(gdr.values().at(hesk::gdr::PackObis(1, 0, 1, 4, 0)), 0u);
  // Power is held in tenths of a watt: 4321 * 100 = 432100 mW, on the export code without its
  // sign.
  EXPECT_EQ(gdr.values().at(hesk::gdr::PackObis(1, 0, 2, 4, 0)), 432100u);
  EXPECT_EQ(gdr.values().at(hesk::gdr::PackObis(1, 0, 31, 4, 0)), 10000u);
  EXPECT_EQ(gdr.values().at(hesk::gdr::PackObis(1, 0, 73, 4, 0)), 900u);

  uint64_t codes[METER_VALUE_COUNT];
  for (int i = 0; i < METER_VALUE_COUNT; ++i) codes[i] = obis_key(&values.v[i].code);
  const timespec now{1700000000, 0};
  ASSERT_EQ(meter_pack_config(codes, METER_VALUE_COUNT, 100, 1, 1, &now, &b), 0);
  const std::string config_bytes(reinterpret_cast<const char*>(b.data), b.size);
  std::free(b.data);
  auto gcrs = hesk::gdr::Decode<::GCRs>(config_bytes);
  ASSERT_TRUE(gcrs) << gcrs.error().message;
  const ::GCR& gcr = gcrs->gcrs().at("smart-meter");
  EXPECT_EQ(gcr.class_(), ::CLASS_HYBRID);
  EXPECT_EQ(gcr.devicetype(), ::DEVICE_TYPE_GRID_CONNECTION_POINT);
  EXPECT_EQ(gcr.codes_size(), 59);
  // Position 26 is the L1 current, as in the value set, so the codes keep their order.
  EXPECT_EQ(hesk::gdr::ObisText(gcr.codes(26)), "1-0:31.4.0*255");
  EXPECT_EQ(gcr.meta().at("ct_ratio"), "1:1");
}

}  // namespace
}  // namespace gundrel_test
