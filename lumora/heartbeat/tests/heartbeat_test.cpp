// The heartbeat manager on a manual clock, heard by the fake engine.
#include "lumora/heartbeat/heartbeat.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"

namespace {

using namespace std::chrono_literals;
namespace hb = hesk::lumora::heartbeat;
using hesk::testing::FakeEngine;

// Joins a real broker, the fake engine and a handler whose clock moves only when Run advances it.
// broker_ is declared first and so destroyed last, after the engine and the client that were given
// its address.
class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<FakeEngine>(broker_.host(), broker_.port());
    auto c = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "lumora-under-test");
    ASSERT_TRUE(c);
    client_ = std::move(*c);
    handler_ = hb::NewHandler(client_, {.clock = clock_});
  }
  void TearDown() override {
    // The task stops before the client closes, so no step can publish on a closed client.
    handler_->Destructor();
    client_->Close();
  }
  // Moves time on by whole seconds, one at a time, letting the task finish
  // each tick; `each` runs before every second.
  void Run(int seconds, const std::function<void(int)>& each = nullptr) {
    for (int i = 0; i < seconds; ++i) {
      if (each) each(i);
      std::this_thread::sleep_for(10ms);
      // Time moves only while the heartbeat task sleeps; otherwise a tick could fall into a
      // running step and be dropped by the ticker.
      ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
      clock_->Advance(1s);
      ++now_;
    }
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(clock_->WaitForSleepers(1, 5s));
  }
  // Waits for the expected number, then a little longer, so that a surplus heartbeat also has time
  // to arrive and an equality check can catch it.
  size_t Heartbeats(size_t atLeast = 0) {
    engine_->WaitForCount("generic.heartbeat", atLeast, 2s);
    std::this_thread::sleep_for(50ms);
    return engine_->Count("generic.heartbeat");
  }

  hesk::testing::Mosquitto broker_;
  std::unique_ptr<FakeEngine> engine_;
  std::shared_ptr<hesk::mqtt::Client> client_;
  std::shared_ptr<hesk::clock::ManualClock> clock_ = std::make_shared<hesk::clock::ManualClock>();
  std::unique_ptr<hb::Handler> handler_;
  int now_ = 0;
};

TEST_F(HeartbeatTest, NothingWithoutCheckIn) {
  Run(10);
  EXPECT_EQ(Heartbeats(), 0u);
}

TEST_F(HeartbeatTest, ClientCheckingInEveryTwoSecondsGetsAHeartbeatEveryThreeAndAtMostOneMore) {
  // Check-ins at 0, 2, ..., 10 s; ticks at 3, 6, 9, 12, 15 s.
  Run(12, [&](int t) {
    // Each check-in reaches 3 s ahead: the one at 2 s lasts until 5 s and covers the tick at 3 s,
    // the one at 10 s lasts until 13 s and covers the tick at 12 s.
    if (t % 2 == 0 && t <= 10) handler_->CheckInClient("kaviro", 3);
  });
  EXPECT_EQ(Heartbeats(4), 4u);
  auto beats = engine_->Requests("generic.heartbeat");
  EXPECT_EQ(beats[0].data.dump(), R"({"actorId":"","heartbeatTimeout":4})");
  EXPECT_EQ(beats[0].source, "actor");
  EXPECT_EQ(beats[0].envelope["type"], "org.hesk.generic.heartbeat");
  Run(12);  // the last check-in (10 s) runs out at 13 s: the tick at 15 s removes it
  EXPECT_EQ(Heartbeats(), 4u) << "the tick at 12 s was the last";
}

TEST_F(HeartbeatTest, ZeroTimeOutIsRemovedWithoutAHeartbeat) {
  Run(1);
  // Checked in at 1 s with expiry 1 s, the name is removed by the tick at 3 s before the entries
  // are counted.
  handler_->CheckInClient("brief", 0);
  Run(5);
  EXPECT_EQ(Heartbeats(), 0u);
}

TEST_F(HeartbeatTest, ServerCheckInsWithAnotherActorIdFailButCount) {
  ASSERT_TRUE(handler_->CheckInServer("a", 5, "MyServerCem"));
  auto second = handler_->CheckInServer("b", 5, "OtherCem");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "server use case 'b' checked in with actor ID 'OtherCem', but actor ID is already set to 'MyServerCem' "
            "(heartbeats for multiple actor IDs are currently not supported)");
  EXPECT_FALSE(handler_->CheckInServer("c", 5, ""));
  // Taking out the name that brought the actor id does not clear the id. The names b and c were
  // registered although their check-ins failed, and with expiry at 5 s they outlast the tick at 3
  // s.
  ASSERT_TRUE(handler_->CheckOut("a"));
  Run(3);
  ASSERT_EQ(Heartbeats(1), 1u) << "b still counts";
  EXPECT_EQ(engine_->Requests("generic.heartbeat")[0].data["actorId"], "MyServerCem");
}

TEST_F(HeartbeatTest, CheckOutOfAnUnknownName) {
  auto r = handler_->CheckOut("never");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to check out of registry: use case 'never' is not registered");
  handler_->Destructor();
  // TearDown then makes a third call, which must find nothing to do either.
  handler_->Destructor();  // a second call does nothing
}

}  // namespace
