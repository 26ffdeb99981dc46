// System status, usage, reboot and factory reset over REST with the fennic1
// and vitomar1 stand-ins.
#include "norvane/devconfig/devstatus.h"

#include <thread>

#include "foundation/json/nlohmann.h"
#include "norvane/devconfig/tests/resttest.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {
namespace {

using namespace std::chrono_literals;

class DevStatus : public testing::RestTest {
 protected:
  // Called by each test instead of SetUp, because the initial status and the presence of the
  // monitoring service differ between tests. Commands are installed separately, and leaving one
  // out is itself a test case.
  void Start(std::vector<std::string> fennicArgs, bool vitomar = true) {
    fennicRecord = (bus.Dir().path() / "fennic.calls").string();
    fennicArgs.insert(fennicArgs.end(), {"--record", fennicRecord});
    bus.StartStandin("fennic", fennicArgs, dbus::BusName("fennic1"));
    if (vitomar) bus.StartStandin("vitomar", {}, dbus::BusName("vitomar1"));
    auto n = notification::NewClient("norvane");
    ASSERT_TRUE(n) << n.error().message;
    notes = std::move(*n);
    StatusOptions opt;
    // Short enough for quick tests, yet long enough to check after the reply that the command has
    // not run yet.
    opt.resetDelay = 100ms;
    handler = NewStatusHandler(*notes, opt);
    auto* h = handler.get();
    server->AddAuthRoute("GET", "/status", "user", [h](const rest::Request& r) { return h->HandleGetSystemStatus(r); });
    server->AddAuthRoute("GET", "/devicestatus", "user", [h](const rest::Request& r) { return h->HandleGetDeviceStatus(r); });
    server->AddAuthRoute("GET", "/deviceusage", "user", [h](const rest::Request& r) { return h->HandleGetDeviceUsage(r); });
    server->AddAuthRoute("POST", "/reboot", "admin", [h](const rest::Request& r) { return h->HandlePostReboot(r); });
    server->AddAuthRoute("POST", "/factoryreset", "admin", [h](const rest::Request& r) { return h->HandlePostFactoryReset(r); });
    Serve();
  }

  // What fennic1 was asked to set, in order.
  std::vector<int> StatusesSet() const {
    std::vector<int> out;
    std::ifstream in(fennicRecord);
    for (std::string l; std::getline(in, l);) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("method", "") == "SetStatus") out.push_back(j.value("status", -1));
    }
    return out;
  }

  ~DevStatus() override {
    // The routes hold a raw pointer to the handler, so the server has to stop before the handler
    // goes. The base destructor would stop it too late, after this class's members are destroyed.
    server->Stop();
    handler.reset();
  }

  std::string fennicRecord;
  std::unique_ptr<notification::Client> notes;
  std::unique_ptr<StatusHandler> handler;
};

TEST_F(DevStatus, StatusTableAndSafeMode) {
  Start({"--status", "9"});
  EXPECT_EQ(Http("GET", "/status").status, 401);
  auto r = Http("GET", "/status", kUser);
  EXPECT_EQ(r.status, 200);
  // A status number without a text of its own reads as an empty string and is not an error.
  EXPECT_EQ(r.body, R"({"status":""})");
  // The empty file is enough to switch safe mode on, and it is created while the server runs, so
  // its presence has to be noticed without a restart.
  root.Write("update/safe-mode", "");
  r = Http("GET", "/devicestatus", kUser);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"","safe_mode":true})");
}

TEST_F(DevStatus, UsageFromTheMonitoringService) {
  Start({});
  auto r = Http("GET", "/deviceusage", kUser);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The ordered parse keeps the keys as sent, so this pins their order and not just their
  // presence. The values vary and are not compared.
  EXPECT_EQ(keys, (std::vector<std::string>{"CpuLoad", "CpuTemp", "RamFree", "RamTotal", "FlashAppFree",
                                            "FlashAppTotal", "FlashDataFree", "FlashDataTotal"}));
}

TEST_F(DevStatus, UsageWithoutTheMonitoringServiceIs500) {
  Start({}, false);
  auto r = Http("GET", "/deviceusage", kUser);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"("Cannot get performance values")");
}

TEST_F(DevStatus, RebootWhenIdleRunsTheCommandAfterTheDelay) {
  tools.Install("/sbin/reboot");
  Start({});
  // A valid token without the admin role gets 401, the same as no token at all.
  EXPECT_EQ(Http("POST", "/reboot", kUser).status, 401);
  auto r = Http("POST", "/reboot", kAdmin);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(tools.Calls("reboot").empty());  // not before the delay
  ASSERT_TRUE(tools.WaitForCalls("reboot", 1, 5s));
  // The command is run with no arguments.
  EXPECT_EQ(tools.Calls("reboot")[0], std::vector<std::string>{});
  // The status stays at "rebooting" after the command was started, which is what makes the next
  // request a conflict.
  EXPECT_EQ(Http("GET", "/status", kUser).body, R"({"status":"rebooting"})");
  // Now busy: a second request is refused.
  r = Http("POST", "/factoryreset", kAdmin);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"("factory reset not possible at the moment")");
}

TEST_F(DevStatus, RefusedWhileBusy) {
  tools.Install("/sbin/reboot");
  tools.Install("/usr/bin/heskcfg");
  Start({"--status", "4"});
  auto r = Http("POST", "/reboot", kAdmin);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"("restart not possible at the moment")");
  // Three times the 100 ms delay, so a command scheduled despite the refusal would have shown up
  // by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(tools.Calls("reboot").empty());
  // A refused request must leave the status of the running operation alone.
  EXPECT_TRUE(StatusesSet().empty());
}

TEST_F(DevStatus, FactoryResetRunsTheConfigurationTool) {
  tools.Install("/usr/bin/heskcfg");
  Start({});
  EXPECT_EQ(Http("POST", "/factoryreset", kAdmin).status, 204);
  ASSERT_TRUE(tools.WaitForCalls("heskcfg", 1, 5s));
  // Same path as the reboot, but another command, with a single argument.
  EXPECT_EQ(tools.Calls("heskcfg")[0], std::vector<std::string>{"factory_reset"});
}

TEST_F(DevStatus, CommandThatCannotStartGivesTheStatusBack) {
  // No reboot command installed under the root.
  Start({});
  // The reply is still 204: the command is started only after the delay, when the answer has
  // already been given.
  EXPECT_EQ(Http("POST", "/reboot", kAdmin).status, 204);
  // Both status changes happen in the background, so they are polled for up to 5 s instead of
  // being expected at once.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (StatusesSet().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Accepting the reboot sets 1, and the failed start sets 0 again, which reads as "idle" and
  // allows a new request.
  EXPECT_EQ(StatusesSet(), (std::vector<int>{1, 0}));
  EXPECT_EQ(Http("GET", "/status", kUser).body, R"({"status":"idle"})");
}

// Start is not used, so neither status nor monitoring service is on the bus. Reading falls back to
// "idle", but a reboot is refused, since the status cannot be obtained or set.
TEST_F(DevStatus, StatusServiceMissingReadsIdleAndRefusesReboot) {
  tools.Install("/sbin/reboot");
  auto n = notification::NewClient("norvane");
  ASSERT_TRUE(n);
  notes = std::move(*n);
  handler = NewStatusHandler(*notes);
  auto* h = handler.get();
  server->AddAuthRoute("GET", "/status", "user", [h](const rest::Request& r) { return h->HandleGetSystemStatus(r); });
  server->AddAuthRoute("POST", "/reboot", "admin", [h](const rest::Request& r) { return h->HandlePostReboot(r); });
  Serve();
  EXPECT_EQ(Http("GET", "/status", kUser).body, R"({"status":"idle"})");
  EXPECT_EQ(Http("POST", "/reboot", kAdmin).status, 409);
}

}  // namespace
}  // namespace hesk::norvane::devconfig
