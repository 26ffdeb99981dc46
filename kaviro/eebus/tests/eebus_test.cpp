/*
 * Runs the client end to end: a fake engine publishes notifications on a private broker, and the
 * checks read back the registry, the configuration and the limit requests that reached the engine.
 * Notifications and publisher work are asynchronous, so an expected change is polled with
 * Eventually, while an expected non-change is checked after the fixed pause of Settle. Set-points
 * and overrides are direct calls that address a wallbox by uuid, whereas notifications carry actor
 * ids; WallboxReady therefore waits until the uuid resolves before a test goes on.
 */
#include <atomic>
#include <future>

#include "kaviro/eebus/tests/fixture.h"
#include "tests/support/mqttinbox.h"

namespace hesk::kaviro::eebus {
namespace {

TEST(Topics, EveryNotificationTopicHasTheTypeAsPath) {
  EXPECT_EQ(NotificationTopic("actorAdded"), "eebus/from_eebus/org/hesk/actorAdded");
  EXPECT_EQ(NotificationTopic("emobility/evcc/sleepMode"), "eebus/from_eebus/org/hesk/emobility/evcc/sleepMode");
  EXPECT_EQ(NotificationSuffixes().size(), 12u);
}

TEST_F(Driver, VehicleAnnouncedBeforeItsWallboxWaitsAndIsAdoptedWithTheStoredSetPoint) {
  AddEv("evse-1", "ev-1");
  Settle();
  // A waiting vehicle is not in the list; it appears there once its wallbox has been announced.
  EXPECT_TRUE(client_->GetEVList().empty());
  WallboxReady("evse-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  // The publisher sent the vehicle the wallbox's (empty) set-point.
  ASSERT_TRUE(Eventually([&] { return LimitsTo("ev-1").size() == 1; }));
  // No set-point has been given yet, so the vehicle gets zero with the phase inactive rather than
  // no message at all.
  EXPECT_EQ(LimitsTo("ev-1")[0]["limits"]["a"], Phase(0, 0, false));

  // With one vehicle on the wallbox the whole 16 A goes to ev-1, as its second limits message.
  ASSERT_TRUE(client_->SetMaxChargingCurrent(Uuid("evse-1"), 16000, 16000, 16000, true, true, true));
  ASSERT_TRUE(Eventually([&] { return LimitsTo("ev-1").size() == 2; }));
  AddEv("evse-1", "ev-2");
  // A second vehicle: the stored set-point is split anew.
  ASSERT_TRUE(Eventually([&] { return LimitsTo("ev-2").size() == 1 && LimitsTo("ev-1").size() == 3; }));
  // 16000 mA over two vehicles is 8000 each, sent as 8000 x 10^-3 A. ev-1 must be told too,
  // because its share fell from 16 A to 8 A; that is its third message, index 2.
  EXPECT_EQ(LimitsTo("ev-2")[0]["limits"]["b"], Phase(8000, -3, true));
  EXPECT_EQ(LimitsTo("ev-1")[2]["limits"]["b"], Phase(8000, -3, true));
}

TEST_F(Driver, VehicleRemovedWhilePendingIsForgotten) {
  AddEv("evse-1", "ev-1");
  // The removal has to reach the waiting vehicles as well; otherwise the wallbox would adopt a
  // vehicle that has already gone.
  RemoveEv("evse-1", "ev-1");
  WallboxReady("evse-1");
  Settle();
  EXPECT_TRUE(client_->GetEVList().empty());
  EXPECT_TRUE(client_->GetEVSE("evse-1")->GetEvs().empty());
}

TEST_F(Driver, WallboxAnnouncedAgainKeepsItsObjectAndData) {
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  ASSERT_TRUE(client_->SetMaxChargingCurrent(Uuid("evse-1"), 10000, 10000, 10000, true, true, true));
  // The override to 14 is set before the error flag is cleared, so the later check also shows that
  // a cleared error does not end an override.
  ASSERT_TRUE(client_->SetStateOverride(Uuid("evse-1"), true, 14));
  Notify("generic.errorState", {{"actorId", "evse-1"}, {"error", false}});
  const auto before = client_->GetEVSE("evse-1");

  AddEvse("evse-1");
  Settle();
  const auto after = client_->GetEVSE("evse-1");
  // Both are shared pointers, so this compares identity: the second announcement must not replace
  // the object, or vehicles, set-point and override held by it would be lost.
  EXPECT_EQ(after, before);
  EXPECT_EQ(after->GetEvs().size(), 1u);
  EXPECT_TRUE(after->GetManufacturerData());
  EXPECT_EQ(after->GetOpLimits().a.value.number, 10000);
  EXPECT_EQ(after->GetState(), 14);
  // The uuid still leads to the wallbox after the second announcement, so the charging control can
  // go on without a new configuration entry.
  ASSERT_TRUE(client_->SetMaxChargingCurrent(Uuid("evse-1"), 12000, 12000, 12000, true, true, true));
}

TEST_F(Driver, VehicleAnnouncedAgainKeepsItsObjectOnTheSameWallboxAndMovesToAnother) {
  WallboxReady("evse-1");
  WallboxReady("evse-2", "Carport");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  Notify("emobility.evcc.sleepMode", {{"actorId", "ev-1"}, {"parentId", "evse-1"}, {"sleeping", true}});
  // Sleep is reported for the vehicle but read from its wallbox, which makes this a check of the
  // link between the two objects.
  ASSERT_TRUE(Eventually([&] { return client_->GetEVSE("evse-1")->GetState() == 12; }));
  const auto first = client_->GetEVList().front();

  AddEv("evse-1", "ev-1");
  Settle();
  ASSERT_EQ(client_->GetEVList().size(), 1u);
  EXPECT_EQ(client_->GetEVList().front(), first);
  ASSERT_EQ(client_->GetEVSE("evse-1")->GetEvs().size(), 1u);
  EXPECT_EQ(client_->GetEVSE("evse-1")->GetEvs().front(), first);
  // Its data still reach the wallbox.
  Notify("emobility.evcc.sleepMode", {{"actorId", "ev-1"}, {"parentId", "evse-1"}, {"sleeping", false}});
  // The state goes from 12 back to 10 only if the vehicle object kept by the registry is still the
  // one linked to the wallbox.
  ASSERT_TRUE(Eventually([&] { return client_->GetEVSE("evse-1")->GetState() == 10; }));

  // The same vehicle id under another parent is a move: it must leave evse-1, join evse-2 and
  // still count once in the list.
  AddEv("evse-2", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVSE("evse-2")->GetEvs().size() == 1; }));
  EXPECT_TRUE(client_->GetEVSE("evse-1")->GetEvs().empty());
  EXPECT_EQ(client_->GetEVList().size(), 1u);
  EXPECT_EQ(client_->GetEVList().front()->GetEvseID(), "evse-2");
}

TEST_F(Driver, WallboxRemovedTakesItsVehiclesAndItsRecord) {
  testing::MqttInbox gcrs(broker_.host(), broker_.port(), "gdr/local/config/eebus/evse");
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  AddEv("evse-1", "ev-2");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 2; }));
  RemoveEvse("evse-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().empty() && client_->GetEVSEList().empty(); }));
  // Polled separately from the lists, since the configuration entry is handled by the publisher's
  // queue and may disappear later than the registered objects.
  ASSERT_TRUE(Eventually([&] { return client_->GetActorIDfromUUID(Uuid("evse-1")).empty(); }));
  ASSERT_TRUE(gcrs.WaitUntil(
      [](const testing::MqttMessage& m) {
        // The payload must decode before its size is read; a record set with no entries is what
        // tells readers that the last wallbox is gone.
        auto r = gdr::Decode<GCRs>(m.payload);
        return r && r->gcrs_size() == 0 && m.at > std::chrono::steady_clock::time_point{};
      },
      5s, 2));
  RemoveEvse("evse-1");  // unknown now: a warning only
  RemoveEv("evse-1", "ev-9");
}

TEST_F(Driver, SetPointsAndOverridesAnswerErrorsInTheDriversWords) {
  // With all three flags false the call succeeds even for an unknown uuid, so there is nothing to
  // look up; the same uuid with the flags true is an error.
  EXPECT_TRUE(client_->SetMaxChargingCurrent("no-such-uuid", 1, 2, 3, false, false, false));
  auto unknown = client_->SetMaxChargingCurrent("no-such-uuid", 16000, 16000, 16000, true, true, true);
  ASSERT_FALSE(unknown);
  // The two spaces are expected: an unknown uuid yields an empty actor id, and the message prints
  // that id between them.
  EXPECT_EQ(unknown.error().message, "EEBus EVSE with ID  does not exist");
  auto over = client_->SetStateOverride("no-such-uuid", true, 11);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "EEBus EVSE with ID  does not exist");

  // A wallbox with manufacturer data and a vehicle: all flags false changes nothing.
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  // This one message comes from the adoption. The count must still be 1 after the all-false call,
  // and the stored set-point must still be 0, not 16000.
  ASSERT_TRUE(Eventually([&] { return LimitsTo("ev-1").size() == 1; }));
  EXPECT_TRUE(client_->SetMaxChargingCurrent(Uuid("evse-1"), 16000, 16000, 16000, false, false, false));
  Settle();
  EXPECT_EQ(LimitsTo("ev-1").size(), 1u);
  EXPECT_EQ(client_->GetEVSE("evse-1")->GetOpLimits().a.value.number, 0);
}

TEST_F(Driver, ManufacturerDataOnlyForAnnouncedWallboxes) {
  Maker("ghost");
  Settle();
  // Manufacturer data alone does not register a wallbox, nor does it create a configuration entry;
  // the announcement has to come first.
  EXPECT_EQ(client_->GetEVSE("ghost"), nullptr);
  EXPECT_TRUE(config_->GetConfig().EVSEs.empty());
  // The same information twice: one entry, one uuid.
  WallboxReady("evse-1");
  Maker("evse-1");
  Settle();
  EXPECT_EQ(config_->GetConfig().EVSEs.size(), 1u);
}

TEST_F(Driver, NotificationsFillTheObjects) {
  WallboxReady("evse-1");
  AddEv("evse-1", "ev-1");
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 1; }));
  // These objects are held for the whole test; the notifications below update them in place, so
  // the same pointers show each new value.
  auto ev = client_->GetEVList().front();
  auto evse = client_->GetEVSE("evse-1");

  Notify("generic.errorState", {{"actorId", "evse-1"}, {"error", true}});
  ASSERT_TRUE(Eventually([&] { return evse->GetState() == 20; }));
  Notify("generic.errorState", {{"actorId", "evse-1"}, {"error", false}});
  ASSERT_TRUE(Eventually([&] { return evse->GetState() == 10; }));

  Notify("emobility.evcem.chargingMeasurements",
         {{"actorId", "ev-1"},
          {"parentId", "evse-1"},
          {"current",
           {{"a", {{"value", {{"number", 6}, {"scale", 0}}}}},
            {"b", {{"value", {{"number", 7}, {"scale", 0}}}}},
            {"c", {{"value", {{"number", 8}, {"scale", 0}}}}}}},
          {"energy", {{"value", {{"number", 5}, {"scale", -1}}}}}});
  // This message names phase b alone: b goes from 7 to 9, while a stays 6, c stays 8 and the
  // energy of the first message is kept.
  Notify("emobility.evcem.chargingMeasurements",
         {{"actorId", "ev-1"}, {"current", {{"b", {{"value", {{"number", 9}, {"scale", 0}}}}}}}});
  ASSERT_TRUE(Eventually([&] { return ev->GetLatestCurrentMeasurement().b->value.number == 9; }));
  EXPECT_EQ(ev->GetLatestCurrentMeasurement().a->value.number, 6);
  EXPECT_EQ(ev->GetLatestCurrentMeasurement().c->value.number, 8);
  EXPECT_EQ(ev->GetLatestEnergyMeasurement().value.scale, -1);

  Notify("emobility.evcc.asymmetricChargingSupported", {{"actorId", "ev-1"}, {"supported", true}});
  Notify("emobility.evcc.identification", {{"actorId", "ev-1"}, {"type", "Eui48"}, {"value", "00:11"}});
  Notify("emobility.evcc.communicationStandard", {{"actorId", "ev-1"}, {"communicationStandard", "iso15118-2ed1"}});
  Notify("emobility.evcc.chargingPowerLimits",
         {{"actorId", "ev-1"}, {"limits", {{"max", {{"number", 11}, {"scale", 3}}}}}});
  Notify("emobility.evcc.manufacturerInformation", {{"actorId", "ev-1"}, {"brandName", "Volt"}});
  // The brand name was sent last and notifications are handled in order, so once it shows, the
  // four messages before it have been applied and can be checked without polling.
  ASSERT_TRUE(Eventually([&] { return ev->GetManufacturerData().brandName == "Volt"; }));
  EXPECT_TRUE(ev->IsAsymmetricChargingSupported());
  EXPECT_EQ(ev->GetIdentification().value, "00:11");
  EXPECT_EQ(ev->GetCommunicationStandard().communicationStandard, "iso15118-2ed1");
  EXPECT_EQ(ev->GetOPParameters()->limits.max.number, 11);

  // Undecodable, unknown and pending vehicles: logged or ignored, nothing breaks.
  engine_->PublishRaw("emobility.evcc.sleepMode", "not json");
  // Text where a boolean is expected is a decoding error, so the message is dropped as a whole.
  Notify("emobility.evcc.sleepMode", {{"actorId", "ev-1"}, {"sleeping", "yes"}});
  Notify("emobility.opev.currentConstraints",
         {{"actorId", "ev-9"}, {"permittedValues", {{"a", {{"min", {{"number", 6}, {"scale", 0}}}}}}}});
  Notify("emobility.evcc.sleepMode", {{"actorId", "ev-1"}, {"sleeping", true}});
  // A valid message after the bad ones still takes effect, which shows that the handlers keep
  // running.
  ASSERT_TRUE(Eventually([&] { return evse->GetState() == 12; }));
}

// Eight vehicles waiting for their wallbox are adopted at once while
// vehicles come and go quickly: every set-point call is answered within 1 s
// and every vehicle ends with the right limits.
TEST_F(Driver, AdoptionBurstsNeverHoldUpSetPoints) {
  for (int i = 0; i < 8; ++i) AddEv("evse-1", "ev-" + std::to_string(i));
  // Gives the eight announcements time to be filed as waiting, so that the wallbox finds them all
  // when it arrives.
  Settle();
  std::atomic<bool> stop{false};
  std::atomic<long> worst{0};
  std::atomic<int> calls{0};
  // Calls made before the wallbox and its entry exist return an error. The loop drops the result
  // on purpose, as it measures only how long the answer takes.
  auto caller = std::async(std::launch::async, [&] {
    while (!stop) {
      const auto start = std::chrono::steady_clock::now();
      (void)client_->SetMaxChargingCurrent(Uuid("evse-1"), 16000, 16000, 16000, true, true, true);
      const long took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // A separate load and store is enough here, because this thread is the sole writer; the
      // atomic is for the read in the test thread.
      worst = std::max(worst.load(), took);
      ++calls;
      std::this_thread::sleep_for(5ms);
    }
  });
  // Sent without WallboxReady, whose wait would let the adoption finish before the coming and
  // going below begins.
  AddEvse("evse-1");
  Maker("evse-1");
  for (int round = 0; round < 5; ++round) {
    // Vehicles 8 to 13 are added and removed in each of five rounds, so vehicles 0 to 7 are what
    // must remain.
    for (int i = 8; i < 14; ++i) AddEv("evse-1", "ev-" + std::to_string(i));
    for (int i = 8; i < 14; ++i) RemoveEv("evse-1", "ev-" + std::to_string(i));
  }
  ASSERT_TRUE(Eventually([&] { return client_->GetEVList().size() == 8; }));
  ASSERT_TRUE(Eventually([&] { return calls > 20; }));
  stop = true;
  caller.wait();
  // Lets the publisher finish what the loop and the rounds have queued before the final set-point
  // is given.
  client_->WaitIdle();
  EXPECT_LT(worst.load(), 1000);
  ASSERT_TRUE(client_->SetMaxChargingCurrent(Uuid("evse-1"), 16000, 16000, 16000, true, true, true));
  ASSERT_TRUE(Eventually([&] {
    auto l = LimitsTo("ev-0");
    // 16000 mA over eight vehicles is 2000 each. The last message is the one that counts, as
    // earlier ones may hold shares for a different number of vehicles.
    return !l.empty() && l.back()["limits"]["a"] == Phase(2000, -3, true);
  }));
}

}  // namespace
}  // namespace hesk::kaviro::eebus
