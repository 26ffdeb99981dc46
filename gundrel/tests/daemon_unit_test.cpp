// Command line and sample timing of the daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gundrel/daemon/options.h"
#include "gundrel/daemon/schedule.h"

namespace gundrel_test {
namespace {

// Checks the pacing of the sample loop and the reading of the command line, one C function at a
// time. The schedule tests feed refresh results to one sample_schedule, where an advance depends
// on the state left by earlier calls, so the order of steps matters. The option tests go from the
// ratio and level parsers up to read_options, called through a fixture that builds argv. The last
// test changes HESK_ROOT for the whole process and then restores it.
TEST(SampleSchedule, ReadsCreepUpOnTheSamplesOnceTracking) {
  struct Step {
    int refresh;
    long advance;
  };
  // h = 100: first reads 10 ms before the next sample, then every 10 ms
  // until a new sample is read, then 99 ms after it.
  const std::vector<Step> steps = {
      {1, 90}, {1, 90}, {0, 10}, {0, 10}, {1, 99}, {1, 99}, {0, 10}, {1, 99}, {-1, 10}, {1, 99}, {2, 109}, {1, 99},
  };
  sample_schedule s;
  schedule_init(&s, 100);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(schedule_advance(&s, steps[i].refresh), steps[i].advance) << "step " << i;
  }
}

TEST(SampleSchedule, ExtraExchangesStartTrackingAndFailuresDoNot) {
  sample_schedule s;
  schedule_init(&s, 250);
  // A negative result gives a retry after 10 ms and leaves tracking off: the next result of 1
  // gives 250 - 10 = 240, not the 249 of a tracked sample.
  EXPECT_EQ(schedule_advance(&s, -5), 10);
  EXPECT_EQ(schedule_advance(&s, 1), 240);  // a failed read does not start tracking
  // A result of 2 turns tracking on and waits 250 + 9 = 259 ms; a result of 1 then gives 250 - 1 =
  // 249.
  EXPECT_EQ(schedule_advance(&s, 2), 259);
  EXPECT_EQ(s.tracking, 1);
  EXPECT_EQ(schedule_advance(&s, 1), 249);
}

// A missing second number counts as 1, and a slash works like the colon. Zero, negative,
// overflowing or non-numeric parts give -1; the zeros in those rows are not compared.
TEST(Options, CtRatio) {
  struct Case {
    const char* text;
    int result, primary, secondary;
  };
  const Case cases[] = {
      {"200:5", 0, 200, 5},  {"200", 0, 200, 1},  {"200:", 0, 200, 1}, {"200/5", 0, 200, 5},
      {"0:5", -1, 0, 0},     {"200:x", -1, 0, 0}, {"200:0", -1, 0, 0}, {"-3:1", -1, 0, 0},
      {"x", -1, 0, 0},       {"", -1, 0, 0},      {"99999999999:1", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int p = 0, s = 0;
    EXPECT_EQ(gundrel_parse_ct_ratio(c.text, &p, &s), c.result);
    if (c.result == 0) {
      EXPECT_EQ(p, c.primary);
      EXPECT_EQ(s, c.secondary);
    }
  }
}

// Levels are the syslog severities. Names are case-sensitive, and an unknown name gives 0, the
// same as "emerg", so the result alone cannot tell the two apart.
TEST(Options, LogLevelNames) {
  struct Case {
    const char* name;
    int level;
  };
  for (const Case& c : {Case{"debug", 7}, Case{"info", 6}, Case{"notice", 5}, Case{"warning", 4}, Case{"err", 3},
                        Case{"error", 3}, Case{"crit", 2}, Case{"critical", 2}, Case{"alert", 1}, Case{"emerg", 0},
                        Case{"DEBUG", 0}, Case{"", 0}}) {
    EXPECT_EQ(gundrel_log_level(c.name), c.level) << c.name;
  }
}

class ReadOptions : public ::testing::Test {
 protected:
  void SetUp() override { gundrel_options_init(&options_); }
  void TearDown() override { gundrel_options_free(&options_); }
  // The program name goes in before the pointers are taken, since an insert moves the strings.
  // argv points into args, which ends with this call, so options checked later must not point into
  // argv.
  int Read(std::vector<std::string> args) {
    args.insert(args.begin(), "gundrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return read_options(&options_, static_cast<int>(args.size()), argv.data());
  }
  gundrel_options options_{};
};

TEST_F(ReadOptions, DefaultsAndValues) {
  EXPECT_EQ(Read({}), GUNDREL_OPTIONS_RUN);
  EXPECT_EQ(options_.max_speed, 0);
  EXPECT_EQ(options_.log_level, 6);
  EXPECT_STREQ(options_.host, "127.0.0.1");
  EXPECT_EQ(options_.port, 1883);
  // 0 stands for no ratio given; the parser refuses a primary of 0, so the two cannot be confused.
  EXPECT_EQ(options_.ct_primary, 0);
  EXPECT_EQ(options_.prescaler, nullptr);
  EXPECT_FALSE(options_.kill);

  EXPECT_EQ(Read({"-d", "/dev/spidev1.1", "-s", "3000000", "-v", "debug", "-R", "100:1", "-Z", "10:100:10", "-i",
                  "broker", "-r", "1884", "-k"}),
            GUNDREL_OPTIONS_RUN);
  EXPECT_STREQ(options_.device, "/dev/spidev1.1");
  // The 3000000 asked for is cut to 2000000, the ceiling chip_spi_open applies too.
  EXPECT_EQ(options_.max_speed, 2000000);
  EXPECT_EQ(options_.log_level, 7);
  EXPECT_EQ(options_.ct_primary, 100);
  EXPECT_EQ(options_.ct_secondary, 1);
  EXPECT_STREQ(options_.prescaler, "10:100:10");
  EXPECT_STREQ(options_.host, "broker");
  EXPECT_EQ(options_.port, 1884);
  EXPECT_TRUE(options_.kill);

  // Numbers are taken without checks: text that is not a number gives 0.
  EXPECT_EQ(Read({"--maxspeed", "fast", "--mqtt-port", "x", "--loglevel", "alert"}), GUNDREL_OPTIONS_RUN);
  EXPECT_EQ(options_.max_speed, 0);
  EXPECT_EQ(options_.port, 0);
  EXPECT_EQ(options_.log_level, 1);
}

TEST_F(ReadOptions, ExitStatuses) {
  EXPECT_EQ(Read({"-h"}), 0);
  EXPECT_EQ(Read({"--version"}), 0);
  EXPECT_EQ(Read({"-x"}), 1);
  EXPECT_EQ(Read({"--mqtt-port"}), 1);
  EXPECT_EQ(Read({"-R", "0:5"}), 1);
  // A level name the table lacks would silence the daemon; a stray argument
  // would be ignored: both are refused like an unknown option.
  EXPECT_EQ(Read({"--loglevel", "loud"}), 1);
  EXPECT_EQ(Read({"-v", "DEBUG"}), 1);
  EXPECT_EQ(Read({"stray"}), 1);
  EXPECT_EQ(Read({"-v", "info", "stray"}), 1);
}

TEST(Root, FixedPathsMoveBelowTheRoot) {
  const char* saved = std::getenv("HESK_ROOT");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved serves just as
  // a null test.
  const std::string keep = saved ? saved : "";
  char out[256];
  ::unsetenv("HESK_ROOT");
  gundrel_under("/run/hesk/system/time-invalid", out, sizeof(out));
  EXPECT_STREQ(out, "/run/hesk/system/time-invalid");
  ::setenv("HESK_ROOT", "/tmp/root//", 1);
  gundrel_under("/dev/spidev0.0", out, sizeof(out));
  EXPECT_STREQ(out, "/tmp/root/dev/spidev0.0");
  // The default device is resolved during init, so HESK_ROOT must be set before it.
  gundrel_options opts;
  gundrel_options_init(&opts);
  EXPECT_STREQ(opts.device, "/tmp/root/dev/spidev0.0");
  gundrel_options_free(&opts);
  if (saved)
    ::setenv("HESK_ROOT", keep.c_str(), 1);
  else
    ::unsetenv("HESK_ROOT");
}

}  // namespace
}  // namespace gundrel_test
