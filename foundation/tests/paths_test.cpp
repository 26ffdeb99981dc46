/*
 * Checks that the root variable's value is put in front of fixed paths, that an unset root or "/"
 * leaves them unchanged, and that a root's trailing slash is not doubled.
 */
#include "foundation/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Paths, RootMovesEveryFixedPath) {
  struct Case { const char* root; const char* path; const char* want; };
  const Case cases[] = {
      {nullptr, "/cfglog/system/timezone.json", "/cfglog/system/timezone.json"},
      {"/", "/run/hesk/x", "/run/hesk/x"},
      {"/tmp/demo", "/dev/ttyS1", "/tmp/demo/dev/ttyS1"},
      {"/tmp/demo/", "/sys/class/leds", "/tmp/demo/sys/class/leds"},
  };
  for (const auto& c : cases) {
    if (c.root) setenv(hesk::paths::kRootVariable, c.root, 1);
    else unsetenv(hesk::paths::kRootVariable);
    EXPECT_EQ(hesk::paths::Under(c.path), c.want) << (c.root ? c.root : "(unset)");
  }
  // Leaves the variable unset for later tests in the same process.
  unsetenv(hesk::paths::kRootVariable);
}
