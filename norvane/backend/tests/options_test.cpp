/*
 * Checks what ParseOptions returns for an empty, a valid and a malformed argument list, and that
 * NotifyReady succeeds when no notification socket is set.
 */
#include "norvane/backend/options.h"

#include <gtest/gtest.h>

namespace hesk::norvane::backend {
namespace {

TEST(NorvaneOptions, DefaultsAndForms) {
  auto d = ParseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->loglevel, "info");
  EXPECT_EQ(d->config, "serial_config.json");
  EXPECT_EQ(d->listen, ":5051");
  EXPECT_EQ(d->listenprotocol, "tcp");
  EXPECT_EQ(d->listengroup, "");
  EXPECT_EQ(d->broker, "127.0.0.1");
  EXPECT_EQ(d->brokerPort, 1883u);

  // Mixes one and two dashes, and values given after "=" or as the next argument; -logconsole
  // stands alone, so it must not swallow -broker-port.
  auto o = ParseOptions({"-listen", "/run/s", "--listenprotocol=unix", "-logconsole", "-broker-port", "1884",
                         "--version=false"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->listen, "/run/s");
  EXPECT_EQ(o->listenprotocol, "unix");
  EXPECT_TRUE(o->logconsole);
  EXPECT_FALSE(o->version);
  EXPECT_EQ(o->brokerPort, 1884u);

  // Port 0 is refused although it is a number.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"-nosuch"}, {"-broker-port", "0"}, {"-broker-port", "x"}, {"-listen"}, {"stray"}, {"-logconsole=maybe"}})
    EXPECT_FALSE(ParseOptions(bad)) << bad.front();
}

TEST(NorvaneOptions, ReadinessWithoutSocketIsNoError) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(NotifyReady());
}

}  // namespace
}  // namespace hesk::norvane::backend
