#pragma once
// Runs of the pavlon binary for black-box tests: a private broker, a
// temporary working folder with certificate, key and logger configuration,
// the INI file pointing at the broker, and the engine's log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace pavlon_test {

using namespace std::chrono_literals;
using hesk::testing::Process;
using hesk::testing::ProcessOptions;

inline constexpr const char* kClientId = "pavlon-under-test";

// The "[pavlon] " lines of a run, without their level, in order.
inline std::vector<std::string> pavlonLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    auto at = line.find("[pavlon] ");
    if (at != std::string::npos) lines.push_back(line.substr(at + 9));
  }
  return lines;
}

class PavlonRun : public ::testing::Test {
 protected:
  explicit PavlonRun(hesk::testing::MosquittoOptions brokerOptions = {}) : broker_(std::move(brokerOptions)) {
    dir_.Write("prime256v1CertDER.bin", std::string("\x30\x82\x01\x00", 4));
    dir_.Write("prime256v1KeyDER.bin", std::string("\x30\x77\x02\x01", 4));
    dir_.Write("logger.config", "[default]\nlevel = notice\n[loggers]\npavlon = notice\n");
  }

  // The INI file with the broker's address and extra sections or keys.
  std::string writeConfiguration(const std::string& extra, const std::string& deviceExtra = "") {
    std::string ini = "[DeviceConfiguration]\nShipId = TEST\n" + deviceExtra + "\n[MqttConfiguration]\nClientId = " +
                      kClientId + "\nHost = " + broker_.host() + "\nPort = " + std::to_string(broker_.port()) +
                      "\nRxTopic = eebus/to_eebus\nTxTopic = eebus/from_eebus\n" + extra;
    return dir_.Write("pavlon.ini", ini).string();
  }

  std::unique_ptr<Process> run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProcessOptions options;
    options.env = std::move(env);
    options.unsetEnv = {"PAVLON_REMOTE_SCENARIO"};
    for (const auto& [name, value] : options.env) std::erase(options.unsetEnv, name);
    options.argv = {binary_};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    return std::make_unique<Process>(options);
  }

  // Runs the engine until it is connected, then stops it with the signal.
  std::unique_ptr<Process> runUntilConnected(const std::string& configuration, int stopSignal = SIGTERM) {
    auto p = run({configuration});
    EXPECT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
    p->Signal(stopSignal);
    EXPECT_TRUE(p->Wait(10s));
    return p;
  }

  hesk::testing::Mosquitto broker_;
  hesk::testing::TempDir dir_;
  // The program under test: pavlon, or its test build pavlon_testkind.
  std::string binary_ = hesk::testing::Built(PAVLON_BINARY);
};

}  // namespace pavlon_test
