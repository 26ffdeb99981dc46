// Black-box runs of the pavlon binary against a private broker: command
// line, configuration and security-store failures, the start sequence of the
// client CEMs and server actors, and the stop signals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "pavlon/main/tests/pavlon_run.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::Process;
using pavlon_test::kClientId;
using pavlon_test::pavlonLines;
using PavlonProgramTest = pavlon_test::PavlonRun;

std::vector<std::string> startingLines(const std::string& output) {
  std::vector<std::string> lines;
  for (auto& line : pavlonLines(output))
    if (line.rfind("Starting ", 0) == 0) lines.push_back(line);
  return lines;
}

TEST_F(PavlonProgramTest, WrongArgumentCountPrintsUsageAndEndsWith255) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.ini", "b.ini"}}) {
    auto p = run(args);
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_TRUE(p->Exited());
    EXPECT_EQ(p->ExitStatus(), 255);
    const std::string out = p->Stdout();
    EXPECT_EQ(out.rfind("\npavlon <configurationFilename>\nVersions:\n - This application: 5.0.0\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n - SPINE Framework:  "), std::string::npos) << out;
    EXPECT_NE(out.find("\n - SPINE Core Spec:  "), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    EXPECT_EQ(p->Stderr(), "");
  }
}

TEST_F(PavlonProgramTest, HelpAndVersionOptionsEndWith0) {
  struct Case {
    std::string option, start;
  } cases[] = {{"--help", "\npavlon <configurationFilename>\nVersions:\n"}, {"--version", "Versions:\n"}};
  for (const auto& c : cases) {
    auto p = run({c.option});
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_EQ(p->ExitStatus(), 0) << c.option;
    EXPECT_EQ(p->Stdout().rfind(c.start, 0), 0u) << p->Stdout();
  }
}

TEST_F(PavlonProgramTest, MissingConfigurationEndsWith1) {
  auto p = run({(dir_.path() / "missing.ini").string()});
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_NE(p->Stderr().find("Reading configuration failed."), std::string::npos) << p->Stderr();
  EXPECT_EQ(broker_.Count(kClientId), 0);
}

TEST_F(PavlonProgramTest, SecurityStoreFailureStopsBeforeTheTransport) {
  std::filesystem::create_directories(dir_.path() / "unreadable.json");
  auto p = run({writeConfiguration("", "TruststoreFullFilename = unreadable.json\n")});
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 1);
  auto lines = pavlonLines(p->Stderr());
  auto error = std::find(lines.begin(), lines.end(), "Error initializing security store.");
  ASSERT_NE(error, lines.end()) << p->Stderr();
  ASSERT_NE(std::find(error, lines.end(), "Cannot start application"), lines.end()) << p->Stderr();
  EXPECT_TRUE(startingLines(p->Stderr()).empty());
  EXPECT_EQ(broker_.Count(kClientId), 0) << broker_.Log();
}

TEST_F(PavlonProgramTest, StartSequencesLogTheirLinesInOrder) {
  const std::vector<std::string> servers = {"Starting server CEM 'MyServerCem'", "Starting server GCP 'MyGcp'"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name, ini;
    std::vector<std::string> lines;
  } cases[] = {
      {"default", "",
       with({"Starting generic client CEM", "Starting emobility client CEM", "Starting inverter client CEM",
             "Starting hvac client CEM", "Starting grid client CEM", "Starting whitegoods client CEM"},
            servers)},
      {"all client switches off",
       "[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemInverterClientEnabled = 0\nCemHvacClientEnabled = 0\n"
       "CemWgClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n",
       with({"Starting without generic client CEM", "Starting without emobility client CEM",
             "Starting without inverter client CEM", "Starting without hvac client CEM",
             "Starting without grid client CEM", "Starting without whitegoods client CEM"},
            servers)},
      {"generic only",
       "[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemInverterClientEnabled = 0\nCemHvacClientEnabled = 0\n"
       "CemWgClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 1\n",
       with({"Starting generic client CEM", "Starting without whitegoods client CEM"}, servers)},
      {"every server actor",
       "[CemClientConfiguration]\nCemGenericClientEnabled = 0\n"
       "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled = 1\nSubmeterServerActorId = S1\n"
       "SubmeterLpcEnabled = 0\n[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\n"
       "HeatpumpServerActorId = HP\nCompressorServerActorEnabled = 1\nCompressorServerActorId = C1\n",
       with(with({"Starting without generic client CEM", "Starting emobility client CEM",
                  "Starting inverter client CEM", "Starting hvac client CEM", "Starting grid client CEM",
                  "Starting whitegoods client CEM"},
                 servers),
            {"Starting server Submeter 'S1' with MPC support", "Starting server Heatpump 'HP' with MPC & LPC support",
             "Starting server Compressor 'C1' on the parent Heatpump 'HP' with OHPCF support"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = runUntilConnected(writeConfiguration(c.ini));
    EXPECT_EQ(p->ExitStatus(), 0);
    EXPECT_EQ(startingLines(p->Stderr()), c.lines) << p->Stderr();
    // Everything is built before the transport starts.
    auto lines = pavlonLines(p->Stderr());
    auto connected = std::find(lines.begin(), lines.end(), "We are connected.");
    ASSERT_NE(connected, lines.end());
    EXPECT_TRUE(std::none_of(connected, lines.end(), [](auto& l) { return l.rfind("Starting ", 0) == 0; }));
  }
}

TEST_F(PavlonProgramTest, EveryStopSignalEndsTheEngineWithStatus0) {
  const std::string configuration = writeConfiguration("");
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(sig);
    auto p = runUntilConnected(configuration, sig);
    EXPECT_TRUE(p->Exited());
    EXPECT_EQ(p->ExitStatus(), 0);
  }
}

// The certificate is a pipe, so the start waits until the test writes it; a
// stop signal sent meanwhile must neither kill the engine nor get lost.
TEST_F(PavlonProgramTest, StopSignalDuringStartUpEndsTheEngineAfterTheStart) {
  const auto fifo = dir_.path() / "slow-cert.der";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = run({writeConfiguration("", "CertificateFullFilename = slow-cert.der\n")});
  ASSERT_TRUE(p->WaitForOutput("Configuration file: ", 10s)) << p->Stderr();
  std::this_thread::sleep_for(200ms);
  p->Signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(p->Running()) << p->Stderr();
  {
    std::ofstream writer(fifo, std::ios::binary);  // meets the engine's reader
    writer << "cert";
  }
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_TRUE(p->Exited());
  EXPECT_EQ(p->ExitStatus(), 0);
  EXPECT_NE(p->Stderr().find("Starting server GCP 'MyGcp'"), std::string::npos) << p->Stderr();
}

TEST_F(PavlonProgramTest, RemoteScenarioIsLoadedBeforeTheConnectionIsLogged) {
  struct Case {
    std::string name, scenario, line;
  } cases[] = {
      {"two devices",
       R"({"devices": [{"device": "d:wb", "shipId": "WB", "ski": "0123456789abcdef0123456789abcdef01234567",
            "entities": [{"entity": [1], "type": "EVSE"}, {"entity": [1, 1], "type": "EV", "parent": [1]}]},
          {"device": "d:hp", "shipId": "HP", "ski": "1123456789abcdef0123456789abcdef01234567"}]})",
       "Remote scenario loaded: 2 remote entities"},
      {"malformed", R"({"devices": [{"device": "d:wb"}]})", "Remote scenario not loaded: "},
  };
  const std::string configuration = writeConfiguration("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.Write("scenario.json", c.scenario).string();
    auto p = run({configuration}, {{"PAVLON_REMOTE_SCENARIO", file}});
    ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
    p->Signal(SIGTERM);
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_EQ(p->ExitStatus(), 0);
    auto lines = pavlonLines(p->Stderr());
    auto loaded = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(c.line, 0) == 0; });
    auto connected = std::find(lines.begin(), lines.end(), "We are connected.");
    ASSERT_NE(loaded, lines.end()) << p->Stderr();
    EXPECT_LT(loaded - lines.begin(), connected - lines.begin()) << p->Stderr();
  }
}

TEST_F(PavlonProgramTest, MissingLoggerConfigurationTurnsOnDebugAndRuns) {
  auto p = runUntilConnected(writeConfiguration("", "LoggerConfigFullFilename = nowhere.config\n"));
  EXPECT_EQ(p->ExitStatus(), 0);
  EXPECT_NE(p->Stderr().find("Could not read logger config file from 'nowhere.config'. The default log level was "
                             "globally set to DEBUG."),
            std::string::npos)
      << p->Stderr();
}

TEST_F(PavlonProgramTest, BrokerLossAndReturnAreLogged) {
  auto p = run({writeConfiguration("")});
  ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
  broker_.Stop();
  EXPECT_TRUE(p->WaitForOutput("We are disconnected.", 10s)) << p->Stderr();
  broker_.Start();
  // A second connection line after the disconnection.
  bool reconnected = false;
  for (int i = 0; i < 100 && !reconnected; ++i) {
    auto lines = pavlonLines(p->Stderr());
    reconnected = std::count(lines.begin(), lines.end(), "We are connected.") >= 2;
    if (!reconnected) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reconnected) << p->Stderr();
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

}  // namespace
