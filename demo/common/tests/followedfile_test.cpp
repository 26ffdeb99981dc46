/*
 * Checks a log follower against a real file in a temporary directory, and a parser of register
 * writes against a table of lines. The fixture keeps one reader for the whole test, so its place
 * in the file carries over from one read to the next, and each test alternates between changing
 * the file and reading what is new.
 */
#include "demo/common/followedfile.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace hesk::demo {
namespace {

class FollowedFileTest : public ::testing::Test {
 protected:
  // The stream closes on return, which flushes the text, so the next Read() finds it in the file.
  void Append(const std::string& text) {
    std::ofstream out(path_, std::ios::app);
    out << text;
  }
  std::vector<std::string> Read() {
    std::vector<std::string> lines;
    file_.Lines([&](const std::string& l) { lines.push_back(l); });
    return lines;
  }

  // Members are initialized in declaration order: path_ is built from dir_ and file_ from path_,
  // so this order must stay.
  hesk::testing::TempDir dir_;
  std::string path_ = dir_.str() + "/writes.log";
  FollowedFile file_{path_};
};

TEST_F(FollowedFileTest, HandsOutEachWholeLineOnceAndWaitsForALineEnd) {
  EXPECT_TRUE(Read().empty());  // no file yet
  Append("one\ntw");
  EXPECT_EQ(Read(), std::vector<std::string>{"one"});
  EXPECT_TRUE(Read().empty());
  Append("o\nthree\n");
  EXPECT_EQ(Read(), (std::vector<std::string>{"two", "three"}));
}

TEST_F(FollowedFileTest, AFileStartedAgainIsReadFromItsStart) {
  Append("a long first line\n");
  EXPECT_EQ(Read().size(), 1u);
  // The 4 bytes written here are fewer than the 18 already read, so the file is now shorter than
  // the reader's old place.
  std::ofstream(path_, std::ios::trunc) << "new\n";
  EXPECT_EQ(Read(), std::vector<std::string>{"new"});
}

TEST_F(FollowedFileTest, SkipToEndLeavesOutWhatIsThere) {
  Append("old\n");
  file_.SkipToEnd();
  Append("fresh\n");
  EXPECT_EQ(Read(), std::vector<std::string>{"fresh"});
}

TEST(RegisterWriteTest, ReadsTheSimulatorsWriteLines) {
  struct Case {
    const char* line;
    bool write;
    int slave, reg, value;
  } cases[] = {
      {"12:00:01.250 slave=1 write register=261 value=160", true, 1, 261, 160},
      {"slave=2 write register=258 value=0", true, 2, 258, 0},
      {"overlap slave=1 request=01 06", false, 0, 0, 0},
      {"slave=1 read register=261", false, 0, 0, 0},
      {"slave=1 write register=261 value=", false, 0, 0, 0},
      {"slave=1 write register=261 value=99999999999", false, 0, 0, 0},  // out of range: no write
      {"slave=x write register=261 value=1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto w = ParseRegisterWrite(c.line);
    // A failed ASSERT ends the whole test, not just this case.
    ASSERT_EQ(w.has_value(), c.write);
    if (!w) continue;
    EXPECT_EQ(w->slave, c.slave);
    EXPECT_EQ(w->reg, c.reg);
    EXPECT_EQ(w->value, c.value);
  }
}

}  // namespace
}  // namespace hesk::demo
