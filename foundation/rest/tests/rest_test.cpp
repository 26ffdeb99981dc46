/*
 * Drives the REST server through real sockets: libcurl fetches whole answers, while raw TCP
 * connections serve where half-sent requests, chunk framing or a closed connection matter. Servers
 * get their routes first, then a listener on port 0 or a Unix socket path, then Start, and tests
 * read the bound port back with Port(). Handlers that must stay busy wait on a shared future,
 * which the test body or TearDown fulfils through its promise. Token checks are judged by the
 * status and by how many lines the token service has added to its record file. A few tests call
 * Listen, CleanPath and CheckAuth directly, without a request.
 */
#include "foundation/rest/rest.h"

#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "foundation/auth/auth.h"
#include "foundation/dbus/dbus.h"
#include "tests/support/dbus.h"
#include "tests/support/flood.h"
#include "tests/support/http.h"
#include "tests/support/mosquitto.h"

namespace hesk::rest {
namespace {

// What one curl transfer yielded. After a broken transfer status stays 0, because Http reads the
// code only on CURLE_OK; such tests look at result and at the part of the body that arrived.
struct Reply {
  long status = 0;
  std::string body;
  std::string contentType;  // "" when the header is absent
  std::string location;
  CURLcode result = CURLE_OK;  // a broken transfer is not CURLE_OK
  bool chunked = false;
};

// curl calls this once per piece of the body, so it appends. Returning anything but the number of
// bytes offered would make curl fail the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// curl calls this once per header line. Names are lowered before comparing, so the server's
// spelling does not matter, and a repeated header leaves its last value.
size_t CollectHeader(char* data, size_t size, size_t n, void* out) {
  auto* r = static_cast<Reply*>(out);
  std::string line(data, size * n);
  auto colon = line.find(':');
  // The status line and the blank line that ends the headers carry no colon and are passed over.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    for (auto& c : name) c = static_cast<char>(std::tolower(c));
    if (name == "content-type") r->contentType = value;
    if (name == "location") r->location = value;
    if (name == "transfer-encoding") r->chunked = value == "chunked";
  }
  return size * n;
}

// One HTTP request; header lines as curl takes them ("Authorization;" sends it empty).
Reply Http(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
           const std::string& socket = "", const std::string& body = "") {
  // The callbacks below write into this object through raw pointers, so it has to exist before the
  // options are set and stay in place until the transfer is over.
  Reply r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Replaces only the method word of the request; whether a body goes out is decided by
  // CURLOPT_POSTFIELDS below.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without this curl resolves "/./" and "/../" itself, and the redirect cases would never reach
  // the server in the form written.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  // curl keeps the pointer and measures the text with strlen, so the body must outlive the
  // transfer and would end at its first NUL.
  if (!body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  // With a socket path the host in the URL is not connected to; it only fills the Host header.
  if (!socket.empty()) curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
  r.result = curl_easy_perform(c);
  if (r.result == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // curl reads the list during the transfer without copying it, so it is freed only after
  // curl_easy_perform.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// A TCP connection to the server's loopback port, from the given loopback
// address when one is given.
int ConnectTo(int port, const std::string& from = "") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void. After a failure the descriptor is still returned.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Appends what the server sends to `got` until `text` is in it (never, for an
// empty text), the server closes the connection or `wait` passes.
enum class Received { kText, kClosed, kTimedOut };
// The deadline is fixed on entry, so a server sending a byte now and then cannot stretch it. The
// text is searched in all of `got` before the first read: a caller that passes the same string
// again keeps earlier bytes, and a text already there returns kText without reading.
Received Receive(int fd, std::string& got, std::chrono::milliseconds wait, const std::string& text = "") {
  auto until = std::chrono::steady_clock::now() + wait;
  while (text.empty() || got.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The remaining time is cut to whole milliseconds, so less than one counts as none left. A
    // failing poll is reported as a timeout too.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return Received::kTimedOut;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A reset (-1) counts as closed just like an orderly end (0).
    if (n <= 0) return Received::kClosed;
    got.append(buf, static_cast<size_t>(n));
  }
  return Received::kText;
}

// Reads until the text has arrived, the peer closes or 10 s pass.
bool ReadUntil(int fd, std::string& got, const std::string& text) {
  // False does not tell a closed connection from a timeout; callers that need to know use Receive
  // or UntilClosed.
  return Receive(fd, got, std::chrono::seconds(10), text) == Received::kText;
}

// What the server sends until it closes the connection or `wait` passes;
// nullopt when it is still open then.
std::optional<std::string> UntilClosed(int fd, std::chrono::milliseconds wait) {
  // Receive gets no text to look for, so arriving bytes never end the wait early. An empty string
  // as result means closed without a word, which is still a value and not nullopt.
  std::string got;
  if (Receive(fd, got, wait) != Received::kClosed) return std::nullopt;
  return got;
}

// One route for each kind of role: none, one name, another name, a list. They share a handler, so
// any difference between their answers comes from the token check.
std::vector<Route> TestRoutes() {
  // nlohmann takes the nested braces as a key with its value, giving the object {"ok":true} that
  // RunTable compares as text.
  auto ok = [](const Request&) -> std::optional<Response> { return NewJSONResponse({{"ok", true}}); };
  return {
      {"GET", "/open", "noauth", ok},
      {"GET", "/user", "user", ok},
      {"GET", "/admin", "admin", ok},
      {"GET", "/either", std::vector<std::string>{"user", "admin"}, ok},
  };
}

// A private bus with the token service stand-in, recording what it is asked.
class RestAuth : public ::testing::Test {
 protected:
  // Each user has exactly one role, so a valid token can still fail a role check: utok on "/admin"
  // is known but lacks the role. The token file is written before the service that is given its
  // path starts.
  void SetUp() override {
    bus_.Dir().Write("tokens.json", R"({"tokens": {
        "utok": {"user": "ulrike", "roles": ["user"]},
        "atok": {"user": "anton", "roles": ["admin"]}}})");
    record_ = (bus_.Dir().path() / "asked.txt").string();
    bus_.StartStandin("gatrin", {"--tokens", (bus_.Dir().path() / "tokens.json").string(), "--record", record_},
                      dbus::BusName("gatrin1"));
  }

  // One line stands for one call. The file grows over the whole test, so callers compare the count
  // before and after a request; a file that does not exist yet counts as 0.
  int Asked() {
    std::ifstream in(record_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // `asked` separates the two ways to a 401: 0 when the header's form alone was refused, 1 when
  // the service was asked and the token or its role did not suffice.
  struct Case {
    std::string path;
    std::optional<std::string> authorization;  // nullopt: no header at all
    long status;
    int asked;  // calls of the token service
  };

  // Runs the same table over either transport; an empty socket selects TCP. The blanks decide the
  // malformed rows: "Bearer  utok" with two blanks is refused unasked, whereas "Bearer " still has
  // a second, empty part and costs one call.
  void RunTable(const std::string& base, const std::string& socket) {
    const std::vector<Case> cases = {
        {"/open", std::nullopt, 200, 0},
        {"/user", std::nullopt, 401, 0},
        {"/user", "", 401, 0},
        {"/user", "bearer utok", 401, 0},
        {"/user", "Bearer  utok", 401, 0},
        {"/user", "Bearer utok x", 401, 0},
        {"/user", "Bearer ", 401, 1},  // two parts: the service is asked for the empty token
        {"/user", "Bearer nobody", 401, 1},
        {"/admin", "Bearer utok", 401, 1},
        {"/admin", "Bearer atok", 200, 1},
        {"/either", "Bearer atok", 200, 1},
        {"/either", "Bearer utok", 200, 1},
        {"/user", "Bearer utok", 200, 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + " [" + c.authorization.value_or("<none>") + "]");
      std::vector<std::string> headers;
      if (c.authorization) {
        // curl takes "Authorization:" with nothing after it as an order to leave the header out;
        // the semicolon form sends it with an empty value, which is a case of its own here.
        headers.push_back(c.authorization->empty() ? "Authorization;" : "Authorization: " + *c.authorization);
      }
      // The difference below holds only if the service has written its line by the time the
      // response is back, and if nothing else asks it meanwhile.
      int before = Asked();
      Reply r = Http("GET", base + "/api/test" + c.path, headers, socket);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(Asked() - before, c.asked);
      if (r.status == 401) {
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.contentType, "");
      } else {
        EXPECT_EQ(r.contentType, "application/json");
        EXPECT_EQ(r.body, R"({"ok":true})");
      }
    }
  }

  // As a fixture member the bus outlives the servers, which are locals of the test bodies, so the
  // token service is there for as long as they answer.
  testing::PrivateBus bus_;
  std::string record_;
};

TEST_F(RestAuth, TokenTableOverTcp) {
  // Port 0 makes the kernel choose a free port, so test runs side by side do not collide.
  auto server = NewServer("/api/test", "127.0.0.1:0", "tcp", "", TestRoutes());
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->Start());
  RunTable("http://127.0.0.1:" + std::to_string((*server)->Port()), "");
}

TEST_F(RestAuth, TokenTableOverUnixSocketWithGroupAndMode) {
  const std::string path = (bus_.Dir().path() / "socket").string();
  // Binding a Unix socket to an existing path fails with EADDRINUSE, so the server can only come
  // up if Listen removes this file first.
  bus_.Dir().Write("socket", "stale file of an earlier run");
  auto server = NewServer("/api/test", path, "unix", "nogroup", TestRoutes());
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->Start());
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits. On Linux connecting needs write permission on the socket
  // file, so 0664 admits the owner and the group and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  // Giving the file to this group takes a process that is privileged or a member; otherwise
  // NewServer above is where the test stops.
  EXPECT_EQ(st.st_gid, getgrnam("nogroup")->gr_gid);
  RunTable("http://localhost", path);
}

// The token service is asked with a C string: a token cut at a NUL there
// would be another token.  A token with any control character is refused
// before the service is asked, by the check itself and through a server.
TEST_F(RestAuth, TokensWithControlCharactersAreRefusedUnasked) {
  using namespace std::string_literals;
  struct Case {
    std::string header;
    bool granted;
    int asked;
  };
  // The s suffix builds the string from the literal's full length. Without it "Bearer
  // utok\0anything" would be cut at the NUL, become the valid "Bearer utok" and be granted. A hex
  // escape swallows every hex digit after it, so the next character must not be one.
  const std::vector<Case> cases = {
      {"Bearer utok", true, 1},
      {"Bearer utok\0anything"s, false, 0},
      {"Bearer utok\0"s, false, 0},
      {"Bearer \0utok"s, false, 0},
      {"Bearer \0"s, false, 0},
      {"Bearer\0 utok"s, false, 0},
      {"Bearer utok\n", false, 0},
      {"Bearer ut\nok", false, 0},
      {"Bearer utok\r", false, 0},
      {"Bearer utok\t", false, 0},
      {"Bearer utok\x1b", false, 0},
      {"Bearer utok\x7f", false, 0},
      {"Bearer utok\xc2\x85", false, 0},  // a C1 control in UTF-8
      {"Bearer ut\xc3\xb6k", false, 1},   // not a control: the service says who it is (nobody)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    int before = Asked();
    // The result holds no value to inspect: has_value() alone says whether the role was granted.
    EXPECT_EQ(CheckAuth("user", c.header).has_value(), c.granted);
    EXPECT_EQ(Asked() - before, c.asked);
  }

  // Through a server: the header's value reaches the check whole.  (A NUL
  // cannot be tried this way: the HTTP layer itself ends a header value at
  // its first NUL and drops the rest of the line.)
  auto tcp = NewServer("/api/test", "127.0.0.1:0", "tcp", "", TestRoutes());
  const std::string path = (bus_.Dir().path() / "socket").string();
  auto local = NewServer("/api/test", path, "unix", "", TestRoutes());
  ASSERT_TRUE(tcp && local);
  ASSERT_TRUE((*tcp)->Start() && (*local)->Start());
  const int port = (*tcp)->Port();
  struct Raw {
    std::string route, authorization;
    long status;
    int asked;
  };
  // The last row sends a bad token to a route without a role: it gets 200 and no call, because
  // such a route never looks at the header.
  const std::vector<Raw> raws = {
      {"/user", "Bearer utok", 200, 1},
      {"/user", "Bearer ut\x01ok", 401, 0},
      {"/admin", "Bearer atok\x1b[0m", 401, 0},
      {"/either", "Bearer atok\x7f", 401, 0},
      {"/user", "Bearer utok\xc2\x9b", 401, 0},
      {"/open", "Bearer ut\x01ok", 200, 0},
  };
  for (const auto& r : raws) {
    SCOPED_TRACE(r.route + " " + ::testing::PrintToString(r.authorization));
    int before = Asked();
    EXPECT_EQ(testing::HttpStatusWithAuthorization(port, "GET", "/api/test" + r.route, r.authorization), r.status);
    EXPECT_EQ(testing::HttpStatusWithAuthorizationUnix(path, "GET", "/api/test" + r.route, r.authorization), r.status);
    // The request went out over both transports since `before` was taken, so the one call expected
    // for "Bearer utok" on "/user" shows up as 2.
    EXPECT_EQ(Asked() - before, 2 * r.asked);
  }
}

TEST_F(RestAuth, UnreachableTokenServiceIsUnauthorized) {
  // Proves the token good while its service is reachable, so that the 401 further down can only
  // come from the service's absence.
  auto user = auth::ValidateAuthToken("atok");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Name, "anton");
  EXPECT_TRUE(user->HasRole("admin"));
  // Role names are compared with their case.
  EXPECT_FALSE(user->HasRole("Admin"));

  auto server = NewServer("/api/test", "127.0.0.1:0", "tcp", "", TestRoutes());
  ASSERT_TRUE(server && (*server)->Start());
  // Created after the token has already been accepted once: the 401 below also shows that this
  // earlier success is not reused when the service cannot be asked.
  testing::PrivateBus other;  // a bus without the token service
  Reply r = Http("GET", "http://127.0.0.1:" + std::to_string((*server)->Port()) + "/api/test/admin",
                 {"Authorization: Bearer atok"});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "");
}

// Small handlers, one for each routing rule or kind of result, on a server built piece by piece
// with MakeServer. This way plain, token-checked and writer routes can sit in one table, which the
// Route struct of NewServer does not allow.
class RestRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MakeServer("/api/test");
    server_->AddRoute("PUT", "/only-put", [](const Request&) -> std::optional<Response> { return NewEmptyResponse(); });
    // The path parameter comes back as sent ("a%20b" stays so), while the query is decoded:
    // "q=a%2Bb+c" gives "a+b c", the %2B becoming a plus and the bare plus a blank.
    server_->AddRoute("GET", "/items/{id}", [](const Request& r) -> std::optional<Response> {
      return NewJSONResponse({{"id", r.Param("id")}, {"q", r.Query("q").value_or("-")}});
    });
    // Has to stay behind "/items/{id}": it would match the same path, and only its later place
    // keeps it from answering.
    server_->AddRoute("GET", "/items/first", [](const Request&) -> std::optional<Response> {
      return NewJSONResponse("never: the earlier route wins");
    });
    // Matched only by a count without a leading 0; behind the token check.
    server_->AddAuthRoute("GET", "/count/{n:[1-9][0-9]*}", "admin",
                          [](const Request& r) -> std::optional<Response> { return NewJSONResponse(r.Param("n")); });
    // The expression has to cover its whole segment: "30/days" fits, "30/daysx" does not and ends
    // as 404.
    server_->AddRoute("GET", "/count/{n:[1-9][0-9]*}/{unit:(days|hours)}",
                      [](const Request& r) -> std::optional<Response> {
                        return NewJSONResponse(r.Param("n") + " " + r.Param("unit"));
                      });
    // The first parse runs with exceptions off and only tells whether the text is JSON; the second
    // then cannot throw.
    server_->AddRoute("POST", "/echo", [](const Request& r) -> std::optional<Response> {
      return NewJSONResponseWithStatus(201, nlohmann::json::parse(r.Body, nullptr, false).is_discarded()
                                                ? nlohmann::json("bad")
                                                : nlohmann::json::parse(r.Body));
    });
    server_->AddRoute("GET", "/nothing", [](const Request&) -> std::optional<Response> { return std::nullopt; });
    // nlohmann refuses to dump a string that is not UTF-8, so the failure arises while the answer
    // is being built, and the client must see 500.
    server_->AddRoute("GET", "/badjson", [](const Request&) -> std::optional<Response> {
      return NewJSONResponse(std::string("\xff\xfe"));
    });
    server_->AddRoute("GET", "/throws", [](const Request&) -> std::optional<Response> {
      throw std::runtime_error("boom");
    });
    // Header and status come before the first Write, which fixes both; set later they could not
    // reach the client.
    server_->AddRouteWithWriter("GET", "/stream", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.SetHeader("Content-Type", "text/plain");
      w.WriteHeader(202);
      w.Write("part1");
      w.Write("part2");
      return std::nullopt;
    });
    auto listener = Listen("tcp", "127.0.0.1:0", "");
    ASSERT_TRUE(listener);
    // The server takes over the listener here. Port() has a number to report only from this point
    // on.
    server_->SetListener(std::move(*listener));
    ASSERT_TRUE(server_->Start());
    base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
  }

  std::unique_ptr<Server> server_;
  std::string base_;
};

TEST_F(RestRouter, Answers) {
  struct Case {
    std::string method, path;
    long status;
    std::string body, contentType, location;
  };
  // A path counts as matched only when its expressions fit: PUT on "/count/0" fits no route and is
  // 404, PUT on "/count/7" fits the GET route and is 405. GET on "/count/12" fits and then stops
  // at the token check with 401. "/./items/../items/x?q=1" cleans to "/items/x", with the query
  // kept in the redirect.
  const std::vector<Case> cases = {
      {"GET", "/api/test/only-put", 405, "", "", ""},
      {"PUT", "/api/test/only-put", 204, "", "", ""},
      {"GET", "/api/test/missing", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/api/test/items/a%20b", 200, R"({"id":"a%20b","q":"-"})", "application/json", ""},
      {"GET", "/api/test/items/first", 200, R"({"id":"first","q":"-"})", "application/json", ""},
      {"GET", "/api/test/items/x?q=a%2Bb+c", 200, R"({"id":"x","q":"a+b c"})", "application/json", ""},
      {"GET", "/api/test//items/x", 301, "", "", "/api/test/items/x"},
      {"GET", "/api/test/./items/../items/x?q=1", 301, "", "", "/api/test/items/x?q=1"},
      {"GET", "/api/test/nothing", 200, "", "", ""},
      {"GET", "/api/test/badjson", 500, "", "", ""},
      {"GET", "/api/test/throws", 500, "", "", ""},
      {"GET", "/api/test/stream", 202, "part1part2", "text/plain", ""},
      {"GET", "/other/items/x", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/api/test/count/12", 401, "", "", ""},
      {"GET", "/api/test/count/0", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/api/test/count/012", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/api/test/count/1x", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"PUT", "/api/test/count/0", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"PUT", "/api/test/count/7", 405, "", "", ""},
      {"GET", "/api/test/count/30/days", 200, R"("30 days")", "application/json", ""},
      {"GET", "/api/test/count/30/daysx", 404, "404 page not found", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // curl does not follow redirects unless told to, so the 301 and its Location stay visible.
    Reply r = Http(c.method, base_ + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.contentType, c.contentType);
    EXPECT_EQ(r.location, c.location);
  }
}

TEST_F(RestRouter, BodyReachesHandler) {
  // The handler parses and dumps the body again, so the text is written without blanks, as
  // nlohmann dumps it, to compare equal.
  Reply r = Http("POST", base_ + "/api/test/echo", {"Content-Type: application/json"}, "", R"({"a":[1,2]})");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"a":[1,2]})");
  r = Http("POST", base_ + "/api/test/echo", {}, "", "{not json");
  EXPECT_EQ(r.body, R"("bad")");
}

TEST(RestListen, Failures) {
  testing::TempDir dir;
  // The missing parent directory makes the bind fail; Listen does not create it.
  EXPECT_FALSE(Listen("unix", (dir.path() / "no/such/dir/socket").string(), ""));
  const std::string path = (dir.path() / "socket").string();
  // An unknown group fails the whole call rather than leaving a socket with the wrong access.
  auto bad = Listen("unix", path, "no-such-group-hesk");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(Listen("udp", ":1", ""));
  EXPECT_FALSE(Listen("tcp", "127.0.0.1", ""));
  // Kept until the end of the test: while it holds the port, the two attempts below must fail.
  auto first = Listen("tcp", "127.0.0.1:0", "");
  ASSERT_TRUE(first);
  EXPECT_FALSE(Listen("tcp", "127.0.0.1:" + std::to_string(first->Port()), ""));
  auto server = NewServer("/api/x", "127.0.0.1:" + std::to_string(first->Port()), "tcp", "", {});
  EXPECT_FALSE(server);
}

// ".." takes away the segment before it and has no effect at the root, so "/../a" gives "/a".
// Repeated slashes shrink to one, so "/a//" keeps a single trailing slash, and an empty path
// becomes "/".
TEST(RestPaths, Clean) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b", "/a/b"}, {"//a", "/a"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../a", "/a"},
      {"/a/b/", "/a/b/"}, {"", "/"}, {"/", "/"}, {"/a//", "/a/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}


// Writer handlers whose answers go out while they are still working.
class RestStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MakeServer("/api/test");
    // get_future may be called only once per promise, so the future is shared. Each handler call
    // waits on a copy, and once released no later request waits.
    auto released = release_.get_future().share();
    server_->AddRouteWithWriter("GET", "/slow", [this, released](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.SetHeader("Content-Type", "application/zip");
      w.SetHeader("Content-Disposition", "attachment; filename=a.zip");
      w.Write("first-chunk;");
      // Bounded, so that a test which never releases the handler still ends.
      released.wait_for(std::chrono::seconds(10));
      w.Write("second-chunk");
      // Set only after the second Write. A client that holds the first chunk while this is false
      // has received it from a handler still at work.
      slowDone_ = true;
      return std::nullopt;
    });
    server_->AddRouteWithWriter("GET", "/abort", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.Write("partial");
      w.Abort();
      // Runs inside the handler: after Abort a Write must report failure, so that a handler's loop
      // knows to stop.
      EXPECT_FALSE(w.Write("more"));
      return std::nullopt;
    });
    server_->AddRouteWithWriter("GET", "/late-error", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.Write("partial");
      // Too late for a status of its own: the answer has begun with 200, so this has to break the
      // transfer instead.
      return NewJSONResponseWithStatus(500, "failed");
    });
    server_->AddRouteWithWriter("GET", "/late-throw", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.Write("partial");
      throw std::runtime_error("boom");
    });
    // Sets a header but writes nothing, so the returned 400 goes out as an ordinary answer with
    // its own body.
    server_->AddRouteWithWriter("GET", "/refuse", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.SetHeader("Content-Disposition", "attachment; filename=a.zip");
      return NewJSONResponseWithStatus(400, "bad range");
    });
    server_->AddRouteWithWriter("GET", "/abort-early", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      w.SetHeader("Content-Disposition", "attachment; filename=a.zip");
      w.Abort();
      return std::nullopt;
    });
    // Stops only through a failing Write or after 20 seconds, and only the first way fulfils the
    // promise. A promise takes one value, so a test may let just one such request end this way.
    server_->AddRouteWithWriter("GET", "/endless", [this](ResponseWriter& w, const Request&) -> std::optional<Response> {
      const std::string block(64 * 1024, 'x');
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) {
        if (!w.Write(block)) {
          endlessStopped_.set_value();
          return std::nullopt;
        }
      }
      return std::nullopt;
    });
    // Sends 64 blocks of 32 KiB, 2 MiB in all. Each block has its own letter (0 is 'a', 25 is 'z',
    // 26 is 'a' again), so a lost or swapped block shows in the comparison.
    server_->AddRouteWithWriter("GET", "/big", [](ResponseWriter& w, const Request&) -> std::optional<Response> {
      for (int i = 0; i < 64; ++i) w.Write(std::string(32 * 1024, static_cast<char>('a' + i % 26)));
      return std::nullopt;
    });
    auto listener = Listen("tcp", "127.0.0.1:0", "");
    ASSERT_TRUE(listener);
    server_->SetListener(std::move(*listener));
    ASSERT_TRUE(server_->Start());
    base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
  }
  void TearDown() override {
    // A test may have fulfilled the promise already, and a second set_value throws. The release
    // comes before Stop so that a waiting handler ends now and not after its ten seconds.
    try {
      release_.set_value();
    } catch (const std::future_error&) {
    }
    // The handlers use members declared after server_, which are destroyed before it. Stopping
    // here ends them while those members still exist.
    server_->Stop();
  }

  // A connected socket with a GET request sent.
  int Connect(const std::string& path) {
    int fd = ConnectTo(server_->Port());
    std::string request = "GET /api/test" + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; SIGPIPE would end
    // the whole test program.
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return fd;
  }

  std::unique_ptr<Server> server_;
  std::string base_;
  std::promise<void> release_;
  // Atomic because a handler task writes it while the test reads it.
  std::atomic<bool> slowDone_{false};
  std::promise<void> endlessStopped_;
};

TEST_F(RestStreaming, FirstChunkArrivesBeforeTheHandlerEnds) {
  int fd = Connect("/slow");
  std::string got;
  ASSERT_TRUE(ReadUntil(fd, got, "first-chunk;"));
  // Must be checked before the release below; afterwards the handler may finish at any moment.
  EXPECT_FALSE(slowDone_);
  EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Disposition: attachment; filename=a.zip"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Type: application/zip"), std::string::npos) << got;
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  release_.set_value();
  // The chunk's closing line break followed by the zero-size chunk is the regular end of a chunked
  // body, so this proves the answer complete and not merely its text received.
  EXPECT_TRUE(ReadUntil(fd, got, "second-chunk\r\n0\r\n\r\n")) << got;
  close(fd);
}

TEST_F(RestStreaming, CompleteAndLargeAnswers) {
  // Released beforehand, so "/slow" runs through without waiting.
  release_.set_value();
  Reply r = Http("GET", base_ + "/api/test/slow");
  EXPECT_EQ(r.result, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.body, "first-chunk;second-chunk");
  r = Http("GET", base_ + "/api/test/big");
  EXPECT_EQ(r.result, CURLE_OK);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += std::string(32 * 1024, static_cast<char>('a' + i % 26));
  EXPECT_EQ(r.body, expected);
}

TEST_F(RestStreaming, FailureAfterTheFirstChunkBreaksTheTransfer) {
  for (const std::string path : {"/abort", "/late-error", "/late-throw"}) {
    SCOPED_TRACE(path);
    Reply r = Http("GET", base_ + "/api/test" + path);
    // curl reports an error when a chunked body stops without its zero-size chunk; that is how a
    // client tells a cut-short answer from a whole one.
    EXPECT_NE(r.result, CURLE_OK);
    EXPECT_EQ(r.body, "partial");
  }
  // And on the wire: no closing chunk.
  int fd = Connect("/abort");
  std::string got;
  // Once the server has closed the connection the wait ends with false, and `got` then holds
  // everything that was sent.
  EXPECT_FALSE(ReadUntil(fd, got, "0\r\n\r\n"));
  EXPECT_NE(got.find("partial"), std::string::npos) << got;
  close(fd);
}

TEST_F(RestStreaming, NothingWrittenKeepsAnOrdinaryAnswer) {
  Reply r = Http("GET", base_ + "/api/test/refuse");
  EXPECT_EQ(r.result, CURLE_OK);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("bad range")");
  EXPECT_EQ(r.contentType, "application/json");
  // Content-Disposition was set before the refusal; setting headers alone must not begin a
  // streamed answer.
  EXPECT_FALSE(r.chunked);
  r = Http("GET", base_ + "/api/test/abort-early");
  EXPECT_EQ(r.result, CURLE_OK);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
}

TEST_F(RestStreaming, ClientGoneStopsTheHandler) {
  auto stopped = endlessStopped_.get_future();
  int fd = Connect("/endless");
  std::string got;
  // Seeing body bytes first makes sure the handler is in its write loop when the client goes away.
  ASSERT_TRUE(ReadUntil(fd, got, "xxxx"));
  close(fd);
  // The wait is shorter than the handler's own 20 seconds, so a ready future means that Write
  // returned false and not that the loop ran out.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}


// A server under hostile clients: idle floods, endless bodies, downloads that
// hold their handler.
class RestLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnterPrivateNetwork();
    server_ = MakeServer("/api/test");
    server_->AddRoute("GET", "/open", [](const Request&) -> std::optional<Response> {
      return NewJSONResponse({{"ok", true}});
    });
    server_->AddRoute("POST", "/echo", [](const Request& r) -> std::optional<Response> {
      return NewJSONResponse({{"size", r.Body.size()}});
    });
    // One promise frees the downloads and the waiting requests together, so a test cannot release
    // them separately.
    auto held = held_.get_future().share();
    server_->AddRouteWithWriter("GET", "/download", [held](ResponseWriter& w, const Request&) -> std::optional<Response> {
      // When the first bytes cannot be delivered the handler returns at once instead of holding a
      // task for ten seconds.
      if (!w.Write("begun;")) return std::nullopt;
      held.wait_for(std::chrono::seconds(10));
      w.Write("end");
      return std::nullopt;
    });
    server_->AddRoute("GET", "/wait", [this, held](const Request&) -> std::optional<Response> {
      // Set before the wait, so a test can tell that a handler is running and not just that the
      // request was sent.
      waiting_ = true;
      held.wait_for(std::chrono::seconds(10));
      return NewJSONResponse("late");
    });
  }
  // Handlers are released first, then the clients go, and Stop comes last, so nothing is left for
  // it to wait on. The null check covers a SetUp that ended before the server was made.
  void TearDown() override {
    try {
      held_.set_value();
    } catch (const std::future_error&) {
    }
    for (int fd : sockets_) close(fd);
    if (server_) server_->Stop();
  }

  void Start(const Limits& limits) {
    auto listener = Listen("tcp", "127.0.0.1:0", "");
    ASSERT_TRUE(listener);
    server_->SetListener(std::move(*listener));
    // Has to come before Start, which works with the limits it finds. A failed ASSERT in this
    // helper leaves only the helper; the test body goes on.
    server_->SetLimits(limits);
    ASSERT_TRUE(server_->Start());
    base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
  }

  // A connection from the given loopback address that has sent `bytes`.
  int Open(const std::string& from, const std::string& bytes) {
    int fd = ConnectTo(server_->Port(), from);
    // The result is ignored on purpose: under a flood the server may have closed the connection
    // before the bytes go out.
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The fixture owns the descriptor and closes it in TearDown, so a test must not close it
    // itself.
    sockets_.push_back(fd);
    return fd;
  }

  std::unique_ptr<Server> server_;
  std::string base_;
  std::promise<void> held_;
  std::atomic<bool> waiting_{false};
  std::vector<int> sockets_;
};

TEST_F(RestLimits, IdleConnectionsAreClosedAfterTheirTimeout) {
  Limits limits;
  limits.IdleTimeout = 1;
  Start(limits);
  const std::vector<std::string> idle = {
      "",                                             // says nothing
      "GET /api/test/open HTTP/1.1\r\nHost: x\r\n",  // headers never finished
      // a chunked body announcing the largest size, then silence
      "POST /api/test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab",
      "POST /api/test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",  // body never finished
  };
  for (const auto& bytes : idle) {
    SCOPED_TRACE(bytes);
    int fd = Open("127.0.0.1", bytes);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(UntilClosed(fd, std::chrono::seconds(5)));
    // The lower bound shows that the connection was given its time and not refused on sight. It
    // sits well below the one second limit because the clock starts only after Open.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  // A request answered in time keeps working.
  EXPECT_EQ(Http("GET", base_ + "/api/test/open").status, 200);
}

TEST_F(RestLimits, BodiesBeyondTheBoundAreRefusedBeforeTheyAreRead) {
  Limits limits;
  limits.MaxBody = 1024;
  Start(limits);
  struct Case {
    std::string head;  // what the client sends; it never sends the rest
    std::string why;
  };
  // No body byte follows these headers, so the 413 can rest on the declared size alone. 1025 is
  // one above the bound, the second number does not fit into 64 bits, and the third is the largest
  // that does.
  const std::vector<Case> cases = {
      {"Content-Length: 1025\r\n\r\n", "declared one byte too many"},
      {"Content-Length: 99999999999999999999999\r\n\r\n", "declared beyond any number"},
      {"Content-Length: 18446744073709551615\r\n\r\n", "declared the largest number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int fd = Open("127.0.0.1", "POST /api/test/echo HTTP/1.1\r\nHost: x\r\n" + c.head);
    auto got = UntilClosed(fd, std::chrono::seconds(2));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 413")) << *got;
  }
  // A chunked body that keeps coming ends at the bound, long before its
  // announced size.
  int fd = Open("127.0.0.1",
                "POST /api/test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n");
  const std::string block(512, 'x');
  // Offers 4096 bytes against a bound of 1024. Later sends may hit a connection already closed,
  // and their failure is of no interest.
  for (int i = 0; i < 8; ++i) send(fd, block.data(), block.size(), MSG_NOSIGNAL);
  auto got = UntilClosed(fd, std::chrono::seconds(2));
  ASSERT_TRUE(got);  // closed, with or without 413: the layer takes no answer mid-body
  EXPECT_TRUE(got->empty() || got->starts_with("HTTP/1.1 413")) << *got;
  // At the bound the body is taken.
  Reply r = Http("POST", base_ + "/api/test/echo", {}, "", std::string(1024, 'y'));
  // 1024 passes where 1025 was refused, so the bound itself is still allowed.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"size":1024})");
}

TEST_F(RestLimits, FloodOfIdleConnectionsKeepsNoRequestOut) {
  Limits limits;
  limits.IOThreads = 2;
  limits.Handlers = 2;
  limits.Connections = 40;
  limits.PerAddress = 20;
  Start(limits);
  EXPECT_EQ(Http("GET", base_ + "/api/test/open").status, 200);
  // Counted after one answered request, so the handler task it started is part of the figure and
  // the comparison below is fair.
  const size_t threads = testing::ThreadsOf(::getpid());
  // From another address, and from the very address of the real client.
  std::vector<int> flood;
  for (const std::string from : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
    // The headers are never finished, so each of these 450 connections counts as idle and may be
    // closed to make room.
    for (int i = 0; i < 150; ++i) flood.push_back(Open(from, "GET /api/test/open HTTP/1.1\r\n"));
  }
  auto start = std::chrono::steady_clock::now();
  Reply r = Http("GET", base_ + "/api/test/open");
  // With the limits full, the request gets in only if an idle connection is closed for it; waiting
  // for the 30 second idle timeout would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  // Neither connections nor the second request may add a task: the handler task from before is
  // still waiting and takes it.
  EXPECT_EQ(testing::ThreadsOf(::getpid()), threads);
  // The server keeps no more than its limits open.
  int open = 0;
  // nullopt means still open after 20 ms, so this counts the connections the server has kept.
  for (int fd : flood) open += UntilClosed(fd, std::chrono::milliseconds(20)) ? 0 : 1;
  EXPECT_LE(open, 40);
  // The floor shows that room is made by closing single connections, not by dropping them
  // wholesale; one address alone may keep 20.
  EXPECT_GE(open, 20);
  std::cerr << "flood connections held: " << open << "\n";
}

// Complete requests far beyond the limits, from one address, behind idle
// connections of the same address: every request is answered.
TEST_F(RestLimits, EveryCompleteRequestIsAnsweredWhateverTheirNumber) {
  Limits limits;
  limits.IOThreads = 2;
  limits.Handlers = 2;
  limits.Connections = 16;
  limits.PerAddress = 8;
  Start(limits);
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(Open("127.0.0.1", "GET /api/test/open HTTP/1.1\r\n"));
  // Only 8 connections per address are allowed at once, so most of the 400 have to wait their
  // turn. A complete request is not idle and must not be closed to make room.
  const auto burst = testing::RequestBurst(server_->Port(), "/api/test/open", 400);
  EXPECT_EQ(burst.answered, 400) << burst.closed << " closed without an answer";
  EXPECT_EQ(burst.closed, 0);
  int closed = 0;
  // Only printed, not checked: the test makes no demand on how many idle connections had to go.
  for (int fd : idle) closed += UntilClosed(fd, std::chrono::milliseconds(20)) ? 1 : 0;
  std::cerr << "400 requests at once: answered " << burst.answered << " in " << burst.took.count()
            << " ms; idle connections closed " << closed << " of 20\n";
}

TEST_F(RestLimits, DownloadsHoldNoMoreThanTheirShareOfHandlers) {
  Limits limits;
  limits.Handlers = 3;
  // Two streams out of three handlers leave one task that downloads can never occupy.
  limits.Streams = 2;
  Start(limits);
  int first = Open("127.0.0.1", "GET /api/test/download HTTP/1.1\r\nHost: x\r\n\r\n");
  int second = Open("127.0.0.1", "GET /api/test/download HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got1, got2;
  // Both answers must have begun before the third download is sent, otherwise it could still find
  // a free slot.
  ASSERT_TRUE(ReadUntil(first, got1, "begun;"));
  ASSERT_TRUE(ReadUntil(second, got2, "begun;"));
  // A third download is turned away; ordinary requests still get a handler.
  Reply r = Http("GET", base_ + "/api/test/download");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Http("GET", base_ + "/api/test/open").status, 200);
  held_.set_value();
  EXPECT_TRUE(ReadUntil(first, got1, "end\r\n0\r\n\r\n"));
  EXPECT_TRUE(ReadUntil(second, got2, "end\r\n0\r\n\r\n"));
  // Shows that finished downloads give their slots back. The promise is already fulfilled, so this
  // one does not wait.
  r = Http("GET", base_ + "/api/test/download");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "begun;end");
}

TEST_F(RestLimits, HandlerTasksComeWithRequestsAndGoWhenIdle) {
  Limits limits;
  limits.Handlers = 3;
  limits.HandlerIdle = 1;
  Start(limits);
  // Taken before the first request, when no handler task exists yet, so it is both the base for
  // the three expected and the figure to return to.
  const size_t idle = testing::ThreadsOf(::getpid());
  // Five requests that wait: three handler tasks take them, no more.
  for (int i = 0; i < 5; ++i) Open("127.0.0.1", "GET /api/test/wait HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 200 && testing::ThreadsOf(::getpid()) < idle + 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Gives a fourth task time to appear; without the pause the count could be right only because it
  // was taken too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::ThreadsOf(::getpid()), idle + 3);
  // Once released, the queued requests are answered too.
  held_.set_value();
  // sockets_ holds just the five waiting requests here. Three were running and two queued, and
  // each must get its answer.
  for (size_t i = 0; i < sockets_.size(); ++i) {
    std::string got;
    EXPECT_TRUE(ReadUntil(sockets_[i], got, "\"late\"")) << "request " << i << ": " << got;
  }
  // A second after the last answer the tasks are gone; a new request starts one.
  for (int i = 0; i < 300 && testing::ThreadsOf(::getpid()) > idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop above waits up to three seconds for tasks that should end after one, so a slow
  // machine does not fail the test.
  EXPECT_EQ(testing::ThreadsOf(::getpid()), idle);
  EXPECT_EQ(Http("GET", base_ + "/api/test/open").status, 200);
}

TEST_F(RestLimits, StopWhileRequestsWaitForTheirHandler) {
  Start(Limits{});
  int fd = Open("127.0.0.1", "GET /api/test/wait HTTP/1.1\r\nHost: x\r\n\r\n");
  // Stop must meet a request already inside its handler, so the test waits for the flag and not
  // merely for the request to be sent.
  for (int i = 0; i < 200 && !waiting_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting_);
  // Stop runs on this thread while the handler is still held, so another thread has to release it.
  // The jthread joins when the test body ends, before TearDown tries the same promise again.
  std::jthread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held_.set_value();
  });
  // TearDown calls Stop once more afterwards, so a second call has to be harmless.
  server_->Stop();
  // Asks only that the connection is closed; whether "late" still reached the client is left open.
  EXPECT_TRUE(UntilClosed(fd, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace hesk::rest
