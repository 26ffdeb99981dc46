// Initialisation and supervision against the fake engine: the supervision's
// ticks on a manual clock, the exchanges on the real clock with short
// time-outs, notifications through the monitoring stand-in on a private bus.
#include "lumora/initship/initship.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/dbus/dbus.h"
#include "foundation/paths/paths.h"
#include "tests/support/dbus.h"
#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
namespace is = hesk::lumora::initship;
namespace mt = hesk::lumora::msgtypes;
using hesk::testing::FakeEngine;
using Json = nlohmann::json;

class FixedDevice final : public hesk::lumora::deviceinfo::Reader {
 public:
  std::string GetProductName() const override { return "home controller"; }
  std::string GetManufacturerName() const override { return "hesk"; }
  std::string GetProductCode() const override { return "HC1"; }
  std::string GetDeviceType() const override { return "hesk-hc1"; }
};

class InitShipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = (bus_.Dir().path() / "notes.jsonl").string();
    bus_.StartStandin("vitomar", {"--record", record_}, hesk::dbus::BusName("vitomar1"));
    auto n = hesk::notification::NewClient("lumora");
    ASSERT_TRUE(n);
    notes_ = std::move(*n);
    engine_ = std::make_unique<FakeEngine>(broker_.host(), broker_.port());
    engine_->SetOwnSki("own-ski-1");
    values_ = std::make_unique<hesk::testing::MqttInbox>(broker_.host(), broker_.port(), "eebus/local/values/#");
    auto c = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "lumora-under-test");
    ASSERT_TRUE(c);
    client_ = std::move(*c);
    channel_ = hesk::lumora::shipcomm::NewShipCommHandler(
        client_, hesk::lumora::msghandler::NewMsgHandler("ship"), nullptr, nullptr, "lumora-host",
        {.clock = hesk::clock::NewSystemClock(), .replyTimeout = 150ms, .retryPause = 50ms});
  }
  void TearDown() override {
    if (init_) init_->Destructor();
    init_.reset();
    channel_->Destructor();
    client_->Close();
  }

  void Make(int externalInit) {
    is::Options o;
    o.clock = clock_;
    o.hostname = [] { return hesk::Result<std::string>("lumora-host"); };
    o.run = [this](const std::vector<std::string>& argv) -> hesk::Result<void> {
      std::lock_guard l(mutex_);
      runs_.push_back(argv);
      return {};
    };
    auto cfg = hesk::lumora::configuration::NewHandler(
        {.max_nr_connections = 0, .require_external_init = static_cast<std::uint8_t>(externalInit)});
    init_ = is::NewInitShipHandler(channel_, hesk::lumora::localmqttpublish::NewHandler(client_), notes_,
                                   std::move(cfg), std::make_shared<FixedDevice>(), o);
  }

  // Lets the supervision reach its next tick and waits until that step is done.
  void Tick(std::chrono::seconds d) {
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
    clock_->Advance(d);
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  }

  std::vector<std::string> NoteKeys() {
    std::vector<std::string> keys;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) keys.push_back(Json::parse(line)["key"]);
    return keys;
  }
  size_t CountNotes(const std::string& key) {
    auto k = NoteKeys();
    return std::count(k.begin(), k.end(), key);
  }
  size_t Published(const std::string& topic) {
    std::this_thread::sleep_for(100ms);
    size_t n = 0;
    for (const auto& m : values_->Messages()) n += m.topic == topic;
    return n;
  }

  hesk::testing::Mosquitto broker_;
  hesk::testing::PrivateBus bus_;
  std::string record_;
  std::shared_ptr<hesk::notification::Client> notes_;
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<hesk::testing::MqttInbox> values_;
  std::shared_ptr<hesk::mqtt::Client> client_;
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
  EXPECT_EQ(init[0].data.dump(),
            R"({"host":"0.0.0.0","port":16369,"shipId":"lumora-host","instanceName":"home controller",)"
            R"("pinRequirement":"none","maxConnections":0,"brand":"hesk","type":"hesk-hc1","model":"HC1"})");
  EXPECT_TRUE(engine_->IsServerOn());
  EXPECT_TRUE(engine_->IsAnnouncementOn());
  EXPECT_EQ(init_->GetSki(), "own-ski-1");
  Tick(4s);
  Tick(10s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);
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
  auto again = init_->InitializeExternally("a", "b", "c", "d", "e");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "eebus device has already been initialised");
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);
}

TEST_F(InitShipTest, AnnouncementOffTwiceRestartsTheUnitAndTheNextTickInitialisesAgain) {
  engine_->SetAnnouncementStaysOff(true);
  Make(0);
  EXPECT_EQ(engine_->Count("ship.startServiceAnnouncement"), 1u);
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
  EXPECT_EQ(engine_->Count("ship.initialize"), 3u);
  EXPECT_EQ(Published("eebus/local/values/ski"), 2u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
  // The announcement runs for a while, then goes off: restarted at once.
  Tick(60s);
  const size_t before = runs_.size();
  engine_->SetAnnouncement(false);
  engine_->SetAnnouncementStaysOff(true);
  Tick(60s);
  std::lock_guard l(mutex_);
  EXPECT_EQ(runs_.size(), before + 1);
}

TEST_F(InitShipTest, ErrorNotificationOncePerRunOfFailures) {
  Make(1);
  EXPECT_EQ(engine_->Count("ship.initialize"), 0u) << "waits for the identity from outside";
  Tick(4s);
  EXPECT_TRUE(NoteKeys().empty());
  Tick(10s);
  Tick(30s);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  ASSERT_TRUE(init_->InitializeExternally("ext-id", "inst", "brand", "model", "type"));
  auto init = engine_->Requests("ship.initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].data["shipId"], "ext-id");
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 0u) << "only the supervision sets the flag";
  Tick(60s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
  // A silent engine: a new run of failures notifies again, once.
  engine_->SetSilence("ship.isShipServerStarted");
  Tick(60s);
  Tick(60s);
  Tick(60s);
  EXPECT_EQ(CountNotes(is::kNoteError), 2u);
}

TEST_F(InitShipTest, RefusedIdentityIsSentAgainOnTheNextTick) {
  engine_->SetRefuse("ship.initialize", "initialize rejected");
  Make(0);
  Tick(4s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
  EXPECT_EQ(engine_->Count("ship.isShipServerStarted"), 0u);
  EXPECT_EQ(CountNotes(is::kNoteError), 0u) << "the first failing tick";
  Tick(10s);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  engine_->ClearFaults();
  Tick(30s);
  EXPECT_EQ(engine_->Count("ship.initialize"), 4u);
  EXPECT_EQ(Published("eebus/local/values/shipID"), 1u);
  EXPECT_EQ(CountNotes(is::kNoteError), 1u);
  EXPECT_EQ(CountNotes(is::kNoteSuccess), 1u);
}

}  // namespace
