// The system-status client against the fennic1 stand-in on a private bus.
#include "foundation/status/status.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::status {
namespace {

// The values 8, 9 and -1 lie just outside the table at either end and must give the empty text.
TEST(SystemStatusText, EveryValueAndOutsiders) {
  const std::vector<std::pair<SystemStatus, std::string>> cases = {
      {0, "idle"},          {1, "rebooting"},         {2, "update-uploading"},
      {3, "update-validating"}, {4, "update-installing"}, {5, "update-finalizing"},
      {6, "backup-export"}, {7, "backup-import"},     {8, ""}, {9, ""}, {-1, ""}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ToText(value), text) << value;
}

TEST(SystemStatusSafeMode, FollowsTheMarker) {
  // GetSafeMode needs no bus, but NewStatus does, so one is started first.
  testing::PrivateBus bus;
  testing::TempDir root;
  ::setenv("HESK_ROOT", root.str().c_str(), 1);
  auto handler = NewStatus();
  ASSERT_TRUE(handler) << handler.error().message;
  EXPECT_FALSE((*handler)->GetSafeMode());
  // An empty file is enough, as only its existence counts. The same handler must see it, because
  // the path is looked up at each call.
  root.Write("update/safe-mode", "");
  EXPECT_TRUE((*handler)->GetSafeMode());
  ::unsetenv("HESK_ROOT");
}

struct Case {
  std::vector<std::string> standinArgs;
  SystemStatus read;      // GetStatus
  bool setIfIdle;         // SetStatusIfIdle(rebooting)
  SystemStatus afterwards;
};

TEST(SystemStatusClient, AgainstTheStandin) {
  // Status 9 passes through and counts as busy, so SetStatusIfIdle sends nothing. With --fail the
  // read gives idle and passes that check, and the refusal comes from SetStatus.
  const std::vector<Case> cases = {
      {{}, kIdle, true, kRebooting},
      {{"--status", "4"}, kUpdateInstalling, false, kUpdateInstalling},
      {{"--status", "9"}, 9, false, 9},
      {{"--refuse"}, kIdle, false, kIdle},
      // An unreachable or failing service reads as idle but never grants a change.
      {{"--fail"}, kIdle, false, kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.standinArgs));
    testing::PrivateBus bus;
    pid_t pid = bus.StartStandin("fennic", c.standinArgs, dbus::BusName("fennic1"));
    auto handler = NewStatus();
    ASSERT_TRUE(handler) << handler.error().message;
    EXPECT_EQ((*handler)->GetStatus(), c.read);
    EXPECT_EQ((*handler)->IsBusy(), c.read != kIdle);
    EXPECT_EQ((*handler)->SetStatusIfIdle(kRebooting), c.setIfIdle);
    EXPECT_EQ((*handler)->GetStatus(), c.afterwards);
    bus.Stop(pid);
  }
}

// NewStatus succeeds without the service, as it needs only the bus; the absence shows at each call
// instead.
TEST(SystemStatusClient, ServiceAbsentReadsIdleAndRefuses) {
  testing::PrivateBus bus;
  auto handler = NewStatus();
  ASSERT_TRUE(handler);
  EXPECT_EQ((*handler)->GetStatus(), kIdle);
  EXPECT_FALSE((*handler)->SetStatus(kRebooting));
}

}  // namespace
}  // namespace hesk::status
