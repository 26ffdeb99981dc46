#include "tavessa/evsedbus/evsedbus.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "platform/kavirostub/kavirostub.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"

namespace hesk::tavessa::evsedbus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kKaviro = "org.hesk.kaviro1";
const std::string kKaviroPath = "/org/hesk/kaviro1";

// A private broker and bus with the EEBUS driver's stand-in serving one wallbox.
class EvseDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kaviro::Options o;
    o.mqttHost = broker_.host();
    o.mqttPort = broker_.port();
    o.interval = 0ms;
    auto stub = platform::kaviro::Start(o);
    ASSERT_TRUE(stub) << stub.error().message;
    stub_ = std::move(*stub);
    stub_->AddWallbox("wb-1", "Garage");
  }
  void TearDown() override {
    if (stub_) stub_->Stop();
  }

  testing::Mosquitto broker_;
  testing::PrivateBus bus_;
  std::unique_ptr<platform::kaviro::Stub> stub_;
};

TEST_F(EvseDbusTest, SetpointReachesTheDriver) {
  auto client = NewClient(kKaviro, kKaviroPath);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->SetMaxChargingCurrent("wb-1", 6000, 7000, 8000, true, true, false));
  auto limits = stub_->Limits("wb-1");
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->l1, 6000u);
  EXPECT_EQ(limits->l2, 7000u);
  EXPECT_EQ(limits->l3, 8000u);
  EXPECT_TRUE(limits->useL2);
  EXPECT_FALSE(limits->useL3);
  ASSERT_TRUE((*client)->SetStateOverride("wb-1", true, 14));
  EXPECT_EQ(stub_->Calls().back(), (platform::kaviro::Call{"SetStateOverride", "wb-1", 0, 0, 0, false, false, false, true, 14}));
}

// Failures come back with the driver's or the bus's own text.
TEST_F(EvseDbusTest, FailuresCarryTheirTexts) {
  auto client = NewClient(kKaviro, kKaviroPath);
  ASSERT_TRUE(client);
  auto unknown = (*client)->SetMaxChargingCurrent("nobody", 6000, 6000, 6000, true, true, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "EEBus EVSE with ID  does not exist");

  // The EEBUS driver offers no phase usage: the bus library answers UnknownMethod.
  auto phase = (*client)->SetPhaseUsageDBUS("wb-1", 1);
  ASSERT_FALSE(phase);
  EXPECT_NE(phase.error().message.find("Unknown method"), std::string::npos) << phase.error().message;
  EXPECT_NE(phase.error().message.find("SetPhaseUsageDBUS"), std::string::npos) << phase.error().message;

  stub_->SetManufacturerData("wb-1", false);
  auto noData = (*client)->SetMaxChargingCurrent("wb-1", 6000, 6000, 6000, true, true, true);
  ASSERT_FALSE(noData);
  EXPECT_EQ(noData.error().message, "No ManufacturerData found for EVSE ID:wb-1");
}

// A configuration record without the meta keys gives empty texts: the client
// is made, every call fails.
TEST_F(EvseDbusTest, EmptyTargetOrMissingDriverFails) {
  auto empty = NewClient("", "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE((*empty)->SetMaxChargingCurrent("wb-1", 0, 0, 0, true, true, true));
  auto absent = NewClient("org.hesk.brisko1", "/org/hesk/brisko1");
  ASSERT_TRUE(absent);
  auto r = (*absent)->SetStateOverride("wb-1", false, 0);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

// A driver that answers after 1.5 s: the time-out error at 1 s; until the
// late reply has come the client sends nothing more (the call fails at once),
// then it calls again, and the late reply has reached no call.
TEST_F(EvseDbusTest, LateReplyTimesOutAtOneSecondAndIsDiscarded) {
  auto client = NewClient(kKaviro, kKaviroPath);
  ASSERT_TRUE(client);
  stub_->SetReplyDelay(1500ms);
  auto start = Clock::now();
  auto r = (*client)->SetMaxChargingCurrent("wb-1", 6000, 6000, 6000, true, true, true);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "D-Bus: Call of org.hesk.kaviro1.MaxChargingCurrent.SetMaxChargingCurrent timed out");
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1400ms);

  // The first call's answer is still on its way: the next is not sent.
  stub_->SetReplyDelay(0ms);
  start = Clock::now();
  auto next = (*client)->SetMaxChargingCurrent("nobody", 1, 1, 1, true, true, true);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message,
            "D-Bus: Call of org.hesk.kaviro1.MaxChargingCurrent.SetMaxChargingCurrent not sent: the driver has not "
            "answered the previous call yet");
  EXPECT_LT(Clock::now() - start, 200ms);
  const auto sent = stub_->Calls().size();

  // Once the late answer (success) has come, calls go out again and fail or
  // succeed on their own merits.
  Result<void> again = Fail("not tried");
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    again = (*client)->SetMaxChargingCurrent("nobody", 1, 1, 1, true, true, true);
    if (again || again.error().message.find("not sent") == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "EEBus EVSE with ID  does not exist");
  EXPECT_EQ(stub_->Calls().size(), sent + 1);
  EXPECT_TRUE((*client)->SetMaxChargingCurrent("wb-1", 7000, 7000, 7000, true, true, true));
  EXPECT_EQ(stub_->Limits("wb-1")->l1, 7000u);
}

// A driver that does not answer at all (stopped) while its callers keep
// calling: the bus holds only the first call pending, so the process's calls
// to every other driver go on (dbus-daemon refuses all calls of a connection
// with 128 pending), and the driver gets calls again once it answers.
TEST(EvseDbusStuckDriver, CostsOnlyItsOwnCalls) {
  testing::PrivateBus bus;
  const std::string stuckName = "org.hesk.test.stuck1", stuckPath = "/org/hesk/test/stuck1";
  const std::string healthyName = "org.hesk.test.healthy1", healthyPath = "/org/hesk/test/healthy1";
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int stuckCalls = 0, healthyCalls = 0;
  auto serve = [&](const std::string& name, const std::string& path, bool stuck) {
    dbus::Interface iface(name + ".MaxChargingCurrent");
    iface.Method("SetMaxChargingCurrent", "stttbbb", "",
                 [&, stuck](const std::string&, std::uint64_t, std::uint64_t, std::uint64_t, bool, bool,
                            bool) -> Result<void> {
                   std::unique_lock lock(m);
                   ++(stuck ? stuckCalls : healthyCalls);
                   if (stuck) cv.wait_for(lock, 60s, [&] { return released; });
                   return {};
                 });
    auto conn = dbus::Connection::Open();  // a driver process of its own
    EXPECT_TRUE(conn);
    auto svc = dbus::NewService(name, *conn);
    EXPECT_TRUE(svc) << (svc ? "" : svc.error().message);
    EXPECT_TRUE((*svc)->Export(path, std::move(iface)));
    EXPECT_TRUE((*svc)->Serve());
    return std::move(*svc);
  };
  auto stuckService = serve(stuckName, stuckPath, true);
  auto healthyService = serve(healthyName, healthyPath, false);
  auto release = [&] {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };
  struct Releaser {
    std::function<void()> f;
    ~Releaser() { f(); }
  } releaseAtEnd{release};

  auto stuck = NewClient(stuckName, stuckPath, 20ms);
  auto healthy = NewClient(healthyName, healthyPath, 1000ms);
  ASSERT_TRUE(stuck && healthy);
  auto first = (*stuck)->SetMaxChargingCurrent("wb-1", 6000, 6000, 6000, true, true, true);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("timed out"), std::string::npos) << first.error().message;
  for (int i = 0; i < 200; ++i) {
    auto r = (*stuck)->SetMaxChargingCurrent("wb-1", 6000, 6000, 6000, true, true, true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("not sent"), std::string::npos) << i << ": " << r.error().message;
  }
  auto other = (*healthy)->SetMaxChargingCurrent("wb-2", 7000, 7000, 7000, true, true, true);
  EXPECT_TRUE(other) << other.error().message;
  {
    std::lock_guard lock(m);
    EXPECT_EQ(stuckCalls, 1);
    EXPECT_EQ(healthyCalls, 1);
  }

  release();
  const auto until = Clock::now() + 5s;
  Result<void> again = Fail("not tried");
  while (Clock::now() < until && !(again = (*stuck)->SetMaxChargingCurrent("wb-1", 1, 1, 1, true, true, true)))
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(again) << again.error().message;
  std::lock_guard lock(m);
  EXPECT_EQ(stuckCalls, 2);
}

// Two calls on one client from two tasks run one after the other.
TEST_F(EvseDbusTest, CallsOfOneClientAreSerialised) {
  auto client = NewClient(kKaviro, kKaviroPath);
  ASSERT_TRUE(client);
  stub_->SetReplyDelay(300ms);
  auto start = Clock::now();
  auto a = std::async(std::launch::async, [&] { return (*client)->SetStateOverride("wb-1", true, 14); });
  auto b = std::async(std::launch::async, [&] { return (*client)->SetStateOverride("wb-1", false, 0); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_GE(Clock::now() - start, 590ms);

  // Two clients of the same driver run in parallel.
  auto other = NewClient(kKaviro, kKaviroPath);
  ASSERT_TRUE(other);
  start = Clock::now();
  auto c = std::async(std::launch::async, [&] { return (*client)->SetStateOverride("wb-1", true, 14); });
  auto d = std::async(std::launch::async, [&] { return (*other)->SetStateOverride("wb-1", false, 0); });
  EXPECT_TRUE(c.get());
  EXPECT_TRUE(d.get());
  EXPECT_LT(Clock::now() - start, 590ms);
}

}  // namespace
}  // namespace hesk::tavessa::evsedbus
