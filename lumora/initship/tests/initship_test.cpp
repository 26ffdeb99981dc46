// Initialisation and supervision against the fake engine: the supervision's
// ticks on a manual clock, the exchanges on the real clock with short
// time-outs, on the shared bench.
#include "lumora/initship/initship.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/paths/paths.h"
#include "lumora/testsupport/bench.h"

namespace {

using namespace std::chrono_literals;
namespace is = hesk::lumora::initship;
namespace mt = hesk::lumora::msgtypes;
using hesk::testing::FakeEngine;
using Json = nlohmann::json;

class InitShipTest : public ::testing::Test {
 protected:
  // The exchanges run on the real clock: a request the engine leaves unanswered fails after 150
  // ms, so tests with a silent engine stay short.
  InitShipTest() {
    engine_->SetOwnSki("own-ski-1");
    channel_ = hesk::lumora::shipcomm::NewShipCommHandler(
        bench_.Client(), hesk::lumora::msghandler::NewMsgHandler("ship"), nullptr, nullptr, "lumora-host",
        {.clock = hesk::clock::NewSystemClock(), .replyTimeout = 150ms, .retryPause = 50ms});
  }
  // The supervision goes first: its steps exchange messages over channel_, and its Destructor
  // waits for the task, so no step is under way when the channel is shut down.
  void TearDown() override {
    if (init_) init_->Destructor();
    init_.reset();
    channel_->Destructor();
  }

  // externalInit 0 has the handler send its identity while it is being made; 1 leaves that to
  // InitializeExternally. As a first step already runs in here, engine faults meant for that step
  // must be set before the call.
  void Make(int externalInit) {
    is::Options o;
    o.clock = clock_;
    o.hostname = [] { return hesk::Result<std::string>("lumora-host"); };
    // Records the command instead of running it and reports success. The supervision task makes
    // this call, hence the lock around runs_.
    o.run = [this](const std::vector<std::string>& argv) -> hesk::Result<void> {
      std::lock_guard l(mutex_);
      runs_.push_back(argv);
      return {};
    };
    auto cfg = hesk::lumora::configuration::NewHandler(
        {.max_nr_connections = 0, .require_external_init = static_cast<std::uint8_t>(externalInit)});
    init_ = is::NewInitShipHandler(
        channel_, hesk::lumora::localmqttpublish::NewHandler(bench_.Client()), bench_.Notes(), std::move(cfg),
        std::make_shared<hesk::lumora::testing::FixedDevice>("home controller", "hesk", "HC1", "hesk-hc1"), o);
  }

  // Lets the supervision reach its next tick and waits until that step is done.
  void Tick(std::chrono::seconds d) {
    // Real time for the task to finish what it is doing and go to sleep on the manual clock;
    // advancing before it sleeps would not wake it.
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
    clock_->Advance(d);
    // Real time for the woken task to leave its old sleep, so that the wait below is for the sleep
    // after the step.
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  }

  std::vector<std::string> NoteKeys() { return bench_.NoteKeys(); }
  size_t CountNotes(const std::string& key) { return bench_.CountNotes(key); }
  size_t Published(const std::string& topic) { return bench_.Published(topic); }

  // Declared first because engine_ and values_ are initialised from it; it is also destroyed after
  // them and after the handlers.
  hesk::lumora::testing::Bench bench_;
  FakeEngine* engine_ = &bench_.Engine();
  hesk::testing::MqttInbox* values_ = &bench_.Values();
  std::shared_ptr<hesk::lumora::shipcomm::Handler> channel_;
  std::shared_ptr<hesk::clock::ManualClock> clock_ = std::make_shared<hesk::clock::ManualClock>();
  std::unique_ptr<is::Handler> init_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> runs_;
};

TEST_F(InitShipTest, InternalInitialisationSendsTheIdentityAndPublishesOnce) {
  Make(0);
  auto init = engine_->Requests("ship.initialize");
  ASSERT_EQ(init.size(), 1u) << "sent at construction";
  // Compared as text, so key order counts too. shipId comes from the hostname option,
  // maxConnections from the configuration, and instanceName, brand, type and model from
  // FixedDevice.
  EXPECT_EQ(init[0].data.dump(),
            R"({"host":"0.0.0.0","port":16369,"shipId":"lumora-host","instanceName":"home controller",)"
            R"("pinRequirement":"none","maxConnections":0,"brand":"hesk","type":"hesk-hc1","model":"HC1"})");
  // No tick has passed yet: the step at construction has already switched both on and read the
  // SKI.
  EXPECT_TRUE(engine_->IsServerOn());
  EXPECT_TRUE(engine_->IsAnnouncementOn());
  EXPECT_EQ(init_->GetSki(), "own-ski-1");
  Tick(4s);
  Tick(10s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);
  // One at construction and one for each of the two ticks; the SKI is read every time but
  // published only when it differs.
  EXPECT_EQ(engine_->Count("ship.getOwnSki"), 3u);
  EXPECT_EQ(Published("eebus/local/values/shipID"), 1u);
  EXPECT_EQ(Published("eebus/local/values/ski"), 1u);
  for (const auto& m : values_->Messages()) {
    if (m.topic == "eebus/local/values/shipID") {
      EXPECT_EQ(m.payload, R"({"shipId":"lumora-host"})");
    }
    if (m.topic == "eebus/local/values/ski") {
      EXPECT_EQ(m.payload, R"({"ski":"own-ski-1"})");
    }
  }
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
  // A new SKI is published once more.
  engine_->SetOwnSki("own-ski-2");
  Tick(30s);
  EXPECT_EQ(Published("eebus/local/values/ski"), 2u);
  EXPECT_EQ(init_->GetSki(), "own-ski-2");
  // Once initialised, a second identity is refused without a message to the engine, so the count
  // below stays at 1.
  auto again = init_->InitializeExternally("a", "b", "c", "d", "e");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "eebus device has already been initialised");
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);
}

TEST_F(InitShipTest, AnnouncementOffTwiceRestartsTheUnitAndTheNextTickInitialisesAgain) {
  // Set before Make so that the step at construction already meets an engine whose announcement
  // does not come on when asked.
  engine_->SetAnnouncementStaysOff(true);
  Make(0);
  EXPECT_EQ(engine_->Count("ship.startServiceAnnouncement"), 1u);
  // The second step to find the announcement off: it restarts the unit instead of asking for a
  // start again.
  Tick(4s);
  {
    std::lock_guard l(mutex_);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0], (std::vector<std::string>{hesk::paths::Under("/usr/bin/sudo"), "systemctl", "restart",
                                                  "hesk-app-pavlon.service"}));
  }
  EXPECT_EQ(engine_->Count("ship.startServiceAnnouncement"), 1u) << "the retry is spent";
  Tick(10s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u) << "the restarted engine gets its identity again";
  EXPECT_EQ(Published("eebus/local/values/shipID"), 2u);
  EXPECT_EQ(Published("eebus/local/values/ski"), 1u) << "nothing asked of an engine that is restarting";
  // The announcement runs again: the identity once more, then the SKI.
  engine_->SetAnnouncementStaysOff(false);
  engine_->SetAnnouncement(true);
  Tick(30s);
  // Sent at construction, on the 10 s tick and now. That the 10 s tick's identity did not last
  // shows that this tick, too, ended in a restart.
  EXPECT_EQ(engine_->Count("ship.initialize"), 3u);
  // The value is the same as before, yet it goes out again because the restart cleared the SKI
  // held: once at construction, once now.
  EXPECT_EQ(Published("eebus/local/values/ski"), 2u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
  // The announcement runs for a while, then goes off: restarted at once.
  Tick(60s);
  const size_t before = runs_.size();
  engine_->SetAnnouncement(false);
  engine_->SetAnnouncementStaysOff(true);
  Tick(60s);
  std::lock_guard l(mutex_);
  // Only the increase is checked, as the earlier ticks have left restarts in runs_. One tick is
  // enough here, unlike at the start, where a start request came first.
  EXPECT_EQ(runs_.size(), before + 1);
}

TEST_F(InitShipTest, ErrorNotificationOncePerRunOfFailures) {
  Make(1);
  EXPECT_EQ(engine_->Count("ship.initialize"), 0u) << "waits for the identity from outside";
  // First failing step, so no notification yet. The 10 s tick is the second in a row and notifies;
  // the 30 s tick is the third and stays quiet.
  Tick(4s);
  EXPECT_TRUE(NoteKeys().empty());
  Tick(10s);
  Tick(30s);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  // Sends the identity at once, without waiting for a tick.
  ASSERT_TRUE(init_->InitializeExternally("ext-id", "inst", "brand", "model", "type"));
  auto init = engine_->Requests("ship.initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].data["shipId"], "ext-id");
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 0u) << "only the supervision sets the flag";
  Tick(60s);
  // The supervision sends the outside identity once more on its own tick, and this first good step
  // brings the success notification.
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
  // A silent engine: a new run of failures notifies again, once.
  engine_->SetSilence("ship.isShipServerStarted");
  Tick(60s);
  Tick(60s);
  Tick(60s);
  // One from the first run of failures and one from this run, sent on its second tick; the good
  // step in between started the count afresh.
  EXPECT_EQ(CountNotes(is::kNoteError), 2u);
}

TEST_F(InitShipTest, RefusedIdentityIsSentAgainOnTheNextTick) {
  engine_->SetRefuse("ship.initialize", "initialize rejected");
  Make(0);
  Tick(4s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
  // A refused identity ends the step before the server is looked at.
  EXPECT_EQ(engine_->Count("ship.isShipServerStarted"), 0u);
  EXPECT_EQ(CountNotes(is::kNoteError), 0u) << "the first failing tick";
  Tick(10s);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  engine_->ClearFaults();
  Tick(30s);
  // Construction, the 4 s and 10 s ticks, all refused, and the 30 s tick, which is accepted. Only
  // that last one publishes the ship ID.
  EXPECT_EQ(engine_->Count("ship.initialize"), 4u);
  EXPECT_EQ(Published("eebus/local/values/shipID"), 1u);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
}

}  // namespace
