/*
 * Runs the configuration handler on real files in temporary directories. The tests cover good and
 * bad presets, the exact text of a written device list and its reading back, the setting aside of
 * a broken list, and the cleaning done when a handler is built. The last one forks a child to get
 * the process ID of a writer that is gone.
 */
#include "lumora/configuration/configuration.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace {

namespace cfg = hesk::lumora::configuration;
namespace mt = hesk::lumora::msgtypes;

TEST(LumoraConfiguration, PresetValues) {
  struct Case {
    std::string text;
    int maxConnections;
    int externalInit;
  };
  // One bad value rejects the whole preset: in the third row the valid 1 is lost together with
  // 300, which does not fit in eight bits. Unknown keys such as "other" are ignored.
  const std::vector<Case> cases = {
      {R"({"max_nr_connections": 2})", 2, 0},
      {R"({"max_nr_connections": 3, "require_external_init": 1, "other": "x"})", 3, 1},
      {R"({"max_nr_connections": 300, "require_external_init": 1})", 0, 0},
      {R"({"max_nr_connections": -1})", 0, 0},
      {R"(not json)", 0, 0},
      {R"([])", 0, 0},
  };
  hesk::testing::TempDir dir;
  for (const auto& c : cases) {
    auto path = dir.Write("config.json", c.text);
    auto got = cfg::LoadPreset(path);
    EXPECT_EQ(got.max_nr_connections, c.maxConnections) << c.text;
    EXPECT_EQ(got.require_external_init, c.externalInit) << c.text;
  }
  auto missing = cfg::LoadPreset(dir.path() / "missing.json");
  EXPECT_EQ(missing.max_nr_connections, 0);
}

TEST(LumoraConfiguration, TrustedDevicesAreWrittenInAscendingSkiOrderAndReadBack) {
  hesk::testing::TempDir dir;
  auto h = cfg::NewHandler({}, dir.path() / "trusted-devices.json");
  EXPECT_TRUE(h->GetTrustedDevices().empty()) << "no file yet";
  mt::DeviceTable table;
  // ff01 is inserted first, so the expected text below shows that the order comes from the key and
  // not from insertion.
  table["ff01"] = mt::RemoteDevice{"wb2.local", "ff01", "B", "M2", "n2", 4713, true, false, "WB-2"};
  table["0a02"] = mt::RemoteDevice{"wb1.local", "0a02", "A", "M1", "n1", 4712, true, true, "WB-1"};
  EXPECT_TRUE(h->WriteTrustedDevices(table));
  // Compared byte for byte, final line break included, so a change in field names or field order
  // fails here.
  EXPECT_EQ(dir.Read("trusted-devices.json"),
            R"({"0a02":{"hostname":"wb1.local","ski":"0a02","brand":"A","model":"M1","nodeid":"n1","port":4712,)"
            R"("trusted":true,"connected":true,"shipId":"WB-1"},"ff01":{"hostname":"wb2.local","ski":"ff01",)"
            R"("brand":"B","model":"M2","nodeid":"n2","port":4713,"trusted":true,"connected":false,"shipId":"WB-2"}})"
            "\n");
  EXPECT_EQ(h->GetTrustedDevices(), table);
}

// A broken file reads as empty and is kept under another name (JSON that
// does not decode as well as text that is no JSON), so that the next write
// of the table does not replace it; a failed write is returned.
TEST(LumoraConfiguration, BrokenTrustedFileReadsAsEmptyAndIsKept) {
  // The first text parses but does not decode, as 70000 is out of range for a port; the second
  // does not parse. They take different error branches of GetTrustedDevices.
  for (const char* text : {R"({"ab":{"port":70000}})", R"({"ab":)"}) {
    const std::string broken = text;
    SCOPED_TRACE(broken);
    hesk::testing::TempDir dir;
    dir.Write("trusted-devices.json", broken);
    auto h = cfg::NewHandler({}, dir.path() / "trusted-devices.json");
    EXPECT_TRUE(h->GetTrustedDevices().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "trusted-devices.json"));
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) kept.push_back(e.path());
    // One file in all: the broken list was moved aside, not copied.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("trusted-devices.json.unreadable-")) << kept[0];
    EXPECT_EQ(dir.Read(kept[0].filename().string()), broken);
  }
  hesk::testing::TempDir dir;
  auto unwritable = cfg::NewHandler({}, dir.path() / "missing-folder" / "trusted-devices.json");
  EXPECT_FALSE(unwritable->WriteTrustedDevices({{"ab", mt::RemoteDevice{}}}));
}

}  // namespace

// What a write cut off by a kill leaves beside the file is removed when the
// handler starts, but only where its writer is gone.
TEST(LumoraConfiguration, StartRemovesLeftoversOfGoneWriters) {
  hesk::testing::TempDir dir;
  // Once waitpid has reaped the child, its ID names no process; without the wait it would stay a
  // zombie whose ID still counts as existing.
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  // _exit skips the exit handlers and buffered output inherited from the test process.
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto temp = [](const std::string& name, pid_t pid) { return name + ".tmp." + std::to_string(pid) + ".3.0badf00d"; };
  const std::string leftover = temp("trusted-devices.json", gone);
  // Each name misses one condition for removal: the list itself, a temporary file whose writer
  // (the parent process) still runs, one that belongs to another file, and a name without the
  // ".tmp." form.
  const std::vector<std::string> kept = {"trusted-devices.json", temp("trusted-devices.json", ::getppid()),
                                         temp("other.json", gone), "trusted-devices.json.bak"};
  dir.Write(leftover, "{\"ab\":");
  for (const auto& n : kept) dir.Write(n, "{}\n");
  auto h = cfg::NewHandler({}, dir.path() / "trusted-devices.json");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / leftover));
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / n)) << n;
}
