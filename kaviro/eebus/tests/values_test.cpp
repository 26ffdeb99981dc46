// The wallbox value records (GDRs) built from the objects.
#include "kaviro/eebus/tests/fixture.h"
#include "tests/support/mqttinbox.h"

namespace hesk::kaviro::eebus {
namespace {

// The third number selects the quantity and phase and moves by 20 per phase: 21 and 41 are the
// power of phases a and b, 31 and 71 the current of a and c, and 1 the total. Energy differs from
// total power in the fourth number, 8 instead of 4.
const gdr::ObisKey kPower = gdr::PackObis(1, 0, 1, 4, 0);
const gdr::ObisKey kEnergy = gdr::PackObis(1, 0, 1, 8, 0);
const gdr::ObisKey kPowerA = gdr::PackObis(1, 0, 21, 4, 0);
const gdr::ObisKey kPowerB = gdr::PackObis(1, 0, 41, 4, 0);
const gdr::ObisKey kCurrentA = gdr::PackObis(1, 0, 31, 4, 0);
const gdr::ObisKey kCurrentC = gdr::PackObis(1, 0, 71, 4, 0);

// Adds the outer "value" layer that both phase and energy readings have, so V(7, -1) stands for
// 0.7.
Json V(std::int64_t n, std::int64_t s) { return {{"value", {{"number", n}, {"scale", s}}}}; }
// Takes ampere and writes thousandths with scale -3, so 6 becomes 6000 x 10^-3. The cast cuts off
// anything finer than 1 mA.
Json Range(double minA, double maxA) {
  return {{"min", {{"number", static_cast<std::int64_t>(minA * 1000)}, {"scale", -3}}},
          {"max", {{"number", static_cast<std::int64_t>(maxA * 1000)}, {"scale", -3}}}};
}

class Values : public Driver {
 protected:
  GDR Only() {
    GDRs all = client_->GenerateGDRs();
    // A plain expectation, since a function that returns a value cannot use ASSERT; with no record
    // the caller gets an empty one instead of reading past the end.
    EXPECT_EQ(all.gdrs_size(), 1);
    return all.gdrs().empty() ? GDR{} : all.gdrs().begin()->second;
  }
  // The key has to exist; tests that expect a field to be absent ask with contains.
  static std::int64_t Flex(const GDR& r, const std::string& name) { return r.flexvalues().at(name).int_value(); }
};

TEST_F(Values, NothingWithoutAWallboxThatHasManufacturerData) {
  testing::MqttInbox inbox(broker_.host(), broker_.port(), "gdr/local/values/eebus/evse");
  // Published at three stages: no wallbox, a wallbox without manufacturer data, and a complete
  // one. Just the last may send anything, hence the single message expected in the inbox.
  client_->PublishEEBusGDRs("gdr/local/values/eebus/evse");
  AddEvse("evse-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVSE("evse-1") != nullptr; }));
  EXPECT_EQ(client_->GenerateGDRs().gdrs_size(), 0);
  client_->PublishEEBusGDRs("gdr/local/values/eebus/evse");
  Maker("evse-1");
  // The record shows up with the manufacturer data; the configuration entry
  // (and with it the checksum the record names) follows from the work queue.
  ASSERT_TRUE(Eventually([&] {
    return client_->GenerateGDRs().gdrs_size() == 1 && config_->GetConfig().EVSEs.count("evse-1") == 1;
  }));
  client_->PublishEEBusGDRs("gdr/local/values/eebus/evse");
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  // Leaves time for a surplus message to arrive, so that the count of one means something.
  Settle();
  EXPECT_EQ(inbox.Size(), 1u);
  auto r = gdr::Decode<GDRs>(inbox.Messages().front().payload);
  ASSERT_TRUE(r);
  // Links the values to the configuration they were built under: the record set carries the
  // checksum of the current configuration.
  EXPECT_EQ(r->config_uuid(), config_->GetConfig().Checksum);
}

TEST_F(Values, WallboxWithoutVehicle) {
  WallboxReady("evse-1");
  const GDR r = Only();
  EXPECT_EQ(r.id(), Uuid("evse-1"));
  EXPECT_EQ(r.status(), STATUS_OK);
  // The manual clock stands still between building the record and this check, so the seconds can
  // be compared exactly.
  EXPECT_EQ(r.timestamp().seconds(),
            std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count());
  EXPECT_EQ(Flex(r, "evse_status"), 1);
  EXPECT_EQ(Flex(r, "evse_session_duration"), 0);
  // Status and session duration are the whole set; the vehicle's own fields are left out rather
  // than sent as zero.
  EXPECT_EQ(r.flexvalues().size(), 2u);
  EXPECT_EQ(r.values().size(), 7u);
  // Total power is absent without a vehicle, whereas the seven values that are present read zero.
  EXPECT_FALSE(r.values().contains(kPower));
  for (const auto& [k, v] : r.values()) EXPECT_EQ(v, 0u);
}

TEST_F(Values, VehicleJustAddedShowsElevenUntilItsRangeArrives) {
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  GDR r = Only();
  EXPECT_EQ(Flex(r, "evse_status"), 11);
  EXPECT_EQ(Flex(r, "evse_ev_phases_used"), 0);
  EXPECT_EQ(r.values().size(), 8u);
  for (const auto& [k, v] : r.values()) EXPECT_EQ(v, 0u);
  EXPECT_FALSE(r.flexvalues().contains("ev_imax"));

  // Limits for phases a and b are enough to end status 11; phase c is not sent.
  Notify("emobility.opev.currentConstraints",
         {{"actorId", "ev-1"}, {"parentId", "evse-1"}, {"permittedValues", {{"a", Range(6, 16)}, {"b", Range(6, 16)}}}});
  ASSERT_TRUE(Eventually([&] { return Only().flexvalues().contains("ev_imax"); }));
  r = Only();
  EXPECT_EQ(Flex(r, "evse_status"), 10);
  // The limits are given in mA: 16 A was sent as 16000 x 10^-3 and shows as 16000.
  EXPECT_EQ(Flex(r, "ev_imax"), 16000);
  EXPECT_EQ(Flex(r, "ev_imin"), 6000);
  EXPECT_EQ(Flex(r, "evse_ev_phases_used"), 3);
}

// An error of the wallbox or an override of the charging control is shown as
// it is, even while the vehicle has no complete range.
TEST_F(Values, ErrorAndOverrideWinOverTheMissingRange) {
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  ASSERT_TRUE(client_->SetStateOverride(Uuid("evse-1"), true, 14));
  EXPECT_EQ(Flex(Only(), "evse_status"), 14);
  // An override to 10 is shown too, although the missing range alone would give 11.
  ASSERT_TRUE(client_->SetStateOverride(Uuid("evse-1"), true, 10));
  EXPECT_EQ(Flex(Only(), "evse_status"), 10);
  Notify("generic.errorState", {{"actorId", "evse-1"}, {"error", true}});
  // The wallbox error beats the override to 10, which is still active at this point.
  ASSERT_TRUE(Eventually([&] { return Flex(Only(), "evse_status") == 20; }));
  ASSERT_TRUE(client_->SetStateOverride(Uuid("evse-1"), false, 0));
  // Ending the override uncovers nothing new while the error lasts.
  EXPECT_EQ(Flex(Only(), "evse_status"), 20);
  Notify("generic.errorState", {{"actorId", "evse-1"}, {"error", false}});
  // With neither error nor override left, the missing range decides again.
  ASSERT_TRUE(Eventually([&] { return Flex(Only(), "evse_status") == 11; }));
  Notify("emobility.evcc.sleepMode", {{"actorId", "ev-1"}, {"sleeping", true}});
  ASSERT_TRUE(Eventually([&] { return client_->GetEVSE("evse-1")->GetState() == 12; }));
  // Sleep ranks below the missing range: the object's own state is 12, yet the record shows 11.
  EXPECT_EQ(Flex(Only(), "evse_status"), 11);
}

TEST_F(Values, MeasurementsInMilliUnits) {
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  // The vehicle is already there, so its session is now 90.9 s old; the record gives whole
  // seconds, cut to 90.
  clock_->Advance(std::chrono::milliseconds(90900));
  Notify("emobility.evcem.chargingMeasurements",
         {{"actorId", "ev-1"},
          {"power", {{"a", V(-500, 0)}, {"b", V(1000, 0)}, {"c", V(1000, 0)}}},
          {"current", {{"a", V(7, -1)}, {"c", V(15, -1)}}},
          {"energy", V(5, -1)}});
  ASSERT_TRUE(Eventually([&] { return Only().values().at(kEnergy) == 500; }));
  const GDR r = Only();
  // A negative phase reading is shown as 0, but it still counts in the total: -500 + 1000 + 1000 =
  // 1500 W, or 1500000 mW.
  EXPECT_EQ(r.values().at(kPowerA), 0u);
  EXPECT_EQ(r.values().at(kPowerB), 1000000u);
  EXPECT_EQ(r.values().at(kPower), 1500000u);
  // 7 x 10^-1 A is 0.7 A, or 700 mA; 15 x 10^-1 A gives 1500 in the same way.
  EXPECT_EQ(r.values().at(kCurrentA), 700u);
  EXPECT_EQ(r.values().at(kCurrentC), 1500u);
  EXPECT_EQ(Flex(r, "evse_session_duration"), 90);
}

}  // namespace
}  // namespace hesk::kaviro::eebus
