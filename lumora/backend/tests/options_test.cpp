/*
 * Checks the command-line parser by its returned value: the defaults for an empty argument list,
 * the spellings a flag may take, and arguments that must be refused.
 */
#include "lumora/backend/options.h"

#include <gtest/gtest.h>

namespace {

namespace be = hesk::lumora::backend;

TEST(LumoraOptions, DefaultsAndForms) {
  auto d = be::ParseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->loglevel, "error");
  EXPECT_EQ(d->broker, "127.0.0.1");
  EXPECT_EQ(d->brokerPort, 1883u);
  EXPECT_EQ(d->listen, ":9999");
  EXPECT_EQ(d->listenprotocol, "tcp");
  EXPECT_EQ(d->listengroup, "");
  // One or two dashes both work, and a value may follow "=" or be the next argument; -logconsole
  // takes no value, so the flag after it is still read.
  auto o = be::ParseOptions({"-b", "10.0.0.2", "-m=1884", "--listen", "/tmp/s", "-listenprotocol=unix",
                             "-logconsole", "--loglevel", "debug"});
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->broker, "10.0.0.2");
  EXPECT_EQ(o->brokerPort, 1884u);
  EXPECT_EQ(o->listen, "/tmp/s");
  EXPECT_EQ(o->listenprotocol, "unix");
  EXPECT_TRUE(o->logconsole);
  EXPECT_EQ(o->loglevel, "debug");
  auto l = be::ParseOptions({"--broker=h", "--broker-port", "2000", "-version"});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->broker, "h");
  EXPECT_EQ(l->brokerPort, 2000u);
  EXPECT_TRUE(l->version);
}

TEST(LumoraOptions, Refusals) {
  // 70000 is above 65535, the highest TCP port; "-b" ends the list without its value.
  for (std::vector<std::string> bad : {std::vector<std::string>{"-x"}, {"-m", "70000"}, {"-b"}, {"-m", "port"}})
    EXPECT_FALSE(be::ParseOptions(bad)) << bad[0];
  EXPECT_NE(be::Usage().find("-b, -broker string"), std::string::npos);
}

}  // namespace
