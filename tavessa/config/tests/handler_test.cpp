#include "tavessa/config/handler.h"
#include "tavessa/config/routes.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "foundation/dbus/dbus.h"
#include "tests/support/dbus.h"
#include "tests/support/eventually.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace cfg = hesk::tavessa::config;
using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A complete configuration with the values the handler falls back to. The table of load cases
// edits a parsed copy of it into each expected result.
const char* kDefaultFile =
    R"({"charge_mode":{"mode":"grid","mincharginpowerquota":0,"minpvpowerquota":0,"lastminchargingpowerquota":0,)"
    R"("lastminpvpowerquota":0,"controlledby":0},"evse_limit":{"limit":5},"overload_protection":{"grid_type":3,)"
    R"("main_fuse":[16000,16000,16000],"deactivate_frontend_cfg":false},"probing_parameters":{"min_step_index":0}})"
    "\n";

// Retained JSON topics as another application of the device sees them.
class TopicWatcher {
 public:
  // Throws on failure, as a constructor has no result to return. The subscription covers every
  // topic below the prefix, and the callback keeps just the newest payload of each.
  TopicWatcher(const hesk::testing::Mosquitto& broker) {
    auto c = hesk::mqtt::NewClient(broker.host(), broker.port(), "topic-watcher");
    if (!c) throw std::runtime_error(c.error().message);
    client_ = std::move(*c);
    auto sub = client_->Subscribe("json/local/config/tavessa/#", [this](const std::string& topic, const std::string& p) {
      std::lock_guard lock(mutex_);
      last_[topic] = p;
      cv_.notify_all();
    });
    if (!sub) throw std::runtime_error(sub.error().message);
  }
  // Waits until the topic's last payload satisfies the check.
  bool WaitFor(const std::string& topic, const std::function<bool(const json&)>& check) {
    // The mutex guards last_ against the subscription callback, which may run on another thread.
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so a payload that has already arrived counts
    // at once. After 5 seconds without a match the result is false. A payload that is not JSON
    // makes parse throw, which fails the test.
    return cv_.wait_for(lock, 5s, [&] {
      auto it = last_.find(topic);
      return it != last_.end() && check(json::parse(it->second));
    });
  }

 private:
  std::unique_ptr<hesk::mqtt::Client> client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::string> last_;
};

class ConfigHandlerTest : public ::testing::Test {
 protected:
  // The broker first: it moves the test into a network namespace of its own.
  hesk::testing::Mosquitto broker_;
  hesk::testing::PrivateBus bus_;
  hesk::testing::TempDir dir_;
  // Monday 15 January 2024, 12:00 UTC. Time moves on only when a test sets or advances the clock,
  // so time stamps and schedule switches come out the same on every run.
  std::shared_ptr<hesk::clock::ManualClock> clock_ =
      std::make_shared<hesk::clock::ManualClock>(date::sys_days{date::year{2024} / 1 / 15} + 12h);
  std::string record_;
  std::shared_ptr<hesk::mqtt::Client> mqtt_;
  std::shared_ptr<hesk::notification::Client> notifications_;

  void SetUp() override {
    record_ = (bus_.Dir().path() / "received.jsonl").string();
    bus_.StartStandin("vitomar", {"--record", record_}, hesk::dbus::BusName("vitomar1"));
    auto n = hesk::notification::NewClient("tavessa", clock_);
    ASSERT_TRUE(n);
    notifications_ = std::move(*n);
    auto m = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "tavessa");
    ASSERT_TRUE(m) << m.error().message;
    mqtt_ = std::move(*m);
  }

  // Paths lie inside the temporary folder, so tests do not see each other's files. The preset
  // paths are set but no preset is written here; a test that wants one writes it itself. Calling
  // this also creates the folders that the handler writes to.
  cfg::Options Opts(const std::string& configFile = "") {
    cfg::Options o;
    o.configFile = configFile.empty() ? Path("cfglog/apps/tavessa/config.json") : configFile;
    o.presetFile = Path("presets/config.json");
    o.scheduleFile = Path("cfglog/apps/tavessa/timebasedCharge.csv");
    o.schedulePresetFile = Path("presets/timebasedCharge.csv");
    o.timezoneFile = Path("cfglog/system/timezone.json");
    o.clock = clock_;
    std::filesystem::create_directories(dir_.path() / "cfglog/apps/tavessa");
    std::filesystem::create_directories(dir_.path() / "cfglog/system");
    return o;
  }
  std::string Path(const std::string& relative) const { return (dir_.path() / relative).string(); }
  // An ASSERT macro works only in functions returning void, so a failure is recorded here and a
  // null pointer returned. Tests that go on to use the handler assert on it first where a failed
  // start is plausible.
  std::unique_ptr<cfg::Handler> Make(cfg::Options o) {
    auto h = cfg::NewHandler(std::move(o), notifications_, mqtt_);
    if (!h) ADD_FAILURE() << h.error().message;
    return h ? std::move(*h) : nullptr;
  }
  // Reads from disk on every call, so the result shows what is stored now and not what the handler
  // holds in memory.
  json File(const std::string& relative = "cfglog/apps/tavessa/config.json") {
    return json::parse(dir_.Read(relative));
  }
  // Reads the whole record again each time, one JSON object per line; tests compare the count
  // before and after an action.
  std::vector<json> Notifications() {
    std::vector<json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Polls every 5 ms of real time, independent of the manual clock, for changes made by the
  // handler's own thread.
  static bool Eventually(const std::function<bool()>& f, milliseconds timeout = 3s) {
    return hesk::testing::Eventually(f, timeout, 5ms);
  }
};

// Each case starts a handler on a given file and preset and expects the same settings in the
// rewritten file and in memory. This shows that a fallback is stored as well as used.
TEST_F(ConfigHandlerTest, LoadFallbacksAreVisibleInTheRewrittenFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file, preset;
    // Starting from the defaults, a case names only what differs; an empty function means that the
    // whole input was replaced by defaults.
    std::function<void(json&)> expect;  // edits the default file into the expected one
  };
  const std::vector<Case> cases = {
      {"no file, no preset: defaults", std::nullopt, std::nullopt, [](json&) {}},
      {"no file: preset", std::nullopt,
       R"({"charge_mode":{"mode":"hybrid","mincharginpowerquota":50,"minpvpowerquota":50}})",
       [](json& j) {
         // The preset has just a charge_mode section; the others are expected at their defaults.
         j["charge_mode"]["mode"] = "hybrid";
         j["charge_mode"]["mincharginpowerquota"] = 50;
         j["charge_mode"]["minpvpowerquota"] = 50;
       }},
      {"unreadable file: preset", "{not json", R"({"evse_limit":{"limit":7}})",
       [](json& j) { j["evse_limit"]["limit"] = 7; }},
      {"missing evse_limit", R"({"charge_mode":{"mode":"pv","minpvpowerquota":100}})", std::nullopt,
       [](json& j) {
         // The section that is present survives, and the absent evse_limit is filled in with 5.
         j["charge_mode"]["mode"] = "pv";
         j["charge_mode"]["minpvpowerquota"] = 100;
       }},
      {"limit 0 migrates to 5", R"({"evse_limit":{"limit":0},"probing_parameters":{"min_step_index":2}})",
       std::nullopt, [](json& j) { j["probing_parameters"]["min_step_index"] = 2; }},
      {"short main fuse list", R"({"overload_protection":{"grid_type":3,"main_fuse":[25000]}})", std::nullopt,
       [](json&) {}},
      {"null main fuse list", R"({"overload_protection":{"grid_type":1,"main_fuse":null}})", std::nullopt,
       [](json&) {}},
      {"unknown mode", R"({"charge_mode":{"mode":"eco"},"evse_limit":{"limit":9}})", std::nullopt,
       [](json& j) { j["evse_limit"]["limit"] = 9; }},
      {"probing index out of bounds", R"({"probing_parameters":{"min_step_index":5}})", std::nullopt, [](json&) {}},
      {"quota above 100 keeps the mode, clamped as a change would be",
       R"({"charge_mode":{"mode":"pv","minpvpowerquota":100,"lastminpvpowerquota":120,"lastminchargingpowerquota":50},)"
       R"("evse_limit":{"limit":7}})",
       std::nullopt,
       [](json& j) {
         // Only the stored PV quota changes, from 120 to 100. The mode, the valid quota of 50 and
         // the limit of 7 must survive; falling back to defaults for the section would lose them.
         j["charge_mode"] = {{"mode", "pv"}, {"mincharginpowerquota", 0}, {"minpvpowerquota", 100},
                             {"lastminchargingpowerquota", 50}, {"lastminpvpowerquota", 100}, {"controlledby", 0}};
         j["evse_limit"]["limit"] = 7;
       }},
      {"quota in force above 100 in hybrid", R"({"charge_mode":{"mode":"hybrid","minpvpowerquota":250}})",
       std::nullopt,
       [](json& j) {
         // Here the quota in force is the one too large: 250 becomes 100, and the mode stays
         // hybrid.
         j["charge_mode"]["mode"] = "hybrid";
         j["charge_mode"]["minpvpowerquota"] = 100;
       }},
      {"preset missing a section, fuse invalid", std::nullopt,
       R"({"overload_protection":{"grid_type":1,"main_fuse":[25000,16000,0]}})", [](json&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round left a rewritten file behind, and perhaps a preset. Without removing
    // both, a case meant to start without files would load those of its predecessor.
    std::filesystem::remove(Path("cfglog/apps/tavessa/config.json"));
    std::filesystem::remove(Path("presets/config.json"));
    if (c.file) dir_.Write("cfglog/apps/tavessa/config.json", *c.file);
    if (c.preset) dir_.Write("presets/config.json", *c.preset);
    auto h = Make(Opts());
    ASSERT_TRUE(h);
    json want = json::parse(kDefaultFile);
    c.expect(want);
    EXPECT_EQ(File(), want);
    // Goes from ordered_json to json so that the order of the keys plays no part in the
    // comparison.
    EXPECT_EQ(json(nlohmann::ordered_json(h->GetConfiguration())), want);
    h->Destructor();
  }
}

TEST_F(ConfigHandlerTest, CompleteValidFileIsNotRewritten) {
  // Leading white space is valid JSON, so the file loads normally, yet any rewrite would drop the
  // blank and show up in the text comparison.
  const std::string text = std::string(" ") + kDefaultFile;  // a blank a writer would not produce
  dir_.Write("cfglog/apps/tavessa/config.json", text);
  auto h = Make(Opts());
  EXPECT_EQ(dir_.Read("cfglog/apps/tavessa/config.json"), text);
  EXPECT_EQ(dir_.Read("cfglog/apps/tavessa/config.json").substr(1), kDefaultFile);
}

// Temporary files of writes cut off by a crash are gone after the start,
// unless their writer still runs or they belong to a file not tavessa's.
TEST_F(ConfigHandlerTest, StartRemovesTemporariesOfInterruptedWrites) {
  // Builds the name of a temporary file; the process number of its writer stands after ".tmp.".
  auto temp = [](const std::string& file, pid_t writer) { return file + ".tmp." + std::to_string(writer) + ".0.0badf00d"; };
  const pid_t gone = hesk::testing::GonePid();
  const std::vector<std::string> stale = {temp("cfglog/apps/tavessa/config.json", gone),
                                          temp("cfglog/apps/tavessa/timebasedCharge.csv", gone)};
  // The three names differ from the stale ones in one respect each: a writer that is still there,
  // another file in the same folder, and a file in another folder. The parent process serves as
  // the live writer.
  const std::vector<std::string> kept = {temp("cfglog/apps/tavessa/config.json", ::getppid()),  // still runs
                                         temp("cfglog/apps/tavessa/other.json", gone),
                                         temp("cfglog/system/timezone.json", gone)};
  // Must come before the writes below, since it creates the folders.
  const auto opts = Opts();
  for (const auto& names : {stale, kept})
    for (const auto& n : names) dir_.Write(n, R"({"evse_limit":{"limit":9}})");
  auto h = Make(opts);
  ASSERT_TRUE(h);
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(dir_.path() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir_.path() / n)) << n;
  // The leftovers hold a limit of 9, so the default limit of 5 in the file shows that none of them
  // was loaded.
  EXPECT_EQ(File(), json::parse(kDefaultFile)) << "a leftover is never taken for the file";
}

// Choosing pv without quotas puts a PV quota of 100 in force and leaves the remembered quotas at
// 0. The test looks for the same record in the file, on the retained topic and in the GET answer.
TEST_F(ConfigHandlerTest, PutChargeModePvShowsQuotasOnRetainedTopic) {
  auto h = Make(Opts());
  auto answer = h->SetConfigChargeModeHTTP(R"({"mode":"pv"})");
  EXPECT_EQ(answer, (cfg::HttpResponse{"", 204, std::nullopt}));
  const json want = {{"mode", "pv"},           {"mincharginpowerquota", 0}, {"minpvpowerquota", 100},
                     {"lastminchargingpowerquota", 0}, {"lastminpvpowerquota", 0}, {"controlledby", 0}};
  EXPECT_EQ(File()["charge_mode"], want);
  // A fresh subscriber gets the retained records.
  TopicWatcher watcher(broker_);
  EXPECT_TRUE(watcher.WaitFor(cfg::kChargeModeTopic, [&](const json& j) { return j == want; }));
  EXPECT_TRUE(watcher.WaitFor(cfg::kOverloadProtectionTopic, [](const json& j) {
    return j == json::parse(R"({"grid_type":3,"main_fuse":[16000,16000,16000],"deactivate_frontend_cfg":false})");
  }));
  // Compared as text, which also fixes the order of the keys in the answer.
  EXPECT_EQ(h->GetConfigChargeModeHTTP().Body, R"({"mode":"pv","mincharginpowerquota":0,"minpvpowerquota":100,)"
                                               R"("lastminchargingpowerquota":0,"lastminpvpowerquota":0,"controlledby":0})");
}

// The rows share one handler and run in order, so several depend on earlier ones: "read back"
// expects the 10000000 mA fuse stored by "largest fuse", and the flag rows build on each other.
// Inserting or moving a row can change what later rows see.
TEST_F(ConfigHandlerTest, RestAnswersTable) {
  auto h = Make(Opts());
  struct Case {
    const char* name;
    std::function<cfg::HttpResponse()> call;
    cfg::HttpResponse want;
  };
  const std::vector<Case> cases = {
      {"hybrid quota without the branding flag",
       [&] { return h->SetConfigChargeModeHTTP(R"({"mode":"hybrid","mincharginpowerquota":50})"); },
       {"application/json", 400, R"("cannot set min charging power quota as it is not supported")"}},
      {"unknown mode", [&] { return h->SetConfigChargeModeHTTP(R"({"mode":"eco"})"); },
       {"application/json", 400, R"("invalid charge mode")"}},
      {"quota of wrong type", [&] { return h->SetConfigChargeModeHTTP(R"({"mode":"pv","minpvpowerquota":-1})"); },
       {"application/json", 400, std::nullopt}},
      {"single-phase fuses", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":1,"main_fuse":[25000,0,0]})"); },
       {"", 204, std::nullopt}},
      {"single-phase with L2 fused",
       [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":1,"main_fuse":[25000,16000,0]})"); },
       {"application/json", 400, R"("invalid main fuse current")"}},
      {"grid type 2", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":2})"); },
       {"application/json", 400, R"("invalid grid type")"}},
      {"fuse above the largest", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":3,"main_fuse":[10000001,16000,16000]})"); },
       {"application/json", 400, R"("invalid main fuse current")"}},
      {"largest fuse", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":3,"main_fuse":[10000000,16000,16000]})"); },
       {"", 204, std::nullopt}},
      {"empty keeps type and fuses", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"deactivate_frontend_cfg":true})"); },
       {"", 204, std::nullopt}},
      {"read back", [&] { return h->GetConfigCurrentControlAlgorithmHTTP(); },
       {"application/json", 200, R"({"grid_type":3,"main_fuse":[10000000,16000,16000],"deactivate_frontend_cfg":true})"}},
      // Only an object is a request; keys it leaves out keep their values.
      {"null body", [&] { return h->SetConfigCurrentControlAlgorithmHTTP("null"); },
       {"application/json", 400, std::nullopt}},
      {"array body", [&] { return h->SetConfigCurrentControlAlgorithmHTTP("[]"); },
       {"application/json", 400, std::nullopt}},
      {"number body", [&] { return h->SetConfigCurrentControlAlgorithmHTTP("3"); },
       {"application/json", 400, std::nullopt}},
      {"{} keeps the flag", [&] { return h->SetConfigCurrentControlAlgorithmHTTP("{}"); }, {"", 204, std::nullopt}},
      {"flag still set", [&] { return h->GetConfigCurrentControlAlgorithmHTTP(); },
       {"application/json", 200, R"({"grid_type":3,"main_fuse":[10000000,16000,16000],"deactivate_frontend_cfg":true})"}},
      {"flag cleared when given", [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"deactivate_frontend_cfg":false})"); },
       {"", 204, std::nullopt}},
      {"null charge mode", [&] { return h->SetConfigChargeModeHTTP("null"); }, {"application/json", 400, std::nullopt}},
      {"probing index 5", [&] { return h->SetConfigProbingParametersHTTP(R"({"min_step_index":5})"); },
       {"application/json", 400, R"("minimum index of charging current steps out of bounds")"}},
      {"probing index 4", [&] { return h->SetConfigProbingParametersHTTP(R"({"min_step_index":4})"); },
       {"", 200, std::nullopt}},
      {"probing null", [&] { return h->SetConfigProbingParametersHTTP("null"); },
       {"application/json", 400, std::nullopt}},
      {"probing {} keeps the index", [&] { return h->SetConfigProbingParametersHTTP("{}"); }, {"", 200, std::nullopt}},
      {"probing read back", [&] { return h->GetConfigProbingParametersHTTP(); },
       {"application/json", 200, R"({"min_step_index":4})"}},
      {"evse limit", [&] { return h->GetConfigEvseLimitHTTP(); }, {"application/json", 200, R"({"limit":5})"}},
  };
  for (const auto& c : cases) {
    auto got = c.call();
    EXPECT_EQ(got.Status, c.want.Status) << c.name;
    EXPECT_EQ(got.ContentType, c.want.ContentType) << c.name;
    // A 400 row without a body leaves the error text open, since the wording of a decoding error
    // is not fixed here. For other statuses a missing body means that the answer must have none.
    if (c.want.Body || c.want.Status != 400) {
      EXPECT_EQ(got.Body, c.want.Body) << c.name;
    }
  }
  // Looks behind the answers: the refused quota of 50 left 0 in place, and the accepted flag,
  // fuses and probing index are stored.
  auto stored = h->GetConfiguration();
  EXPECT_EQ(stored.ChargeMode.MinChargingPowerQuota, 0);
  EXPECT_EQ(stored.OverloadProtection.DeactivateFrontendCfg, false);
  EXPECT_EQ(stored.OverloadProtection.MainFuse, (std::vector<std::uint64_t>{10000000, 16000, 16000}));
  EXPECT_EQ(File()["probing_parameters"]["min_step_index"], 4);
}

TEST_F(ConfigHandlerTest, QuotaSettersOutsideHybridKeepTheHybridQuota) {
  auto o = Opts();
  // Without this option a minimum charging quota is refused, as the first row of RestAnswersTable
  // shows.
  o.selectableHybridOperatingRange = true;
  auto h = Make(o);
  ASSERT_TRUE(h->SetConfigChargeMode({"pv", 0, 0, 0, 0, 0}));
  ASSERT_TRUE(h->SetConfigMinPVPowerQuota(40));
  ASSERT_TRUE(h->SetConfigMinChargingPowerQuota(75));
  auto cm = h->GetConfiguration().ChargeMode;
  // In order: mode, the two quotas in force (charging, PV), the two remembered ones, and who is in
  // control. In pv the quotas in force stay 0 and 100, while 75 and 40 are only remembered.
  EXPECT_EQ(cm, (hesk::evse::configuration::types::ChargeMode{"pv", 0, 100, 75, 40, 0}));
  ASSERT_TRUE(h->SetConfigChargeMode({"hybrid", 0, 0, 0, 0, 0}));
  cm = h->GetConfiguration().ChargeMode;
  // Switching to hybrid without giving quotas brings the remembered 75 and 40 into force.
  EXPECT_EQ(cm.MinChargingPowerQuota, 75);
  EXPECT_EQ(cm.MinPVPowerQuota, 40);
  // In hybrid the setter changes the quota in force.
  ASSERT_TRUE(h->SetConfigMinPVPowerQuota(150));
  // A quota of 150 is accepted and limited to 100, not refused.
  EXPECT_EQ(h->GetConfiguration().ChargeMode.MinPVPowerQuota, 100);
  EXPECT_EQ(File()["charge_mode"]["minpvpowerquota"], 100);
}

// A change that cannot be written is not made: every setter answers the
// write error, memory and file keep the settings they had, and each failed
// write raises one notification.  A folder in a file's place makes every
// write of it fail, as a full or read-only file system would.
TEST_F(ConfigHandlerTest, UnwritableFileLeavesSettingsAsStoredReturnsErrorAndNotifies) {
  auto h = Make(Opts());
  ASSERT_TRUE(h);
  // Taken after the start, so that notifications raised by the start itself do not upset the count
  // below.
  const auto atStart = Notifications().size();
  const std::string stored = dir_.Read("cfglog/apps/tavessa/config.json");
  const std::string schedule = dir_.Read("cfglog/apps/tavessa/timebasedCharge.csv");
  const auto before = h->GetConfiguration();
  // Replaces a file by a folder of the same name. Both files are blocked only after the handler
  // has started normally.
  auto block = [&](const char* name) {
    std::filesystem::remove(dir_.path() / name);
    std::filesystem::create_directory(dir_.path() / name);
  };
  block("cfglog/apps/tavessa/config.json");
  block("cfglog/apps/tavessa/timebasedCharge.csv");
  struct Case {
    const char* name;
    // True when the setter reported the failure, by an error result or by its HTTP status.
    std::function<bool()> refused;
  };
  // None of these changes may succeed, so every row can be compared with the same `before`. The
  // new schedule is expected to answer 500, the other PUT requests 400.
  const Case cases[] = {
      {"charge mode", [&] { return !h->SetConfigChargeMode({"lock", 0, 0, 0, 0, 0}); }},
      {"charge mode PUT", [&] { return h->SetConfigChargeModeHTTP(R"({"mode":"hybrid"})").Status == 400; }},
      {"overload protection", [&] { return !h->SetConfigOverloadProtection({1, {25000, 0, 0}, true}); }},
      {"overload protection PUT",
       [&] { return h->SetConfigCurrentControlAlgorithmHTTP(R"({"grid_type":1,"main_fuse":[25000,0,0]})").Status == 400; }},
      {"probing parameters PUT", [&] { return h->SetConfigProbingParametersHTTP(R"({"min_step_index":3})").Status == 400; }},
      {"PV quota outside hybrid", [&] { return !h->SetConfigMinPVPowerQuota(40); }},
      {"schedule takes control", [&] { return h->SetConfigTimebasedHTTP("[]").Status == 400; }},
      {"new schedule",
       [&] { return h->SetConfigTimebasedHTTP(R"([{"weekday":1,"start_hour":6,"charge_mode":2}])").Status == 500; }},
  };
  // Raised by one per row: a change that notified twice, or not at all, fails at its own row.
  std::size_t expected = atStart;
  for (const auto& c : cases) {
    EXPECT_TRUE(c.refused()) << c.name;
    EXPECT_EQ(h->GetConfiguration(), before) << c.name;
    EXPECT_EQ(Notifications().size(), ++expected) << c.name;
  }
  // The refused schedule must not have replaced the one in memory, which is still the default of
  // Sunday 00:00 grid.
  EXPECT_EQ(h->GetConfigTimebasedHTTP().Body, R"([{"weekday":0,"start_hour":0,"start_minute":0,"charge_mode":1}])");
  auto got = Notifications();
  EXPECT_EQ(got.back()["key"], "tavessa.notification.writeconfigfailed");
  EXPECT_EQ(got.back()["severity"], 2);
  EXPECT_EQ(got.back()["app"], "tavessa");
  EXPECT_FALSE(got.back()["detail"].get<std::string>().empty());

  // With the files back the same changes are made and stored.
  for (const char* name : {"cfglog/apps/tavessa/config.json", "cfglog/apps/tavessa/timebasedCharge.csv"})
    std::filesystem::remove(dir_.path() / name);
  dir_.Write("cfglog/apps/tavessa/config.json", stored);
  dir_.Write("cfglog/apps/tavessa/timebasedCharge.csv", schedule);
  // The same handler carries on without a restart, which shows that a failed write does not leave
  // it stuck.
  EXPECT_EQ(h->SetConfigChargeModeHTTP(R"({"mode":"hybrid"})").Status, 204);
  EXPECT_EQ(h->GetConfiguration().ChargeMode.Mode, "hybrid");
  EXPECT_EQ(File()["charge_mode"]["mode"], "hybrid");
  EXPECT_EQ(h->SetConfigTimebasedHTTP(R"([{"weekday":1,"start_hour":6,"charge_mode":2}])").Status, 200);
  // The request left out start_minute, which is stored as 0.
  EXPECT_EQ(dir_.Read("cfglog/apps/tavessa/timebasedCharge.csv"), "Weekday,StartHour,StartMinute,Chargemode\n1,6,0,2");
}

// A configuration or schedule file that cannot be used is not lost by the
// start: the handler starts on the preset or the defaults as before, and the
// file is kept beside the new one under a name with the start's time.
TEST_F(ConfigHandlerTest, StartKeepsFilesItCannotUse) {
  struct Case {
    const char* name;
    std::string config;
    // Whether a copy of the configuration file is expected. A file that merely lacks a section is
    // usable and is completed without one.
    bool kept;
  };
  const Case cases[] = {
      {"not JSON", "{\"charge_mode\":", true},
      {"invalid section", R"({"charge_mode":{"mode":"eco"},"evse_limit":{"limit":5}})", true},
      {"missing section only", R"({"charge_mode":{"mode":"pv","minpvpowerquota":100}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir_.path() / "cfglog/apps/tavessa");
    // The manual clock stands still, so each round uses the same time stamp. A copy left from an
    // earlier round would be mistaken for one made in this round.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "cfglog/apps/tavessa"))
      std::filesystem::remove_all(e.path());
    dir_.Write("cfglog/apps/tavessa/config.json", c.config);
    // Two columns do not match the expected header, so the schedule file is unusable in each case,
    // whatever the configuration holds.
    dir_.Write("cfglog/apps/tavessa/timebasedCharge.csv", "Weekday,StartHour\n1,2");
    auto h = Make(Opts());
    ASSERT_TRUE(h);
    // With the clock at its starting time this is 20240115T120000Z.
    const std::string stamp = date::format("%Y%m%dT%H%M%SZ", date::floor<seconds>(clock_->Now()));
    const auto keptConfig = dir_.path() / ("cfglog/apps/tavessa/config.json.unreadable-" + stamp);
    EXPECT_EQ(std::filesystem::exists(keptConfig), c.kept);
    if (c.kept) {
      // Read takes a path relative to the temporary folder, hence the conversion. The copy must
      // hold the original text unchanged.
      EXPECT_EQ(dir_.Read(keptConfig.lexically_relative(dir_.path()).string()), c.config);
    }
    // None of the inputs has this section, so finding it proves that the file was written anew.
    EXPECT_TRUE(File().contains("probing_parameters")) << "rewritten with what is in force";
    EXPECT_EQ(dir_.Read("cfglog/apps/tavessa/timebasedCharge.csv.unreadable-" + stamp), "Weekday,StartHour\n1,2");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cfglog/apps/tavessa/timebasedCharge.csv"))
        << "the schedule file is not written at start";
    h->Destructor();
  }
}

// The rows run in order on one handler. The four refused requests come first, and the empty list
// after them still shows the default schedule, so none of them was stored. The row "null keeps it"
// in turn reads the schedule stored just before.
TEST_F(ConfigHandlerTest, PutTimebasedChargeTable) {
  auto h = Make(Opts());
  struct Case {
    const char* name;
    const char* body;
    int status;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"not JSON", "{", 400, std::nullopt},
      {"number above 255", R"([{"weekday":1,"start_hour":256}])", 400, std::nullopt},
      {"bounds error is the client's", R"([{"weekday":7,"start_hour":10,"start_minute":0,"charge_mode":1}])", 400,
       std::nullopt},
      {"order error is the client's",
       R"([{"weekday":1,"start_hour":8,"charge_mode":2},{"weekday":1,"start_hour":7,"charge_mode":1}])", 400,
       std::nullopt},
      {"empty keeps the default schedule", "[]", 200,
       R"([{"weekday":0,"start_hour":0,"start_minute":0,"charge_mode":1}])"},
      {"stored", R"([{"weekday":1,"start_hour":6,"start_minute":30,"charge_mode":2},{"weekday":6,"start_hour":24,"start_minute":0,"charge_mode":0}])",
       200, R"([{"Starttime":"2017-12-31T00:00:00Z","Chargemode":0},{"Starttime":"2018-01-01T06:30:00Z","Chargemode":2}])"},
      {"null keeps it", "null", 200,
       R"([{"weekday":0,"start_hour":0,"start_minute":0,"charge_mode":0},{"weekday":1,"start_hour":6,"start_minute":30,"charge_mode":2}])"},
  };
  for (const auto& c : cases) {
    auto got = h->SetConfigTimebasedHTTP(c.body);
    EXPECT_EQ(got.Status, c.status) << c.name;
    // Compared for the refused rows as well: unlike in RestAnswersTable, no body means that the
    // answer must carry none.
    EXPECT_EQ(got.Body, c.answer) << c.name;
  }
  // Saturday 24:00 has wrapped to Sunday 00:00 and moved to the front, and there is no line feed
  // after the last row.
  EXPECT_EQ(dir_.Read("cfglog/apps/tavessa/timebasedCharge.csv"),
            "Weekday,StartHour,StartMinute,Chargemode\n0,0,0,0\n1,6,30,2");
  // 1 means that the schedule controls the mode, 0 that the user does, as the manual change below
  // shows.
  EXPECT_EQ(h->GetConfiguration().ChargeMode.ControlledBy, 1);
  EXPECT_EQ(h->GetConfigTimebasedHTTP().Body,
            R"([{"weekday":0,"start_hour":0,"start_minute":0,"charge_mode":0},{"weekday":1,"start_hour":6,"start_minute":30,"charge_mode":2}])");
  // A manual change hands control back to the user.
  EXPECT_EQ(h->SetConfigChargeModeHTTP(R"({"mode":"grid"})").Status, 204);
  EXPECT_EQ(h->GetConfiguration().ChargeMode.ControlledBy, 0);
}

// The schedule task on the fake clock: Sunday 06:00 pv, Sunday 20:00 grid in
// Berlin, across the spring change of 31 March 2024 (02:00 CET -> 03:00 CEST).
TEST_F(ConfigHandlerTest, ScheduleSwitchesAtComputedTimesAcrossDaylightSaving) {
  dir_.Write("cfglog/system/timezone.json", "\"Europe/Berlin\"");
  const auto sunday = date::sys_days{date::year{2024} / 3 / 31};
  clock_->Set(sunday + 30min);  // 01:30 CET
  auto h = Make(Opts());
  auto mode = [&] { return h->GetConfiguration().ChargeMode.Mode; };
  // The default mode is already grid. Starting from lock makes the schedule's switch to grid
  // visible; otherwise the first wait below would succeed without it.
  ASSERT_EQ(h->SetConfigChargeModeHTTP(R"({"mode":"lock"})").Status, 204);
  auto put = h->SetConfigTimebasedHTTP(
      R"([{"weekday":0,"start_hour":6,"start_minute":0,"charge_mode":2},{"weekday":0,"start_hour":20,"start_minute":0,"charge_mode":1}])");
  ASSERT_EQ(put.Status, 200);
  // Taking control applies the mode in force: grid, carried over from the previous week.
  ASSERT_TRUE(Eventually([&] { return mode() == "grid"; }));
  // The task must be asleep before the clock moves. If it computed its wait after the jump, the
  // wait would start from the wrong time and the expected switching moments would shift.
  ASSERT_TRUE(clock_->WaitForSleepers(1, 3000ms));
  // The wait was armed as a wall-clock difference (4 h 30 min), so across the
  // change to summer time the timer fires at 07:00 local time (05:00 UTC).
  clock_->Set(sunday + 4h + 30min);  // 06:30 CEST
  // Nothing should happen here, so there is no event to wait for; the pause gives a wrong switch
  // time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(mode(), "grid");
  clock_->Set(sunday + 5h);
  ASSERT_TRUE(Eventually([&] { return mode() == "pv"; }));
  // The mode changes before the next wait is armed, so seeing pv is not enough to move the clock
  // again.
  ASSERT_TRUE(Eventually([&] { return clock_->Sleepers() == 1; }));
  // Re-armed from 07:00 local: 20:00 CEST is 18:00 UTC.
  clock_->Set(sunday + 17h + 59min);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(mode(), "pv");
  clock_->Set(sunday + 18h);
  ASSERT_TRUE(Eventually([&] { return mode() == "grid"; }));
  // A switch made by the schedule leaves the schedule in control, unlike a manual change.
  EXPECT_EQ(File()["charge_mode"]["controlledby"], 1);
}

TEST_F(ConfigHandlerTest, TimeZoneFileChangeReArmsTheSchedule) {
  // Monday 15 January 2024 12:00 UTC; the schedule switches to pv at Monday 13:00.
  dir_.Write("cfglog/apps/tavessa/timebasedCharge.csv",
             "Weekday,StartHour,StartMinute,Chargemode\n1,0,0,1\n1,13,0,2");
  // The schedule is in control from the start, and lock is a mode it does not contain, so reaching
  // grid shows that it was applied. Without a zone file the time is Monday 12:00 UTC, between the
  // two entries.
  dir_.Write("cfglog/apps/tavessa/config.json",
             R"({"charge_mode":{"mode":"lock","controlledby":1},"evse_limit":{"limit":5}})");
  auto h = Make(Opts());
  auto mode = [&] { return h->GetConfiguration().ChargeMode.Mode; };
  ASSERT_TRUE(Eventually([&] { return mode() == "grid"; }));
  // In Berlin it is already 13:00: the zone change alone switches to pv.
  dir_.Write("cfglog/system/timezone.json", "\"Europe/Berlin\"");
  // The clock has not moved, so only the new zone can bring about the change.
  EXPECT_TRUE(Eventually([&] { return mode() == "pv"; }));
}

// A schedule file with just the header is valid and empty. That differs from a missing file, for
// which the default schedule of Sunday 00:00 grid is used.
TEST_F(ConfigHandlerTest, EmptyScheduleKeepsStoredModeAndArmsNoTimer) {
  dir_.Write("cfglog/apps/tavessa/timebasedCharge.csv", "Weekday,StartHour,StartMinute,Chargemode");
  dir_.Write("cfglog/apps/tavessa/config.json", R"({"charge_mode":{"mode":"pv","minpvpowerquota":100,"controlledby":1}})");
  auto h = Make(Opts());
  // With no entry to apply, the stored mode is answered.
  EXPECT_EQ(h->SetCurrentTimebasedChargeMode(clock_->Now()), "pv");
  ASSERT_TRUE(clock_->WaitForSleepers(1, 3000ms));
  // Eight days are more than the weekly cycle, so an entry at any weekday and time would have come
  // due.
  clock_->Advance(hours(24 * 8));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h->GetConfiguration().ChargeMode.Mode, "pv");
  h->Destructor();
}

}  // namespace

namespace {

// Calls the table entries directly, without a server. Roles are therefore checked as data only,
// and the closures are shown to reach the handler.
TEST_F(ConfigHandlerTest, RoutesCarryRolesAndAnswers) {
  // Routes needs shared ownership, so the unique_ptr from Make is converted.
  std::shared_ptr<cfg::Handler> h = Make(Opts());
  auto routes = cfg::Routes(h);
  EXPECT_EQ(routes.PutChargeMode.Method, "PUT");
  EXPECT_EQ(routes.PutChargeMode.Pattern, "/config/chargemode");
  EXPECT_EQ(std::get<std::string>(routes.PutChargeMode.Role), "admin");
  EXPECT_EQ(std::get<std::string>(routes.GetTimebasedCharge.Role), "user");
  hesk::rest::Request put;
  put.Body = R"({"mode":"lock"})";
  auto answer = routes.PutChargeMode.Handler(put);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 204);
  // The missing body of a 204 answer must stay missing on its way through ToRest.
  EXPECT_FALSE(answer->Body);
  auto got = routes.GetChargeMode.Handler(hesk::rest::Request{});
  ASSERT_TRUE(got && got->Body);
  // Reads back through another route, which shows that both entries work on the same handler.
  EXPECT_EQ(json::parse(*got->Body)["mode"], "lock");
  EXPECT_EQ(got->ContentType, "application/json");
}

}  // namespace

namespace {

// The retained topics go out after the configuration lock is released: a
// broker that does not acknowledge never holds up the readers of the
// configuration (the control cycle).
TEST_F(ConfigHandlerTest, SilentBrokerDoesNotBlockConfigurationReaders) {
  auto h = Make(Opts());
  // Stops the broker process only after the handler has started. A stopped process keeps its
  // connections open, so the client meets silence and not a disconnect.
  broker_.Signal(SIGSTOP);
  // Runs on a thread of its own, because the call does not return while its publication waits for
  // the broker.
  auto change = std::async(std::launch::async, [&] { return h->SetConfigChargeMode({"pv", 0, 0, 0, 0, 0}); });
  // The change is written and in force while its publication still waits.
  ASSERT_TRUE(Eventually([&] { return File()["charge_mode"]["mode"] == "pv"; }));
  EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout) << "the publication should still wait";
  // Whether a call is through while the publication still waits (it gives
  // up after the client's acknowledgement timeout).  No fixed bound: a file
  // write can take seconds on a busy machine.
  auto throughBeforeThePublicationEnds = [&](auto& call) {
    // Ends as soon as either call is done, so a blocked reader cannot hang the test beyond the end
    // of the publication.
    while (call.wait_for(10ms) != std::future_status::ready && change.wait_for(0s) != std::future_status::ready) {
    }
    const bool through = call.wait_for(0s) == std::future_status::ready;
    // The publication is looked at last. If it is still waiting now, it was also waiting when the
    // call above was found finished; the opposite order would not prove that.
    return through && change.wait_for(0s) == std::future_status::timeout;
  };
  for (int i = 0; i < 5; ++i) {
    auto reader = std::async(std::launch::async, [&] { return h->GetConfiguration(); });
    ASSERT_TRUE(throughBeforeThePublicationEnds(reader)) << "a reader waited for the publication";
    // Readers already see the new mode, although its publication has not been acknowledged.
    EXPECT_EQ(reader.get().ChargeMode.Mode, "pv");
  }
  // Another change that publishes nothing goes through as well.
  auto writer = std::async(std::launch::async, [&] { return h->SetConfigProbingParameters({3}); });
  ASSERT_TRUE(throughBeforeThePublicationEnds(writer)) << "a change waited for the publication";
  EXPECT_TRUE(writer.get());
  // Lets the broker run again, so that it can acknowledge the publication and the change can
  // finish.
  broker_.Signal(SIGCONT);
  ASSERT_EQ(change.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(change.get());
}

}  // namespace
