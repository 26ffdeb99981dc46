// The whole norvane program on a private bus with the platform stand-ins:
// readiness to systemd, the roles of every route, ordered tear-down.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "foundation/mqtt/mqtt.h"
#include "norvane/ftp/ftp.h"
#include "norvane/ftp/tests/servers.h"
#include "norvane/smtp/smtp.h"
#include "platform/leds/ledtree.h"
#include "platform/tools/norvanecommands.h"
#include "tests/support/dbus.h"
#include "tests/support/flood.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane {
namespace {
using namespace std::chrono_literals;

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The temporary files of interrupted replacements below a folder.
// Temporary files of atomic writes below root, but for those of the writer
// `running` (a live norvane may be filling its time-zone cache right now).
std::vector<std::string> Temporaries(const std::filesystem::path& root, pid_t running = 0) {
  static const std::regex temporary(R"(.*\.tmp\.([0-9]+)\.[0-9]+\.[0-9a-f]{8})");
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::smatch m;
    const std::string name = e.path().filename().string();
    if (!std::regex_match(name, m, temporary)) continue;
    if (running != 0 && m[1].str() == std::to_string(running)) continue;
    found.push_back(e.path().string());
  }
  return found;
}

// The notification socket systemd would give the service.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind notify socket");
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }
  std::string Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return "";
    char buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Before the bus: its socket must live in the test's own network namespace.
struct PrivateNetwork {
  PrivateNetwork() { hesk::testing::EnterPrivateNetwork(); }
};

class NorvaneProgram : public ::testing::Test, private PrivateNetwork {
 protected:
  NorvaneProgram() : tools(root.path()) {
    bus.Dir().Write("tokens.json", R"({"tokens": {
        "utok": {"user": "ulrike", "roles": ["user"]},
        "atok": {"user": "anton", "roles": ["user", "admin"]}}})");
    bus.StartStandin("gatrin", {"--tokens", (bus.Dir().path() / "tokens.json").string()}, dbus::BusName("gatrin1"));
    // A busy system: reboot and factory reset are refused, nothing happens.
    bus.StartStandin("fennic", {"--status", "2"}, dbus::BusName("fennic1"));
    bus.StartStandin("vitomar", {}, dbus::BusName("vitomar1"));
    platform::CreateLedTree(root.path(), platform::StandardBoardLeds());
    platform::InstallNorvaneCommands(tools);
    tools.SetOutput("heskpkg", "list-enabled", R"(["harvel"])");
    tools.SetOutput("timedatectl", "list-timezones", "Europe/Berlin\nUTC\n");
    root.Write("cfglog/system/network.json", R"({"mode":"dhcp","address":"10.0.0.1","prefixlen":8})");
    root.Write("etc/hostname", "hesk-1\n");
    std::filesystem::create_directories(root.path() / "run/hesk/apps/norvane");  // made by the boot on the device
    port = testing::FreePort();
  }

  std::unique_ptr<hesk::testing::Process> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {hesk::testing::Built(NORVANE_BINARY),  "-listen", "127.0.0.1:" + std::to_string(port), "-logconsole",
                                     "-config",       (root.path() / "serial_config.json").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<hesk::testing::Process>(hesk::testing::ProcessOptions{
        argv, {{"HESK_ROOT", root.str()}, {"NOTIFY_SOCKET", notify.path()}}, {}, root.path(), {}});
  }

  long Http(const std::string& method, const std::string& path, const char* token, const std::string& body) const {
    return HttpWithBody(method, path, token, body).first;
  }

  // Status and body.
  std::pair<long, std::string> HttpWithBody(const std::string& method, const std::string& path, const char* token,
                                            const std::string& body) const {
    std::string answer;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    if (token) list = curl_slist_append(list, (std::string("Authorization: Bearer ") + token).c_str());
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/norvane" + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    if (!body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return {status, answer};
  }

  hesk::testing::PrivateBus bus;
  hesk::testing::TempDir root;
  platform::FakeTools tools;
  NotifySocket notify{bus.Dir().path() / "notify.sock"};
  int port = 0;
};

TEST_F(NorvaneProgram, ReadyThenEveryRouteChecksItsRoleThenOrderedTearDown) {
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  EXPECT_TRUE(bus.HasOwner(dbus::BusName("norvane1")));

  struct Route {
    const char* method;
    const char* path;
    const char* body;  // bodies that are refused before anything is changed
    long none, user, admin;
  };
  // clang-format off
  const std::vector<Route> table = {
      {"GET",  "",                         "",   401, 200, 200},
      {"GET",  "/creationyear",            "",   200, 200, 200},
      {"GET",  "/status",                  "",   401, 200, 200},
      {"GET",  "/devicestatus",            "",   401, 200, 200},
      {"GET",  "/deviceusage",             "",   401, 200, 200},
      {"GET",  "/firmware/update",         "",   401, 301, 301},
      {"POST", "/reboot",                  "",   401, 401, 409},
      {"POST", "/factoryreset",            "",   401, 401, 409},
      {"GET",  "/network",                 "",   401, 200, 200},
      {"PUT",  "/network",                 "{",  401, 401, 400},
      {"GET",  "/serial-interfaces",       "",   401, 200, 200},
      {"GET",  "/gundrel/config",          "",   401, 401, 200},
      {"PUT",  "/gundrel/config",          "{",  401, 401, 400},
      {"GET",  "/logs/extended",           "",   401, 401, 200},
      {"GET",  "/logs/today/extended",     "",   401, 401, 200},
      {"GET",  "/logs/days/2/extended",    "",   401, 401, 200},
      {"GET",  "/logs/days/2",             "",   401, 401, 200},
      {"GET",  "/logs/today",              "",   401, 401, 200},
      {"GET",  "/logs",                    "",   401, 401, 200},
      {"GET",  "/licenses/system",         "",   401, 401, 200},
      {"GET",  "/licenses/app",            "",   401, 401, 200},
      {"GET",  "/csv/enabled",             "",   401, 204, 204},
      {"GET",  "/csv/config",              "",   401, 200, 200},
      {"PUT",  "/csv/config",              "{}", 401, 401, 400},
      {"GET",  "/ftp/enabled",             "",   401, 204, 204},
      {"GET",  "/ftp/config",              "",   401, 200, 200},
      {"POST", "/ftp/config",              "{}", 401, 401, 400},
      {"POST", "/ftp/config/reset",        "",   401, 401, 204},
      {"PUT",  "/ftp/test",                "",   401, 502, 502},
      {"GET",  "/smtp/enabled",            "",   401, 204, 204},
      {"GET",  "/smtp/config",             "",   401, 200, 200},
      {"POST", "/smtp/config",             "{}", 401, 401, 400},
      {"POST", "/smtp/config/reset",       "",   401, 401, 204},
      {"PUT",  "/smtp/test",               "{}", 401, 502, 502},
      {"GET",  "/time",                    "",   401, 200, 200},
      {"GET",  "/local-time",              "",   401, 200, 200},
      {"GET",  "/time/config",             "",   401, 200, 200},
      {"PUT",  "/time/config",             "{",  401, 401, 400},
      {"GET",  "/timezones",               "",   401, 200, 200},
  };
  // clang-format on
  for (const auto& r : table) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    EXPECT_EQ(Http(r.method, r.path, nullptr, r.body), r.none);
    EXPECT_EQ(Http(r.method, r.path, "utok", r.body), r.user);
    EXPECT_EQ(Http(r.method, r.path, "atok", r.body), r.admin);
  }
  // Outside the table: unknown paths and methods.
  EXPECT_EQ(Http("GET", "/nosuch", "atok", ""), 404);
  EXPECT_EQ(Http("DELETE", "/csv/config", "atok", ""), 405);
  // A log duration outside its pattern matches no route, with or without a token.
  for (const char* token : {static_cast<const char*>(nullptr), "utok", "atok"}) {
    EXPECT_EQ(Http("GET", "/logs/days/0", token, ""), 404);
    EXPECT_EQ(Http("GET", "/logs/days/05/extended", token, ""), 404);
  }

  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_TRUE(p->Exited());
  EXPECT_EQ(p->ExitStatus(), 0);
  std::string log = p->Stderr() + p->Stdout();
  auto exiting = log.find("Exiting Program");
  auto activation = log.find("activation trigger stopped");
  auto leds = log.find("LEDs stopped");
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(exiting, activation);
  EXPECT_LT(activation, leds);
  EXPECT_NE(leds, std::string::npos);
}

TEST_F(NorvaneProgram, VersionAndUnknownOption) {
  auto v = Start({"-version"});
  ASSERT_TRUE(v->Wait(10s));
  EXPECT_EQ(v->ExitStatus(), 0);
  EXPECT_EQ(v->Stdout(), "4.3.4\n");
  EXPECT_FALSE(bus.HasOwner(dbus::BusName("norvane1")));

  auto bad = Start({"-nosuch"});
  ASSERT_TRUE(bad->Wait(10s));
  EXPECT_EQ(bad->ExitStatus(), 2);
}

TEST_F(NorvaneProgram, BrokenActivationPresetsEndWithStatusOne) {
  root.Write("apps/installed/presets/apps/norvane/activation.json", "{broken");
  auto p = Start();
  ASSERT_TRUE(p->Wait(15s));
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_NE(p->Stderr().find("failed to create activation handler"), std::string::npos) << p->Stderr();
  EXPECT_EQ(notify.Receive(100ms), "");  // never ready
}

TEST_F(NorvaneProgram, AnnouncementWithoutBrokerIsAFailedStart) {
  root.Write("apps/installed/presets/apps/norvane/avahi/publish-modbus-service", "");
  root.Write("apps/installed/presets/apps/norvane/avahi/publish-http-service", "");
  auto p = Start({"-broker-port", std::to_string(testing::FreePort())});
  ASSERT_TRUE(p->Wait(20s));
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_EQ(notify.Receive(100ms), "");
}

TEST_F(NorvaneProgram, AnnouncementWithoutModbusScriptRunsWithoutBroker) {
  root.Write("apps/installed/presets/apps/norvane/avahi/publish-http-service", "");
  tools.Install("/apps/installed/presets/apps/norvane/avahi/publish-http-service");
  auto p = Start({"-broker-port", std::to_string(testing::FreePort())});
  ASSERT_EQ(notify.Receive(20s), "READY=1") << p->Stderr();
  EXPECT_EQ(Http("GET", "/creationyear", nullptr, ""), 200);
  EXPECT_TRUE(p->Stop(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

// libcurl and the libraries it brings are mapped only once a transfer needs
// them; the first one then runs as it would with the library linked.
TEST_F(NorvaneProgram, LibcurlIsLoadedWithTheFirstTransfer) {
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  const auto mapsLibcurl = [&] {
    std::ifstream maps("/proc/" + std::to_string(p->pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("/libcurl") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_FALSE(mapsLibcurl());
  const int closed = testing::FreePort();
  ASSERT_EQ(Http("POST", "/ftp/config", "atok",
                 nlohmann::json{{"protocol", 0}, {"server", "127.0.0.1"}, {"port", closed}, {"ftpmode", ""},
                                {"username", "u"}, {"password", "p"}}.dump()),
            204);
  EXPECT_FALSE(mapsLibcurl());
  const auto [status, body] = HttpWithBody("PUT", "/ftp/test", "utok", "");
  EXPECT_EQ(status, 502);
  EXPECT_NE(body.find("onnect"), std::string::npos) << body;
  EXPECT_TRUE(mapsLibcurl());
  EXPECT_TRUE(p->Stop(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

// A listen address that another holds is a failed start: one line that
// says so, status 1, no abort.
TEST_F(NorvaneProgram, ATakenListenAddressEndsTheStartWithOneLine) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  auto p = Start();
  ASSERT_TRUE(p->Wait(15s)) << p->Stderr();
  ::close(taken);
  EXPECT_TRUE(p->Exited()) << "ended by signal " << p->TermSignal();
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_NE(p->Stderr().find("Address already in use"), std::string::npos) << p->Stderr();
  EXPECT_EQ(p->Stderr().find("terminate called"), std::string::npos) << p->Stderr();
}

// A thousand complete requests at once from one address: every one is
// answered, however few handler tasks there are.
TEST_F(NorvaneProgram, AThousandRequestsAtOnceFromOneAddressAreAllAnswered) {
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  const auto burst = hesk::testing::RequestBurst(port, "/api/norvane/status", 1000, "utok");
  EXPECT_EQ(burst.answered, 1000) << burst.closed << " closed without an answer";
  EXPECT_EQ(burst.closed, 0);
  EXPECT_TRUE(p->Running());
  std::cerr << "norvane: 1000 requests at once answered " << burst.answered << " in " << burst.took.count()
            << " ms\n";
}

// 1100 clients that open a connection, send a request line and never finish
// their headers: norvane keeps its threads and answers a real request at once.
TEST_F(NorvaneProgram, IdleFloodLeavesNorvaneAnswering) {
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  ASSERT_EQ(hesk::testing::TimedGet(port, "/api/norvane/status", "utok").status, 200);
  const size_t threads = hesk::testing::ThreadsOf(p->pid());
  hesk::testing::IdleFlood flood(port, 1100, {"127.0.0.1", "127.0.0.2"});
  const auto reply = hesk::testing::TimedGet(port, "/api/norvane/status", "utok");
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(reply.took, 1s);
  EXPECT_LE(hesk::testing::ThreadsOf(p->pid()), threads);
  EXPECT_LE(flood.StillOpen(), 256);
  std::cerr << "norvane: threads " << threads << " -> " << hesk::testing::ThreadsOf(p->pid()) << ", answer in "
            << reply.took.count() << " ms, flood connections held " << flood.StillOpen() << "\n";
}

// Bodies with bytes that are not UTF-8 are refused with a text that is
// still JSON, the bytes the decoder quotes replaced.
TEST_F(NorvaneProgram, BodiesThatAreNotUtf8Are400WithAReadableText) {
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  };
  // clang-format off
  const std::vector<Case> table = {
      {"PUT",  "/network",        "{\"mode\":\"dhcp\",\"hostname\":\"h\xff\xfe\"}"},
      {"PUT",  "/network",        "{\xff}"},
      {"POST", "/ftp/config",     "{\"protocol\":0,\"server\":\"ftp\xc3\x28.example\",\"port\":21}"},
      {"POST", "/ftp/config",     "\xfe\xff"},
      {"POST", "/smtp/config",    "{\"recipient\":\"a\xff@b.c\",\"server\":\"h\",\"port\":25}"},
      {"POST", "/smtp/config",    "{\"server\":\"\xed\xa0\x80\"}"},
      {"PUT",  "/gundrel/config", "{\"ct_ratio\":\"\xff\"}"},
      {"PUT",  "/time/config",    "{\"timezone\":\"\xff\"}"},
      {"PUT",  "/csv/config",     "{\"separator\":\"\xff\"}"},
  };
  // clang-format on
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto [status, body] = HttpWithBody(c.method, c.path, "atok", c.body);
    EXPECT_EQ(status, 400);
    auto text = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(text.is_string()) << body;
    EXPECT_FALSE(text.get<std::string>().empty());
  }
  // The same for a path segment that a message repeats.
  auto logs = HttpWithBody("GET", "/logs/%FF/2", "atok", "");
  EXPECT_EQ(logs.first, 400);
  EXPECT_TRUE(nlohmann::json::parse(logs.second, nullptr, false).is_string()) << logs.second;

  auto [status, body] = HttpWithBody("POST", "/ftp/config", "atok", "{\"server\":\"a\xff" "b\"}");
  EXPECT_EQ(status, 400);
  EXPECT_NE(body.find("error decoding"), std::string::npos) << body;
  EXPECT_NE(body.find("\xef\xbf\xbd"), std::string::npos) << "the bad byte, replaced: " << body;
  EXPECT_TRUE(p->Stop(10s));
}

// A document nested 200,000 levels deep (1.2 MB) on the MQTT topic norvane
// reads and as the body of every route that reads JSON is refused as
// malformed JSON; norvane goes on and serves valid requests.
TEST_F(NorvaneProgram, DeeplyNestedJsonIsRefusedAndNorvaneGoesOn) {
  hesk::testing::Mosquitto broker;
  const std::string script = "/apps/installed/presets/apps/norvane/avahi/publish-modbus-service";
  tools.Install(script);
  auto p = Start({"-broker", broker.host(), "-broker-port", std::to_string(broker.port())});
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  auto publisher = mqtt::NewClient(broker.host(), broker.port(), "deep-json");
  ASSERT_TRUE(publisher) << publisher.error().message;

  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += R"({"a":)";
  deep += "1";
  deep.append(200000, '}');
  ASSERT_TRUE((*publisher)->PublishRaw("json/local/config/modbus/tcp", 1, false, deep));
  ASSERT_TRUE(p->WaitForOutput("Failed to read modbus TCP config: invalid JSON", 20s)) << p->Stderr();
  struct Route {
    const char* method;
    const char* path;
  };
  for (const auto& r : std::vector<Route>{{"PUT", "/network"},
                                          {"PUT", "/gundrel/config"},
                                          {"PUT", "/csv/config"},
                                          {"POST", "/ftp/config"},
                                          {"POST", "/smtp/config"},
                                          {"PUT", "/time/config"}}) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    EXPECT_EQ(Http(r.method, r.path, "atok", deep), 400);
  }
  ASSERT_TRUE(p->Running()) << p->Stderr();

  EXPECT_EQ(Http("GET", "/status", "utok", ""), 200);
  EXPECT_EQ(Http("PUT", "/csv/config", "atok", R"({"csvseparator":"semicolon","decimalseparator":"comma","bomutf8":false})"), 204);
  ASSERT_TRUE((*publisher)->PublishRaw("json/local/config/modbus/tcp", 1, false, R"({"slave":{"enable":true}})"));
  ASSERT_TRUE(tools.WaitForCalls("publish-modbus-service", 1, 20s)) << p->Stderr();
  EXPECT_EQ(tools.Calls("publish-modbus-service").back(), std::vector<std::string>{"http"});
  (*publisher)->Close();
  EXPECT_TRUE(p->Stop(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

// What a write cut off by a kill leaves in norvane's folders is gone once
// it has started again; a temporary file of a writer that still runs stays.
TEST_F(NorvaneProgram, LeftoversOfInterruptedWritesAreRemovedAtStart) {
  const std::string gone = std::to_string(hesk::testing::GonePid()), alive = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      "cfglog/system/ftp.json.tmp." + gone + ".0.0badf00d",
      "cfglog/system/network.json.tmp." + gone + ".3.12345678",
      "cfglog/auth/smtp.json.tmp." + gone + ".1.0badf00d",
      "cfglog/apps/gundrel/config.json.tmp." + gone + ".0.0badf00d",
      "run/hesk/apps/norvane/timezones.tmp." + gone + ".0.0badf00d",
      "etc/hostname.tmp." + gone + ".0.0badf00d",
      "serial_config.json.tmp." + gone + ".0.0badf00d",
  };
  const std::vector<std::string> kept = {
      "cfglog/system/smtp.json.tmp." + alive + ".0.0badf00d",  // its writer still runs
      "etc/passwd.tmp." + gone + ".0.0badf00d",                // not norvane's file
  };
  for (const auto& names : {stale, kept})
    for (const auto& n : names) root.Write(n, "{\"password\":\"old\"}\n");
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(root.path() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(root.path() / n)) << n;
  EXPECT_TRUE(p->Stop(10s));
}

// FTP and SMTP settings written in turn while norvane is killed at random
// moments: a server is always read with its own login or with none, never
// with the login of another write, and each start after a kill leaves no
// temporary file behind.
TEST_F(NorvaneProgram, KilledAmidSettingsWritesNeverPairsAServerWithAnotherLogin) {
  struct Account {
    std::string server, user, password;
  };
  const std::vector<Account> smtpAccounts = {{"a.example", "ua", "pa"}, {"b.example", "ub", "pb"}};
  const std::vector<Account> ftpAccounts = {{"c.example", "uc", "pc"}, {"d.example", "ud", "pd"}};
  // Write n: SMTP when even, FTP when odd, the two accounts of each in turn;
  // every write has a recipient or port of its own.
  auto request = [&](int n) -> std::pair<std::string, std::string> {
    const auto& a = (n % 2 == 0 ? smtpAccounts : ftpAccounts)[(n / 2) % 2];
    if (n % 2 == 0)
      return {"/smtp/config", nlohmann::json{{"recipient", "w" + std::to_string(n) + "@" + a.server},
                                             {"server", a.server}, {"port", 587}, {"tls", true},
                                             {"authentication", true}, {"username", a.user},
                                             {"password", a.password}}.dump()};
    return {"/ftp/config", nlohmann::json{{"protocol", 1}, {"server", a.server}, {"port", 1000 + n},
                                          {"ftpmode", ""}, {"username", a.user}, {"password", a.password}}.dump()};
  };
  auto smtpFiles = smtp::NewHandler({.configFile = (root.path() / "cfglog/system/smtp.json").string(),
                                     .authFile = (root.path() / "cfglog/auth/smtp.json").string()});
  auto ftpFiles = ftp::NewHandler({.configFile = (root.path() / "cfglog/system/ftp.json").string(),
                                   .authFile = (root.path() / "cfglog/auth/ftp.json").string()});
  auto expectOwnLogin = [](const std::vector<Account>& accounts, const std::string& server, const std::string& user,
                           const std::string& password) {
    if (user.empty() && password.empty()) return;  // none: the next change asks for it
    bool own = false;
    for (const auto& a : accounts) own = own || (a.server == server && a.user == user && a.password == password);
    EXPECT_TRUE(own) << server << " read with " << user << "/" << password;
  };

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int writes = 0;
  for (int kill = 0; writes < 100; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(writes) + " writes");
    auto p = Start();
    ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
    EXPECT_EQ(Temporaries(root.path(), p->pid()), std::vector<std::string>{});

    std::atomic<int> done{0};
    std::atomic<long> refused{0};  // the status of the write that failed, 0 while none did
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&, first = writes] {
      for (int n = first; !stop; ++n) {
        auto [path, body] = request(n);
        if (long status = Http("POST", path, "atok", body); status != 204) {
          refused = status == 0 ? -1 : status;
          return;
        }
        ++done;
      }
    });
    // The kill lands anywhere in the write after a random number of them.
    // The first write of a fresh start has its token checked on the bus: on
    // a busy machine it can take seconds, so the wait has a deadline of
    // time, not of turns.
    const int before = 1 + int(rng() % 10);
    while (done < before && refused == 0 && std::chrono::steady_clock::now() - start < 20s)
      std::this_thread::sleep_for(100us);
    const auto perWrite = (std::chrono::steady_clock::now() - start) / std::max(int(done), 1);
    std::this_thread::sleep_for(perWrite * std::uniform_real_distribution<double>(0, 1)(rng));
    const long refusedBeforeKill = refused;
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->Wait(10s));
    stop = true;
    writer.join();
    ASSERT_EQ(refusedBeforeKill, 0) << "a write failed before the kill (-1: no answer)\n" << p->Stderr();
    ASSERT_GT(done, 0) << p->Stderr();
    writes += done;

    auto mail = smtpFiles->GetConfig();
    ASSERT_TRUE(mail);
    expectOwnLogin(smtpAccounts, mail->server, mail->username, mail->password);
    EXPECT_EQ(mail->recipient.substr(mail->recipient.find('@') + 1), mail->server);
    auto upload = ftpFiles->GetConfig();
    ASSERT_TRUE(upload);
    expectOwnLogin(ftpAccounts, upload->server, upload->username, upload->password);
  }
  auto p = Start();
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  EXPECT_EQ(Temporaries(root.path(), p->pid()), std::vector<std::string>{});
  EXPECT_TRUE(p->Stop(10s));
}

// A serial registry file that cannot be read: norvane starts the registry
// over as before, and the user's file is kept beside the new one under a
// name with the time, named in one line at error level.
TEST_F(NorvaneProgram, UnreadableSerialRegistryIsKeptAtStart) {
  const std::string broken = R"({"version":1,"interfaces":{"APP1":{"app":"brisko","config":{"baudrate":19200)";
  root.Write("serial_config.json", broken);
  auto p = Start({"-loglevel", "error"});
  ASSERT_EQ(notify.Receive(15s), "READY=1") << p->Stderr();
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(root.path()))
    if (e.path().filename().string().starts_with("serial_config.json.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << p->Stderr();
  EXPECT_EQ(root.Read(kept[0].filename().string()), broken);
  EXPECT_EQ(root.Read("serial_config.json"), "{\"version\":1,\"interfaces\":{}}\n");
  const std::string line = (root.path() / "serial_config.json").string() + " cannot be read";
  EXPECT_NE(p->Stderr().find(line), std::string::npos) << p->Stderr();
  EXPECT_NE(p->Stderr().find("kept as " + kept[0].string()), std::string::npos) << p->Stderr();
  EXPECT_TRUE(p->Stop(10s));
}

}  // namespace
}  // namespace hesk::norvane
