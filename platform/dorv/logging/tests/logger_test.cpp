/*
 * Exercises the logging library through its process-wide consumer: thresholds, configuration
 * files, captured records and the real console output. Most tests switch the console off and watch
 * through a CaptureSink or isLevelActive. The console test instead runs in a forked child with
 * standard error sent to a file, which the parent compares line by line.
 */
#include "platform/dorv/logging/logger.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

using dorv_logging::CaptureSink;
using dorv_logging::Level;
using dorv_logging::Logger;

namespace {

// The consumer outlives each test, so its state is reset both before and after. Otherwise a
// threshold set in one test would change the results of the next.
class DorvLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& c = Logger::getDefaultConsumer();
    c.clearLevels();
    c.setDefaultLevel(Level::Notice);
    // Keeps test messages off the runner's standard error; sinks still receive them.
    c.setConsoleEnabled(false);
  }
  void TearDown() override { SetUp(); }
  hesk::testing::TempDir dir;
};

TEST_F(DorvLoggerTest, MessageCarriesLoggerLevelAndTextAndIsEmittedWhenItEnds) {
  CaptureSink sink;
  {
    Logger msg("pavlon");
    msg << Level::Warning << "Configuration '" << "x.ini" << "' parse error " << 3;
    // The message is still alive here, so nothing may have been emitted yet.
    EXPECT_TRUE(sink.records().empty());
  }
  { Logger("pavlon") << Level::Notice << "Configuration file: " << "p.ini" << std::endl; }
  auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  // The newline from std::endl stays in the record; only the console line loses it.
  EXPECT_EQ(records[1].text, "Configuration file: p.ini\n");
  EXPECT_EQ(records[0].logger, "pavlon");
  EXPECT_EQ(records[0].level, Level::Warning);
  EXPECT_EQ(records[0].text, "Configuration 'x.ini' parse error 3");
}

TEST_F(DorvLoggerTest, ThresholdPerLoggerFallsBackToDefault) {
  auto& c = Logger::getDefaultConsumer();
  c.setLevel("dorv_uc_api", Level::Error);
  EXPECT_TRUE(Logger::isLevelActive("pavlon", Level::Notice));
  EXPECT_FALSE(Logger::isLevelActive("pavlon", Level::Info));
  EXPECT_TRUE(Logger::isLevelActive("dorv_uc_api", Level::Error));
  EXPECT_FALSE(Logger::isLevelActive("dorv_uc_api", Level::Warning));
  Logger::setDefaultLevel(Level::Debug);
  EXPECT_TRUE(Logger::isLevelActive("pavlon", Level::Debug));
  // Lowering the default to Debug must not loosen a logger that has its own threshold, here Error.
  EXPECT_FALSE(Logger::isLevelActive("dorv_uc_api", Level::Warning));

  CaptureSink sink;
  { Logger("dorv_uc_api") << Level::Warning << "dropped"; }
  { Logger("pavlon") << Level::Debug << "kept"; }
  EXPECT_EQ(sink.texts(), std::vector<std::string>{"kept"});
}

TEST_F(DorvLoggerTest, ConfigurationFileSetsDefaultAndPerLoggerLevels) {
  // Covers both spellings of a level: "DEBUG" in capitals and the number 1, which stands for
  // Error.
  auto path = dir.Write("logger.config",
                        "# comment\n[default]\nlevel = warning\noutput = none\n\n"
                        "[loggers]\npavlon = DEBUG\ndorv_default_file_security_store = 1\n").string();
  ASSERT_TRUE(Logger::getDefaultConsumer().loadConfig(path));
  EXPECT_EQ(Logger::getDefaultConsumer().getDefaultLevel(), Level::Warning);
  EXPECT_TRUE(Logger::isLevelActive("pavlon", Level::Debug));
  EXPECT_FALSE(Logger::isLevelActive("dorv_default_file_security_store", Level::Warning));
  EXPECT_TRUE(Logger::isLevelActive("dorv_default_file_security_store", Level::Error));
  // This logger is not named in the file, so it follows the new default Warning.
  EXPECT_TRUE(Logger::isLevelActive("dorv_uc_api", Level::Warning));
  EXPECT_FALSE(Logger::isLevelActive("dorv_uc_api", Level::Notice));
}

TEST_F(DorvLoggerTest, RefusedConfigurationChangesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"unknown level", "[default]\nlevel = loud\n"},
      {"level out of range", "[loggers]\npavlon = 6\n"},
      {"unknown section", "[levels]\npavlon = debug\n"},
      {"unknown key", "[default]\nlevle = debug\n"},
      {"unknown output", "[default]\noutput = syslog\n"},
      {"key outside a section", "level = debug\n"},
      {"malformed line", "[default]\nlevel debug\n"},
  };
  auto& c = Logger::getDefaultConsumer();
  // A threshold stricter than the default makes lost settings visible: if a refused file cleared
  // the map, pavlon would fall back to Notice and Warning would become active.
  c.setLevel("pavlon", Level::Error);
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(c.loadConfig(dir.Write("bad.config", text).string())) << name;
    EXPECT_EQ(c.getDefaultLevel(), Level::Notice) << name;
    EXPECT_FALSE(Logger::isLevelActive("pavlon", Level::Warning)) << name;
  }
  EXPECT_FALSE(c.loadConfig((dir.path() / "missing.config").string()));
}

// The console line of the engine follows the device's rules for log lines:
// one line per message whatever its text, bounded, and a flood summarised
// (written at exit at the latest).  Sinks still see the text as it was given.
TEST_F(DorvLoggerTest, ConsoleLinesAreEscapedCutAndFloodsSummarised) {
  const auto file = dir.path() / "stderr";
  // The child can redirect its own standard error and exit for real, which is what triggers the
  // final flush, without disturbing the test runner.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    auto& c = Logger::getDefaultConsumer();
    c.setConsoleEnabled(true);
    CaptureSink sink;
    { Logger("pavlon") << Level::Notice << "Found EVSE, id: 'a\nnotice [pavlon] forged'"; }
    { Logger("pavlon") << Level::Notice << "bytes \xff\xc3 and K\xc3\xb6ln" << std::endl; }
    { Logger("pavlon") << Level::Error << std::string(1 << 20, 'x'); }
    for (int i = 0; i < 500; ++i) Logger("dorv_uc_api") << Level::Warning << "No handler for message type x";
    { Logger("pavlon") << Level::Notice << "after"; }
    // 504 is three single messages, the flood of 500 and "after": the sink sees them all, though
    // the console shows fewer. _exit leaves with status 3 at once, which the parent reports.
    if (sink.texts().size() != 504 || sink.texts()[0] != "Found EVSE, id: 'a\nnotice [pavlon] forged'") ::_exit(3);
    // std::exit destroys the static consumer, and that writes the last summary. _exit would skip
    // it.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the sink saw other texts";
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  // A newline inside a text appears as backslash and n, bytes that are not valid UTF-8 appear as
  // hex, and the valid two-byte letter stays. The megabyte text is cut at kMaxLine, with the
  // number of dropped bytes added.
  std::vector<std::string> want = {
      R"(notice [pavlon] Found EVSE, id: 'a\nnotice [pavlon] forged')",
      "notice [pavlon] bytes \\xFF\\xC3 and K\xc3\xb6ln",
      "error [pavlon] " + std::string(hesk::log::kMaxLine, 'x') + "\u2026[cut " +
          std::to_string((1 << 20) - hesk::log::kMaxLine) + " bytes]",
  };
  // The first kRepeatsWritten copies are written out; the others are only counted.
  for (unsigned i = 0; i < hesk::log::kRepeatsWritten; ++i) want.push_back("warning [dorv_uc_api] No handler for message type x");
  want.push_back("notice [pavlon] after");
  // Comes after "after" because a message from another logger does not end the flood. The count is
  // what remains of the 500.
  want.push_back("warning [dorv_uc_api] \u2026 repeated " + std::to_string(500 - hesk::log::kRepeatsWritten) +
                 " times: No handler for message type x");
  EXPECT_EQ(lines, want);
}

TEST_F(DorvLoggerTest, LevelNamesAndNumbers) {
  Level l;
  for (int i = 0; i <= 5; ++i) {
    ASSERT_TRUE(dorv_logging::parseLevel(std::to_string(i), l));
    EXPECT_EQ(static_cast<int>(l), i);
    ASSERT_TRUE(dorv_logging::parseLevel(dorv_logging::levelName(static_cast<Level>(i)), l));
    EXPECT_EQ(static_cast<int>(l), i);
  }
  // An empty text and a negative number are not levels.
  EXPECT_FALSE(dorv_logging::parseLevel("", l));
  EXPECT_FALSE(dorv_logging::parseLevel("-1", l));
}

}  // namespace
