// The streaming ZIP writer and the tree walker, read back with unzip and
// Python's zipfile.
#include "norvane/downloadlogs/archive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvane/downloadlogs/tests/ziptest.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::archive {
namespace {

namespace fs = std::filesystem;
using norvane::testing::Names;
using norvane::testing::ReadZip;
using norvane::testing::SaveZip;
using norvane::testing::UnzipTest;

// HESK_ROOT makes a temporary directory the path root, so the absolute paths given to the walker
// are looked up below it. `bytes` collects what the writer emits, one archive per test.
class Archive : public ::testing::Test {
 protected:
  Archive() { ::setenv("HESK_ROOT", root.str().c_str(), 1); }
  ~Archive() override { ::unsetenv("HESK_ROOT"); }

  // The sink keeps a pointer to the fixture, not to the writer. The writer cannot be copied;
  // returning it as a temporary builds it in place at the caller.
  ZipWriter Writer() {
    return ZipWriter([this](std::string_view b) -> Result<void> {
      bytes.append(b);
      return {};
    });
  }

  hesk::testing::TempDir root;
  hesk::testing::TempDir out;
  std::string bytes;
};

TEST_F(Archive, StoredAndDeflatedEntries) {
  auto zip = Writer();
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(zip.Create({"state.txt", true, 1700000000, 0100644}));
  ASSERT_TRUE(zip.Write("hello "));
  ASSERT_TRUE(zip.Write(big));
  ASSERT_TRUE(zip.Create({"dir/raw.bin", false, 1700000000, 0100600}));
  // The explicit length is needed: without it the leading zero byte would end the string at once.
  ASSERT_TRUE(zip.Write(std::string("\0\1\2", 3)));
  ASSERT_TRUE(zip.Create({"empty", true, 0, 0100644}));
  ASSERT_TRUE(zip.Close());
  EXPECT_FALSE(zip.Create({"late", false, 0, 0100644}));

  auto file = SaveZip(out.path(), bytes);
  EXPECT_EQ(UnzipTest(file), 0);
  bool ok = false;
  auto entries = ReadZip(file, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"state.txt", "dir/raw.bin", "empty"}));
  EXPECT_EQ(entries[0].content, "hello " + big);
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(entries[1].method, 0);
  EXPECT_EQ(entries[1].mode, 0100600u);
  // 1700000000 is 22:13:20 UTC on 2023-11-14, so the entry's time is recorded in UTC. ZIP times
  // step by two seconds, which the even 20 survives unchanged.
  EXPECT_EQ(entries[0].dateTime, (std::vector<int>{2023, 11, 14, 22, 13, 20}));
  EXPECT_EQ(entries[2].content, "");
}

TEST_F(Archive, EmptyArchiveIsWellFormed) {
  auto zip = Writer();
  ASSERT_TRUE(zip.Close());
  bool ok = false;
  EXPECT_TRUE(ReadZip(SaveZip(out.path(), bytes), &ok).empty());
  EXPECT_TRUE(ok);
}

TEST_F(Archive, SinkFailureEndsTheArchive) {
  int calls = 0;
  ZipWriter zip([&](std::string_view) -> Result<void> {
    // The first sink call is let through and the second fails: Create still succeeds, Write
    // reports the error, and Close must refuse because the failure sticks.
    if (++calls > 1) return Fail("connection closed");
    return {};
  });
  ASSERT_TRUE(zip.Create({"a", false, 0, 0100644}));
  EXPECT_FALSE(zip.Write("data"));
  EXPECT_FALSE(zip.Close());
}

TEST(ArchiveNames, CutCounts) {
  struct Case {
    std::string path;
    int cut;
    std::string name;
  };
  // The first part is the empty one before the "/": with cut 3 the GPL-3 path loses "", "usr" and
  // "share". "/a" has only two parts, fewer than the cut, and is kept whole with its slash.
  const std::vector<Case> cases = {
      {"/cfglog/system/ntp.json", 0, "cfglog/system/ntp.json"},
      {"//cfglog/x", -1, "cfglog/x"},
      {"/usr/share/common-licenses/GPL-3", 3, "common-licenses/GPL-3"},
      {"/apps/licenses/x/COPYING", 2, "licenses/x/COPYING"},
      {"/a", 3, "/a"},  // too few parts: whole
  };
  for (const auto& c : cases) EXPECT_EQ(EntryName(c.path, c.cut), c.name) << c.path << " " << c.cut;
}

TEST_F(Archive, TreesWithLinksLoopsAndOutsiders) {
  root.Write("usr/share/common-licenses/GPL-3", "gpl three");
  root.Write("usr/share/common-licenses/sub/MIT", "mit");
  ::chmod((root.path() / "usr/share/common-licenses/sub/MIT").c_str(), 0640);
  root.Write("etc/secret", "do not ship");
  fs::create_symlink("GPL-3", root.path() / "usr/share/common-licenses/GPL");          // inside: followed
  fs::create_symlink(root.path() / "etc/secret", root.path() / "usr/share/common-licenses/leak");  // outside
  fs::create_symlink("../../../../etc", root.path() / "usr/share/common-licenses/etc-dir");     // outside dir
  // Leads back to the top of the walked tree, which is inside it but already visited, so no second
  // copy of the files appears.
  fs::create_symlink("..", root.path() / "usr/share/common-licenses/sub/loop");        // a loop
  fs::create_symlink("nowhere", root.path() / "usr/share/common-licenses/dangling");
  auto zip = Writer();
  ASSERT_TRUE(AddEntriesTraversal({"/usr/share/common-licenses", "/missing/tree"}, zip, 3));
  ASSERT_TRUE(zip.Close());
  auto file = SaveZip(out.path(), bytes);
  EXPECT_EQ(UnzipTest(file), 0);
  auto entries = ReadZip(file);
  // Entries are expected in name order. The followed link "GPL" appears under its own name with
  // its target's content, ahead of "GPL-3".
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"common-licenses/GPL", "common-licenses/GPL-3",
                                                      "common-licenses/sub/MIT"}));
  EXPECT_EQ(entries[0].content, "gpl three");
  EXPECT_EQ(entries[2].mode, 0100640u);
  EXPECT_EQ(entries[2].method, 0);
}

TEST_F(Archive, SingleFilesStayInTheirFolder) {
  root.Write("cfglog/system/ntp.json", "{}");
  root.Write("cfglog/auth/password", "secret");
  fs::create_directories(root.path() / "cfglog/apps");
  // Walked as a single file, smtp.json is its own tree, so the link's target in cfglog/auth lies
  // outside it and no entry is made.
  fs::create_symlink(root.path() / "cfglog/auth/password", root.path() / "cfglog/system/smtp.json");
  fs::create_symlink(root.path() / "cfglog/auth", root.path() / "cfglog/apps/auth");
  auto zip = Writer();
  ASSERT_TRUE(AddEntriesTraversal({"/cfglog/apps", "/cfglog/system/smtp.json", "/cfglog/system/ntp.json"}, zip, 0));
  ASSERT_TRUE(zip.Close());
  EXPECT_EQ(Names(ReadZip(SaveZip(out.path(), bytes))), std::vector<std::string>{"cfglog/system/ntp.json"});
}

}  // namespace
}  // namespace hesk::norvane::archive
