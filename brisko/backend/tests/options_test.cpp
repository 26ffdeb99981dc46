/*
 * Checks the parser's defaults and spellings, the resolved listening address and the rejection of
 * malformed command lines. HESK_ROOT is cleared before and after use because the address depends
 * on it and the environment belongs to the whole process.
 */
#include "brisko/backend/options.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace hesk::brisko::backend {
namespace {

TEST(BriskoOptions, DefaultsLongAndShortForms) {
  ::unsetenv("HESK_ROOT");
  auto d = ParseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->loglevel, "error");
  EXPECT_FALSE(d->logconsole);
  EXPECT_EQ(d->broker, "127.0.0.1");
  EXPECT_EQ(d->brokerPort, 1883u);
  EXPECT_EQ(ListenAddress(*d), "/run/hesk/apps/brisko/socket");
  EXPECT_EQ(d->listenprotocol, "unix");
  EXPECT_EQ(d->listengroup, "www");
  EXPECT_EQ(d->config, "config.json");

  // The port comes twice, as 1884 and then 1885, and the later one must win. The empty -g value
  // must survive and not fall back to "www".
  auto o = ParseOptions({"-b", "10.0.0.1", "--broker-port=1884", "-m", "1885", "--logconsole", "--loglevel", "debug",
                         "-c", "/tmp/c.json", "-g", "", "-p", "tcp", "-l", ":8080", "-v"});
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->broker, "10.0.0.1");
  EXPECT_EQ(o->brokerPort, 1885u);
  EXPECT_TRUE(o->logconsole);
  EXPECT_EQ(o->loglevel, "debug");
  EXPECT_EQ(o->config, "/tmp/c.json");
  EXPECT_EQ(o->listengroup, "");
  EXPECT_EQ(o->listenprotocol, "tcp");
  EXPECT_EQ(ListenAddress(*o), ":8080");
  EXPECT_TRUE(o->version);

  ::setenv("HESK_ROOT", "/tmp/root", 1);
  EXPECT_EQ(ListenAddress(*d), "/tmp/root/run/hesk/apps/brisko/socket");
  ::unsetenv("HESK_ROOT");
}

TEST(BriskoOptions, BadCommandLines) {
  // Unknown option, port that is no number, port above 65535, missing value, stray argument,
  // switch value that is no boolean.
  const std::vector<std::vector<std::string>> bad = {
      {"--nope"}, {"-m", "abc"}, {"-m", "70000"}, {"-b"}, {"stray"}, {"--logconsole=maybe"}};
  for (const auto& args : bad) EXPECT_FALSE(ParseOptions(args)) << args[0];
  EXPECT_NE(Usage().find("MQTT broker port"), std::string::npos);
  EXPECT_NE(Version().find("brisko "), std::string::npos);
}

}  // namespace
}  // namespace hesk::brisko::backend
