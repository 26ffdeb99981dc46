#include <algorithm>

#include "tavessa/evse/tests/registryfixture.h"

namespace hesk::tavessa::evse::testing {
namespace {

using Call = FakeBrisko::Call;
using Strings = std::vector<std::string>;

const Call kBriskoPause(const std::string& id) { return {"SetMaxChargingCurrent", id, 0, 0, 0, true, true, true}; }

TEST_F(RegistryTest, GcrsMakeWallboxesKnownAndForgottenPerTopic) {
  StartHandler();
  BriskoGcrs({{"b1"}, {"b2"}});
  KaviroChange([&] { kaviro_->AddWallbox("k1", "Carport"); });
  EXPECT_EQ(Known(), (Strings{"b1", "b2", "k1"}));
  auto k1 = Evse("k1")->GetEVSEInfo();
  EXPECT_EQ(k1.Label, "Carport");
  EXPECT_EQ(k1.Topic, "gdr/local/config/eebus/evse");
  EXPECT_EQ(k1.Manufacturer, "eebus");
  EXPECT_EQ(k1.IP, "");
  EXPECT_EQ(Evse("b1")->GetEVSEInfo().Topic, kBriskoConfig);

  // The same key on both topics belongs to the topic that described it last.
  KaviroChange([&] { kaviro_->AddWallbox("shared", "Shared"); });
  BriskoGcrs({{"b1"}, {"b2"}, {"shared"}});
  EXPECT_EQ(Evse("shared")->GetEVSEInfo().Topic, kBriskoConfig);

  // k1 charges and is listed; an empty eebus batch forgets it (sending it
  // 0 mA on every phase) and only it.
  kaviro_->VehicleArrives("k1", 7, 6000);
  kaviro_->VehicleLimits("k1", 6000, 16000);
  KaviroValues();
  ASSERT_EQ(Listed(), (Strings{"k1"}));
  KaviroChange([&] { kaviro_->RemoveWallbox("shared"); });
  EXPECT_EQ(Known(), (Strings{"b1", "b2", "k1", "shared"}));
  KaviroChange([&] { kaviro_->RemoveWallbox("k1"); });
  EXPECT_EQ(Known(), (Strings{"b1", "b2", "shared"}));
  EXPECT_TRUE(Listed().empty());
  auto calls = kaviro_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (platform::kaviro::Call{"SetMaxChargingCurrent", "k1", 0, 0, 0, true, true, true, false, 0}));

  // A later Walther-Werke batch without b2 forgets b2.
  BriskoGcrs({{"b1"}, {"shared"}});
  EXPECT_EQ(Known(), (Strings{"b1", "shared"}));
}

// The drivers' retained batches describe the wallboxes again at every start.
TEST_F(RegistryTest, RetainedGcrsAreLearntAtStart) {
  GCRs batch;
  auto& r = (*batch.mutable_gcrs())["b1"];
  r.set_id("b1");
  (*r.mutable_meta())["dbus_interface_name"] = "org.hesk.brisko1";
  (*r.mutable_meta())["dbus_path_name"] = "/org/hesk/brisko1";
  batch.set_config_uuid("c1");
  ASSERT_TRUE(driver_->Publish(kBriskoConfig, 2, true, batch));
  kaviro_->AddWallbox("k1", "Carport");
  StartHandler();
  ASSERT_TRUE(WaitRecords(2));
  EXPECT_EQ(Known(), (Strings{"b1", "k1"}));
  // The set-points reach each wallbox's own driver.
  ASSERT_TRUE(Evse("b1")->SendMaxCurrent({{0, 6000, 6000, 6000}, {false, true, true, true}}));
  EXPECT_EQ(brisko_.Calls().back(), (Call{"SetMaxChargingCurrent", "b1", 6000, 6000, 6000, true, true, true}));
  ASSERT_TRUE(Evse("k1")->SendMaxCurrent({{0, 7000, 0, 0}, {false, true, false, false}}));
  EXPECT_EQ(kaviro_->Limits("k1")->l1, 7000u);
  auto r2 = Evse("k1")->SetPhaseUsageDBUS(1);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().message.find("Unknown method"), std::string::npos);
}

// A record may only name its own topic's driver as the target of set-points.
TEST_F(RegistryTest, WallboxWithAForeignDbusTargetIsIgnored) {
  StartHandler();
  BriskoGcrs({
      {"ok"},
      {"other-driver", {{"dbus_interface_name", "org.hesk.kaviro1"}, {"dbus_path_name", "/org/hesk/kaviro1"}}},
      {"sibling", {{"dbus_interface_name", "org.hesk.vitomar1"}, {"dbus_path_name", "/org/hesk/vitomar1"}}},
      {"wrong-path", {{"dbus_path_name", "/org/hesk/vitomar1"}}},
      {"no-target", {{"dbus_interface_name", ""}, {"dbus_path_name", ""}}},
  });
  EXPECT_EQ(Known(), (Strings{"ok"}));
  BriskoGcrs({{"elsewhere"}}, "gdr/local/config/acme/evse");
  EXPECT_EQ(Known(), (Strings{"ok"}));
  // Undecodable batches change nothing.
  Deliver([&] { ASSERT_TRUE(driver_->PublishRaw(kBriskoConfig, 2, true, std::string("\x0a\x7f\x01", 3))); });
  Deliver([&] { ASSERT_TRUE(driver_->PublishRaw(kBriskoValues, 0, false, std::string("\x0a\x7f\x01", 3))); });
  EXPECT_EQ(Known(), (Strings{"ok"}));
}

// A cleared, cut or inconsistent batch is refused whole: the wallboxes the
// last good batch described stay known and listed.
TEST_F(RegistryTest, BrokenGcrsLeaveTheKnownWallboxes) {
  StartHandler();
  BriskoGcrs({{"b1"}, {"b2"}});
  ASSERT_EQ(Known(), (Strings{"b1", "b2"}));
  GCRs good;
  for (const char* id : {"b1", "b2"}) {
    GCR& r = (*good.mutable_gcrs())[id];
    r.set_id(id);
    (*r.mutable_meta())["dbus_interface_name"] = "org.hesk.brisko1";
    (*r.mutable_meta())["dbus_path_name"] = "/org/hesk/brisko1";
  }
  good.set_config_uuid("c2");
  const std::string bytes = gdr::Encode(good);
  GCRs firstOnly = good;
  firstOnly.mutable_gcrs()->erase("b2");
  firstOnly.clear_config_uuid();
  // The first entry alone, as a record cut after it decodes.
  const std::string cut = bytes.substr(0, gdr::Encode(firstOnly).size());
  ASSERT_TRUE(gdr::Decode<GCRs>(cut));
  GCRs misfiled = good;
  (*misfiled.mutable_gcrs())["b2"].set_id("b3");
  GCRs unnamed = good;
  (*unnamed.mutable_gcrs())[""].set_id("");

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty message", ""},
      {"cut at an entry", cut},
      {"entry under another id", gdr::Encode(misfiled)},
      {"entry without id", gdr::Encode(unnamed)},
  };
  for (const auto& [name, payload] : cases) {
    Deliver([&] { ASSERT_TRUE(driver_->PublishRaw(kBriskoConfig, 2, true, payload)); });
    EXPECT_EQ(Known(), (Strings{"b1", "b2"})) << name;
  }
  // A good batch is taken again.
  BriskoGcrs({{"b1"}});
  EXPECT_EQ(Known(), (Strings{"b1"}));
}

TEST_F(RegistryTest, GdrBeforeItsGcrIsIgnored) {
  StartHandler();
  BriskoGdr("b1", 10);
  EXPECT_TRUE(Known().empty());
  BriskoGcrs({{"b1"}});
  EXPECT_EQ(Evse("b1")->GetState(), 0);
  BriskoGdrs({{"unknown", {10}}});
  EXPECT_EQ(Evse("b1")->GetState(), 0);
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(brisko_.Calls().empty());
}

// 1 -> 10: the wallbox is paused, waits for probing, is listed and queued once.
TEST_F(RegistryTest, ChargingAfterNoVehicleStartsProbing) {
  StartHandler();
  BriskoGcrs({{"b1"}});
  BriskoGdrs({{"b1", {1, 0}}});
  EXPECT_EQ(Evse("b1")->GetState(), 1);
  EXPECT_TRUE(Listed().empty());
  BriskoGdrs({{"b1", {10, 8000}}});
  auto b1 = Evse("b1");
  EXPECT_EQ(brisko_.Calls(), (std::vector<Call>{kBriskoPause("b1")}));
  EXPECT_EQ(b1->GetProbingState(), types::ProbingRequested);
  EXPECT_FALSE(b1->GetEvParameters().ProbingSuccessful);
  EXPECT_EQ(Listed(), (Strings{"b1"}));
  EXPECT_EQ(Queued(), (Strings{"b1"}));
  EXPECT_EQ(b1->GetCurrentMeasurement(), (types::MeterReading{0, 8000, 8000, 8000}));
  EXPECT_EQ(b1->GetPowerMeasurement().Total, 8000u * 3 * 230);

  // Still charging, and a changed hardware maximum outside state 10: nothing.
  BriskoGdrs({{"b1", {10, 8000}}});
  BriskoGdrs({{"b1", {12, 0, 32000}}});
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(brisko_.Calls().size(), 1u);

  // No vehicle: parameters cleared, out of the list with 0 mA on every phase.
  b1->SetEvParameters({6000, 16000, {false, true, true, true}, true});
  BriskoGdr("b1", 1);
  EXPECT_EQ(b1->GetEvParameters(), types::EvParameters{});
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(brisko_.Calls().back(), kBriskoPause("b1"));
}

// The EEBUS driver reports the vehicle's limits: it charges without probing;
// new limits while listed take effect in place.
TEST_F(RegistryTest, EebusLimitsStartChargingWithoutProbing) {
  StartHandler();
  KaviroChange([&] { kaviro_->AddWallbox("k1", "Carport"); });
  kaviro_->VehicleArrives("k1", 3, 6000);  // no limits yet: state 11, nothing starts
  KaviroValues();
  EXPECT_EQ(Evse("k1")->GetState(), 11);
  EXPECT_TRUE(Listed().empty());

  kaviro_->VehicleLimits("k1", 6000, 16000);
  KaviroValues();
  auto k1 = Evse("k1");
  EXPECT_EQ(k1->GetProbingState(), types::ProbingDone);
  EXPECT_EQ(k1->GetEvParameters(), (types::EvParameters{6000, 16000, {false, true, true, false}, true}));
  EXPECT_EQ(Listed(), (Strings{"k1"}));
  EXPECT_EQ(Queued(), (Strings{"k1"}));
  ASSERT_EQ(kaviro_->Calls().size(), 1u);
  EXPECT_EQ(kaviro_->Calls()[0], (platform::kaviro::Call{"SetMaxChargingCurrent", "k1", 0, 0, 0, true, true, true, false, 0}));

  // The same limits again: nothing.  New limits while listed: no pause, no queue.
  KaviroValues();
  kaviro_->VehicleLimits("k1", 7000, 16000);
  KaviroValues();
  EXPECT_EQ(k1->GetEvParameters().MinCurrentPerPhase, 7000u);
  EXPECT_EQ(kaviro_->Calls().size(), 1u);
  EXPECT_TRUE(Queued().empty());
}

// While the worker waits for room in a full new-charging-process queue, GDRs
// are dropped; GCRs wait.
TEST_F(RegistryTest, GdrArrivingWhileTheWorkerIsBusyIsDropped) {
  StartHandler();
  BriskoGcrs({{"b1"}, {"b2"}});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_->Push("filler"));
  BriskoGdrs({{"b1", {1}}, {"b2", {1}}});
  GDRs b1;
  (*(*b1.mutable_gdrs())["b1"].mutable_flexvalues())["evse_status"].set_int_value(10);
  // Once b1 is listed the worker waits for room in the queue.
  ASSERT_TRUE(PublishUntil([&] { ASSERT_TRUE(driver_->Publish(kBriskoValues, 0, false, b1)); },
                           [&] { return Listed() == Strings{"b1"}; }));
  int drops;
  {
    std::lock_guard lock(mutex_);
    drops = drops_;
  }
  GDRs b2;
  (*(*b2.mutable_gdrs())["b2"].mutable_flexvalues())["evse_status"].set_int_value(21);
  ASSERT_TRUE(driver_->Publish(kBriskoValues, 0, false, b2));
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return drops_ > drops; }));
  }
  // Room in the queue: the worker goes on; the dropped record left no trace.
  EXPECT_EQ(queue_->TryPop(), "filler");
  ASSERT_TRUE(WaitUntil([&] { return queue_->Size() == 10; }));
  EXPECT_EQ(Evse("b2")->GetState(), 1);
  BriskoGdrs({{"b2", {21}}});
  EXPECT_EQ(Evse("b2")->GetState(), 21);
}

// Stopping while the worker waits on a full queue does not hang.
TEST_F(RegistryTest, DestructorEndsAWorkerWaitingOnAFullQueue) {
  StartHandler();
  BriskoGcrs({{"b1"}});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_->Push("filler"));
  GDRs batch;
  (*(*batch.mutable_gdrs())["b1"].mutable_flexvalues())["evse_status"].set_int_value(10);
  ASSERT_TRUE(PublishUntil([&] { ASSERT_TRUE(driver_->Publish(kBriskoValues, 0, false, batch)); },
                           [&] { return Listed() == Strings{"b1"}; }));
  auto start = std::chrono::steady_clock::now();
  handler_->Destructor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace hesk::tavessa::evse::testing
