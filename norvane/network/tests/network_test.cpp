// Network settings over REST, inside a network namespace of the test's own:
// the file, the host name, the package and configuration tools and the
// daemon restarts seen by the systemd stand-in.
#include "norvane/network/network.h"

#include <csignal>
#include <thread>

#include "foundation/json/nlohmann.h"
#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane::network {
namespace {

using namespace std::chrono_literals;
using testing::NetNamespace;

// The same file as kNetworkFile, without the leading slash because the test joins it to the
// temporary root.
constexpr const char* kFile = "cfglog/system/network.json";

// Runs the handler against fake tools, a fake systemd and files below a temporary root. The tests
// work only in the process that the Network test at the end starts inside its namespace; elsewhere
// they skip themselves.
class NetworkInner : public testing::RestTest {
 protected:
  void SetUp() override {
    if (!NetNamespace::Inner()) GTEST_SKIP() << "runs inside the namespace of the Network test";
    StartSystemd();
    tools.Install("/usr/bin/heskcfg");
    tools.Install("/usr/bin/heskpkg");
    // Makes UPnP count as installed and enabled unless a test overrides it.
    tools.SetOutput("heskpkg", "status", R"({"name": "upnp", "enabled": true})");
    root.Write("etc/hostname", "hesk-1\n");
    root.Write(kFile, R"({"mode":"static","address":"192.168.1.10","prefixlen":24,"gateway":"192.168.1.1",)"
                      R"("dns":["192.168.1.1","9.9.9.9"],"hidden":{"address":"192.168.250.1","prefixlen":24}})");
  }

  // Kept apart from SetUp because the handler reads the hidden address when it is built: a test
  // first changes the files, tool outputs or statusTimeout and then calls this.
  void Start() {
    Options opt;
    opt.connectSystemd = [] { return devconfig::ConnectSystemd(5s); };
    // The running name stays "hesk-1" whatever is set; the setter merely records the names it is
    // given.
    opt.getHostname = [this]() -> Result<std::string> { return running; };
    opt.setHostname = [this](const std::string& n) -> Result<void> {
      hostnamesSet.push_back(n);
      return {};
    };
    // Short, so that the tests need not wait the default second for the restarts.
    opt.restartDelay = 50ms;
    opt.statusTimeout = statusTimeout;
    handler = NewHandler(opt);
    auto* h = handler.get();
    server->AddAuthRoute("GET", "/network", "user", [h](const rest::Request& r) { return h->HandleGetNetwork(r); });
    server->AddAuthRoute("PUT", "/network", "admin", [h](const rest::Request& r) { return h->HandlePutNetwork(r); });
    Serve();
  }
  ~NetworkInner() override {
    // The server stops first, so no request can reach the handler any more. Resetting the handler
    // here joins its pending restart tasks while the fixture's members and base class still exist.
    server->Stop();
    handler.reset();
  }

  // The restarts come from a background thread after the answer, so the calls are polled for, with
  // 5 seconds as the limit.
  bool WaitForSystemdCalls(size_t n) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (SystemdCalls().size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::chrono::milliseconds statusTimeout = util::kCommandTimeout;
  std::string running = "hesk-1";
  std::vector<std::string> hostnamesSet;
  std::unique_ptr<Handler> handler;
};

TEST_F(NetworkInner, GetShowsTheStaticSettings) {
  Start();
  auto r = Http("GET", "/network", kUser);
  EXPECT_EQ(r.status, 200);
  // Compared as text, which fixes the order of the keys too. The mask comes from the stored prefix
  // length 24, and the hidden address must not appear.
  EXPECT_EQ(r.body, R"({"mode":"static","ip":"192.168.1.10","mask":"255.255.255.0","gateway":"192.168.1.1",)"
                    R"("dns":["192.168.1.1","9.9.9.9"],"hostname":"hesk-1","upnpavailable":true,"upnpstatus":true})");
  EXPECT_EQ(tools.Calls("heskpkg"), (std::vector<std::vector<std::string>>{{"status", "upnp"}}));
  EXPECT_EQ(Http("GET", "/network").status, 401);
  // A dhcp file shows only the mode; an unreadable one is 500.
  root.Write(kFile, R"({"mode":"dhcp","address":"10.0.0.1","prefixlen":8})");
  // The file was changed under a running handler, so this also shows that it is read on each
  // request. The address in the dhcp file is not reported.
  EXPECT_EQ(Http("GET", "/network", kUser).body,
            R"({"mode":"dhcp","hostname":"hesk-1","upnpavailable":true,"upnpstatus":true})");
  std::filesystem::remove(root.path() / kFile);
  EXPECT_EQ(Http("GET", "/network", kUser).status, 500);
}

TEST_F(NetworkInner, UpnpNotInstalledOrToolMissing) {
  // A failing status command with plain text instead of JSON is how a missing package looks to the
  // handler.
  tools.SetOutput("heskpkg", "status", "package upnp not found.\n");
  tools.SetFail("heskpkg", 1, "status");
  Start();
  auto j = nlohmann::json::parse(Http("GET", "/network", kUser).body);
  EXPECT_EQ(j["upnpavailable"], false);
  // The body asks for UPnP to be on, yet the request succeeds without the switch because the
  // service is not available.
  EXPECT_EQ(Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"hesk-1","upnpstatus":true})").status, 204);
  EXPECT_EQ(tools.Calls("heskpkg").size(), 2u);  // two status calls, no enable
  // With the tool itself gone, the answer is the same as for a missing package.
  std::filesystem::remove(root.path() / "usr/bin/heskpkg");
  j = nlohmann::json::parse(Http("GET", "/network", kUser).body);
  EXPECT_EQ(j["upnpavailable"], false);
  EXPECT_EQ(j["upnpstatus"], false);
}

TEST_F(NetworkInner, DhcpWithUpnpOffAndANewHostName) {
  Start();
  // The key "extra" is unknown and must be ignored, not refused.
  auto r = Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"garage","upnpstatus":false,"extra":1})");
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(tools.Calls("heskpkg"),
            (std::vector<std::vector<std::string>>{{"status", "upnp"}, {"disable", "upnp"}}));
  // The static address, gateway and DNS servers from SetUp are gone, while the hidden address is
  // carried over.
  EXPECT_EQ(ReadRoot(kFile), "{\"mode\":\"dhcp\",\"hidden\":{\"address\":\"192.168.250.1\",\"prefixlen\":24}}\n");
  EXPECT_EQ(ReadRoot("etc/hostname"), "garage\n");
  // The file now says "garage" and the running name is still "hesk-1", so the name is set exactly
  // once.
  EXPECT_EQ(hostnamesSet, std::vector<std::string>{"garage"});
  EXPECT_EQ(tools.Calls("heskcfg"), (std::vector<std::vector<std::string>>{{"update_network"}}));
  ASSERT_TRUE(WaitForSystemdCalls(2));
  // The order counts: the network daemon is restarted before the mDNS daemon.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"RestartUnit systemd-networkd.service replace",
                                                      "RestartUnit avahi-daemon.service replace"}));
}

TEST_F(NetworkInner, StaticStoresThePrefixLength) {
  Start();
  // The content would be the same after a rewrite, so the modification time is what reveals one.
  auto before = std::filesystem::last_write_time(root.path() / "etc/hostname");
  auto r = Http("PUT", "/network", kAdmin,
                R"({"mode":"static","ip":"192.168.1.10","mask":"255.255.255.0","hostname":"hesk-1","upnpstatus":true})");
  EXPECT_EQ(r.status, 204) << r.body;
  // The request has no gateway and no DNS servers, so those of the old file must not remain.
  EXPECT_EQ(ReadRoot(kFile),
            "{\"mode\":\"static\",\"address\":\"192.168.1.10\",\"prefixlen\":24,"
            "\"hidden\":{\"address\":\"192.168.250.1\",\"prefixlen\":24}}\n");
  // The unchanged host name is neither rewritten nor set.
  EXPECT_EQ(std::filesystem::last_write_time(root.path() / "etc/hostname"), before);
  EXPECT_TRUE(hostnamesSet.empty());
  // The status already says enabled, but the command is run all the same.
  EXPECT_EQ(tools.Calls("heskpkg").back(), (std::vector<std::string>{"enable", "upnp"}));
}

TEST_F(NetworkInner, ValidationTable) {
  Start();
  struct Case {
    std::string body;
    std::string answer;
  };
  // The host name is checked first, so the address cases need a valid one to reach the rule they
  // are about.
  const std::string h = R"("hostname":"hesk-1")";
  // Each body breaks a single rule. The 64 letters are one more than a host name may have, and
  // "DHCP" shows that the mode is case-sensitive.
  const std::vector<Case> cases = {
      {R"({"mode":"static","ip":"192.168.1.10","mask":"255.0.255.0",)" + h + "}",
       R"("failed to validate config: invalid parameter Mask: wrong size")"},
      {R"({"mode":"static","ip":"192.168.1.10","mask":"255.255.255.256",)" + h + "}",
       R"("failed to validate config: invalid parameter Mask: parsing failed")"},
      {R"({"mode":"static","ip":"010.0.0.1","mask":"255.0.0.0",)" + h + "}",
       R"("failed to validate config: invalid parameter IP")"},
      {R"({"mode":"static","ip":"10.0.0.1","mask":"255.0.0.0","gateway":"10.0.0.256",)" + h + "}",
       R"("failed to validate config: invalid parameter Gateway")"},
      {R"({"mode":"static","ip":"10.0.0.1","mask":"255.0.0.0","dns":["8.8.8.8","dns.example"],)" + h + "}",
       R"("failed to validate config: invalid parameter DNS")"},
      {R"({"mode":"DHCP",)" + h + "}", R"("failed to validate config: invalid parameter Mode")"},
      {R"({"mode":"dhcp","hostname":")" + std::string(64, 'a') + R"("})",
       R"("failed to validate config: invalid parameter Hostname")"},
      {R"({"mode":"dhcp","hostname":"-hesk"})", R"("failed to validate config: invalid parameter Hostname")"},
      {R"({"mode":"dhcp","hostname":"hesk-"})", R"("failed to validate config: invalid parameter Hostname")"},
      {R"({"mode":"dhcp"})", R"("failed to validate config: invalid parameter Hostname")"},
      {R"({"mode":"dhcp","hostname":"a;reboot"})", R"("failed to validate config: invalid parameter Hostname")"},
  };
  for (const auto& c : cases) {
    auto r = Http("PUT", "/network", kAdmin, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  auto r = Http("PUT", "/network", kAdmin, R"({"mode":)");
  EXPECT_EQ(r.status, 400);
  // Only the beginning is compared, since the rest is the JSON parser's own wording.
  EXPECT_EQ(r.body.rfind(R"("invalid JSON body: )", 0), 0u) << r.body;
  // A string where a list is expected fails while the body is read, before any validation.
  r = Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"x","dns":"8.8.8.8"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Http("PUT", "/network", kUser, R"({"mode":"dhcp","hostname":"x"})").status, 401);
  // Nothing was run or written.
  EXPECT_TRUE(tools.Calls("heskcfg").empty());
  EXPECT_EQ(ReadRoot("etc/hostname"), "hesk-1\n");
}

TEST_F(NetworkInner, BadHiddenAddressIsDropped) {
  // 33 is just past the longest IPv4 prefix. It must be in the file before Start, as the hidden
  // address is read only then.
  root.Write(kFile, R"({"mode":"dhcp","hidden":{"address":"192.168.250.1","prefixlen":33}})");
  Start();
  EXPECT_EQ(Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"hesk-1"})").status, 204);
  EXPECT_EQ(ReadRoot(kFile), "{\"mode\":\"dhcp\",\"hidden\":{}}\n");
}

TEST_F(NetworkInner, FailuresOfToolsAndRestarts) {
  Start();
  // A failure status and a kill alike are failures of the request.
  struct Failure {
    const char* name;
    int status, signal;
  };
  const Failure failures[] = {{"exit status 1", 1, 0}, {"killed", 0, SIGKILL}, {"terminated", 0, SIGTERM}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // The previous round left "garage" in the file; without the reset the check that nothing was
    // stored could not hold.
    root.Write("etc/hostname", "hesk-1\n");
    // UPnP switch failing: 500, nothing stored.
    tools.SetFail("heskpkg", f.status, "disable");
    tools.SetSignal("heskpkg", f.signal, "disable");
    // The body has no "upnpstatus", which reads as false, so the handler runs "disable", the
    // command made to fail here.
    EXPECT_EQ(Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"garage"})").status, 500);
    EXPECT_EQ(ReadRoot("etc/hostname"), "hesk-1\n");
    // Cleared so that the second PUT gets past the UPnP switch and reaches the configuration tool.
    tools.SetFail("heskpkg", 0, "disable");
    tools.SetSignal("heskpkg", 0, "disable");
    // Configuration tool failing: stored but not applied, 500, no restarts.
    tools.SetFail("heskcfg", f.status);
    tools.SetSignal("heskcfg", f.signal);
    EXPECT_EQ(Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"garage"})").status, 500);
    EXPECT_EQ(ReadRoot("etc/hostname"), "garage\n");
    EXPECT_EQ(ReadRoot(kFile), "{\"mode\":\"dhcp\",\"hidden\":{\"address\":\"192.168.250.1\",\"prefixlen\":24}}\n");
    tools.SetFail("heskcfg", 0);
    tools.SetSignal("heskcfg", 0);
  }
  // Four times the restart delay of 50 ms, long enough for a wrongly scheduled restart to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(SystemdCalls().empty());
  // One call for each of the three rounds: the PUT that fails at the UPnP switch never gets as far
  // as this tool.
  EXPECT_EQ(tools.Calls("heskcfg").size(), 3u);
}

// The commands that change the system are waited for however long they take
// (here longer than the injected bound of the status query, which stands for
// the bound such a command once had); the status query keeps its bound.
TEST_F(NetworkInner, SlowToolsAreWaitedForToTheirEnd) {
  // Room for a tool's start on a loaded machine; the slow status below is
  // twice the bound.
  statusTimeout = 1000ms;
  Start();
  // Only "disable" is slowed down; the status query before it has to stay within its bound, or the
  // switch would be skipped.
  tools.SetDelay("heskpkg", 600ms, "disable");
  tools.SetDelay("heskcfg", 600ms);
  const auto begin = std::chrono::steady_clock::now();
  auto r = Http("PUT", "/network", kAdmin, R"({"mode":"dhcp","hostname":"garage"})");
  EXPECT_EQ(r.status, 204) << r.body;
  // The two commands run one after the other, so their delays add up: 600 ms + 600 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 1200ms);
  EXPECT_EQ(tools.Calls("heskpkg"), (std::vector<std::vector<std::string>>{{"status", "upnp"}, {"disable", "upnp"}}));
  EXPECT_EQ(tools.Calls("heskcfg"), (std::vector<std::vector<std::string>>{{"update_network"}}));
  EXPECT_TRUE(WaitForSystemdCalls(2));
  // A status query past its bound: UPnP counts as neither available nor enabled.
  tools.SetDelay("heskpkg", 2000ms, "status");
  auto got = nlohmann::json::parse(Http("GET", "/network", kUser).body);
  EXPECT_EQ(got["upnpavailable"], false);
  EXPECT_EQ(got["upnpstatus"], false);
}

// One namespace with its own "br0" for the whole table.
TEST(Network, RoutesInsideANamespace) {
  // The inner process skips this test, which would otherwise open another namespace from within
  // the first.
  if (NetNamespace::Inner()) GTEST_SKIP();
  NetNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.name();
  ASSERT_EQ(ns.In({"addr", "add", "192.168.1.10/24", "dev", "br0"}), 0);
  EXPECT_EQ(ns.RunInner("NetworkInner.*"), 0);
}

}  // namespace
}  // namespace hesk::norvane::network
