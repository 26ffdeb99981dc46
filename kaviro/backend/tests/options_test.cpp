/*
 * Covers the defaults, the short forms, refused input and the help and version texts of kaviro's
 * command line.
 */
#include "kaviro/backend/options.h"

#include <gtest/gtest.h>

namespace hesk::kaviro::backend {
namespace {

TEST(Options, DefaultsShortFormsAndErrors) {
  auto d = ParseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->loglevel, "error");
  EXPECT_EQ(d->broker, "127.0.0.1");
  EXPECT_EQ(d->brokerPort, 1883u);
  EXPECT_EQ(d->listenprotocol, "unix");
  EXPECT_EQ(d->listengroup, "www");
  EXPECT_EQ(d->config, "config.json");

  // An explicit empty -g has to replace the default "www", not fall back to it.
  auto o = ParseOptions({"-v", "-b", "10.0.0.2", "-m", "1884", "-l", "/tmp/s", "-p", "tcp", "-g", "", "-c", "x.json",
                         "-loglevel", "debug", "-logconsole"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->version);
  EXPECT_EQ(o->broker, "10.0.0.2");
  EXPECT_EQ(o->brokerPort, 1884u);
  EXPECT_EQ(o->listen, "/tmp/s");
  EXPECT_EQ(o->listenprotocol, "tcp");
  EXPECT_EQ(o->listengroup, "");
  EXPECT_EQ(o->config, "x.json");
  EXPECT_TRUE(o->logconsole);

  // Both an unknown option and a port that is no number give an error instead of a default.
  EXPECT_FALSE(ParseOptions({"-nope"}));
  EXPECT_FALSE(ParseOptions({"-m", "x"}));
  EXPECT_NE(Usage().find("MQTT broker port"), std::string::npos);
  // Tied to KAVIRO_VERSION: raise the two together.
  EXPECT_EQ(Version(), "2.1.1");
}

}  // namespace
}  // namespace hesk::kaviro::backend
