// tavessa's command line and start-up failures, on the program itself.
#include "tavessa/backend/options.h"

#include <gtest/gtest.h>

#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::tavessa::backend {
namespace {

using namespace std::chrono_literals;

TEST(TavessaOptions, FormsAndDefaults) {
  auto o = ParseOptions({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->listen, ":5060");
  EXPECT_EQ(o->listenprotocol, "tcp");
  EXPECT_EQ(o->brokerPort, 1883u);
  EXPECT_EQ(o->loglevel, "info");
  // Mixes the accepted forms on purpose: one or two dashes, the value after "=" or as the next
  // argument, and a boolean without a value.
  o = ParseOptions({"-b", "10.0.0.2", "--bp=1884", "-c=/x/config.json", "-logconsole", "--loglevel", "debug",
                    "-listen", "/run/s", "-listenprotocol=unix", "-listengroup", "www"});
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->broker, "10.0.0.2");
  EXPECT_EQ(o->brokerPort, 1884u);
  EXPECT_EQ(o->config, "/x/config.json");
  EXPECT_TRUE(o->logconsole);
  EXPECT_EQ(o->loglevel, "debug");
  EXPECT_EQ(o->listen, "/run/s");
  EXPECT_EQ(o->listenprotocol, "unix");
  EXPECT_EQ(o->listengroup, "www");
  // Four different reasons to refuse: an unknown name, a port that is no number, an option whose
  // value is missing, and a boolean text that is neither true nor false.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"-nope"}, {"-bp", "x"}, {"-bp"}, {"-version=maybe"}}) {
    EXPECT_FALSE(ParseOptions(bad)) << bad[0];
  }
}

struct RunCase {
  std::vector<std::string> args;
  int status;
};

TEST(TavessaProgram, VersionHelpAndBadOption) {
  for (const RunCase& r : std::vector<RunCase>{{{"--version"}, 0}, {{"-help"}, 0}, {{"-h"}, 0}, {{"-what"}, 2}}) {
    std::vector<std::string> argv{hesk::testing::Built(TAVESSA_BINARY)};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    // The bus address names a socket that does not exist, so the cases with status 0 also show
    // that version and help need no system bus.
    testing::Process p({argv, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}}});
    ASSERT_TRUE(p.Wait(5s));
    EXPECT_EQ(p.ExitStatus(), r.status) << r.args[0];
  }
}

TEST(TavessaProgram, SecondInstanceEndsWithNameTaken) {
  testing::PrivateBus bus;
  testing::Mosquitto broker;
  testing::TempDir dir;
  // Port 0 lets the kernel pick a free port for each instance, so the second start cannot fail on
  // an address in use and gets as far as the bus name.
  auto start = [&](const std::string& listen) {
    return std::make_unique<testing::Process>(testing::ProcessOptions{
        {hesk::testing::Built(TAVESSA_BINARY), "-logconsole", "-b", broker.host(), "-bp", std::to_string(broker.port()), "-listen",
         listen, "-c", dir.str() + "/config.json"},
        {{"HESK_ROOT", dir.str()}}});
  };
  auto first = start("127.0.0.1:0");
  // Without this wait the two processes would race for the name, and either could be the one that
  // ends with status 1.
  ASSERT_TRUE(bus.WaitForObject("org.hesk.tavessa1", 10s));
  auto second = start("127.0.0.1:0");
  ASSERT_TRUE(second->Wait(10s));
  EXPECT_EQ(second->ExitStatus(), 1);
  EXPECT_NE(second->Stderr().find("error creating dbus service: Name already taken"), std::string::npos)
      << second->Stderr();
  // The refused second start must leave the first instance running and able to end normally.
  EXPECT_TRUE(first->Stop(5s));
  EXPECT_EQ(first->ExitStatus(), 0);
}

}  // namespace
}  // namespace hesk::tavessa::backend
