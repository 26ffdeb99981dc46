// Time, time zone and NTP over REST, with a manual clock and a seam in place
// of the system clock setter.
#include "norvane/devconfig/time.h"

#include <csignal>
#include <limits>

#include "foundation/device/device.h"
#include "foundation/json/nlohmann.h"
#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane::devconfig {
namespace {

using namespace std::chrono_literals;

// 2024-01-15 12:00:00.5 UTC, winter time in Europe/Berlin.
constexpr double kNow = 1705320000.5;

// Each test calls Start() first, as the routes do not exist before it, then writes settings below
// root and sends requests. What a request did is judged from its answer, the files left behind,
// the times in clockSet, the tool runs and the unit calls.
class TimeRoutes : public testing::RestTest {
 protected:
  // The switches go straight to NewTimeHandler. The routes are added before Serve(), so the server
  // never answers without them.
  void Start(bool ntpFeature = true, bool timesyncFeature = true) {
    StartSystemd();
    tools.Install("/usr/bin/heskcfg");
    tools.Install(kHwclock);
    tools.Install(kTimedatectl);
    std::filesystem::create_directories(root.path() / "run/hesk/apps/norvane");
    std::filesystem::create_directories(root.path() / "cfglog/system");
    // 1705320000.5 * 1000 is the whole number 1705320000500, so the cast loses nothing and the
    // half second shows up in the answers.
    clock->Set(clock::TimePoint(std::chrono::milliseconds(static_cast<long long>(kNow * 1000))));
    TimeOptions opt;
    opt.clock = clock;
    // Records the value and reports success, so a test sees what would have gone to settimeofday
    // while the machine's own clock stays as it is.
    opt.setClock = [this](const timeval& tv) -> Result<void> {
      clockSet.push_back(tv);
      return {};
    };
    opt.ntpSynced = [] { return true; };
    opt.connectSystemd = [] { return ConnectSystemd(5s); };
    handler = NewTimeHandler(*server, ntpFeature, timesyncFeature, opt);
    Serve();
  }
  // The routes hold a plain pointer to the handler. This body runs before the members are
  // destroyed, so the server is stopped while the handler still exists.
  ~TimeRoutes() override { server->Stop(); }

  nlohmann::json GetJSON(const std::string& path) {
    auto r = Http("GET", path, kUser);
    EXPECT_EQ(r.status, 200) << path;
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
  std::vector<timeval> clockSet;
  std::unique_ptr<TimeConfigHandler> handler;
};

TEST_F(TimeRoutes, TimeAndLocalTime) {
  Start();
  auto t = GetJSON("/time");
  EXPECT_DOUBLE_EQ(t["time"].get<double>(), kNow);
  EXPECT_EQ(t["ntp_synced"], true);
  // No zone: local time is UTC.
  EXPECT_DOUBLE_EQ(GetJSON("/local-time")["time"].get<double>(), kNow);
  // The zone is looked up again on each request, so a file written after Start() takes effect at
  // once. Berlin is one hour ahead of UTC on this winter date, hence the 3600.
  root.Write("cfglog/system/timezone.json", "\"Europe/Berlin\"\n");
  EXPECT_DOUBLE_EQ(GetJSON("/local-time")["time"].get<double>(), kNow + 3600);
  EXPECT_EQ(Http("GET", "/time").status, 401);
}

TEST_F(TimeRoutes, ConfigReadsFilesAndMarker) {
  Start();
  // Without files NTP counts as enabled, and then "time" is null. The body is compared as text, so
  // the order of the keys is tested too.
  EXPECT_EQ(Http("GET", "/time/config", kUser).body,
            R"({"time":null,"ntp":{"enable":true},"timezone":"","invalid":false})");
  // The marker counts by being there; its content is empty.
  root.Write("run/hesk/system/time-invalid", "");
  root.Write("cfglog/system/ntp.json", R"({"enable":false})");
  root.Write("cfglog/system/timezone.json", R"("Europe/Berlin")");
  auto j = GetJSON("/time/config");
  EXPECT_DOUBLE_EQ(j["time"].get<double>(), kNow);
  EXPECT_EQ(j["ntp"], nlohmann::json::parse(R"({"enable":false})"));
  EXPECT_EQ(j["timezone"], "Europe/Berlin");
  EXPECT_EQ(j["invalid"], true);
}

TEST_F(TimeRoutes, SettingTheClockNeedsNtpOff) {
  Start();
  // No ntp.json exists, so the default (enabled) applies and the time is refused.
  auto r = Http("PUT", "/time/config", kAdmin, R"({"time":1700000000})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("attempted to set time with NTP enabled")");
  EXPECT_TRUE(clockSet.empty());

  // The NTP setting in the request decides, so one PUT can switch NTP off and set the time.
  // 1.0000001 s is 1 s and about 100 ns; adding 999 ns and dividing by 1000 gives 1 microsecond.
  r = Http("PUT", "/time/config", kAdmin, R"({"ntp":{"enable":false},"time":1.0000001})");
  EXPECT_EQ(r.status, 204) << r.body;
  ASSERT_EQ(clockSet.size(), 1u);
  EXPECT_EQ(clockSet[0].tv_sec, 1);
  EXPECT_EQ(clockSet[0].tv_usec, 1);
  EXPECT_EQ(tools.Calls("hwclock"), (std::vector<std::vector<std::string>>{{"-w"}}));
  // Switching off only stops the unit; heskcfg is for the enabled case, as the empty call list
  // below shows.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"StopUnit systemd-timesyncd.service replace"}));
  EXPECT_EQ(ReadRoot("cfglog/system/ntp.json"), "{\"enable\":false}\n");
  EXPECT_TRUE(tools.Calls("heskcfg").empty());
}

TEST_F(TimeRoutes, MissingHardwareClockIs500AfterSettingTheClock) {
  Start();
  tools.SetFail("hwclock", 1);
  root.Write("cfglog/system/ntp.json", R"({"enable":false})");
  // The system clock is set before hwclock runs and is not put back when the tool fails, so the
  // 500 comes with one recorded time.
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, R"({"time":5})").status, 500);
  EXPECT_EQ(clockSet.size(), 1u);
}

TEST_F(TimeRoutes, WithoutTheClockSwitchTheZoneIsStoredAndTheClockLeftAlone) {
  Start(true, false);
  // NTP must be off here, or the request would end with 400 before it reached the clock switch.
  root.Write("cfglog/system/ntp.json", R"({"enable":false})");
  auto r = Http("PUT", "/time/config", kAdmin, R"({"time":1700000000,"timezone":"Europe/Berlin"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(clockSet.empty());
  // The zone is applied before the time, so it stays stored although the answer is 404.
  EXPECT_EQ(ReadRoot("cfglog/system/timezone.json"), "\"Europe/Berlin\"\n");
}

TEST_F(TimeRoutes, NtpServersEnabledAndValidated) {
  Start();
  // Stored as disabled, so the PUTs below differ from the file and are not skipped as unchanged.
  root.Write("cfglog/system/ntp.json", R"({"enable":false})");
  struct Case {
    std::string servers;
    long status;
  };
  const std::vector<Case> bad = {
      {R"(["pool.ntp.org","bad name"])", 500},
      {R"(["-lead.example"])", 500},
      {R"(["a;rm -rf"])", 500},
      {R"(["--help"])", 500},
      {R"([""])", 500},
  };
  for (const auto& c : bad) {
    auto r = Http("PUT", "/time/config", kAdmin, R"({"ntp":{"enable":true,"servers":)" + c.servers + "}}");
    EXPECT_EQ(r.status, c.status) << c.servers;
  }
  // The text has no final newline, unlike what the handler writes, so this also shows that the
  // file was not rewritten with the same content.
  EXPECT_EQ(ReadRoot("cfglog/system/ntp.json"), R"({"enable":false})");
  EXPECT_TRUE(tools.Calls("heskcfg").empty());

  // One entry for each accepted form: host name, IPv4, IPv6, and a name with a closing dot.
  const std::string good = R"({"ntp":{"enable":true,"servers":["pool.ntp.org","192.168.1.1","fe80::1","ntp1."]}})";
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, good).status, 204);
  EXPECT_EQ(tools.Calls("heskcfg"), (std::vector<std::vector<std::string>>{{"update_ntp"}}));
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"RestartUnit systemd-timesyncd.service replace"}));
  EXPECT_EQ(ReadRoot("cfglog/system/ntp.json"),
            "{\"enable\":true,\"servers\":[\"pool.ntp.org\",\"192.168.1.1\",\"fe80::1\",\"ntp1.\"]}\n");
  // The same setting again runs nothing.
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, good).status, 204);
  EXPECT_EQ(tools.Calls("heskcfg").size(), 1u);
  EXPECT_EQ(SystemdCalls().size(), 1u);
}

TEST_F(TimeRoutes, NtpToolFailureKeepsTheFileAndSkipsTheUnit) {
  Start();
  // A failure status and a kill alike: the settings were not applied.
  struct Case {
    const char* name;
    int status, signal;
  };
  const Case cases[] = {{"exit status 1", 1, 0}, {"killed", 0, SIGKILL}, {"terminated", 0, SIGTERM}};
  for (const auto& c : cases) {
    // Without this the second case would find its own setting already stored by the first, and the
    // PUT would answer 204 without running the tool.
    std::filesystem::remove(root.path() / "cfglog/system/ntp.json");
    // Both values are set in each round, so that the failure of the case before does not carry
    // over.
    tools.SetFail("heskcfg", c.status);
    tools.SetSignal("heskcfg", c.signal);
    EXPECT_EQ(Http("PUT", "/time/config", kAdmin, R"({"ntp":{"enable":true,"servers":["a.example"]}})").status, 500)
        << c.name;
    EXPECT_EQ(ReadRoot("cfglog/system/ntp.json"), "{\"enable\":true,\"servers\":[\"a.example\"]}\n") << c.name;
    EXPECT_TRUE(SystemdCalls().empty()) << c.name;
  }
  // One run for each of the three cases: a failed run is not repeated within a request.
  EXPECT_EQ(tools.Calls("heskcfg").size(), 3u);
}

TEST_F(TimeRoutes, NtpSwitchOffIgnoresTheSetting) {
  Start(false, true);
  // The setting is dropped without an error: 204, but no file and no unit call.
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, R"({"ntp":{"enable":false}})").status, 204);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "cfglog/system/ntp.json"));
  EXPECT_TRUE(SystemdCalls().empty());
}

TEST_F(TimeRoutes, ZonesAndBadBodies) {
  Start();
  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  // "Mars/Olympus" is refused by the zone lookup, the two paths already by the check on the name's
  // form. The only accepted zone comes last, so the file read after the loop must hold exactly
  // that one.
  const std::vector<Case> cases = {
      {R"({"timezone":"Mars/Olympus"})", 500, ""},
      {R"({"timezone":"../../etc/passwd"})", 500, ""},
      {R"({"timezone":"/usr/share/zoneinfo/UTC"})", 500, ""},
      {R"({"time":"now"})", 400, R"("invalid parameters json format")"},
      {R"({"time":)", 400, R"("invalid parameters json format")"},
      {R"({"timezone":"America/New_York"})", 204, ""},
  };
  for (const auto& c : cases) {
    auto r = Http("PUT", "/time/config", kAdmin, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_EQ(ReadRoot("cfglog/system/timezone.json"), "\"America/New_York\"\n");
  // The PUT route is for "admin"; a plain user gets 401 even for an empty object that would change
  // nothing.
  EXPECT_EQ(Http("PUT", "/time/config", kUser, "{}").status, 401);
}

TEST_F(TimeRoutes, ZoneListRunsTheToolOnce) {
  Start();
  tools.SetOutput("timedatectl", "", "Africa/Abidjan\nEurope/Berlin\nUTC\n");
  auto r = Http("GET", "/timezones", kUser);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"(["Africa/Abidjan","Europe/Berlin","UTC"])");
  // This answer comes from the cache file that the first request wrote; the single recorded run
  // below confirms it.
  EXPECT_EQ(Http("GET", "/timezones", kUser).body, r.body);
  EXPECT_EQ(tools.Calls("timedatectl"), (std::vector<std::vector<std::string>>{{"list-timezones"}}));
  // The cache keeps the tool's raw output with its last newline, which is trimmed only on reading.
  EXPECT_EQ(ReadRoot("run/hesk/apps/norvane/timezones"), "Africa/Abidjan\nEurope/Berlin\nUTC\n");
}

TEST_F(TimeRoutes, ZoneListFailureIs500) {
  Start();
  tools.SetFail("timedatectl", 1);
  EXPECT_EQ(Http("GET", "/timezones", kUser).status, 500);
}

TEST(TimePreset, ZoneFromThePresetOnlyWhenNoneIsSet) {
  hesk::testing::TempDir root;
  ::setenv("HESK_ROOT", root.str().c_str(), 1);
  SetTimezoneFromPreset();  // neither file: stays unset
  EXPECT_FALSE(std::filesystem::exists(root.path() / "cfglog/system/timezone.json"));
  std::filesystem::create_directories(root.path() / "cfglog/system");
  root.Write("apps/installed/presets/apps/norvane/timezone.json", "\"Europe/Vienna\"");
  SetTimezoneFromPreset();
  EXPECT_EQ(*device::GetTimezone(), "Europe/Vienna");
  // A different preset now: if the stored zone were not respected, the next call would change
  // Vienna to Lisbon.
  root.Write("apps/installed/presets/apps/norvane/timezone.json", "\"Europe/Lisbon\"");
  SetTimezoneFromPreset();
  EXPECT_EQ(*device::GetTimezone(), "Europe/Vienna");
  ::unsetenv("HESK_ROOT");
}

TEST(TimeRounding, UpToTheNextMicrosecond) {
  struct Case {
    double in;
    long sec, usec;
  };
  // 1.0 becomes 1000000000 ns, and the added 999 ns stay below one microsecond, so whole values
  // are not pushed up. 4102444800 is more than a signed 32-bit second count holds.
  const std::vector<Case> cases = {{1.0000001, 1, 1},
                                   {1.0, 1, 0},
                                   {1700000000.25, 1700000000, 250000},
                                   {0.0, 0, 0},
                                   {4102444800.0, 4102444800, 0}};
  for (const auto& c : cases) {
    auto tv = ToTimeval(c.in);
    ASSERT_TRUE(tv) << c.in;
    EXPECT_EQ(tv->tv_sec, c.sec) << c.in;
    EXPECT_EQ(tv->tv_usec, c.usec) << c.in;
  }
  // Outside what the clock holds (nanoseconds since 1970 in 64 bits).
  for (double out : {-0.5, -1e-9, 9223372036.0, 1e10, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // 9223372036.0 is kLatestSettable itself, the first value refused at the upper end; -1e-9
    // shows that even the smallest step below zero is not rounded up to 0.
    EXPECT_FALSE(ToTimeval(out)) << out;
  }
}

// A time the clock cannot hold is refused before anything is changed.
TEST_F(TimeRoutes, TimeOutsideTheClockIs400) {
  Start();
  // The stored setting and the request differ on purpose: were the range checked later, the unit
  // would be stopped and both files written before the refusal.
  root.Write("cfglog/system/ntp.json", "{\"enable\":true}\n");
  // Kept as text so that each number reaches the JSON parser as written, including integers at the
  // limits of 64 bits.
  for (const char* time : {"1e10", "9223372036", "18446744073709551615", "1e300", "-1", "-0.5", "-9223372036854775808"}) {
    SCOPED_TRACE(time);
    auto r = Http("PUT", "/time/config", kAdmin,
                  std::string(R"({"ntp":{"enable":false},"timezone":"Europe/Berlin","time":)") + time + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"("time out of range")");
  }
  EXPECT_TRUE(clockSet.empty());
  EXPECT_TRUE(SystemdCalls().empty());
  EXPECT_EQ(ReadRoot("cfglog/system/ntp.json"), "{\"enable\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "cfglog/system/timezone.json"));
  // The edges of the range are set.
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, R"({"ntp":{"enable":false},"time":0})").status, 204);
  // This PUT names no NTP setting and relies on the one before it having stored NTP as off.
  EXPECT_EQ(Http("PUT", "/time/config", kAdmin, R"({"time":9223372035.5})").status, 204);
  ASSERT_EQ(clockSet.size(), 2u);
  EXPECT_EQ(clockSet[0].tv_sec, 0);
  EXPECT_EQ(clockSet[1].tv_sec, 9223372035);
}

}  // namespace
}  // namespace hesk::norvane::devconfig
