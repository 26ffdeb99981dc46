#include "foundation/rest/rest.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <functional>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include <microhttpd.h>

#include "foundation/auth/auth.h"
#include "foundation/log/log.h"

namespace hesk::rest {

namespace {

constexpr const char* kNotFound = "404 page not found";

std::string ErrnoText(int e) { return std::strerror(e); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

int FromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string QueryDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && FromHex(s[i + 1]) >= 0 && FromHex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(FromHex(s[i + 1]) * 16 + FromHex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Writes a handler's Response: content type, a status other than 200, body.
void WriteResponse(ResponseWriter& w, const std::optional<Response>& r) {
  if (!r) return;
  if (!r->ContentType.empty()) w.SetHeader("Content-Type", r->ContentType);
  if (r->Status != 200) w.WriteHeader(r->Status);
  if (r->Body) w.Write(*r->Body);
}

}  // namespace

// --- Request, ResponseWriter ---------------------------------------------------

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualsNoCase(k, name)) return v;
  }
  return "";
}

std::string Request::Param(const std::string& name) const {
  auto it = Params.find(name);
  return it == Params.end() ? "" : it->second;
}

std::optional<std::string> Request::Query(const std::string& name) const {
  if (RawQuery.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= RawQuery.size()) {
    size_t amp = RawQuery.find('&', start);
    std::string_view item = std::string_view(RawQuery).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = item.find('=');
    std::string key = QueryDecode(item.substr(0, eq));
    if (key == name) return eq == std::string_view::npos ? std::string() : QueryDecode(item.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

// Handler tasks streaming at once, shared by a server and its answers.
struct StreamSlots {
  std::atomic<unsigned> used{0};
  unsigned limit = 0;
};

// The two sides of one answer: a handler task writes chunks, the connection's
// I/O task (the HTTP layer's content reader) takes them.  The I/O task never
// waits: while there is nothing to send, the connection is suspended, and the
// handler's side resumes it when there is.
class StreamChannel {
 public:
  // Chunks waiting for the client; beyond this the handler waits.
  static constexpr size_t kMaxQueued = 256 * 1024;

  StreamChannel(MHD_Connection* connection, std::shared_ptr<StreamSlots> slots)
      : connection_(connection), slots_(std::move(slots)) {}

  // False when the server streams as many answers as it may.
  bool Start(int s, std::vector<std::pair<std::string, std::string>> h) {
    if (slots_) {
      if (slots_->used.fetch_add(1) >= slots_->limit) {
        slots_->used.fetch_sub(1);
        return false;
      }
      holdsSlot_ = true;
    }
    std::lock_guard lock(mutex_);
    status_ = s;
    headers_ = std::move(h);
    started_ = true;
    WakeLocked();
    return true;
  }

  bool Push(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_ < kMaxQueued || cancelled_ || aborted_; });
    if (cancelled_ || aborted_) return false;
    chunks_.emplace_back(bytes);
    queued_ += bytes.size();
    WakeLocked();
    return true;
  }

  void Abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    WakeLocked();
  }

  // The client is gone, the request is over or the server stops: writes fail
  // from now on and a suspended connection goes back to its I/O task.
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    WakeLocked();
    connection_ = nullptr;
  }

  // The handler is done; an answer that has not begun is taken whole.
  void Finish(const ResponseWriter& out) {
    if (holdsSlot_) {
      holdsSlot_ = false;
      slots_->used.fetch_sub(1);
    }
    std::lock_guard lock(mutex_);
    if (!started_) {
      status_ = out.status;
      headers_ = out.headers;
      body_ = out.body;
    }
    finished_ = true;
    WakeLocked();
  }

  // On the I/O task once the request is complete: suspends the connection
  // until the answer has begun or the handler is done (true), or returns
  // false when that is already so.
  bool SuspendUntilBegun() {
    std::lock_guard lock(mutex_);
    if (started_ || finished_ || cancelled_ || !connection_) return false;
    suspended_ = true;
    MHD_suspend_connection(connection_);
    return true;
  }

  enum class State { Cancelled, Streaming, Whole };
  State Current() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return State::Cancelled;
    return started_ ? State::Streaming : State::Whole;
  }

  // The content reader, on the I/O task.
  ssize_t Read(char* buf, size_t max) {
    std::lock_guard lock(mutex_);
    // What was written before an abort still goes out; the end marker never.
    if (cancelled_ || (aborted_ && chunks_.empty())) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (chunks_.empty()) {
      if (finished_) return MHD_CONTENT_READER_END_OF_STREAM;
      if (!connection_) return MHD_CONTENT_READER_END_WITH_ERROR;
      suspended_ = true;
      MHD_suspend_connection(connection_);
      return 0;
    }
    std::string& front = chunks_.front();
    size_t n = std::min(max, front.size() - offset_);
    std::memcpy(buf, front.data() + offset_, n);
    offset_ += n;
    if (offset_ == front.size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
    queued_ -= n;
    changed_.notify_all();
    return static_cast<ssize_t>(n);
  }

  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  void WakeLocked() {
    changed_.notify_all();
    if (suspended_ && connection_) {
      suspended_ = false;
      MHD_resume_connection(connection_);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  MHD_Connection* connection_;  // null once the request is over
  std::shared_ptr<StreamSlots> slots_;
  bool holdsSlot_ = false;  // touched by the handler task only
  bool suspended_ = false;
  bool started_ = false, finished_ = false, aborted_ = false, cancelled_ = false;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::deque<std::string> chunks_;
  size_t offset_ = 0;
  size_t queued_ = 0;
};

void ResponseWriter::SetHeader(const std::string& name, const std::string& value) {
  if (aborted_) return;
  for (auto& [k, v] : headers) {
    if (EqualsNoCase(k, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void ResponseWriter::WriteHeader(int s) {
  if (written) return;  // the status goes out once, as in any HTTP layer
  status = s;
  written = true;
}

bool ResponseWriter::Write(std::string_view bytes) {
  if (aborted_) return false;
  written = true;
  if (channel_ && (streaming_ || started_)) {
    if (!started_) {
      if (!channel_->Start(status, headers)) {
        log::Warning("Too many answers streaming at once, request refused");
        aborted_ = true;
        status = 503;
        headers.clear();
        body.clear();
        return false;
      }
      started_ = true;
    }
    return bytes.empty() || channel_->Push(bytes);
  }
  body.append(bytes);
  return true;
}

void ResponseWriter::Abort() {
  if (aborted_) return;
  aborted_ = true;
  if (started_) {
    channel_->Abort();
    return;
  }
  status = 500;
  headers.clear();
  body.clear();
  written = true;
}

// --- Router --------------------------------------------------------------------

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string> out;
  for (const auto& seg : SplitPath(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string cleaned;
  for (const auto& seg : out) cleaned += "/" + seg;
  if (cleaned.empty()) return "/";
  if (path.back() == '/') cleaned += "/";
  return cleaned;
}

void Router::Handle(const std::string& method, const std::string& pattern, WriterHandler handler) {
  routes_.push_back({method, SplitPath(pattern), std::move(handler)});
}

namespace {

// A pattern segment {name} matches any one non-empty path segment and hands
// it to the handler under that name; {name:expression} only one that the
// regular expression matches whole (the expression holds no "/"), so a path
// whose segment does not fit matches no route at all.  Other segments match
// their own text.
bool SegmentMatches(const std::string& pattern, const std::string& segment,
                    std::map<std::string, std::string>& params) {
  if (pattern.size() < 2 || pattern.front() != '{' || pattern.back() != '}') return pattern == segment;
  if (segment.empty()) return false;
  const std::string inner = pattern.substr(1, pattern.size() - 2);
  const size_t colon = inner.find(':');
  if (colon != std::string::npos && !std::regex_match(segment, std::regex(inner.substr(colon + 1)))) return false;
  params[inner.substr(0, colon)] = segment;
  return true;
}

}  // namespace

void Router::Dispatch(const Request& request, ResponseWriter& out) const {
  const std::string cleaned = CleanPath(request.Path);
  if (cleaned != request.Path) {
    out.SetHeader("Location", request.RawQuery.empty() ? cleaned : cleaned + "?" + request.RawQuery);
    out.WriteHeader(301);
    return;
  }
  const auto segments = SplitPath(request.Path);
  bool otherMethod = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) match = SegmentMatches(route.segments[i], segments[i], params);
    if (!match) continue;
    if (route.method != request.Method) {
      otherMethod = true;
      continue;
    }
    Request withParams = request;
    withParams.Params = std::move(params);
    // Only the handler's own writes stream; what follows it is collected.
    std::optional<Response> result;
    out.streaming_ = true;
    try {
      result = route.handler(out, withParams);
    } catch (const std::exception& e) {
      out.streaming_ = false;
      if (!out.started_) throw;
      log::Error(std::string("request handler failed: ") + e.what());
      out.Abort();
      return;
    }
    out.streaming_ = false;
    if (out.started_ && result && result->Status >= 400) {
      // Too late for the status: the answer must not look complete.
      out.Abort();
      return;
    }
    WriteResponse(out, result);
    return;
  }
  if (otherMethod) {
    out.WriteHeader(405);
    return;
  }
  out.SetHeader("Content-Type", "text/plain; charset=utf-8");
  out.WriteHeader(404);
  out.Write(kNotFound);
}

// --- Responses -------------------------------------------------------------------

Response NewJSONResponseWithStatus(int status, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return InternalError(Error{e.what()});
  }
  return Response{"application/json", status, std::move(text)};
}

Response NewOrderedJSONResponse(int status, const nlohmann::ordered_json& value) {
  return Response{"application/json", status,
                  value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

Response NewJSONResponse(const nlohmann::json& value) { return NewJSONResponseWithStatus(200, value); }

Response NewEmptyResponseWithStatus(int status) { return Response{"", status, std::nullopt}; }

Response NewEmptyResponse() { return NewEmptyResponseWithStatus(204); }

Response InternalError(const Error& error) {
  log::Error(error.message);
  return Response{"", 500, std::nullopt};
}

// --- Token check -----------------------------------------------------------------

namespace {

// No C0 control (NUL included), no DEL and no C1 control (U+0080..U+009F
// written in UTF-8).
bool TokenText(std::string_view token) {
  for (size_t i = 0; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xC2 && i + 1 < token.size()) {
      const auto next = static_cast<unsigned char>(token[i + 1]);
      if (next >= 0x80 && next < 0xA0) return false;
    }
  }
  return true;
}

}  // namespace

Result<void> CheckAuth(const Role& role, const std::string& header) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t blank = header.find(' ', start);
    parts.push_back(header.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  if (parts.size() != 2 || parts[0] != "Bearer") return Fail("Invalid authorization token");
  // The token service takes a C string over D-Bus: a NUL would cut the token
  // short on its way, and no token holds a control character.
  if (!TokenText(parts[1])) return Fail("Invalid authorization token");
  auto user = auth::ValidateAuthToken(parts[1]);
  if (!user) return tl::unexpected(user.error());
  bool granted = false;
  if (const auto* one = std::get_if<std::string>(&role)) {
    granted = !one->empty() && user->HasRole(*one);
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&role)) {
    granted = std::any_of(list->begin(), list->end(), [&](const std::string& r) { return user->HasRole(r); });
  }
  if (!granted) return Fail("Insufficient permissions");
  return {};
}

// --- Listener ----------------------------------------------------------------------

Listener::Listener(int fd, std::string protocol, std::string address, int port)
    : fd_(fd), protocol_(std::move(protocol)), address_(std::move(address)), port_(port) {}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

Listener::Listener(Listener&& o) noexcept
    : fd_(o.fd_), protocol_(std::move(o.protocol_)), address_(std::move(o.address_)), port_(o.port_) {
  o.fd_ = -1;
}

int Listener::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

Result<Listener> ListenUnix(const std::string& address, const std::string& groupName) {
  unlink(address.c_str());  // a stale socket of an earlier run; failure (no file) is fine
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (address.empty() || address.size() >= sizeof sa.sun_path) return Fail("listen unix " + address + ": invalid path");
  std::memcpy(sa.sun_path, address.c_str(), address.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("listen unix " + address + ": " + ErrnoText(errno));
  Listener listener(fd, "unix", address, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0) {
    return Fail("listen unix " + address + ": " + ErrnoText(errno));
  }
  if (!groupName.empty()) {
    std::vector<char> buf(16384);
    struct group grp{};
    struct group* found = nullptr;
    int e = getgrnam_r(groupName.c_str(), &grp, buf.data(), buf.size(), &found);
    if (e != 0 || !found) return Fail("group: unknown group " + groupName);
    if (chown(address.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) {
      return Fail("chown " + address + ": " + ErrnoText(errno));
    }
    if (chmod(address.c_str(), 0664) != 0) return Fail("chmod " + address + ": " + ErrnoText(errno));
  }
  return listener;
}

Result<Listener> ListenTcp(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Fail("listen tcp " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // ":port" listens on every address: IPv6 "::" accepting IPv4 too, else IPv4.
  std::vector<std::string> hosts = host.empty() ? std::vector<std::string>{"::", "0.0.0.0"} : std::vector<std::string>{host};
  std::string lastError = "no address";
  for (const auto& h : hosts) {
    int e = getaddrinfo(h.c_str(), port.c_str(), &hints, &res);
    if (e != 0) {
      lastError = gai_strerror(e);
      continue;
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        lastError = ErrnoText(errno);
        continue;
      }
      int one = 1, zero = 0;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (ai->ai_family == AF_INET6 && host.empty()) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
        lastError = ErrnoText(errno);
        close(fd);
        continue;
      }
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      int boundPort = 0;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      }
      freeaddrinfo(res);
      return Listener(fd, "tcp", address, boundPort);
    }
    freeaddrinfo(res);
    res = nullptr;
  }
  return Fail("listen tcp " + address + ": " + lastError);
}

}  // namespace

Result<Listener> Listen(const std::string& protocol, const std::string& address, const std::string& group) {
  if (protocol == "unix") return ListenUnix(address, group);
  if (protocol == "tcp") return ListenTcp(address);
  return Fail("listen " + protocol + ": unknown network " + protocol);
}

// --- Server ------------------------------------------------------------------------

namespace {

// Tasks running request handlers in the order they came.  A task is started
// when a request finds none waiting, up to the limit, and ends after it has
// waited `idle` for work: an idle server holds no handler task, a busy one no
// more than the limit.
class HandlerPool {
 public:
  HandlerPool(unsigned limit, std::chrono::milliseconds idle) : limit_(limit), idle_(idle) {}
  ~HandlerPool() { Stop(); }

  // False once stopping, or when no task can run the job.
  bool Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // Every waiting task may already have been woken for a job before this one.
    if (jobs_.size() > waiting_ && tasks_ < limit_) {
      try {
        std::thread([this] { Run(); }).detach();
        ++tasks_;
      } catch (const std::system_error& e) {
        log::Errorf("cannot start a request handler task: {}", e.what());
        if (tasks_ == 0) {
          jobs_.pop_back();
          return false;
        }
      }
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the running handlers; queued ones are dropped.
  void Stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    ready_.notify_all();
    ended_.wait(lock, [&] { return tasks_ == 0; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) break;
      if (jobs_.empty()) {
        ++waiting_;
        const bool woken = ready_.wait_for(lock, idle_, [&] { return stopping_ || !jobs_.empty(); });
        --waiting_;
        if (!woken) break;
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the task takes the next
      lock.lock();
    }
    // The pool is not touched after the lock is given back: Stop may be
    // waiting to free it.
    if (--tasks_ == 0) ended_.notify_all();
  }

  const unsigned limit_;
  const std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  unsigned tasks_ = 0;
  unsigned waiting_ = 0;
  bool stopping_ = false;
};

// One client connection, from accept to close.
struct Connection {
  int fd = -1;
  std::string address;  // "" for Unix-socket clients
  std::chrono::steady_clock::time_point accepted;
  std::thread::id task;  // the I/O task that accepted it and serves it
  bool busy = false;    // a handler has its request
  bool evicted = false; // closed to make room, not yet gone
};

// A client that has sent nothing yet may be about to send its request.
constexpr std::chrono::seconds kFirstBytesDue{1};

// Whether a connection holds no request of its client: nothing waits unread
// in its socket, and the client has sent something (which the layer has
// then read without a whole request coming of it) or nothing for a while.
// A request that the layer has read whole is no longer idle (busy).  For a
// connection of another I/O task, which may be between reading a request and
// handing it over, only a second without anything from the client counts.
bool HoldsNoRequest(const Connection& c, std::chrono::steady_clock::time_point now, bool ownTask) {
  if (c.fd < 0) return true;
  int unread = 0;
  if (::ioctl(c.fd, FIONREAD, &unread) == 0 && unread > 0) return false;
  tcp_info info{};
  socklen_t len = sizeof info;
  const bool tcp = ::getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
                   len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
  const bool quiet = now - c.accepted >= kFirstBytesDue &&
                     (!tcp || info.tcpi_bytes_received == 0 ||
                      std::chrono::milliseconds(info.tcpi_last_data_recv) >= kFirstBytesDue);
  if (!ownTask) return quiet;
  return quiet || !tcp || info.tcpi_bytes_received > 0;
}

// One request, from its headers to its end.
struct Pending {
  std::string body;
  std::shared_ptr<StreamChannel> channel;  // once handed to a handler
};

std::string ClientAddress(MHD_Connection* conn) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

Connection* ConnectionOf(MHD_Connection* conn) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

struct DaemonStop {
  void operator()(MHD_Daemon* d) const { MHD_stop_daemon(d); }
};

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(std::string base) : base_(std::move(base)) {}
  ~ServerImpl() override { Stop(); }

  void AddRoute(const std::string& method, const std::string& pattern, Handler handler) override {
    router_.Handle(method, base_ + pattern,
                   [h = std::move(handler)](ResponseWriter&, const Request& r) { return h(r); });
  }

  void AddAuthRoute(const std::string& method, const std::string& pattern, Role role, Handler handler) override {
    AddAuthRouteWithWriter(method, pattern, std::move(role),
                           [h = std::move(handler)](ResponseWriter&, const Request& r) { return h(r); });
  }

  void AddRouteWithWriter(const std::string& method, const std::string& pattern, WriterHandler handler) override {
    router_.Handle(method, base_ + pattern, std::move(handler));
  }

  void AddAuthRouteWithWriter(const std::string& method, const std::string& pattern, Role role,
                              WriterHandler handler) override {
    router_.Handle(method, base_ + pattern,
                   [role = std::move(role), h = std::move(handler)](ResponseWriter& w, const Request& r)
                       -> std::optional<Response> {
                     // The reason is neither sent nor logged.
                     if (!CheckAuth(role, r.Header("Authorization"))) return NewEmptyResponseWithStatus(401);
                     return h(w, r);
                   });
  }

  Router& GetRouter() override { return router_; }
  const std::string& BaseURL() const override { return base_; }

  void SetListener(Listener listener) override { listener_.emplace(std::move(listener)); }

  void SetLimits(const Limits& limits) override {
    std::lock_guard lock(mutex_);
    limits_ = limits;
    limits_.IOThreads = std::max(1u, limits_.IOThreads);
    limits_.Handlers = std::max(1u, limits_.Handlers);
    limits_.Connections = std::max(1u, limits_.Connections);
    limits_.PerAddress = std::max(1u, limits_.PerAddress);
  }

  Result<void> Start() override {
    std::lock_guard lock(mutex_);
    if (daemon_) return {};
    if (!listener_) return Fail("no listener");
    port_ = listener_->Port();
    stopping_ = false;
    slots_ = std::make_shared<StreamSlots>();
    slots_->limit = limits_.Streams;
    pool_ = std::make_unique<HandlerPool>(limits_.Handlers, std::chrono::seconds(limits_.HandlerIdle));
    // The layer's own limit stays above ours: we close idle connections to
    // make room.  At its own limit the layer accepts no more, and newcomers
    // wait in the listen queue until a connection ends.
    const unsigned hardLimit = 2 * limits_.Connections + 2 * limits_.IOThreads;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    MHD_Daemon* d = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &ServerImpl::Access, this, MHD_OPTION_LISTEN_SOCKET, listener_->Fd(),
        MHD_OPTION_THREAD_POOL_SIZE, limits_.IOThreads, MHD_OPTION_CONNECTION_TIMEOUT, limits_.IdleTimeout,
        MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_UNESCAPE_CALLBACK, &ServerImpl::KeepEscapes, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &ServerImpl::Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &ServerImpl::ConnectionEvent, this, MHD_OPTION_URI_LOG_CALLBACK, &ServerImpl::RequestLine, this,
        MHD_OPTION_END);
    if (!d) {
      pool_->Stop();
      pool_.reset();
      return Fail("serving " + listener_->Protocol() + ":" + listener_->Address() + " failed");
    }
    // A Unix socket's file goes when the server stops, unless another
    // server has put its own in its place meanwhile.
    socketFile_.reset();
    if (listener_->Protocol() == "unix") {
      struct stat st {};
      if (::stat(listener_->Address().c_str(), &st) == 0) {
        socketFile_ = SocketFile{listener_->Address(), st.st_dev, st.st_ino};
      }
    }
    listener_->Release();  // the HTTP layer closes it when it stops
    daemon_.reset(d);
    return {};
  }

  void Serve() override {
    if (auto r = Start(); !r) log::Fatal(r.error().message);
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [&] { return !daemon_; });
  }

  void Stop() override {
    std::unique_ptr<MHD_Daemon, DaemonStop> d;
    {
      std::lock_guard lock(mutex_);
      d = std::move(daemon_);
    }
    if (d) {
      // No connection may stay suspended when the layer stops: every answer
      // in flight is cancelled, which hands its connection back.
      std::vector<std::shared_ptr<StreamChannel>> channels;
      {
        std::lock_guard lock(requestsMutex_);
        stopping_ = true;
        channels.assign(channels_.begin(), channels_.end());
      }
      for (auto& c : channels) c->Cancel();
      d.reset();
      // The I/O tasks are gone; the handlers finish what they run.
      std::unique_ptr<HandlerPool> pool;
      {
        std::lock_guard lock(mutex_);
        pool = std::move(pool_);
      }
      if (pool) pool->Stop();
      RemoveSocketFile();
    }
    stopped_.notify_all();
  }

  int Port() const override { return port_; }

 private:
  void RemoveSocketFile() {
    std::optional<SocketFile> file;
    {
      std::lock_guard lock(mutex_);
      file.swap(socketFile_);
    }
    if (!file) return;
    struct stat st {};
    if (::stat(file->path.c_str(), &st) == 0 && st.st_dev == file->dev && st.st_ino == file->ino) {
      if (::unlink(file->path.c_str()) != 0) log::Warningf("cannot remove {}: {}", file->path, ErrnoText(errno));
    }
  }

  // Paths and arguments stay as sent; handlers see raw segments.
  static size_t KeepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

  // Counts connections per server and per address and makes room when a
  // newcomer passes a limit.
  static void ConnectionEvent(void* cls, MHD_Connection* conn, void** context, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<ServerImpl*>(cls);
    std::lock_guard lock(self->connectionsMutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Connection();
      const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->fd = info ? info->connect_fd : -1;
      c->address = ClientAddress(conn);
      c->accepted = std::chrono::steady_clock::now();
      c->task = std::this_thread::get_id();
      *context = c;
      self->connections_.push_back(c);
      ++self->open_;
      if (!c->address.empty()) ++self->perAddress_[c->address];
      self->MakeRoom(c);
      return;
    }
    auto* c = static_cast<Connection*>(*context);
    if (!c) return;
    // The layer closes the socket after this returns: an eviction under the
    // same lock never reaches a reused descriptor.
    if (!c->evicted) self->Forget(*c);
    if (auto it = std::find(self->connections_.begin(), self->connections_.end(), c); it != self->connections_.end()) {
      self->connections_.erase(it);
    }
    delete c;
    *context = nullptr;
    // What this task could not close for room before may hold no request now.
    self->MakeRoom(nullptr);
  }

  void Forget(const Connection& c) {
    --open_;
    if (c.address.empty()) return;
    auto it = perAddress_.find(c.address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }

  bool OverLimit(const std::string& address) const {
    if (address.empty()) return false;
    auto it = perAddress_.find(address);
    return it != perAddress_.end() && it->second > limits_.PerAddress;
  }
  // Beyond the total: connections of addresses beyond their own limit are
  // not counted past it, since those go first; a flood from one address,
  // whose newest connections are not closed at once, never closes those of
  // others for room.
  bool OverTotal() const {
    unsigned excess = 0;
    for (const auto& [address, n] : perAddress_) excess += n > limits_.PerAddress ? n - limits_.PerAddress : 0;
    return open_ > limits_.Connections + excess;
  }
  bool OverAnyLimit() const {
    return OverTotal() || std::any_of(perAddress_.begin(), perAddress_.end(),
                                      [&](const auto& entry) { return entry.second > limits_.PerAddress; });
  }

  // Closes the oldest connections that hold no request while a limit is
  // passed: first those of addresses beyond their own limit, then, while the
  // total is passed, any.  A connection whose request has come is never
  // closed for room, it waits for its handler however many there are.  Runs
  // on an I/O task when a connection comes, when a request line comes on
  // one (never closing that one) and when one goes.  A connection of another
  // task may be half way from reading a request to handing it over, which
  // none of the calling task's are between two of its steps: those are
  // closed only after a second without anything from their client.
  void MakeRoom(const Connection* newcomer) {
    if (!OverAnyLimit()) return;
    const auto task = std::this_thread::get_id();
    const auto now = std::chrono::steady_clock::now();
    for (const bool anyAddress : {false, true}) {
      for (Connection* c : connections_) {
        if (anyAddress ? !OverTotal() : !OverAnyLimit()) break;
        if (c == newcomer || c->busy || c->evicted) continue;
        if (!(anyAddress || OverLimit(c->address))) continue;
        if (!HoldsNoRequest(*c, now, c->task == task)) continue;
        c->evicted = true;
        Forget(*c);
        if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
        if (!warnedFull_) {
          log::Warning("Too many connections" + (anyAddress ? std::string() : " from " + c->address) +
                       ": closing the oldest idle ones");
          warnedFull_ = true;
        }
      }
    }
  }

  // A request line has come on a connection: connections of this task that
  // were spared so far may be closed for room now (never this one, which is
  // half way to its request).
  static void* RequestLine(void* cls, const char*, MHD_Connection* conn) {
    auto* self = static_cast<ServerImpl*>(cls);
    std::lock_guard lock(self->connectionsMutex_);
    self->MakeRoom(ConnectionOf(conn));
    return nullptr;  // the request's state begins in Access
  }

  void SetBusy(MHD_Connection* conn, bool busy) {
    std::lock_guard lock(connectionsMutex_);
    if (Connection* c = ConnectionOf(conn)) c->busy = busy;
    if (!busy && open_ <= limits_.Connections / 2) warnedFull_ = false;
  }

  // The request is over (answered, failed or the client went away): its
  // handler's writes fail from now on.
  static void Completed(void* cls, MHD_Connection* conn, void** state, MHD_RequestTerminationCode) {
    auto* self = static_cast<ServerImpl*>(cls);
    auto* pending = static_cast<Pending*>(*state);
    if (pending && pending->channel) {
      pending->channel->Cancel();
      std::lock_guard lock(self->requestsMutex_);
      self->channels_.erase(pending->channel);
    }
    delete pending;
    *state = nullptr;
    self->SetBusy(conn, false);
  }

  static ssize_t ReadChunk(void* cls, uint64_t, char* buf, size_t max) {
    return (*static_cast<std::shared_ptr<StreamChannel>*>(cls))->Read(buf, max);
  }

  static void FreeChunkReader(void* cls) { delete static_cast<std::shared_ptr<StreamChannel>*>(cls); }

  static MHD_Result Queue(MHD_Connection* conn, MHD_Response* response, int status,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!response) return MHD_NO;
    for (const auto& [k, v] : headers) MHD_add_response_header(response, k.c_str(), v.c_str());
    MHD_Result r = MHD_queue_response(conn, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    if (r != MHD_YES) log::Warning("Failed to write response body: the connection refused the response");
    return r;
  }

  // 413 before the rest of the body is read; the connection closes after it.
  static MHD_Result TooLarge(MHD_Connection* conn) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result r = MHD_queue_response(conn, MHD_HTTP_CONTENT_TOO_LARGE, response);
    MHD_destroy_response(response);
    return r;
  }

  // With the lengths the HTTP layer gives: a value is taken whole, whatever
  // bytes it holds, never cut at a NUL here.
  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                                  size_t valueSize) {
    static_cast<Request*>(cls)->Headers.emplace_back(key ? std::string(key, keySize) : std::string(),
                                                     value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
  }

  static MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* q = static_cast<std::string*>(cls);
    if (!q->empty()) q->push_back('&');
    *q += key ? key : "";
    if (value) *q += std::string("=") + value;
    return MHD_YES;
  }

  // The answer of a request whose handler has begun streaming or is done.
  static MHD_Result Answer(MHD_Connection* conn, const std::shared_ptr<StreamChannel>& channel) {
    switch (channel->Current()) {
      case StreamChannel::State::Cancelled:
        return MHD_NO;
      case StreamChannel::State::Whole:
        return Queue(conn,
                     MHD_create_response_from_buffer(channel->body().size(), const_cast<char*>(channel->body().data()),
                                                     MHD_RESPMEM_MUST_COPY),
                     channel->status(), channel->headers());
      case StreamChannel::State::Streaming:
        break;
    }
    // Chunked, of unknown length: a failure later ends the transfer without
    // its closing chunk.
    auto* reader = new std::shared_ptr<StreamChannel>(channel);
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &ServerImpl::ReadChunk,
                                                                reader, &ServerImpl::FreeChunkReader);
    if (!response) delete reader;
    return Queue(conn, response, channel->status(), channel->headers());
  }

  // Runs on the I/O tasks and never waits: a complete request goes to the
  // handler pool and its connection is suspended until the answer begins.
  static MHD_Result Access(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                           const char* upload, size_t* uploadSize, void** state) {
    auto* self = static_cast<ServerImpl*>(cls);
    const size_t maxBody = self->limits_.MaxBody;
    if (!*state) {
      const char* declared = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if (declared) {
        errno = 0;
        char* end = nullptr;
        unsigned long long n = std::strtoull(declared, &end, 10);
        if (errno == ERANGE || n > maxBody) return TooLarge(conn);
      }
      *state = new Pending();
      return MHD_YES;
    }
    auto* pending = static_cast<Pending*>(*state);
    if (pending->channel) return Answer(conn, pending->channel);  // resumed
    if (*uploadSize > 0) {
      if (pending->body.size() + *uploadSize > maxBody) {
        // A chunked body has no declared size: it ends here.
        *uploadSize = 0;
        return TooLarge(conn) == MHD_YES ? MHD_YES : MHD_NO;
      }
      pending->body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    Request request;
    request.Method = method;
    request.Path = url;
    request.Body = std::move(pending->body);
    MHD_get_connection_values_n(conn, MHD_HEADER_KIND, &ServerImpl::CollectHeader, &request);
    MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, &ServerImpl::CollectArgument, &request.RawQuery);
    auto channel = std::make_shared<StreamChannel>(conn, self->slots_);
    {
      std::lock_guard lock(self->requestsMutex_);
      if (self->stopping_) return MHD_NO;
      self->channels_.insert(channel);
    }
    pending->channel = channel;
    self->SetBusy(conn, true);
    bool posted = self->pool_->Post([self, channel, request = std::move(request)] {
      ResponseWriter out(channel);
      try {
        self->router_.Dispatch(request, out);
      } catch (const std::exception& e) {
        out = ResponseWriter{};
        WriteResponse(out, InternalError(Error{std::string("request handler failed: ") + e.what()}));
      }
      channel->Finish(out);
    });
    if (!posted) return MHD_NO;
    if (channel->SuspendUntilBegun()) return MHD_YES;
    return Answer(conn, channel);
  }

  std::string base_;
  Router router_;
  std::optional<Listener> listener_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
  std::unique_ptr<HandlerPool> pool_;
  std::shared_ptr<StreamSlots> slots_;
  int port_ = 0;
  struct SocketFile {
    std::string path;
    dev_t dev;
    ino_t ino;
  };
  std::optional<SocketFile> socketFile_;  // the Unix socket this server made

  // Open connections, oldest first.
  std::mutex connectionsMutex_;
  std::vector<Connection*> connections_;
  unsigned open_ = 0;
  std::map<std::string, unsigned> perAddress_;
  bool warnedFull_ = false;

  // Answers in flight, cancelled when the server stops.
  std::mutex requestsMutex_;
  std::set<std::shared_ptr<StreamChannel>> channels_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<Server> MakeServer(const std::string& baseURL) { return std::make_unique<ServerImpl>(baseURL); }

Result<std::unique_ptr<Server>> NewServer(const std::string& baseURL, const std::string& address,
                                          const std::string& protocol, const std::string& group,
                                          const std::vector<Route>& routes) {
  auto server = MakeServer(baseURL);
  for (const auto& route : routes) {
    const auto* role = std::get_if<std::string>(&route.Role);
    if (role && *role == "noauth") {
      server->AddRoute(route.Method, route.Pattern, route.Handler);
    } else {
      server->AddAuthRoute(route.Method, route.Pattern, route.Role, route.Handler);
    }
  }
  log::Info("Listening on: " + protocol + ":" + address + " with URI: " + baseURL);
  auto listener = Listen(protocol, address, group);
  if (!listener) {
    log::Error(listener.error().message);
    return tl::unexpected(listener.error());
  }
  server->SetListener(std::move(*listener));
  return server;
}

}  // namespace hesk::rest
