// The simulated chip's script and its samples.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/meterchip/model.h"
#include "tests/support/process.h"

namespace hesk::meterchip {
namespace {

using namespace std::chrono_literals;

TEST(MeterChipScript, ParsesEveryStatement) {
  std::string error;
  auto config = ParseScript(
      "# a comment\n"
      "interval 250\n"
      "version 0.11\n"
      "loop 60000\n"
      "at 0 i=1000 u=230000,231000,232000 pf=-900 f=49950   # trailing comment\n"
      "at 1000 i=2000,3000,4000\n"
      "energy 2 10 4000000005\n"
      "fault take_after 3\n"
      "fault busy_reads 2\n"
      "fault frozen\n",
      &error);
  // The checks below dereference config, so the test has to stop here when parsing fails; the
  // parser's message is printed as the reason.
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->interval_ms, 250);
  EXPECT_EQ(config->version_major, 0);
  // Version parts are read as hexadecimal bytes, so "0.11" gives 0x11, which is 17 and not 11.
  EXPECT_EQ(config->version_minor, 0x11);
  EXPECT_EQ(config->loop_ms, 60000);
  ASSERT_EQ(config->script.size(), 2u);
  EXPECT_EQ(config->script[0].phase[2].voltage_mv, 232000);
  // The script gives a single pf value, which must reach all three phases; looking at phase 1
  // shows that it was not stored for the first phase alone.
  EXPECT_EQ(config->script[0].phase[1].power_factor, -900);
  EXPECT_EQ(config->script[0].frequency_mhz, 49950);
  // Values not given carry over from the point before.
  EXPECT_EQ(config->script[1].phase[2].current_ma, 4000);
  EXPECT_EQ(config->script[1].phase[2].voltage_mv, 232000);
  EXPECT_EQ(config->script[1].frequency_mhz, 49950);
  // Quantities 1, 2, 3, 4, 9 and 10 map to indexes 0 to 5, so quantity 10 lands at index 5. The
  // value is larger than a signed 32-bit integer can hold.
  EXPECT_EQ(config->energy[2][5], 4000000005u);
  EXPECT_EQ(config->faults.take_after, 3);
  EXPECT_EQ(config->faults.busy_reads, 2);
  EXPECT_TRUE(config->faults.frozen);
}

TEST(MeterChipScript, RejectsMistakesWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"interval 0\n", "line 1: interval"},
      {"\nversion x\n", "line 2: version"},
      {"at 10 i=1\nat 5 i=2\n", "line 2: points must come in rising time"},
      {"at 0 i=1,2\n", "bad value"},
      {"at 0 pf=1001\n", "power factor"},
      {"at 0 q=1\n", "unknown key q"},
      {"energy 4 1 1\n", "energy"},
      {"energy 0 5 1\n", "quantity"},
      {"fault melt\n", "unknown fault melt"},
      {"reboot\n", "unknown word reboot"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &error)) << c.text;
    // The expected text is looked up as a substring, so a case may name just the fragment that
    // matters. The first three also pin the line number, counted from 1 with empty lines included.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(MeterChipScript, TheDemoHouseLoadParses) {
  std::ifstream in(hesk::testing::SourceDir() + "/platform/meterchip/house-load.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto config = ParseScript(text.str(), &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->interval_ms, 100);
  // A default Config has loop_ms 0, so this check also catches a load file that could not be
  // opened and was read as empty text; the interval of 100 alone equals the default and would not
  // show it.
  EXPECT_GT(config->loop_ms, 0);
}

}  // namespace
}  // namespace hesk::meterchip
