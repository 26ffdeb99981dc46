#include <gtest/gtest.h>

#include "tavessa/evse/evse.h"
#include "tavessa/evse/tests/fakeclient.h"
#include "tavessa/types/tests/fakes.h"

namespace hesk::tavessa::evse {
namespace {

using namespace std::chrono_literals;
using testing::ClientCall;
using testing::FakeClient;
using types::MeterReading;
using types::Setpoints;

// One wallbox object on a manual clock with a recording driver client.
class WallboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WallboxOptions o;
    o.clock = clock_;
    o.clientFactory = [this](const std::string& name, const std::string&) -> Result<std::shared_ptr<evsedbus::Client>> {
      ++made_;
      if (name == "unreachable") return Fail("no bus");
      return std::shared_ptr<evsedbus::Client>(client_);
    };
    evse_ = NewEVSE(o);
    types::Information info;
    info.ID = "wb-1";
    ASSERT_TRUE(evse_->SetEVSEInfo(info));
    ASSERT_TRUE(evse_->SetDbusInfo("org.hesk.brisko1", "/org/hesk/brisko1"));
  }
  static Setpoints Offer(std::uint64_t mA) { return {{0, mA, mA, mA}, {false, true, true, true}}; }
  static Setpoints PauseSetpoint() { return {{}, {false, true, true, true}}; }

  std::shared_ptr<clock::ManualClock> clock_ = std::make_shared<clock::ManualClock>();
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  int made_ = 0;
  EVSEPtr evse_;
};

TEST_F(WallboxTest, SetpointsGoToTheDriverWithoutTotal) {
  ASSERT_TRUE(evse_->SendMaxCurrent({{99, 6000, 7000, 0}, {true, true, true, false}}));
  EXPECT_EQ(client_->Calls().back(), (ClientCall{"SetMaxChargingCurrent", "wb-1", 6000, 7000, 0, true, true, false}));
  client_->Fail("EEBus EVSE with ID  does not exist");
  auto r = evse_->SendMaxCurrent(Offer(6000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "EEBus EVSE with ID  does not exist");
}

TEST_F(WallboxTest, DbusTargetIsMadeOnlyWhenItChanges) {
  EXPECT_EQ(made_, 1);
  ASSERT_TRUE(evse_->SetDbusInfo("org.hesk.brisko1", "/org/hesk/brisko1"));
  EXPECT_EQ(made_, 1);
  // A client that cannot be made leaves the wallbox without one; the same
  // target again makes no new attempt.
  EXPECT_FALSE(evse_->SetDbusInfo("unreachable", "/x"));
  EXPECT_EQ(made_, 2);
  EXPECT_TRUE(evse_->SetDbusInfo("unreachable", "/x"));
  EXPECT_EQ(made_, 2);
  EXPECT_FALSE(evse_->SendMaxCurrent(Offer(6000)));
  EXPECT_FALSE(evse_->SetStateOverride(true, 14));
  EXPECT_FALSE(evse_->SetPhaseUsageDBUS(1));
  EXPECT_TRUE(client_->Calls().empty());
}

TEST_F(WallboxTest, PhasesAreFlaggedAboveOneAmpere) {
  evse_->SetCurrentMeasurement({0, 1000, 1001, 0});
  auto p = evse_->GetEvParameters().PhasesUsed;
  EXPECT_FALSE(p.L1);  // exactly 1000 mA is not enough
  EXPECT_TRUE(p.L2);
  EXPECT_FALSE(p.L3);
  EXPECT_FALSE(p.Total);
  EXPECT_EQ(evse_->GetCurrentMeasurement(), (MeterReading{0, 1000, 1001, 0}));
}

// A vehicle that goes from three phases to one: after more than 180 s it is
// offered its minimum on the three phases and the flags start afresh.
TEST_F(WallboxTest, StoppedChargingFallbackAfterMoreThan180s) {
  evse_->SetEvParameters({6000, 16000, {}, true});
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(8000)));
  evse_->SetCurrentMeasurement({0, 8000, 8000, 8000});
  const auto before = client_->Calls().size();

  evse_->SetCurrentMeasurement({0, 8000, 0, 0});  // timing starts
  clock_->Advance(180s);
  evse_->SetCurrentMeasurement({0, 8000, 0, 0});  // exactly 180 s: nothing
  EXPECT_EQ(client_->Calls().size(), before);
  clock_->Advance(1ms);
  evse_->SetCurrentMeasurement({0, 8000, 0, 0});
  ASSERT_EQ(client_->Calls().size(), before + 1);
  EXPECT_EQ(client_->Calls().back(), (ClientCall{"SetMaxChargingCurrent", "wb-1", 6000, 6000, 6000, true, true, true}));
  EXPECT_EQ(evse_->GetEvParameters().PhasesUsed, (types::UsedPhases{}));

  evse_->SetCurrentMeasurement({0, 6000, 0, 0});
  EXPECT_EQ(evse_->GetEvParameters().PhasesUsed, (types::UsedPhases{false, true, false, false}));
}

TEST_F(WallboxTest, NoDropWhileTheOfferIsBelowTheMinimumOrTheDropEnds) {
  evse_->SetEvParameters({6000, 16000, {false, true, true, true}, true});
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(5000)));
  const auto before = client_->Calls().size();
  evse_->SetCurrentMeasurement({0, 0, 0, 0});
  clock_->Advance(200s);
  evse_->SetCurrentMeasurement({0, 0, 0, 0});
  EXPECT_EQ(client_->Calls().size(), before);

  // A record without a drop ends the timing: the time starts again.
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(6000)));
  evse_->SetCurrentMeasurement({0, 0, 7000, 7000});
  clock_->Advance(100s);
  evse_->SetCurrentMeasurement({0, 7000, 7000, 7000});
  clock_->Advance(100s);
  evse_->SetCurrentMeasurement({0, 0, 7000, 7000});
  EXPECT_EQ(client_->Calls().size(), before + 1);
}

// A vehicle that draws nothing because the set-point never reached its
// wallbox (the driver was gone, or started anew and holds none) has not
// stopped charging on its phases: no fallback however long it lasts.
TEST_F(WallboxTest, NoDropForAnOfferTheDriverDidNotTake) {
  evse_->SetEvParameters({6000, 16000, {false, true, true, true}, true});
  client_->Fail("The name org.hesk.brisko1 was not provided by any .service files");
  ASSERT_FALSE(evse_->SendMaxCurrent(Offer(8000)));
  const auto before = client_->Calls().size();
  evse_->SetCurrentMeasurement({});
  clock_->Advance(200s);
  evse_->SetCurrentMeasurement({});
  EXPECT_EQ(client_->Calls().size(), before);
  EXPECT_EQ(evse_->GetEvParameters().PhasesUsed, (types::UsedPhases{false, true, true, true}));

  // Taken, then the driver starts anew: the same.
  client_->Fail("");
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(8000)));
  evse_->DriverSeen();
  const auto taken = client_->Calls().size();
  evse_->SetCurrentMeasurement({});
  clock_->Advance(200s);
  evse_->SetCurrentMeasurement({});
  EXPECT_EQ(client_->Calls().size(), taken);
  EXPECT_EQ(evse_->GetDriverRun(), 1u);

  // Taken again: a real drop runs the fallback after 180 s.
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(8000)));
  evse_->SetCurrentMeasurement({});
  clock_->Advance(181s);
  evse_->SetCurrentMeasurement({});
  EXPECT_EQ(client_->Calls().size(), taken + 2);
}

TEST_F(WallboxTest, ProtectiveTimeoutAfterPauseUntilStateElevenOr480s) {
  ASSERT_TRUE(evse_->SendMaxCurrent(PauseSetpoint()));
  evse_->SetState(10);
  evse_->SetState(12);
  EXPECT_TRUE(evse_->ProtectiveTimeoutActive());
  EXPECT_EQ(evse_->GetState(), 12);
  EXPECT_TRUE(evse_->ProtectiveTimeoutActive());
  EXPECT_FALSE(evse_->IsCharging());
  evse_->SetState(11);
  EXPECT_EQ(evse_->GetState(), 11);
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());

  evse_->SetState(10);
  evse_->SetState(12);
  ASSERT_TRUE(evse_->ProtectiveTimeoutActive());
  clock_->Advance(480s);
  evse_->GetState();
  EXPECT_TRUE(evse_->ProtectiveTimeoutActive());
  clock_->Advance(1s);
  evse_->GetState();
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());
}

// A pause for want of a grid reading starts no protective timeout; once the
// hold ends, a pause does again.
TEST_F(WallboxTest, HeldPauseStartsNoProtectiveTimeout) {
  evse_->HoldProtectiveTimeout(true);
  ASSERT_TRUE(evse_->SendMaxCurrent(PauseSetpoint()));
  evse_->SetState(10);
  evse_->SetState(12);
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());
  evse_->HoldProtectiveTimeout(false);
  evse_->SetState(10);
  evse_->SetState(12);
  EXPECT_TRUE(evse_->ProtectiveTimeoutActive());
}

TEST_F(WallboxTest, ProtectiveTimeoutNeedsAPauseAndNoUserInput) {
  // Not a pause: no timeout, and the user input stays noted.
  evse_->DisableProtectiveTimeout(true);
  ASSERT_TRUE(evse_->SendMaxCurrent(Offer(6000)));
  evse_->SetState(10);
  evse_->SetState(12);
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());
  // A pause after user input: the next state change starts none (and any
  // state change after a pause clears the user input), the one after does.
  evse_->SetState(10);
  EXPECT_TRUE(evse_->SendMaxCurrent(Offer(6000)));
  ASSERT_TRUE(evse_->SendMaxCurrent(PauseSetpoint()));
  evse_->SetState(12);
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());
  evse_->SetState(10);
  evse_->SetState(12);
  EXPECT_TRUE(evse_->ProtectiveTimeoutActive());
  evse_->DisableProtectiveTimeout(false);
  EXPECT_FALSE(evse_->ProtectiveTimeoutActive());
}

// The priority list, with wallboxes that record what they are sent.
std::shared_ptr<tavessa::testing::FakeEVSE> Fake(const std::string& id, std::uint64_t min, types::UsedPhases phases) {
  return std::make_shared<tavessa::testing::FakeEVSE>(id, 10, types::EvParameters{min, 16000, phases, true});
}

TEST(PrioList, KeepsOrderAndSendsZeroOnRemoval) {
  auto list = NewPrioList();
  auto a = Fake("a", 6000, {}), b = Fake("b", 6000, {}), c = Fake("c", 6000, {});
  list->AddEVSEtoPrioList(a);
  list->AddEVSEtoPrioList(b);
  list->AddEVSEtoPrioList(c);
  list->AddEVSEtoPrioList(a);
  list->AddEVSEtoPrioList(nullptr);
  ASSERT_EQ(list->GetEVSEs().size(), 3u);
  EXPECT_EQ(list->GetEVSEs()[0], a);

  list->RemoveEVSEFromPrioList("b");
  auto rest = list->GetEVSEs();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], a);
  EXPECT_EQ(rest[1], c);
  ASSERT_EQ(b->sent.size(), 1u);
  EXPECT_EQ(b->sent[0], (Setpoints{{}, {true, true, true, true}}));
  list->RemoveEVSEFromPrioList("b");
  EXPECT_EQ(b->sent.size(), 1u);
  EXPECT_FALSE(list->IsEVSEInPrioList("b"));
  EXPECT_TRUE(list->IsEVSEInPrioList("c"));

  EXPECT_TRUE(list->SendMaxCurrent("c", Setpoints{{0, 7000, 0, 0}, {false, true, false, false}}));
  EXPECT_EQ(c->sent.size(), 1u);
  auto r = list->SendMaxCurrent("b", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot find evse-id (b) to send max current");
}

TEST(PrioList, SumsOfMinimumCurrents) {
  struct Entry {
    std::uint64_t min;
    types::UsedPhases phases;
  };
  struct Case {
    std::vector<Entry> list;
    std::uint64_t maxIMinTotal;
    std::uint64_t sum;
    MeterReading perPhase;
  };
  const types::UsedPhases all{false, true, true, true}, l1{false, true, false, false},
      l12{true, true, true, false}, l3{false, false, false, true};
  const std::vector<Case> cases = {
      {{}, 6000, 0, {}},
      {{{6000, all}}, 18000, 18000, {0, 6000, 6000, 6000}},
      {{{5000, l1}}, 6000, 5000, {0, 5000, 0, 0}},
      // The Total flag does not count as a phase.
      {{{6000, l12}, {8000, l3}}, 12000, 20000, {0, 6000, 6000, 8000}},
      {{{6000, {}}}, 6000, 0, {}},
  };
  for (const auto& c : cases) {
    auto list = NewPrioList();
    int n = 0;
    for (const auto& e : c.list) list->AddEVSEtoPrioList(Fake("w" + std::to_string(n++), e.min, e.phases));
    EXPECT_EQ(list->GetEVSEMaxIMinTotal(), c.maxIMinTotal) << n;
    auto [sum, perPhase] = list->GetSumIMin();
    EXPECT_EQ(sum, c.sum) << n;
    EXPECT_EQ(perPhase, c.perPhase) << n;
  }
}

TEST(TopicWords, DriverOfEachManufacturerWord) {
  EXPECT_EQ(ManufacturerWord("gdr/local/config/eebus/evse"), "eebus");
  EXPECT_EQ(ManufacturerWord("gdr/local/values/waltherwerke/evse"), "waltherwerke");
  EXPECT_EQ(ManufacturerWord("gdr/local/config/smart-meter"), "");
  EXPECT_EQ(ManufacturerWord("gdr/local/config/a/b/evse"), "");
  EXPECT_EQ(DriverWord("eebus"), "kaviro1");
  EXPECT_EQ(DriverWord("waltherwerke"), "brisko1");
  EXPECT_EQ(DriverWord("vitomar"), "");
}

}  // namespace
}  // namespace hesk::tavessa::evse
