#pragma once
// Test fixture for the service's REST handlers: a private bus with the
// token-service stand-in, a path root in a temporary folder with the
// outside-command stand-ins, and a REST server on a loopback port.
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "foundation/rest/rest.h"
#include "platform/tools/faketools.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::testing {

struct Reply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) if (k == name) return v;
    return "";
  }
};

inline size_t CollectBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

inline size_t CollectHeader(char* data, size_t size, size_t n, void* out) {
  auto* r = static_cast<Reply*>(out);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    for (auto& c : name) c = static_cast<char>(std::tolower(c));
    r->headers.emplace_back(name, value);
  }
  return size * n;
}

class RestTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "Bearer utok";
  static constexpr const char* kAdmin = "Bearer atok";

  RestTest() : tools(root.path()) {
    ::setenv("HESK_ROOT", root.str().c_str(), 1);
    bus.Dir().Write("tokens.json", R"({"tokens": {
        "utok": {"user": "ulrike", "roles": ["user"]},
        "atok": {"user": "anton", "roles": ["admin"]}}})");
    bus.StartStandin("gatrin", {"--tokens", (bus.Dir().path() / "tokens.json").string()},
                     dbus::BusName("gatrin1"));
    server = rest::MakeServer("/api/norvane");
  }
  ~RestTest() override {
    if (server) server->Stop();
    ::unsetenv("HESK_ROOT");
  }

  // Starts serving on a free loopback port once the routes are added.
  void Serve() {
    auto listener = rest::Listen("tcp", "127.0.0.1:0", "");
    ASSERT_TRUE(listener) << listener.error().message;
    port = listener->Port();
    server->SetListener(std::move(*listener));
    ASSERT_TRUE(server->Start());
  }

  // The systemd manager stand-in, recording "<Method> <unit> <mode>" lines.
  void StartSystemd(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--record", SystemdRecordPath(), "--job-delay-ms", "20"});
    bus.StartStandin("systemd", args, "org.freedesktop.systemd1");
  }
  std::string SystemdRecordPath() const { return (bus.Dir().path() / "systemd.calls").string(); }
  std::vector<std::string> SystemdCalls() const {
    std::vector<std::string> lines;
    std::ifstream in(SystemdRecordPath());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  Reply Http(const std::string& method, const std::string& path, const char* authorization = nullptr,
             const std::string& body = "") const {
    Reply r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    if (authorization) list = curl_slist_append(list, (std::string("Authorization: ") + authorization).c_str());
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/norvane" + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    if (!body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
  }

  std::string ReadRoot(const std::string& relative) const {
    std::ifstream in(root.path() / relative, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  hesk::testing::PrivateBus bus;
  hesk::testing::TempDir root;
  platform::FakeTools tools;
  std::unique_ptr<rest::Server> server;
  int port = 0;
};

// Network-namespace scenarios: the outer test makes a namespace of its own
// with a bridge "br0", then runs this same test program inside it (filtered
// to the inner test) with HESK_NETNS_INNER set; the inner test skips itself
// everywhere else.  The namespace is deleted at the end.
class NetNamespace {
 public:
  NetNamespace() : name_("hesk-norvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)) {
    ok_ = Ip({"netns", "add", name_}) == 0 && In({"link", "set", "lo", "up"}) == 0 &&
          In({"link", "add", "br0", "type", "bridge"}) == 0 && In({"link", "set", "br0", "up"}) == 0;
  }
  ~NetNamespace() { Ip({"netns", "delete", name_}); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

  // "ip -n <ns> args..."; exit status.
  int In(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-n", name_});
    return Ip(args);
  }

  // Runs the inner test in the namespace; exit status 0 when it passed.
  int RunInner(const std::string& filter) const {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", name_, "/proc/self/exe",
                                     "--gtest_filter=" + filter};
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    argv[4] = self;
    ::setenv("HESK_NETNS_INNER", "1", 1);
    auto r = hesk::testing::RunCommand(argv, std::chrono::seconds(60));
    ::unsetenv("HESK_NETNS_INNER");
    // A filter that matches nothing passes vacuously: that counts as failed.
    bool ran = r.output.find("[  PASSED  ]") != std::string::npos &&
               r.output.find("[  PASSED  ] 0 tests") == std::string::npos &&
               r.output.find("[  SKIPPED ]") == std::string::npos;
    if (r.status != 0 || !ran) std::cerr << r.output;
    return r.status != 0 ? r.status : (ran ? 0 : 1);
  }

  static bool Inner() { return std::getenv("HESK_NETNS_INNER") != nullptr; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static int Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    return hesk::testing::RunCommand(args, std::chrono::seconds(10)).status;
  }
  std::string name_;
  bool ok_ = false;
};

}  // namespace hesk::norvane::testing
