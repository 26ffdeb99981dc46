#pragma once
// The REST server of the service programs, on libmicrohttpd: a table of
// routes below the program's base path ("/api/tavessa"), an access-token check
// for every route with a role, and JSON responses.  It listens on a TCP
// address (":5060", "127.0.0.1:5060") or on a Unix-domain socket.
//
//   std::vector<rest::Route> routes = {
//       {"GET", "/chargemode", "user", [&](const rest::Request& r) { return rest::NewJSONResponse(mode); }},
//       {"PUT", "/wallboxes/{id}", std::vector<std::string>{"user", "admin"}, HandlePut},
//       {"GET", "/version", "noauth", HandleVersion},
//   };
//   auto server = rest::NewServer("/api/tavessa", ":5060", "tcp", "", routes);
//   if (!server) log::Fatal(...);
//   if (auto r = (*server)->Start(); !r) log::Fatal(...);   // serves until Stop()
//
// Routing: the path is matched as sent (percent-escapes are not decoded, and
// {name} segments reach the handler as sent); routes are tried in the order
// they were added and the first whose pattern and method match wins.  A path
// that is not clean gets 301 to the cleaned path, a path that matches only
// another method's route 405 with an empty body, a path that matches nothing
// 404 "404 page not found".  A route with a role answers any token problem
// with 401 and an empty body, without calling its handler.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <variant>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"

namespace hesk::rest {

// One request as the handler sees it.
struct Request {
  std::string Method;
  std::string Path;   // as sent, without the query
  std::string RawQuery;  // as sent, without the "?"
  std::map<std::string, std::string> Params;  // the {name} segments, as sent
  std::string Body;

  // First value of a header (names compared case-insensitively), or "".
  std::string Header(std::string_view name) const;
  // A path parameter, or "".
  std::string Param(const std::string& name) const;
  // A query argument, percent- and '+'-decoded, or nullopt when absent.
  std::optional<std::string> Query(const std::string& name) const;

  std::vector<std::pair<std::string, std::string>> Headers;  // in the order received
};

// What a handler returns.  An empty ContentType sets no Content-Type header;
// an absent Body writes no body.
struct Response {
  std::string ContentType;
  int Status = 200;
  std::optional<std::string> Body;
};

class StreamChannel;  // the server's side of a streamed answer

// For handlers that write their answer themselves (downloads, redirects).
//
// On a server, the handler's first Write fixes the status and the headers and
// sends them with the first bytes; every later Write goes out as it comes
// (chunked transfer), through a bounded queue, so a slow client holds the
// handler back instead of the answer piling up in memory.  Before the first
// Write nothing has gone out and a returned Response is answered as usual
// (validation errors keep their 400/404 with a normal body).  Once the answer
// has begun, a failure can no longer change its status: the handler calls
// Abort, and the client sees a broken transfer instead of a complete-looking,
// cut-short body.  A returned Response with an error status after the answer
// has begun aborts it the same way.  Write returns false when the bytes
// cannot be delivered (client gone, answer aborted); the handler should stop.
//
// A writer made without a server (tests dispatching directly) collects the
// whole answer in status, headers and body.
class ResponseWriter {
 public:
  ResponseWriter() = default;
  explicit ResponseWriter(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}

  void SetHeader(const std::string& name, const std::string& value);
  void WriteHeader(int status);
  bool Write(std::string_view bytes);
  // Ends the answer as failed: a begun answer breaks off, one not begun is
  // answered with 500 and no body.
  void Abort();
  // True once the status and headers have gone out with the first bytes.
  bool Started() const { return started_; }
  bool Aborted() const { return aborted_; }

  // Read by the server after the handler (what has not been streamed).
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool written = false;

 private:
  friend class Router;
  std::shared_ptr<StreamChannel> channel_;
  bool streaming_ = false;  // set by the router while the handler runs
  bool started_ = false;
  bool aborted_ = false;
};

// A route's role: "noauth", one role name, or a list of which the user needs one.
using Role = std::variant<std::string, std::vector<std::string>>;

// An absent Response writes nothing more (200 with an empty body unless the
// handler wrote through the writer).
using Handler = std::function<std::optional<Response>(const Request&)>;
using WriterHandler = std::function<std::optional<Response>(ResponseWriter&, const Request&)>;

struct Route {
  std::string Method;
  std::string Pattern;
  rest::Role Role;
  rest::Handler Handler;
};

// The listening socket of a server.
class Listener {
 public:
  Listener(int fd, std::string protocol, std::string address, int port);
  ~Listener();
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  int Fd() const { return fd_; }
  int Release();
  const std::string& Protocol() const { return protocol_; }
  const std::string& Address() const { return address_; }
  int Port() const { return port_; }  // the bound TCP port (for ":0"), 0 for unix

 private:
  int fd_;
  std::string protocol_;
  std::string address_;
  int port_;
};

// protocol "unix": removes a stale file at the address first; with a group,
// the socket file gets that group and mode 0664.  protocol "tcp": "host:port",
// ":port" listens on every address.
Result<Listener> Listen(const std::string& protocol, const std::string& address, const std::string& group);

// The request router: routes in the order added, full paths (base path and
// pattern), answers as described at the top of this file.
class Router {
 public:
  void Handle(const std::string& method, const std::string& pattern, WriterHandler handler);
  // Answers one request into the writer.
  void Dispatch(const Request& request, ResponseWriter& out) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;
    WriterHandler handler;
  };
  std::vector<Entry> routes_;
};

// What one server takes on at once.
//
// Sockets are read and written by IOThreads I/O tasks (one by default: a
// local API's few clients keep one busy for microseconds a request, and each
// further task holds its own stack), requests run on a fixed pool of at most
// Handlers tasks; neither grows with the number of clients.
// Handler tasks are started as requests come and end after HandlerIdle
// seconds without one, so an idle server holds none.  A
// connection is idle while it has not handed a complete request to a handler
// (still sending its headers or body, or waiting between requests): an idle
// connection is closed after IdleTimeout seconds without traffic, and when the
// server or the client's address is at its limit, the oldest idle connection
// (of that address) is closed to make room for the newcomer, so a flood of
// idle connections never keeps a real request out.  A body whose declared or
// received size passes MaxBody is answered with 413 before it is read on.
// Streaming answers (downloads) may hold at most Streams handler tasks; a
// handler that begins one beyond that gets 503 instead.
struct Limits {
  unsigned IOThreads = 1;
  unsigned Handlers = 8;
  unsigned Streams = 4;
  unsigned Connections = 256;
  unsigned PerAddress = 64;  // TCP clients; Unix-socket clients share Connections
  unsigned IdleTimeout = 30;  // seconds
  unsigned HandlerIdle = 30;  // seconds
  size_t MaxBody = 4 * 1024 * 1024;
};

class Server {
 public:
  virtual ~Server() = default;
  virtual void AddRoute(const std::string& method, const std::string& pattern, Handler handler) = 0;
  virtual void AddAuthRoute(const std::string& method, const std::string& pattern, Role role, Handler handler) = 0;
  void AddHandler(const std::string& method, const std::string& pattern, Role role, Handler handler) {
    AddAuthRoute(method, pattern, std::move(role), std::move(handler));
  }
  virtual void AddRouteWithWriter(const std::string& method, const std::string& pattern, WriterHandler handler) = 0;
  virtual void AddAuthRouteWithWriter(const std::string& method, const std::string& pattern, Role role,
                                      WriterHandler handler) = 0;
  void AddHandlerWithWriter(const std::string& method, const std::string& pattern, Role role, WriterHandler handler) {
    AddAuthRouteWithWriter(method, pattern, std::move(role), std::move(handler));
  }
  virtual Router& GetRouter() = 0;
  virtual const std::string& BaseURL() const = 0;

  // Gives the server its listener (NewServer does this).
  virtual void SetListener(Listener listener) = 0;
  // Before Start; the defaults otherwise.
  virtual void SetLimits(const Limits& limits) = 0;
  // Starts serving and returns.
  virtual Result<void> Start() = 0;
  // Start, then block until Stop; a server that cannot serve ends the
  // program through log::Fatal (one line, status 1).
  virtual void Serve() = 0;
  // Ends serving; Serve returns.
  virtual void Stop() = 0;
  // The bound TCP port (tests listening on ":0").
  virtual int Port() const = 0;
};

// A server with its router and no listener.
std::unique_ptr<Server> MakeServer(const std::string& baseURL);

// MakeServer, every route of the table ("noauth" without token check), then
// Listen.  A listen failure is logged at error and returned.
Result<std::unique_ptr<Server>> NewServer(const std::string& baseURL, const std::string& address,
                                          const std::string& protocol, const std::string& group,
                                          const std::vector<Route>& routes);

// Nothing when the Authorization header's token has the role, else the error
// ("Invalid authorization token", the validation's error, "Insufficient permissions").
// A token with a control character (a NUL among them) is an invalid token:
// the validation service is not asked.
Result<void> CheckAuth(const Role& role, const std::string& header);

Response NewJSONResponseWithStatus(int status, const nlohmann::json& value);
Response NewJSONResponse(const nlohmann::json& value);
// A JSON answer with its keys in the order written.  Texts that repeat a
// request's or a record's bytes may hold bytes that are not UTF-8: those are
// replaced by U+FFFD, so the answer is still the readable text rather than a
// failed encoding.
Response NewOrderedJSONResponse(int status, const nlohmann::ordered_json& value);
Response NewEmptyResponseWithStatus(int status);
Response NewEmptyResponse();  // 204
// Logs the error's text at error; 500 without content type or body.
Response InternalError(const Error& error);

// The cleaned form of a request path ("//a/./b/../c" -> "/a/c"; a trailing
// slash is kept).
std::string CleanPath(std::string_view path);

}  // namespace hesk::rest
