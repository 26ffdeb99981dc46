/*
 * Runs BlacklistFile on real files in a test folder and compares what it holds in memory with the
 * text it leaves on the disk. Loading has to bring entries into normal form and write them back,
 * and a change has to reach memory only if it could be saved. Several tests open a second
 * BlacklistFile on the same path to see what a later start would load.
 */
#include "pavlon/application/securitystore/blacklist_file.h"

#include <filesystem>
#include <functional>

#include "pavlon/application/securitystore/json_file.h"
#include "pavlon/application/securitystore/tests/test_certificates.h"

using dorv_default_file_security_store::BlacklistFile;
using dorv_logging::Level;
using securitystore_test::Ski;
using securitystore_test::Upper;
using Entries = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class BlacklistFileTest : public securitystore_test::StoreTest {
 protected:
  // The base class is constructed before this member, so its Path helper can be used here.
  // GoogleTest builds a new fixture for each test, so the path is worked out afresh.
  std::string path = Path("blacklist.json");
};

TEST_F(BlacklistFileTest, MissingFileIsCreatedAndRewrittenAsEmptyArray) {
  BlacklistFile list(path);
  ASSERT_TRUE(list.init());
  // readOrCreateJsonFile creates a missing file with an empty object; the array seen here comes
  // from the list writing itself back during init, which the logged write() line confirms.
  EXPECT_EQ(Read("blacklist.json"), "[]\n");
  EXPECT_TRUE(list.getEntries().empty());
  EXPECT_TRUE(Logged(Level::Debug, "bool dorv_default_file_security_store::BlacklistFile::init()"));
  EXPECT_TRUE(Logged(Level::Debug, "bool dorv_default_file_security_store::BlacklistFile::write() const"));
}

TEST_F(BlacklistFileTest, WrittenFileText) {
  BlacklistFile list(path);
  ASSERT_TRUE(list.init());
  ASSERT_TRUE(list.add(Ski(1)));
  EXPECT_EQ(Read("blacklist.json"), "[ \"" + Ski(1) + "\" ]\n");  // one SKI fits the margin
  ASSERT_TRUE(list.add(Ski(2)));
  // Each SKI takes 42 characters with its quotes, so two need at least 84 and no longer fit on one
  // line. The styled layout then gives each entry its own line, indented by three spaces.
  EXPECT_EQ(Read("blacklist.json"), "[\n   \"" + Ski(1) + "\",\n   \"" + Ski(2) + "\"\n]\n");
  ASSERT_TRUE(list.remove(Ski(1)));
  EXPECT_EQ(Read("blacklist.json"), "[ \"" + Ski(2) + "\" ]\n");
  // writeJsonFile works through a temporary file beside the target; after the rename nothing but
  // the target may be left.
  EXPECT_EQ(Files(), std::vector<std::string>{"blacklist.json"});
}

TEST_F(BlacklistFileTest, LoadingNormalisesAndRewrites) {
  struct Case { const char* name; std::string text; Entries want; };
  // Duplicates are found regardless of case and the first position counts: 2, upper-case 1, 1,
  // upper-case 2 loads as 2, 1. JsonCpp hands out object members sorted by name, so "b" before "a"
  // in the text still gives the value of "a" first.
  const std::vector<Case> cases = {
      {"duplicates in any case, first wins",
       "[\"" + Ski(2) + "\", \"" + Upper(Ski(1)) + "\", \"" + Ski(1) + "\", \"" + Upper(Ski(2)) + "\"]",
       {Ski(2), Ski(1)}},
      {"object: member values by name", "{\"b\" : \"" + Ski(2) + "\", \"a\" : \"" + Ski(1) + "\"}", {Ski(1), Ski(2)}},
      {"invalid and null entries dropped", "[null, \"\", \"abc\", \"" + Ski(3) + "\", 5, true]", {Ski(3)}},
      {"a plain text contributes nothing", "\"" + Ski(1) + "\"", {}},
      {"null document", "null", {}},
      {"comments", "// refused nodes\n[\"" + Ski(4) + "\"] /* end */", {Ski(4)}},
  };
  for (const auto& c : cases) {
    dir.Write("blacklist.json", c.text);
    BlacklistFile list(path);
    ASSERT_TRUE(list.init()) << c.name;
    EXPECT_EQ(list.getEntries(), c.want) << c.name;
    // The second object reads what the first one wrote back, which shows that the normalised form
    // loads again with the same entries in the same order.
    BlacklistFile reread(path);
    ASSERT_TRUE(reread.init()) << c.name;
    EXPECT_EQ(reread.getEntries(), c.want) << c.name;
  }
  EXPECT_TRUE(Logged(Level::Warning, "Blacklist entry 'abc' is no valid SKI and is dropped."));
}

TEST_F(BlacklistFileTest, MembershipIgnoresCase) {
  BlacklistFile list(path);
  ASSERT_TRUE(list.init());
  ASSERT_TRUE(list.add(Upper(Ski(1))));
  // The entry was added in upper case and is kept in lower case.
  EXPECT_EQ(list.getEntries(), Entries{Ski(1)});
  EXPECT_TRUE(list.contains(Ski(1)));
  EXPECT_TRUE(list.contains(Upper(Ski(1))));
  EXPECT_FALSE(list.contains(Ski(2)));
  EXPECT_FALSE(list.contains(""));

  // None of the refused calls below may alter the file, so its text is kept for comparison.
  const std::string before = Read("blacklist.json");
  EXPECT_FALSE(list.add(Ski(1)));          // present in another case
  EXPECT_FALSE(list.add(""));              // empty
  EXPECT_FALSE(list.add(Ski(2).substr(1)));  // 39 characters
  EXPECT_FALSE(list.remove(Ski(2)));       // absent
  EXPECT_FALSE(list.remove("nonsense"));
  EXPECT_EQ(Read("blacklist.json"), before);

  EXPECT_TRUE(list.remove(Upper(Ski(1))));
  EXPECT_FALSE(list.contains(Ski(1)));
  // Removing the last entry leaves an empty array, not a null document.
  EXPECT_EQ(Read("blacklist.json"), "[]\n");
}

TEST_F(BlacklistFileTest, FailuresOfFileAndContent) {
  fs::create_directories(dir.path() / "folder.json");
  dir.Write("plain", "x");
  dir.Write("nested.json", "[[\"" + Ski(1) + "\"]]");
  dir.Write("empty.json", "");
  // In turn: a folder, a file in a folder that does not exist, a file below a plain file, an array
  // inside the array, and a file without any text, which is not valid JSON.
  for (const auto& p : {Path("folder.json"), Path("nowhere/blacklist.json"), Path("plain/blacklist.json"),
                        Path("nested.json"), Path("empty.json")}) {
    BlacklistFile list(p);
    EXPECT_FALSE(list.init()) << p;
  }
  EXPECT_TRUE(Logged(Level::Error, "Error parsing trust store file '" + Path("nested.json") +
                                       "': a blacklist entry is not a text."));
  // A file that could not be loaded keeps its content, as init gives up before it writes anything
  // back.
  EXPECT_EQ(Read("nested.json"), "[[\"" + Ski(1) + "\"]]");
  // Only the file itself is ever created, not the folders leading to it.
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(BlacklistFileTest, FailedSaveIsReportedAndChangesNothing) {
  fs::create_directories(dir.path() / "cfg");
  BlacklistFile list(Path("cfg/blacklist.json"));
  ASSERT_TRUE(list.init());
  ASSERT_TRUE(list.add(Ski(1)));
  // A plain file takes the place of the folder, so each later save fails because the path runs
  // through something that is no folder. Unlike withdrawn access rights, this also stops a test
  // run by root.
  fs::remove_all(dir.path() / "cfg");
  dir.Write("cfg", "x");
  EXPECT_FALSE(list.add(Ski(2)));
  EXPECT_FALSE(list.remove(Ski(1)));
  EXPECT_EQ(list.getEntries(), Entries{Ski(1)});  // memory follows the file
  EXPECT_TRUE(list.contains(Ski(1)));
  EXPECT_FALSE(list.contains(Ski(2)));
  EXPECT_TRUE(Logged(Level::Error, "SKI '" + Ski(2) + "' is not blacklisted: the blacklist could not be written."));
  EXPECT_TRUE(Logged(Level::Error, "SKI '" + Ski(1) + "' stays blacklisted: the blacklist could not be written."));
}

// A writer that fails on demand (a full or read-only file system): what
// could not be saved is not changed, neither in memory nor in the file.
TEST_F(BlacklistFileTest, ChangeThatCannotBeSavedIsNotMade) {
  bool full = false;
  // The flag is captured by reference, so the test can switch saving off and on for a list that
  // already exists. While it is set, writeJsonFile is not called at all.
  auto writer = [&](const std::string& file, const Json::Value& value) {
    return !full && dorv_default_file_security_store::writeJsonFile(file, value);
  };
  struct Case {
    const char* name;
    std::function<bool(BlacklistFile&)> change;
    Entries after;  // once the change could be saved
  };
  // Every case starts from the entries 1 and 2. In the last one the first remove fails while
  // saving is off, so && skips the second and both entries have to remain.
  const std::vector<Case> cases = {
      {"add", [](BlacklistFile& l) { return l.add(Upper(Ski(3))); }, {Ski(1), Ski(2), Ski(3)}},
      {"remove", [](BlacklistFile& l) { return l.remove(Ski(1)); }, {Ski(2)}},
      {"remove the last two", [](BlacklistFile& l) { return l.remove(Ski(2)) && l.remove(Ski(1)); }, {}},
  };
  for (const auto& c : cases) {
    // Each case starts without a file; in the first round there is none, which fs::remove reports
    // by false rather than by an exception.
    fs::remove(path);
    // Saving has to work again before init, because init writes the file too.
    full = false;
    BlacklistFile list(path, writer);
    ASSERT_TRUE(list.init()) << c.name;
    ASSERT_TRUE(list.add(Ski(1))) << c.name;
    ASSERT_TRUE(list.add(Ski(2))) << c.name;
    const std::string before = Read("blacklist.json");

    full = true;
    EXPECT_FALSE(c.change(list)) << c.name;
    EXPECT_EQ(list.getEntries(), (Entries{Ski(1), Ski(2)})) << c.name;
    EXPECT_FALSE(list.contains(Ski(3))) << c.name;
    EXPECT_EQ(Read("blacklist.json"), before) << c.name;

    full = false;
    // The same change is repeated on the same object. Had the failed attempt left its entry in
    // memory, add would now refuse it as present.
    EXPECT_TRUE(c.change(list)) << c.name;
    EXPECT_EQ(list.getEntries(), c.after) << c.name;
    BlacklistFile reread(path);
    ASSERT_TRUE(reread.init()) << c.name;
    EXPECT_EQ(reread.getEntries(), c.after) << c.name;
  }
}

}  // namespace
