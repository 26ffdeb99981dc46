// The Config interface on a private bus: argument forms, errors as D-Bus
// errors, and the bus policy that keeps other local users out.
#include "tavessa/configdbus/configdbus.h"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/dbus.h"

namespace hesk::tavessa::configdbus {
namespace {

// Stands in for the supervisor and records what reaches it. The bus's thread writes the fields
// while the test reads them, so both sides go through the mutex.
class RecordingConfig final : public Config {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  Limit limit;
  PowerLimit power;
  // A copy of a field the bus's thread writes.
  template <class T>
  T Locked(const T& field) {
    std::lock_guard g(mutex);
    return field;
  }
  OverloadProtection op;

  Result<void> Note(std::string s) {
    std::lock_guard l(mutex);
    calls.push_back(std::move(s));
    return {};
  }
  Result<void> SetBatteryUsage(bool b) override { return Note(std::string("battery ") + (b ? "true" : "false")); }
  Result<void> SetChargeMode(const std::string& m) override {
    // The refused mode returns before Note, so it leaves no entry in calls.
    if (m == "Lock") return Fail("invalid charge mode");
    return Note("mode " + m);
  }
  Result<void> SetGridCurrentLimit(const Limit& l) override {
    {
      // The inner block releases the mutex before Note locks it again; std::mutex is not
      // recursive, so holding it across that call would deadlock.
      std::lock_guard g(mutex);
      limit = l;
    }
    return Note("grid current");
  }
  Result<void> SetGridPowerLimit(const PowerLimit& p) override {
    {
      std::lock_guard g(mutex);
      power = p;
    }
    return Note("grid power");
  }
  Result<void> SetMinChargingPowerQuota(std::uint8_t q) override { return Note("charging quota " + std::to_string(q)); }
  Result<void> SetMinPVPowerQuota(std::uint8_t q) override { return Note("pv quota " + std::to_string(q)); }
  Result<void> SetOverloadProtection(const OverloadProtection& o) override {
    {
      std::lock_guard g(mutex);
      op = o;
    }
    return Note("op");
  }
  Result<void> SetPVCurrentLimit(const Limit&) override { return Note("pv current"); }
  Result<void> SetPVPowerLimit(const PowerLimit&) override { return Note("pv power"); }
};

class ConfigBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto svc = dbus::NewService(dbus::BusName(kServiceWord));
    ASSERT_TRUE(svc) << svc.error().message;
    service = std::move(*svc);
    // The interface is exported before Serve, which is what brings it onto the bus.
    ASSERT_TRUE(Export(*service, target));
    ASSERT_TRUE(service->Serve());
  }
  // Arguments follow busctl's form: the method, its signature, then the values in order.
  testing::CommandResult Call(std::vector<std::string> args) {
    std::vector<std::string> full{"call", "org.hesk.tavessa1", "/org/hesk/tavessa1", "org.hesk.tavessa1.Config"};
    full.insert(full.end(), args.begin(), args.end());
    return bus.Busctl(full);
  }

  // Members are destroyed in reverse order, so the service goes first, while the target its
  // handlers refer to and the bus still exist.
  testing::PrivateBus bus;
  RecordingConfig target;
  std::unique_ptr<dbus::Service> service;
};

TEST_F(ConfigBusTest, MethodsTakeTheirArgumentForms) {
  // An array is given as its length followed by its elements: "2", "1", "3" is the list {1, 3}.
  EXPECT_EQ(Call({"SetGridCurrentLimit", "(iaibt)", "0", "2", "1", "3", "true", "10000"}).status, 0);
  EXPECT_EQ(target.Locked(target.limit), (Limit{0, {1, 3}, true, 10000}));
  EXPECT_EQ(Call({"SetGridPowerLimit", "(bt)", "true", "11000000"}).status, 0);
  EXPECT_EQ(target.Locked(target.power), (PowerLimit{true, 11000000}));
  // The second "0" is the array's length, so the list arrives empty.
  EXPECT_EQ(Call({"SetOverloadProtection", "(yatb)", "0", "0", "true"}).status, 0);
  EXPECT_EQ(target.Locked(target.op), (OverloadProtection{0, {}, true}));
  // 40 is not among the values named in kInvalidQuota, yet it arrives: the interface passes the
  // byte on, and judging it is left to the Config behind it.
  EXPECT_EQ(Call({"SetMinPVPowerQuota", "y", "40"}).status, 0);
  EXPECT_EQ(Call({"SetBatteryUsage", "b", "false"}).status, 0);
  std::lock_guard l(target.mutex);
  EXPECT_EQ(target.calls,
            (std::vector<std::string>{"grid current", "grid power", "op", "pv quota 40", "battery false"}));
}

TEST_F(ConfigBusTest, ErrorReachesTheCallerAsFailed) {
  auto r = Call({"SetChargeMode", "s", "Lock"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("invalid charge mode"), std::string::npos) << r.output;
}

TEST_F(ConfigBusTest, OtherLocalUsersMayNotCall) {
  // Opens the directory for passage by other users, so that the call gets as far as the bus and
  // the refusal comes from there, not from the file system.
  std::filesystem::permissions(bus.Dir().path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
  auto r = testing::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "busctl",
                                "--address=" + bus.Address(), "call", "org.hesk.tavessa1", "/org/hesk/tavessa1",
                                "org.hesk.tavessa1.Config", "SetOverloadProtection", "(yatb)", "3", "3", "100000",
                                "100000", "100000", "false"});
  EXPECT_NE(r.status, 0);
  // Without its first letter the text matches whether or not it is capitalised.
  EXPECT_NE(r.output.find("ccess denied"), std::string::npos) << r.output;
  std::lock_guard l(target.mutex);
  // The refused call must not have reached the target at all.
  EXPECT_TRUE(target.calls.empty());
}

TEST(PowerToCurrent, ByTheHighestPhaseVoltage) {
  // 11000000 * 1000 / 232000 is 47413.79, and the fraction is dropped. The highest voltage is the
  // second one here, so taking the first would give 47826.
  EXPECT_EQ(PowerToCurrent(11000000, 230000, 232000, 231000), 47413u);
  // Zero power is a valid 0 mA, and two dead phases are no error while one has voltage.
  EXPECT_EQ(PowerToCurrent(0, 230000, 0, 0), 0u);
  auto r = PowerToCurrent(11000000, 0, 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kZeroVoltage);
}

}  // namespace
}  // namespace hesk::tavessa::configdbus
