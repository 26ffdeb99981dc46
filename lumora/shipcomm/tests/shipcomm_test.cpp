// The SHIP channel against the fake engine on a private broker, with a
// manual clock for the reply time-out and the pause before the retry.
#include "lumora/shipcomm/shipcomm.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"

namespace {

using namespace std::chrono_literals;
namespace mt = hesk::lumora::msgtypes;
namespace sc = hesk::lumora::shipcomm;
using hesk::testing::FakeEngine;

// Each test drives one channel against its own broker and engine. The engine and the client
// connect in SetUp to the broker that is already running, and the callbacks only store what they
// get for the test to check.
class ShipCommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<FakeEngine>(broker_.host(), broker_.port());
    auto c = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "lumora-under-test");
    ASSERT_TRUE(c) << c.error().message;
    client_ = std::move(*c);
    channel_ = sc::NewShipCommHandler(
        client_, hesk::lumora::msghandler::NewMsgHandler("ship"),
        [this](const mt::ConnectionInfo& info) {
          // The tests read the stored vectors under this same mutex, so a callback on another
          // thread cannot race with them.
          std::lock_guard l(mutex_);
          connections_.push_back(info);
        },
        [this](const hesk::lumora::msghandler::Message& m, const mt::OnTrustCertificateMessage& t) {
          std::lock_guard l(mutex_);
          trust_.emplace_back(m.ID, t.ski);
        },
        "host-under-test", sc::Options{.clock = clock_});
  }
  // The channel goes first, while its client is still open; its callbacks write into members of
  // this fixture, so it must be shut down before they are destroyed.
  void TearDown() override {
    channel_->Destructor();
    client_->Close();
  }

  // Runs DoMqttReply on a task of its own.
  std::future<hesk::Result<mt::Reply>> Start(const std::string& name) {
    // Request blocks until it has a reply or has used up its tries, so it needs its own thread
    // while the test moves the clock. The name is copied because the task may outlive the caller's
    // argument.
    return std::async(std::launch::async, [this, name] { return channel_->Request(name, mt::EmptyRecord{}); });
  }
  // Waits until the channel sleeps on the clock (in its wait or its pause);
  // the short real pause first lets a thread that the last Advance woke reach
  // its next wait.
  void AwaitSleep() {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
  }

  // Declared first and therefore destroyed last, after the engine and the client that are
  // connected to it.
  hesk::testing::Mosquitto broker_;
  std::shared_ptr<hesk::clock::ManualClock> clock_ = std::make_shared<hesk::clock::ManualClock>();
  std::unique_ptr<FakeEngine> engine_;
  std::shared_ptr<hesk::mqtt::Client> client_;
  std::unique_ptr<sc::Handler> channel_;
  std::mutex mutex_;
  std::vector<mt::ConnectionInfo> connections_;
  std::vector<std::pair<std::string, std::string>> trust_;
};

TEST_F(ShipCommTest, ReplyIsMatchedByRelationAndCarriesTheSource) {
  engine_->SetOwnSki("abc123");
  auto r = channel_->Request("getOwnSki", mt::EmptyRecord{});
  ASSERT_TRUE(r) << r.error().message;
  auto* ski = std::get_if<mt::GetOwnSkiReply>(&*r);
  // get_if gives null when the reply holds another type; the message then names the type that
  // came.
  ASSERT_NE(ski, nullptr) << sc::ReplyName(*r);
  EXPECT_EQ(ski->ski, "abc123");
  auto reqs = engine_->Requests("ship.getOwnSki");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].source, "host-under-test");
  // An empty record travels as an empty JSON object, not as null.
  EXPECT_EQ(reqs[0].data, FakeEngine::Json::object());
  EXPECT_EQ(reqs[0].envelope["specversion"], "1.0");
}

TEST_F(ShipCommTest, LateAnswerIsDroppedAndTheRetryTakesItsOwn) {
  engine_->SetOwnSki("late");
  // The count 1 silences the first request only, so the retry gets an answer.
  engine_->SetSilence("ship.getOwnSki", 1);
  auto f = Start("getOwnSki");
  ASSERT_TRUE(engine_->WaitForCount("ship.getOwnSki", 1, 5s));
  // The clock may move only once the channel sleeps: a wait that began after the Advance would
  // count its 1500 ms from the later time and not run out.
  AwaitSleep();
  clock_->Advance(1500ms);  // the first wait runs out
  AwaitSleep();             // the pause before the retry
  engine_->AnswerLate(engine_->Requests("ship.getOwnSki")[0]);
  std::this_thread::sleep_for(100ms);  // the late answer arrives while nobody waits for it
  // This ends the pause. The second request is answered by the engine, so no further step of the
  // clock is needed.
  clock_->Advance(1000ms);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(std::holds_alternative<mt::GetOwnSkiReply>(*r));
  auto reqs = engine_->Requests("ship.getOwnSki");
  ASSERT_EQ(reqs.size(), 2u);
  // The retry carries a new id, which is what tells its answer from one that relates to the first
  // request.
  EXPECT_NE(reqs[0].id, reqs[1].id);
}

TEST_F(ShipCommTest, SilenceFailsAfterBothTriesWithTheTimeOutError) {
  engine_->SetSilence("ship.isShipServerStarted");
  auto f = Start("isShipServerStarted");
  // The steps are the first wait (1500 ms), the pause (1000 ms) and the second wait (1500 ms): 4 s
  // on the manual clock and two requests at the engine.
  for (auto step : {1500ms, 1000ms, 1500ms}) {
    AwaitSleep();
    clock_->Advance(step);
  }
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Request to eebus stack has timed out (EebusErrCode:0)");
  EXPECT_EQ(r.error().code, 0);
  EXPECT_EQ(engine_->Count("ship.isShipServerStarted"), 2u);
}

TEST_F(ShipCommTest, DuplicateAnswerIsDroppedWithoutHarmToTheNextExchange) {
  engine_->SetDuplicate("ship.isShipServerStarted");
  engine_->SetServer(true);
  // The second round runs while the extra answer of the first may still come in.
  for (int i = 0; i < 2; ++i) {
    auto r = channel_->Request("isShipServerStarted", mt::EmptyRecord{});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(std::holds_alternative<mt::ServerEnabledReply>(*r));
    EXPECT_TRUE(std::get<mt::ServerEnabledReply>(*r).enabled);
  }
  engine_->SetDuplicate("ship.isShipServerStarted", false);
  // A request of another type shows a leftover at once: a stray ServerEnabledReply would fail the
  // type check below.
  auto other = channel_->Request("getOwnSki", mt::EmptyRecord{});
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<mt::GetOwnSkiReply>(*other));
}

TEST_F(ShipCommTest, RefusalIsDeliveredAsResultAndCommandAnswersAreIgnored) {
  ASSERT_TRUE(channel_->Command("startShipServer", mt::EmptyRecord{}));
  ASSERT_TRUE(engine_->WaitForCount("ship.startShipServer", 1, 5s));
  engine_->SetAnswer("ship.initialize", "result", {{"errorNumber", 2}, {"description", "initialize rejected"}});
  auto r = channel_->Request("initialize", mt::InitializeMsg{});
  // A refusal counts as a reply, so the Result is good and the caller has to look at errorNumber
  // itself.
  ASSERT_TRUE(r);
  auto* result = std::get_if<mt::ResultMessage>(&*r);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->errorNumber, 2);
  EXPECT_EQ(result->description, "initialize rejected");
}

TEST_F(ShipCommTest, GarbageOrAResultWithoutDataLeavesTheExchangeToTimeOut) {
  struct Case {
    std::string name;
    std::function<void()> fault;
  };
  // Three answers that cannot be used: text that is no JSON, a result whose data is null, and a
  // "connected" field holding a text.
  const std::vector<Case> cases = {
      {"getOwnSki", [&] { engine_->SetGarbage("ship.getOwnSki", "{not json"); }},
      {"addPreTrustEntry", [&] { engine_->SetAnswer("ship.addPreTrustEntry", "result", nullptr); }},
      {"isConnected", [&] { engine_->SetAnswer("ship.isConnected", "connected", {{"connected", "yes"}}); }},
  };
  for (const auto& c : cases) {
    // Faults stay set in the engine until cleared, so each case starts from none.
    engine_->ClearFaults();
    c.fault();
    auto f = Start(c.name);
    // An unusable answer must not end the wait early; if it did, the channel would sleep fewer
    // than three times and AwaitSleep would fail.
    for (auto step : {1500ms, 1000ms, 1500ms}) {
      AwaitSleep();
      clock_->Advance(step);
    }
    EXPECT_FALSE(f.get()) << c.name;
  }
}

TEST_F(ShipCommTest, NotificationsReachTheCallbacks) {
  engine_->Notify("ship.onClose", {{"code", 4001}, {"reason", "r"},
                                   {"connection", FakeEngine::Connection("AB", "WB-1", true, 0)}});
  engine_->Notify("ship.onDataExchangeEnabled", {{"connection", FakeEngine::Connection("cd", "WB-2", true, 100)}});
  // Sent between good notifications to show that it is dropped and the later ones still arrive;
  // the exact count of two connections below depends on that.
  engine_->PublishRaw("ship.onClose", "garbage");
  const std::string id =
      engine_->Notify("ship.onTrustCertificate",
                      {{"connection", FakeEngine::Connection("ef", "", false, 0)}, {"ski", "ef"}, {"certificate", "30"}});
  // Polls for at most 100 times 20 ms, about 2 s. The lock is released before each sleep, or the
  // callbacks could not add anything.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard l(mutex_);
      if (connections_.size() >= 2 && !trust_.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard l(mutex_);
  ASSERT_EQ(connections_.size(), 2u);
  EXPECT_EQ(connections_[0].ski, "AB");
  EXPECT_FALSE(connections_[0].isConnected) << "onClose always reports the connection closed";
  EXPECT_EQ(connections_[0].trustLevel.userTrustLevel, 0);
  EXPECT_TRUE(connections_[1].isConnected);
  ASSERT_EQ(trust_.size(), 1u);
  // The callback's message ID is the id under which the engine sent the notification.
  EXPECT_EQ(trust_[0].first, id);
  EXPECT_EQ(trust_[0].second, "ef");
}

}  // namespace
