/*
 * Checks the INI reader against small files written to a temporary directory. Tables of cases
 * cover accepted syntax and malformed lines, and further tests cover unreadable paths and the
 * reuse of one reader. Together they fix the three outcomes of getLastError: 0, a line number, or
 * -1.
 */
#include "platform/dorv/logging/ini_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tempdir.h"

using dorv_logging::IniReader;

namespace {

// One expected answer of the reader. An empty want differs from nullptr: the key is there and has
// an empty value.
struct Lookup {
  const char* section;
  const char* key;
  const char* want;  // nullptr: the key is absent
};

struct GoodCase {
  const char* name;
  const char* text;
  // Compared in order, so this also checks that sections are listed by first appearance and not
  // sorted.
  std::vector<std::string> sections;
  std::vector<Lookup> lookups;
};

TEST(DorvIniReader, ReadsSectionsKeysCommentsAndBlanks) {
  const std::vector<GoodCase> cases = {
      {"empty file", "", {}, {{"A", "k", nullptr}}},
      {"only comments and blanks", "; one\n# two\n\n   \n\t; three\n", {}, {}},
      {"one section", "[DeviceConfiguration]\nShipId=abc\n", {"DeviceConfiguration"},
       {{"DeviceConfiguration", "ShipId", "abc"}, {"DeviceConfiguration", "shipid", nullptr}}},
      {"blanks around names and values", "  [ Sec ]  \n  Key  =  some value \t\n", {"Sec"},
       {{"Sec", "Key", "some value"}}},
      {"empty value is present", "[S]\nPort =\n", {"S"}, {{"S", "Port", ""}}},
      {"value keeps later equals signs and hashes", "[S]\nTopic = a/#/b=c ; not a comment\n", {"S"},
       {{"S", "Topic", "a/#/b=c ; not a comment"}}},
      {"quotes are kept", "[S]\nName = \"x\"\n", {"S"}, {{"S", "Name", "\"x\""}}},
      {"later duplicate wins", "[S]\nK=1\nK=2\n", {"S"}, {{"S", "K", "2"}}},
      {"sections listed once in first order, merged", "[B]\nx=1\n[A]\n[B]\ny=2\n", {"B", "A"},
       {{"B", "x", "1"}, {"B", "y", "2"}, {"A", "x", nullptr}}},
      {"windows line ends and byte order mark", "\xEF\xBB\xBF[S]\r\nK = v\r\n", {"S"}, {{"S", "K", "v"}}},
      {"last line without newline", "[S]\nK=v", {"S"}, {{"S", "K", "v"}}},
      {"keys before the first section are not in a listed section", "K=v\n[S]\n", {"S"},
       {{"", "K", "v"}, {"S", "K", nullptr}}},
      {"names are case-sensitive", "[s]\nk=1\n", {"s"}, {{"S", "k", nullptr}, {"s", "K", nullptr}}},
  };
  hesk::testing::TempDir dir;
  for (const auto& c : cases) {
    // Each case overwrites the same file, and a fresh reader below keeps cases from affecting each
    // other.
    auto path = dir.Write("case.ini", c.text).string();
    IniReader ini;
    ASSERT_TRUE(ini.parse(path)) << c.name;
    EXPECT_EQ(ini.getLastError(), 0) << c.name;
    EXPECT_EQ(ini.getSections(), c.sections) << c.name;
    for (const auto& l : c.lookups) {
      // Both calls are checked because get alone could not tell an absent key from one whose value
      // equals the default.
      EXPECT_EQ(ini.has(l.section, l.key), l.want != nullptr) << c.name << " " << l.key;
      EXPECT_EQ(ini.get(l.section, l.key, "<default>"), l.want ? l.want : "<default>") << c.name << " " << l.key;
    }
  }
}

TEST(DorvIniReader, MalformedLineGivesItsNumberAndNoContent) {
  struct BadCase { const char* name; const char* text; int line; };
  const BadCase cases[] = {
      {"header without bracket", "[S]\nK=v\n[Other\n", 3},
      {"line without equals sign", "[S]\n; fine\nJustAWord\n", 3},
      {"empty key", "[S]\n = value\n", 2},
      {"empty section name", "[S]\n[ ]\nK=v\n", 2},
      {"first of several errors", "x\ny\n", 1},
  };
  hesk::testing::TempDir dir;
  for (const auto& c : cases) {
    IniReader ini;
    EXPECT_FALSE(ini.parse(dir.Write("bad.ini", c.text).string())) << c.name;
    EXPECT_EQ(ini.getLastError(), c.line) << c.name;
    EXPECT_TRUE(ini.getSections().empty()) << c.name;
    // In the first case K=v stands before the broken line, so this shows that content read earlier
    // is discarded as well.
    EXPECT_FALSE(ini.has("S", "K")) << c.name;
  }
}

TEST(DorvIniReader, UnreadableFileIsErrorMinusOne) {
  hesk::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder.ini");
  // A regular file used as a parent directory makes the third path below impossible to open.
  dir.Write("file", "x");
  for (const auto& path : {dir.path() / "missing.ini", dir.path() / "folder.ini", dir.path() / "file" / "below.ini"}) {
    IniReader ini;
    EXPECT_FALSE(ini.parse(path.string())) << path;
    EXPECT_EQ(ini.getLastError(), -1) << path;
  }
}

TEST(DorvIniReader, NewParseReplacesOldContent) {
  hesk::testing::TempDir dir;
  IniReader ini;
  ASSERT_TRUE(ini.parse(dir.Write("a.ini", "[A]\nk=1\n").string()));
  // The failed parse must drop section A as well, not just refuse B, which the next check shows.
  EXPECT_FALSE(ini.parse(dir.Write("b.ini", "[B]\nbroken\n").string()));
  EXPECT_FALSE(ini.has("A", "k"));
  ASSERT_TRUE(ini.parse(dir.Write("c.ini", "[C]\n").string()));
  // The line number left by the failed parse of b.ini must not survive a later success.
  EXPECT_EQ(ini.getLastError(), 0);
  EXPECT_EQ(ini.getSections(), std::vector<std::string>{"C"});
}

}  // namespace
