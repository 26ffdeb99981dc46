// Log downloads over REST: archive names, entries and the journal's argument
// vector, with the outside commands as stand-ins under the path root.
#include "norvane/downloadlogs/downloadlogs.h"

#include <gtest/gtest.h>

#include "norvane/devconfig/tests/resttest.h"
#include "norvane/downloadlogs/tests/ziptest.h"
#include "platform/tools/norvanecommands.h"

namespace hesk::norvane::downloadlogs {
namespace {

using norvane::testing::Names;
using norvane::testing::ReadZip;
using norvane::testing::SaveZip;
using norvane::testing::UnzipTest;
using Argv = std::vector<std::vector<std::string>>;

// 2024-07-01 10:20:30 UTC, 12:20:30 in Berlin (summer time).
const clock::TimePoint kNow = clock::TimePoint(std::chrono::seconds(1719829230));
// This is kNow in the zone that SetUp configures; a stamp in UTC would read 20240701102030.
const std::string kStamp = "20240701122030";
const std::string kSerial = "HESK-2026-000123";

class LogDownload : public testing::RestTest {
 protected:
  void SetUp() override {
    root.Write("etc/quillon.conf", "serial=" + kSerial +
                                       "\nproduct_name=hesk home controller\ndevice_type=hesk-hc1\n"
                                       "firmware_version=1.0.0\n");
    root.Write("cfglog/system/timezone.json", "\"Europe/Berlin\"");
    platform::InstallNorvaneCommands(tools);
    tools.SetOutput("journalctl", "", "Jul 01 12:00:00 hesk norvane[1]: started\n");
    tools.SetOutput("uptime", "", " 12:20:30 up 3 days\n");
    tools.SetOutput("ip", "", "1: lo: <LOOPBACK>\n");
    tools.SetOutput("heskpkg", "list", "norvane 4.3.4\n");
    auto clock = std::make_shared<clock::ManualClock>(kNow);
    // journalSilence is read here and not in the constructor, so a derived fixture can set it in
    // its own constructor, which runs before SetUp.
    handler = NewHandler(clock, journalSilence);
    AddRoutes(*server, *handler);
    Serve();
  }
  // The routes hold a reference to the handler. This body runs before the members are destroyed,
  // so the server stops while the handler still exists.
  ~LogDownload() override { server->Stop(); }

  // For downloads expected to succeed: status, headers and the archive's integrity are checked
  // before the entries are returned. Tests of failing transfers call Http themselves, since a
  // broken archive would fail these checks.
  std::vector<norvane::testing::ZipEntry> Download(const std::string& path) {
    auto r = Http("GET", path, kAdmin);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("content-type"), "application/zip");
    EXPECT_EQ(r.Header("content-disposition"),
              "attachment; filename=HESK-SystemLogState-SN" + kSerial + "-" + kStamp + ".zip");
    auto file = SaveZip(bus.Dir().path(), r.body);
    EXPECT_EQ(UnzipTest(file), 0) << path;
    return ReadZip(file);
  }

  std::chrono::milliseconds journalSilence = kJournalSilence;
  std::unique_ptr<Handler> handler;
};

TEST_F(LogDownload, WholeJournalWithTheSystemState) {
  auto entries = Download("/logs");
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"HESK-SystemState-SN" + kSerial + "-" + kStamp + ".txt",
                                                      "HESK-Logs-SN" + kSerial + "-" + kStamp + ".txt"}));
  EXPECT_EQ(entries[0].content,
            "Serial number: " + kSerial +
                "\nFirmware version: 1.0.0\nProduct: hesk home controller\nDevice type: hesk-hc1"
                "\nUptime:  12:20:30 up 3 days\n\nNetwork status: 1: lo: <LOOPBACK>\n\nInstalled apps:\nnorvane 4.3.4\n");
  EXPECT_EQ(entries[1].content, "Serial number: " + kSerial +
                                    ", Firmware version: 1.0.0\nJul 01 12:00:00 hesk norvane[1]: started\n");
  EXPECT_EQ(entries[0].method, 8);
  EXPECT_EQ(tools.Calls("journalctl"), (Argv{{"--until", "now"}}));
  EXPECT_EQ(tools.Calls("ip"), (Argv{{"address"}}));
  EXPECT_EQ(Http("GET", "/logs", kUser).status, 401);
}

TEST_F(LogDownload, TimeRanges) {
  struct Case {
    std::string path;
    std::vector<std::string> argv;
  };
  // The time type goes into the phrase unchanged, so the singular in "/logs/minute/15" gives "15
  // minute ago". "today" and "yesterday" are passed on alone.
  const std::vector<Case> cases = {
      {"/logs/today", {"--since", "today", "--until", "now"}},
      {"/logs/yesterday", {"--since", "yesterday", "--until", "now"}},
      {"/logs/days/3", {"--since", "3 days ago", "--until", "now"}},
      {"/logs/minute/15", {"--since", "15 minute ago", "--until", "now"}},
  };
  for (const auto& c : cases) {
    auto entries = Download(c.path);
    EXPECT_EQ(entries.size(), 2u) << c.path;
    ASSERT_FALSE(tools.Calls("journalctl").empty());
    EXPECT_EQ(tools.Calls("journalctl").back(), c.argv) << c.path;
  }
}

TEST_F(LogDownload, ExtendedAddsTheConfigurationFiles) {
  root.Write("cfglog/apps/tavessa/config.json", "{\"mode\":\"pv\"}");
  root.Write("cfglog/system/network.json", "{\"mode\":\"dhcp\"}");
  root.Write("cfglog/system/ntp.json", "{\"enable\":true}");
  // Reachable from the listed paths only through the link below. That link's target lies outside
  // the tree of "/cfglog/apps", so a sixth entry would mean that the walker had left the tree.
  root.Write("cfglog/auth/tokens", "secret");
  std::filesystem::create_symlink(root.path() / "cfglog/auth", root.path() / "cfglog/apps/auth");
  auto entries = Download("/logs/hours/1/extended");
  EXPECT_EQ(tools.Calls("journalctl").back(), (std::vector<std::string>{"--since", "1 hours ago", "--until", "now"}));
  auto names = Names(entries);
  // State, journal and three configuration files; the listed files that this test does not create
  // are skipped.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
            (std::vector<std::string>{"cfglog/apps/tavessa/config.json", "cfglog/system/network.json",
                                      "cfglog/system/ntp.json"}));
  EXPECT_EQ(entries[3].content, "{\"mode\":\"dhcp\"}");
  // Configuration files are stored (method 0), unlike the state entry, which is deflated (method
  // 8).
  EXPECT_EQ(entries[3].method, 0);
  EXPECT_EQ(Names(Download("/logs/extended")).size(), 5u);
  EXPECT_EQ(tools.Calls("journalctl").back(), (std::vector<std::string>{"--until", "now"}));
  EXPECT_EQ(Names(Download("/logs/today/extended")).size(), 5u);
}

TEST_F(LogDownload, BadRouteVariablesAreRefusedBeforeAnyArchive) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  // The 400 bodies are JSON strings, quotes included. "days" alone fails as uncountable and
  // "yesterday" with a number fails as countable, because the presence of a duration picks the
  // list to check against. The 404 cases do not fit the route's pattern, so the handler is not
  // reached.
  const std::vector<Case> cases = {
      {"/logs/days", 400, R"("cannot extract since-parameter: invalid uncountable timetype: days")"},
      {"/logs/yesterday/2", 400, R"("cannot extract since-parameter: invalid countable timetype: yesterday")"},
      {"/logs/decades/2/extended", 400, R"("cannot extract since-parameter: invalid countable timetype: decades")"},
      {"/logs/days/0", 404, "404 page not found"},
      {"/logs/days/05", 404, "404 page not found"},
      {"/logs/days/1x", 404, "404 page not found"},
      {"/logs/days/0/extended", 404, "404 page not found"},
  };
  for (const auto& c : cases) {
    auto r = Http("GET", c.path, kAdmin);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.Header("content-disposition"), "") << c.path;
  }
  EXPECT_TRUE(tools.Calls("journalctl").empty());
}

// A duration that does not fit its pattern matches no route at all: 404
// before any token check, and for every method.
TEST_F(LogDownload, DurationOutsideThePatternMatchesNoRoute) {
  for (const char* path : {"/logs/days/0", "/logs/days/05", "/logs/days/1x", "/logs/days/0/extended"}) {
    for (const char* token : {static_cast<const char*>(nullptr), kUser, kAdmin}) {
      // PUT is tried as well because a path that matched a route would answer it with 405, as the
      // request for "/logs/days/10" below shows.
      for (const char* method : {"GET", "PUT"}) {
        auto r = Http(method, path, token);
        EXPECT_EQ(r.status, 404) << method << " " << path << " " << (token ? token : "no token");
        EXPECT_EQ(r.body, "404 page not found") << path;
      }
    }
  }
  // A fitting duration reaches the route: its token check, its method.
  EXPECT_EQ(Http("GET", "/logs/days/10").status, 401);
  EXPECT_EQ(Http("PUT", "/logs/days/10", kAdmin).status, 405);
  EXPECT_TRUE(tools.Calls("journalctl").empty());
}

// The archive has begun to go out when the journal fails: the transfer
// breaks off (curl reports an error, so no status) instead of ending like a
// complete archive.
TEST_F(LogDownload, JournalFailureIsNotDeliveredAsAnArchive) {
  // The exit status is looked at only after the state entry and the log header have been written,
  // so part of the body has arrived although the transfer fails.
  tools.SetFail("journalctl", 1);
  auto r = Http("GET", "/logs", kAdmin);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.body.empty());
  EXPECT_NE(UnzipTest(SaveZip(bus.Dir().path(), r.body)), 0);
  // Now the command cannot be started at all, a different failure in StreamCommand that has to end
  // the transfer in the same way.
  std::filesystem::remove(root.path() / "bin/journalctl");
  tools.SetFail("journalctl", 0);
  r = Http("GET", "/logs", kAdmin);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(UnzipTest(SaveZip(bus.Dir().path(), r.body)), 0);
}

TEST_F(LogDownload, FailingStateCommandsLeaveTheirPartsEmpty) {
  std::filesystem::remove(root.path() / "usr/bin/uptime");
  tools.SetFail("heskpkg", 2);
  auto entries = Download("/logs");
  ASSERT_EQ(entries.size(), 2u);
  // An uptime command that cannot be run gives an empty text, and its label stays. Such failures
  // do not break the download, unlike a failure of journalctl.
  EXPECT_NE(entries[0].content.find("\nUptime: \nNetwork status: 1: lo"), std::string::npos) << entries[0].content;
  EXPECT_NE(entries[0].content.find("\nInstalled apps:\n"), std::string::npos);
}

// With no zone file, and with an unknown zone name, the stamp stays in UTC. New York is four hours
// behind in July, so 10:20:30 becomes 06:20:30. The file changes between the calls, so Stamp has
// to read the zone anew each time.
TEST(LogStamp, ZoneOrUtc) {
  hesk::testing::TempDir root;
  ::setenv("HESK_ROOT", root.str().c_str(), 1);
  EXPECT_EQ(Stamp(kNow), "20240701102030");
  root.Write("cfglog/system/timezone.json", "\"Mars/Olympus\"");
  EXPECT_EQ(Stamp(kNow), "20240701102030");
  root.Write("cfglog/system/timezone.json", "\"America/New_York\"");
  EXPECT_EQ(Stamp(kNow), "20240701062030");
  ::unsetenv("HESK_ROOT");
}

}  // namespace
}  // namespace hesk::norvane::downloadlogs

namespace hesk::norvane::downloadlogs {
namespace {

TEST_F(LogDownload, LongJournalArrivesWhole) {
  std::string journal;
  // StreamCommand reads at most 65536 bytes at a time, so three million bytes need at least 46
  // chunks. The running line number makes a lost, repeated or swapped chunk show up in the
  // comparison.
  for (int i = 0; journal.size() < 3'000'000; ++i) journal += "Jul 01 12:00:00 hesk kernel: line " + std::to_string(i) + "\n";
  tools.SetOutput("journalctl", "", journal);
  auto entries = Download("/logs/today");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].content, "Serial number: " + kSerial + ", Firmware version: 1.0.0\n" + journal);
}

TEST_F(LogDownload, FailureAfterMuchOfTheArchiveBreaksTheTransfer) {
  std::string journal;
  for (int i = 0; journal.size() < 3'000'000; ++i) journal += "Jul 01 12:00:00 hesk kernel: line " + std::to_string(i) + "\n";
  tools.SetOutput("journalctl", "", journal);
  // The status is looked at after the output has been streamed, so by then the client may hold
  // megabytes of journal that must not pass as complete.
  tools.SetFail("journalctl", 3);
  auto r = Http("GET", "/logs/today", kAdmin);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(UnzipTest(SaveZip(bus.Dir().path(), r.body)), 0);
  bool ok = true;
  norvane::testing::ReadZip(SaveZip(bus.Dir().path(), r.body), &ok);
  EXPECT_FALSE(ok);
  // The next download is whole again.
  tools.SetFail("journalctl", 0);
  auto entries = Download("/logs/today");
  ASSERT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace hesk::norvane::downloadlogs

namespace hesk::norvane::downloadlogs {
namespace {

using namespace std::chrono_literals;

// The journal is given up only when it stays silent; how long it takes in
// all does not matter.
class QuietJournalDownload : public LogDownload {
 protected:
  // Five times the journal's pause below, so a loaded machine (or a sanitizer
  // build) does not stretch a pause into silence.
  QuietJournalDownload() { journalSilence = 1500ms; }
};

TEST_F(QuietJournalDownload, JournalThatKeepsWritingIsWaitedForPastTheBound) {
  std::string journal;
  for (int i = 0; i < 10; ++i) journal += "Jul 01 12:00:0" + std::to_string(i) + " hesk kernel: line\n";
  tools.SetOutput("journalctl", "", journal);
  tools.SetPause("journalctl", 300ms);  // about 3 s in all, never 1.5 s silent
  const auto begin = std::chrono::steady_clock::now();
  auto entries = Download("/logs");
  // 2400 ms lies above the 1500 ms bound and below the roughly 3 s of pauses, so passing shows
  // that the download outlived the bound without depending on exact timing.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2400ms);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].content, "Serial number: " + kSerial + ", Firmware version: 1.0.0\n" + journal);
}

TEST_F(QuietJournalDownload, SilentJournalIsGivenUp) {
  // The bound runs out 1500 ms after the last output. Staying under 4000 ms shows that the command
  // was killed and not waited for until its 5 s were over.
  tools.SetDelay("journalctl", 5000ms);  // writes, then hangs
  const auto begin = std::chrono::steady_clock::now();
  auto r = Http("GET", "/logs", kAdmin);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4000ms);
  EXPECT_EQ(r.status, 0);  // broken off, not delivered as a complete archive
  EXPECT_NE(UnzipTest(SaveZip(bus.Dir().path(), r.body)), 0);
}

}  // namespace
}  // namespace hesk::norvane::downloadlogs
