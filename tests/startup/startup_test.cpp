// The command lines of all seven programs, run as the device runs them: each
// answers its help and its version option with status 0, and refuses an
// option it does not know, an argument it takes no use of and a log level
// it does not know, with a line that names it and a status that is not 0,
// before it touches a bus, a broker or a file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk {
namespace {

using namespace std::chrono_literals;

struct Program {
  std::string name;
  std::string binary;  // below the build tree
  std::vector<std::string> help, version;
  std::vector<std::string> logLevel;  // the option that takes a level
  int refused;                        // the status of a refused command line
};

std::vector<Program> Programs() {
  std::vector<Program> all = {
      {"tavessa", TAVESSA_BINARY, {"-help"}, {"-version"}, {"-loglevel"}, 2},
      {"brisko", BRISKO_BINARY, {"--help"}, {"--version"}, {"--loglevel"}, 2},
      {"kaviro", KAVIRO_BINARY, {"-h"}, {"-v"}, {"-loglevel"}, 2},
      {"lumora", LUMORA_BINARY, {"-help"}, {"-version"}, {"-loglevel"}, 2},
      {"norvane", NORVANE_BINARY, {"-help"}, {"-version"}, {"-loglevel"}, 2},
      {"pavlon", PAVLON_BINARY, {"-h"}, {"-version"}, {}, 255},
  };
#ifdef GUNDREL_BINARY
  all.push_back({"gundrel", GUNDREL_BINARY, {"--help"}, {"--version"}, {"--loglevel"}, 1});
#endif
  return all;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Start(const Program& p, const std::vector<std::string>& args, const testing::TempDir& root) {
  std::vector<std::string> argv = {testing::Built(p.binary)};
  argv.insert(argv.end(), args.begin(), args.end());
  // No broker, no bus: a program that went on past its command line would
  // fail later, or keep running, never end with the status of a refusal.
  testing::Process child({argv,
                          {{"HESK_ROOT", root.str()}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.str() + "/none"}},
                          {},
                          root.path(),
                          {}});
  Outcome r;
  if (!child.Wait(10s)) return r;
  r.status = child.Exited() ? child.ExitStatus() : -1;
  r.out = child.Stdout();
  r.err = child.Stderr();
  return r;
}

TEST(CommandLine, HelpAndVersionAreAnsweredWithZero) {
  testing::TempDir root;
  for (const auto& p : Programs()) {
    for (const auto& args : {p.help, p.version}) {
      SCOPED_TRACE(p.name + " " + args[0]);
      const Outcome r = Start(p, args, root);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(r.out.empty() && r.err.empty());
    }
  }
}

TEST(CommandLine, WhatAProgramDoesNotKnowIsRefusedWithALineThatNamesIt) {
  testing::TempDir root;
  for (const auto& p : Programs()) {
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "bogus"},
    };
    // pavlon's one argument is its INI file.
    if (p.name != "pavlon") cases.push_back({{"stray"}, "stray"});
    // The service programs read the whole command line before they answer.
    if (p.name != "pavlon" && p.name != "gundrel") cases.push_back({{p.version[0], "stray"}, "stray"});
    if (!p.logLevel.empty()) {
      cases.push_back({{p.logLevel[0], "nonsense"}, "nonsense"});
      cases.push_back({{p.logLevel[0], ""}, p.logLevel[0].substr(p.logLevel[0].find_first_not_of('-'))});
    }
    for (const auto& [args, named] : cases) {
      std::string line = p.name;
      for (const auto& a : args) line += " '" + a + "'";
      SCOPED_TRACE(line);
      const Outcome r = Start(p, args, root);
      EXPECT_EQ(r.status, p.refused) << r.err;
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace hesk
