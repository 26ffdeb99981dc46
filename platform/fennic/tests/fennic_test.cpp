#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "tests/support/dbus.h"

namespace hesk {
namespace {

class FennicStandin : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    bus_.StartStandin("fennic", args, dbus::BusName("fennic1"));
    conn_ = *dbus::SystemBus();
  }
  Result<int32_t> Get() { return Object().Call<int32_t>(kIface, "GetStatus"); }
  Result<bool> Set(int32_t s) { return Object().Call<bool>(kIface, "SetStatus", s); }
  dbus::Proxy Object() { return dbus::Proxy(conn_, dbus::BusName("fennic1"), dbus::ObjectPath("fennic1")); }

  const std::string kIface = dbus::InterfaceName("fennic1", "SystemStatus");
  testing::PrivateBus bus_;
  std::shared_ptr<dbus::Connection> conn_;
};

TEST_F(FennicStandin, StatusIsTakenOnlyWhenIdle) {
  Start({});
  // The fallback in value_or is the opposite of the expected value here and below, so a call that
  // fails also fails the test instead of passing by accident.
  EXPECT_EQ(Get().value_or(-1), 0);
  EXPECT_TRUE(Set(1).value_or(false));
  EXPECT_EQ(Get().value_or(-1), 1);
  EXPECT_FALSE(Set(1).value_or(true));  // busy: a second taker is refused
  EXPECT_TRUE(Set(0).value_or(false));
  EXPECT_EQ(Get().value_or(-1), 0);
}

TEST_F(FennicStandin, RefuseMode) {
  Start({"--refuse"});
  EXPECT_FALSE(Set(1).value_or(true));
  EXPECT_EQ(Get().value_or(-1), 0);
}

TEST_F(FennicStandin, FaultMode) {
  // The start status plays no part in the answer: with --fail the error comes before the status is
  // looked at.
  Start({"--fail", "--status", "1"});
  auto r = Get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "System status unavailable");
}

}  // namespace
}  // namespace hesk
