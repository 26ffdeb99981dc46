/*
 * Checks the wallbox and vehicle objects from the outside, through the two factory functions.
 * Tests on the Objects fixture send over a real broker to a fake engine and read back the recorded
 * requests, which covers splitting, levelling and marshalling in one pass. The plain tests need no
 * broker: they exercise the scaled minimum, the combined constraints and the measurement merge on
 * objects built with null handler and client.
 */
#include "kaviro/emobility/emobility.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/mqtt/mqtt.h"
#include "lumora/msghandler/msghandler.h"
#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"

namespace hesk::kaviro::emobility {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

api::ScaledValue SV(std::int64_t n, std::int64_t s) { return {n, s}; }

api::EvseManufacturerInformationData Maker(const std::string& id) {
  api::EvseManufacturerInformationData m;
  m.actorId = id;
  m.deviceName = "Driveway";
  return m;
}

// Vehicles on a private broker whose requests the fake engine records.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created before the client, so the recorder exists before any vehicle can publish.
    engine_ = std::make_unique<testing::FakeEngine>(broker_.host(), broker_.port());
    auto c = mqtt::NewClient(broker_.host(), broker_.port(), "kaviro-objects-test");
    ASSERT_TRUE(c);
    mqtt_ = std::move(*c);
  }
  void TearDown() override { mqtt_->Close(); }

  // Does both halves of the link: NewEv gives the vehicle its reference to the wallbox, AddEv puts
  // it in the wallbox's map. HandleOpLimits reaches only vehicles in that map.
  std::shared_ptr<EV> Vehicle(const std::string& id, const std::shared_ptr<EVSE>& evse) {
    auto ev = NewEv(id, evse, std::chrono::system_clock::now(), msg_, mqtt_);
    evse->AddEv(ev);
    return ev;
  }
  // The limits of the n-th request to a vehicle, as sent.
  Json Limits(const std::string& evId, size_t n) {
    std::vector<Json> mine;
    // Requests arrive asynchronously through the broker, so the recorder is polled every 10 ms for
    // up to 5 seconds instead of being read once.
    const auto end = std::chrono::steady_clock::now() + 5s;
    do {
      // Each poll reads the full record again; without clearing, the same request would be counted
      // twice and pass for a later one.
      mine.clear();
      for (const auto& r : engine_->Requests("emobility.opev.chargingCurrentLimits")) {
        if (r.data.value("actorId", "") == evId) mine.push_back(r.data);
      }
      if (n < mine.size()) return mine[n];
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    // ADD_FAILURE rather than an ASSERT macro, because those return without a value and this
    // function must return one.
    ADD_FAILURE() << "no request " << n << " to " << evId;
    return Json::object({{"limits", Json::object()}});
  }
  // An ordered_json object compares its keys in order as well, so number, scale, value and active
  // must be listed as the message has them.
  static Json Phase(std::int64_t number, std::int64_t scale, bool active) {
    return Json{{"value", {{"number", number}, {"scale", scale}}}, {"active", active}};
  }

  // Declared first, so it is destroyed last, after the engine and the client that use it.
  testing::Mosquitto broker_;
  std::unique_ptr<testing::FakeEngine> engine_;
  std::shared_ptr<mqtt::Client> mqtt_;
  std::shared_ptr<const lumora::msghandler::MsgHandler> msg_ = lumora::msghandler::NewMsgHandler("emobility");
};

TEST_F(Objects, WallboxStateFollowsErrorOverrideAndVehicles) {
  auto evse = NewEvse("evse-1");
  EXPECT_EQ(evse->GetState(), 1);  // an error record saying false from the start
  // A wallbox without vehicles succeeds and sends nothing, as the zero count below confirms.
  EXPECT_TRUE(evse->HandleOpLimits());
  EXPECT_EQ(engine_->Count("emobility.opev.chargingCurrentLimits"), 0u);

  auto ev = Vehicle("ev-1", evse);
  // 10 is the state a vehicle starts with; no SetState call has happened yet.
  EXPECT_EQ(evse->GetState(), 10);
  ev->SetState(12);
  EXPECT_EQ(evse->GetState(), 12);
  EXPECT_TRUE(evse->GetStateDetail().fromVehicle);

  evse->SetProbingState({true, 14});
  EXPECT_EQ(evse->GetState(), 14);
  EXPECT_FALSE(evse->GetStateDetail().fromVehicle);
  evse->SetEVSEErrorState({"evse-1", "", true});
  EXPECT_EQ(evse->GetState(), 20);  // the error wins over the override
  evse->SetEVSEErrorState({"evse-1", "", false});
  // The override from above is still stored and would show as 14 once the error is gone, so it has
  // to be switched off too. The leftover 14 is ignored when the flag is false.
  evse->SetProbingState({false, 14});
  EXPECT_EQ(evse->GetState(), 12);
}

TEST_F(Objects, SetPointNeedsManufacturerDataAndIsStoredInMilliampere) {
  auto evse = NewEvse("evse-1");
  auto r = evse->SetMaxChargingCurrent(16000, 16000, 16000, true, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No ManufacturerData found for EVSE ID:evse-1");
  // The refused call has left the initial zero set-point untouched.
  EXPECT_EQ(evse->GetOpLimits().a.value, SV(0, 0));

  evse->SetManufacturerData(Maker("evse-1"));
  ASSERT_TRUE(evse->SetMaxChargingCurrent(16000, 10000, 6000, true, true, false));
  const auto l = evse->GetOpLimits();
  EXPECT_EQ(l.a.value, SV(16000, -3));
  EXPECT_EQ(l.b.value, SV(10000, -3));
  // An inactive phase keeps its number; only the flag marks it as unused.
  EXPECT_EQ(l.c.value, SV(6000, -3));
  EXPECT_TRUE(l.a.active && l.b.active && !l.c.active);
}

TEST_F(Objects, SetPointIsSplitAmongVehiclesInIntegerDivision) {
  struct Case {
    int vehicles;
    std::int64_t each;
  };
  // 16000 / 2 is 8000 and 16000 / 3 is 5333, with the remainder of 1 dropped.
  for (const Case c : {Case{2, 8000}, Case{3, 5333}}) {
    SCOPED_TRACE(c.vehicles);
    // The vehicle ids repeat from case to case, so each case needs an empty recorder for index 0
    // to mean its own first request.
    engine_ = std::make_unique<testing::FakeEngine>(broker_.host(), broker_.port(), "engine-" + std::to_string(c.vehicles));
    auto evse = NewEvse("evse-1");
    evse->SetManufacturerData(Maker("evse-1"));
    for (int i = 0; i < c.vehicles; ++i) Vehicle("ev-" + std::to_string(i), evse);
    ASSERT_TRUE(evse->SetMaxChargingCurrent(16000, 16000, 16000, true, true, true));
    ASSERT_TRUE(evse->HandleOpLimits());
    for (int i = 0; i < c.vehicles; ++i) {
      // Looked up by vehicle id, so the order in which the requests arrive does not matter.
      const Json sent = Limits("ev-" + std::to_string(i), 0);
      EXPECT_EQ(sent["parentId"], "evse-1");
      EXPECT_EQ(sent["limits"]["a"], Phase(c.each, -3, true));
      EXPECT_EQ(sent["limits"]["c"], Phase(c.each, -3, true));
    }
  }
}

TEST_F(Objects, SymmetricVehicleGetsTheSmallestActivePhaseAsymmetricEachPhase) {
  auto evse = NewEvse("evse-1");
  evse->SetManufacturerData(Maker("evse-1"));
  auto ev = Vehicle("ev-1", evse);
  ASSERT_TRUE(evse->SetMaxChargingCurrent(16000, 10000, 6000, true, true, false));
  ASSERT_TRUE(evse->HandleOpLimits());
  Json sent = Limits("ev-1", 0);
  // The smallest active value is 10000; the inactive 6000 is passed over, yet its phase is sent
  // the common value with its flag still false.
  EXPECT_EQ(sent["limits"], (Json{{"a", Phase(10000, -3, true)}, {"b", Phase(10000, -3, true)},
                                  {"c", Phase(10000, -3, false)}}));
  const auto whole = engine_->Requests("emobility.opev.chargingCurrentLimits").front();
  EXPECT_EQ(whole.source, "backend");

  ev->SetAsymmetricChargingSupported(true);
  // Sends again without a new set-point: the stored one was not altered by the first split or by
  // the levelling.
  ASSERT_TRUE(evse->HandleOpLimits());
  sent = Limits("ev-1", 1);
  EXPECT_EQ(sent["limits"], (Json{{"a", Phase(16000, -3, true)}, {"b", Phase(10000, -3, true)},
                                  {"c", Phase(6000, -3, false)}}));
}

// A vehicle that charges alike on every phase gets the smallest active
// limit, whichever phase holds it; an inactive phase's smaller one is not it.
TEST_F(Objects, SymmetricLimitIsTheSmallestActiveOnWhicheverPhase) {
  struct Case {
    std::uint64_t l1, l2, l3;
    bool a1, a2, a3;
    std::int64_t want;
  };
  const Case cases[] = {
      {6000, 16000, 10000, true, true, true, 6000},
      {16000, 6000, 10000, true, true, true, 6000},
      {16000, 10000, 6000, true, true, true, 6000},
      {16000, 10000, 6000, true, true, false, 10000},
      {6000, 16000, 10000, false, true, true, 10000},
  };
  auto evse = NewEvse("evse-1");
  evse->SetManufacturerData(Maker("evse-1"));
  // A single vehicle, so the division by one leaves the numbers as set and only the levelling is
  // tested.
  Vehicle("ev-1", evse);
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.l1 << "/" << c.l2 << "/" << c.l3);
    ASSERT_TRUE(evse->SetMaxChargingCurrent(c.l1, c.l2, c.l3, c.a1, c.a2, c.a3));
    ASSERT_TRUE(evse->HandleOpLimits());
    // The recorder keeps earlier requests, and each case sends exactly one, so the running index
    // picks the request of this case.
    const Json limits = Limits("ev-1", sent++)["limits"];
    EXPECT_EQ(limits, (Json{{"a", Phase(c.want, -3, c.a1)}, {"b", Phase(c.want, -3, c.a2)},
                            {"c", Phase(c.want, -3, c.a3)}}));
  }
}

TEST_F(Objects, VehicleOfAWallboxWithoutSetPointGetsZeroInactive) {
  auto evse = NewEvse("evse-1");
  Vehicle("ev-1", evse);
  // Sending does not need manufacturer data; only SetMaxChargingCurrent does. With no active phase
  // the common value is {0, 0}, hence scale 0 rather than -3.
  ASSERT_TRUE(evse->HandleOpLimits());
  EXPECT_EQ(Limits("ev-1", 0)["limits"],
            (Json{{"a", Phase(0, 0, false)}, {"b", Phase(0, 0, false)}, {"c", Phase(0, 0, false)}}));
}

TEST(ScaledValues, MinimumComparesValuesNotNumbers) {
  EXPECT_EQ(GetScaledValuesMinimum({SV(16, 0), SV(16000, -3), SV(17, 0)}), SV(16, 0));  // tie: the earlier
  // 6500 is the larger number but stands for 6.5, which is below 7.
  EXPECT_EQ(GetScaledValuesMinimum({SV(7, 0), SV(6500, -3)}), SV(6500, -3));
  EXPECT_EQ(GetScaledValuesMinimum({}), SV(0, 0));
  EXPECT_DOUBLE_EQ(api::GetScaledValue(SV(5, -1)), 0.5);
}

TEST(Constraints, CombinedRangeIsWhatEveryReportedPhaseAllows) {
  // The temporary wallbox is freed at the end of this statement, since the vehicle refers to it
  // only weakly. Null handler and client are enough because nothing is sent here.
  auto ev = NewEv("ev-1", NewEvse("evse-1"), {}, nullptr, nullptr);
  api::ChargingCurrentConstraintsData d;
  d.actorId = "ev-1";
  // The fields are value, minimum and maximum, in that order.
  d.permittedValues.a = api::CurrentConstraint{std::nullopt, SV(6, 0), SV(16, 0)};
  d.permittedValues.b = api::CurrentConstraint{std::nullopt, SV(8000, -3), SV(32, 0)};
  ev->SetCurrentConstraints(d);
  ev->DetermineCurrentConstraint();
  // Bits for phases a and b, 1 + 2; the call with only phase c below gives 4.
  EXPECT_EQ(ev->GetPhasesUsed(), 3);
  EXPECT_EQ(ev->GetCurrentConstraint().min, SV(8000, -3));
  EXPECT_EQ(ev->GetCurrentConstraint().max, SV(16, 0));
  EXPECT_FALSE(ev->GetCurrentConstraint().value);

  api::ChargingCurrentConstraintsData onlyC;
  onlyC.permittedValues.c = api::CurrentConstraint{std::nullopt, SV(10, 0), SV(20, 0)};
  ev->SetCurrentConstraints(onlyC);
  ev->DetermineCurrentConstraint();
  EXPECT_EQ(ev->GetPhasesUsed(), 4);
  // Largest of the minima 6, 8 and 10; the maximum below is the smallest of 16, 32 and 20.
  EXPECT_EQ(ev->GetCurrentConstraint().min, SV(10, 0));  // a and b still take part
  EXPECT_EQ(ev->GetCurrentConstraint().max, SV(16, 0));

  auto onlyMax = NewEv("ev-2", NewEvse("evse-1"), {}, nullptr, nullptr);
  api::ChargingCurrentConstraintsData m;
  m.permittedValues.a = api::CurrentConstraint{std::nullopt, std::nullopt, SV(16, 0)};
  m.permittedValues.b = api::CurrentConstraint{std::nullopt, std::nullopt, SV(15, 0)};
  onlyMax->SetCurrentConstraints(m);
  onlyMax->DetermineCurrentConstraint();
  // An unreported minimum stays absent instead of turning into zero.
  EXPECT_FALSE(onlyMax->GetCurrentConstraint().min);
  EXPECT_EQ(onlyMax->GetCurrentConstraint().max, SV(15, 0));
}

TEST(Measurements, MergeReplacesOnlyThePhasesCarried) {
  auto ev = NewEv("ev-1", NewEvse("evse-1"), {}, nullptr, nullptr);
  api::PhaseValues first;
  first.a = api::PhaseValue{SV(10, 0)};
  first.b = api::PhaseValue{SV(11, 0)};
  first.c = api::PhaseValue{SV(12, 0)};
  ev->MergeCurrentMeasurement(first);
  api::PhaseValues onlyB;
  onlyB.b = api::PhaseValue{SV(5, 0)};
  // Only b is carried, so a and c must keep 10 and 12 from the first merge.
  ev->MergeCurrentMeasurement(onlyB);
  const auto now = ev->GetLatestCurrentMeasurement();
  EXPECT_EQ(now.a->value, SV(10, 0));
  EXPECT_EQ(now.b->value, SV(5, 0));
  EXPECT_EQ(now.c->value, SV(12, 0));
  EXPECT_EQ(ev->GetLatestPowerMeasurement().a->value, SV(0, 0));  // three zero phases at creation
}

}  // namespace
}  // namespace hesk::kaviro::emobility
