/*
 * Runs the JSON file functions against real files in a temporary folder made for each test. The
 * reading tests check which inputs decode and that a failed read leaves the target alone; the
 * writing tests check the exact bytes, the file modes and that no temporary file stays behind. The
 * crash and clean-up tests fork children, because whether a temporary file may go depends on
 * whether the process named in it still runs. The last tests cover setting an unreadable file
 * aside under a new name.
 */
#include "foundation/config/config.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace demo {
struct Limits {
  std::string zone = "Europe/Berlin";
  int current = 16000;
  bool active = false;
  std::map<std::string, int> fuses;
  std::vector<std::string> names;
  bool operator==(const Limits&) const = default;
};
// The order given here is the key order that the exact-text check of WriteJSON expects.
HESK_JSON_FIELDS(Limits, zone, current, active, fuses, names)
}  // namespace demo

namespace hesk::config {
namespace {

using testing::TempDir;

// The mask drops the file type bits and keeps the permission, set-id and sticky bits, so results
// compare directly with values such as 0640.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Counts files, folders and links directly in the folder, without descending, so a leftover
// temporary file shows up as one entry too many.
size_t EntriesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReadJSON, MissingFileIsNotFoundAndTargetUntouched) {
  TempDir dir;
  demo::Limits l;
  // Differs from the default 16000, so a target reset to its defaults would be noticed as well as
  // one that was overwritten.
  l.current = 7;
  auto r = ReadJSON(dir.path() / "nope.json", l);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotFound(r.error())) << r.error().message;
  EXPECT_NE(r.error().message.find("nope.json"), std::string::npos);
  EXPECT_EQ(l.current, 7);
}

TEST(ReadJSON, DecodesIntoDefaults) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    demo::Limits want;
  };
  demo::Limits defaults;
  demo::Limits firstOnly = defaults;
  firstOnly.current = 1;
  demo::Limits largest = defaults;
  largest.current = 2147483647;
  demo::Limits partial = defaults;
  partial.active = true;
  partial.fuses = {{"l1", 32000}};
  // The number cases take different paths through ReadField. 4294967297 is 2^32 + 1 and would wrap
  // to 1 in a 32-bit int; -1e10 is a floating-point value, compared after truncation with the
  // lower bound -2^31; 1.75 truncates to 1 and fits. In the depth case that passes, the outer
  // object is level one and the 255 arrays bring it to exactly 256.
  const std::vector<Case> cases = {
      {"two objects: the first counts", R"({"current":1}{"current":2})", true, firstOnly},
      {"text after the first value is not read", "{\"current\":1}\n garbage {", true, firstOnly},
      {"unknown keys ignored, missing keys keep defaults", R"({"active":true,"extra":[1,2],"fuses":{"l1":32000}})",
       true, partial},
      {"empty file", "", false, defaults},
      {"broken JSON", R"({"current":)", false, defaults},
      {"wrong type of a field leaves everything as it was", R"({"active":true,"current":"high"})", false, defaults},
      {"not an object", "[1,2]", false, defaults},
      {"number too large for the field", R"({"active":true,"current":99999999999999999999})", false, defaults},
      {"whole number too large for the field", R"({"current":4294967297})", false, defaults},
      {"number too small for the field", R"({"current":-1e10})", false, defaults},
      {"largest value of the field", R"({"current":2147483647})", true, largest},
      {"a fraction is cut toward zero", R"({"current":1.75})", true, firstOnly},
      {"a field 256 levels deep is read", "{\"current\":1,\"extra\":" + std::string(255, '[') + std::string(255, ']') + "}",
       true, firstOnly},
      {"nesting deeper than 256 levels", "{\"current\":1,\"extra\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       false, defaults},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto p = dir.Write("c.json", c.text);
    // A fresh target for each case, so that a failed read must leave exactly the defaults and
    // nothing carries over from the case before.
    demo::Limits got;
    auto r = ReadJSON(p, got);
    EXPECT_EQ(bool(r), c.ok) << c.name << (r ? "" : ": " + r.error().message);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ReadJSON, TooDeepFailsAsMalformedText) {
  TempDir dir;
  auto p = dir.Write("deep.json", std::string(300, '[') + std::string(300, ']'));
  // A target that is itself a JSON value is parsed as its own type, without from_json. The 5 must
  // survive because the assignment comes only after a successful parse.
  nlohmann::json j = 5;
  auto r = ReadJSON(p, j);
  ASSERT_FALSE(r);
  // With 300 opening brackets, the one at column 257 is the first beyond the limit of 256 levels.
  EXPECT_EQ(r.error().message,
            "[json.exception.parse_error.101] parse error at line 1, column 257: document nested deeper than 256 levels");
  EXPECT_EQ(j, 5);
}

TEST(ReadJSON, JsonTargetsKeepTheirOwnKeyOrder) {
  TempDir dir;
  // The keys are out of alphabetical order at both levels, so the two targets must give different
  // text. The word after the object checks that both parsers stop at the first value.
  auto p = dir.Write("o.json", R"({"b":1,"a":{"d":2,"c":3}} trailing)");
  nlohmann::ordered_json ordered;
  ASSERT_TRUE(ReadJSON(p, ordered));
  EXPECT_EQ(ordered.dump(), R"({"b":1,"a":{"d":2,"c":3}})");
  nlohmann::json sorted;
  ASSERT_TRUE(ReadJSON(p, sorted));
  EXPECT_EQ(sorted.dump(), R"({"a":{"c":3,"d":2},"b":1})");
}

TEST(WriteJSON, WritesCompactEscapedTextWithOneNewline) {
  TempDir dir;
  demo::Limits l;
  l.zone = "a<b>&c";
  l.fuses = {{"z", 1}, {"a", 2}};
  l.names = {"x", ""};
  auto p = dir.path() / "out.json";
  ASSERT_TRUE(WriteJSON(p, l));
  // Declared key order, map keys sorted, <, > and & escaped, one newline.
  EXPECT_EQ(dir.Read("out.json"),
            "{\"zone\":\"a\\u003cb\\u003e\\u0026c\",\"current\":16000,\"active\":false,"
            "\"fuses\":{\"a\":2,\"z\":1},\"names\":[\"x\",\"\"]}\n");
  demo::Limits back;
  back.zone = "";
  ASSERT_TRUE(ReadJSON(p, back));
  EXPECT_EQ(back, l);
}

TEST(WriteJSON, ReplacesWithoutLeavingTemporaryFiles) {
  TempDir dir;
  auto p = dir.path() / "cfg.json";
  // Each write goes through a temporary file with a new name; the rename uses it up, which leaves
  // the target as the single entry.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteJSON(p, nlohmann::json{{"n", i}}));
  EXPECT_EQ(dir.Read("cfg.json"), "{\"n\":2}\n");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteJSON, FileModes) {
  TempDir dir;
  // The umask belongs to the whole process and decides the mode of new files. Fixing it at 022
  // makes 0666 come out as 0644 whatever the caller's environment, and the old mask is put back at
  // the end.
  mode_t oldMask = ::umask(022);
  auto shared = dir.path() / "shared.json";
  ASSERT_TRUE(WriteJSON(shared, nlohmann::json::object()));
  EXPECT_EQ(ModeOf(shared), 0644u) << "a new file gets 0666 less the umask";

  // 0640 is a mode that a newly created file would not get under this umask, so finding it
  // afterwards proves it was copied from the old file.
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(WriteJSON(shared, nlohmann::json{{"a", 1}}));
  EXPECT_EQ(ModeOf(shared), 0640u) << "an existing file keeps its mode";

  auto secret = dir.path() / "secret.json";
  ASSERT_TRUE(WriteJSON(secret, nlohmann::json{{"password", "x"}}, FileMode::kPrivate));
  EXPECT_EQ(ModeOf(secret), 0600u);
  // Widened on purpose: kPrivate must set 0600 again rather than copy the mode of the file it
  // replaces.
  ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
  ASSERT_TRUE(WriteJSON(secret, nlohmann::json{{"password", "y"}}, FileMode::kPrivate));
  EXPECT_EQ(ModeOf(secret), 0600u) << "credentials are never left readable by others";

  auto own = dir.path() / "own.json";
  ASSERT_TRUE(WriteFileAtomic(own, "{}\n", FileMode::kPrivateWhenNew));
  EXPECT_EQ(ModeOf(own), 0600u) << "a new file is its owner's alone";
  ASSERT_EQ(::chmod(own.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(own, "[]\n", FileMode::kPrivateWhenNew));
  EXPECT_EQ(ModeOf(own), 0640u) << "an existing file keeps its mode";
  ::umask(oldMask);
}

TEST(WriteJSON, WritesThroughSymbolicLink) {
  TempDir dir;
  auto real = dir.Write("real.json", "{}\n");
  auto link = dir.path() / "link.json";
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(WriteJSON(link, nlohmann::json{{"k", "v"}}));
  // A rename onto the link's own path would have put a regular file in its place; resolving the
  // link first makes the rename hit the target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(dir.Read("real.json"), "{\"k\":\"v\"}\n");
}

TEST(WriteJSON, MissingFolderIsAnError) {
  TempDir dir;
  auto r = WriteJSON(dir.path() / "no" / "such" / "x.json", nlohmann::json::object());
  ASSERT_FALSE(r);
  // The code is the errno of opening the temporary file, which fails because its folder does not
  // exist.
  EXPECT_EQ(r.error().code, ENOENT);
}

TEST(WriteJSON, InvalidUtf8IsReplacedNotFatal) {
  TempDir dir;
  auto p = dir.path() / "u.json";
  // The byte 0xff cannot occur in UTF-8; it comes out as U+FFFD, which is the three bytes ef bf
  // bd.
  ASSERT_TRUE(WriteJSON(p, nlohmann::json{{"s", std::string("a\xff")}}));
  EXPECT_EQ(dir.Read("u.json"), "{\"s\":\"a\xef\xbf\xbd\"}\n");
}

// A process killed at any moment while it rewrites its configuration must
// leave a file that still parses, holding one of the values it wrote.
TEST(WriteJSON, KillDuringWriteLoopNeverLeavesTornFile) {
  TempDir dir;
  auto p = dir.path() / "config.json";
  // Large enough that a kill often lands in the middle of a write.
  nlohmann::json a = {{"tag", "a"}, {"fill", std::string(256 * 1024, 'a')}};
  // Tag, fill letter and length all differ from the first value, so a mixture of the two could
  // equal neither.
  nlohmann::json b = {{"tag", "b"}, {"fill", std::string(200 * 1024, 'b')}};
  // Written before the first fork, so a child killed before its first rename still leaves a
  // complete file to read.
  ASSERT_TRUE(WriteJSON(p, a));

  // The fixed seed repeats the same series of delays on each run; where a kill lands still depends
  // on scheduling.
  std::mt19937 rng(42);
  for (int round = 0; round < 25; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        // _exit ends the child without running the exit handlers and stream flushes it inherited
        // from the test process.
        if (!WriteJSON(p, (i % 2) ? a : b)) ::_exit(3);
      }
    }
    // Waits between 2000 and 21999 microseconds, to spread the kills over different stages of a
    // write.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // The child must be reaped before the clean-up below: until then its pid still answers kill
    // with signal 0, and its temporary file would count as belonging to a running writer.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;

    nlohmann::json got;
    auto r = ReadJSON(p, got);
    ASSERT_TRUE(r) << "round " << round << ": " << r.error().message;
    ASSERT_TRUE(got == a || got == b) << "round " << round;
    // A killed writer may leave its temporary file; the target is never it,
    // and the clean-up at the next start finds it.
    RemoveStaleTemporaries(dir.path());
    ASSERT_EQ(EntriesIn(dir.path()), 1u) << "round " << round;
  }
}

TEST(RemoveStaleTemporaries, RemovesWhatGoneWritersLeft) {
  TempDir dir;
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  // Reaping frees the pid, so the clean-up finds no process behind it.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  pid_t alive = ::fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  // Builds a name in the form TempSuffix produces: pid, counter 7 and a random part of eight hex
  // digits.
  auto temp = [](const std::string& name, pid_t pid) { return name + ".tmp." + std::to_string(pid) + ".7.0badf00d"; };
  // A file bearing this process's own pid counts as stale too, since the clean-up is meant to run
  // before the program writes anything.
  const std::vector<std::string> stale = {temp("cfg.json", gone), temp("cfg.json", ::getpid())};
  const std::vector<std::string> others = {temp("other.json", gone)};
  // Each of these fails one condition, apart from the plain target: a writer still running, a
  // random part of seven digits, a pid that is no number, no temporary suffix at all, no target
  // name before the tag, and pid 0.
  const std::vector<std::string> kept = {
      "cfg.json",  temp("cfg.json", alive), "cfg.json.tmp.1.2.0badf00", "cfg.json.tmp.x.2.0badf00d",
      "cfg.tmp.json", ".tmp.1.2.0badf00d",  temp("cfg.json", 0)};
  for (const auto& names : {stale, others, kept})
    for (const auto& n : names) dir.Write(n, "{}\n");
  // The name fits and its writer is gone, but only regular files are removed.
  std::filesystem::create_directory(dir.path() / temp("dir", gone));

  auto removed = RemoveStaleTemporaries(dir.path(), "cfg.json");
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::vector<std::filesystem::path> want;
  for (const auto& n : stale) want.push_back(dir.path() / n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / others[0])) << "another file's temporary is not ours to remove";

  // Without a name the target no longer matters, so the file spared by the first call goes now.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), (std::vector<std::filesystem::path>{dir.path() / others[0]}));
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / n)) << n;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / temp("dir", gone)));
  EXPECT_TRUE(RemoveStaleTemporaries(dir.path() / "missing").empty());

  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
}

// One file's leftovers: beside the file a symbolic link names, as
// WriteFileAtomic writes there.
TEST(RemoveStaleTemporaries, OfOneFileFollowsItsLink) {
  TempDir dir;
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string suffix = ".tmp." + std::to_string(gone) + ".0.0badf00d";
  dir.Write("real/cfg.json", "{}\n");
  std::filesystem::create_symlink(dir.path() / "real/cfg.json", dir.path() / "cfg.json");
  dir.Write("real/cfg.json" + suffix, "{}\n");
  // Same folder and same dead writer but another target, so only the name filter protects it.
  dir.Write("real/other.json" + suffix, "{}\n");
  EXPECT_EQ(RemoveStaleTemporariesOf(dir.path() / "cfg.json"),
            (std::vector<std::filesystem::path>{dir.path() / ("real/cfg.json" + suffix)}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ("real/other.json" + suffix)));
  // The folder itself is absent; the failed directory iterator ends the loop before it starts, and
  // the result is empty.
  EXPECT_TRUE(RemoveStaleTemporariesOf(dir.path() / "missing/cfg.json").empty());
}

// What a program starts without is kept under a name of its own, never over
// a file kept before, and the name it had is free for the next write.
TEST(KeepUnreadable, RenamesAsideWithTheTimeInItsName) {
  TempDir dir;
  // 2026-12-19 12:22:40 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797682960));
  const std::string stamp = "20261219T122240Z";
  const Error broken{"parse error at byte 7"};
  // All three calls use the same second and so the same base name. The first takes it, the second
  // finds it taken and gets -2, the third finds both taken and gets -3. The contents differ as
  // well, so the read below shows that no earlier file was replaced.
  for (const char* n : {"", "-2", "-3"}) {
    dir.Write("config.json", std::string("{\"broken") + n);
    auto kept = KeepUnreadable(dir.path() / "config.json", broken, when);
    ASSERT_TRUE(kept) << n;
    EXPECT_EQ(*kept, dir.path() / ("config.json.unreadable-" + stamp + n));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
    EXPECT_EQ(dir.Read(kept->filename().string()), std::string("{\"broken") + n);
  }
  Error missing{"open config.json: No such file or directory", ENOENT};
  EXPECT_FALSE(KeepUnreadable(dir.path() / "config.json", missing, when));
  // Just the three kept files: the call for a missing file returned before touching the folder.
  EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(KeepUnreadable, FollowsLinksAndLeavesWhatIsNoFile) {
  TempDir dir;
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797682960));
  dir.Write("real/cfg.json", "[");
  std::filesystem::create_symlink(dir.path() / "real/cfg.json", dir.path() / "cfg.json");
  auto kept = KeepUnreadable(dir.path() / "cfg.json", Error{"broken"}, when);
  ASSERT_TRUE(kept);
  // The new name is formed from the resolved target, so the kept file lies in the real folder and
  // not beside the link.
  EXPECT_EQ(*kept, dir.path() / "real/cfg.json.unreadable-20261219T122240Z");
  // is_symlink looks at the link itself, so this holds although its target has been renamed away.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "cfg.json"));
  std::filesystem::create_directory(dir.path() / "folder.json");
  // EISDIR is not the not-found code, so the call gets as far as the check for a regular file and
  // stops there.
  EXPECT_FALSE(KeepUnreadable(dir.path() / "folder.json", Error{"Is a directory", EISDIR}, when));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.json"));
}

}  // namespace
}  // namespace hesk::config
