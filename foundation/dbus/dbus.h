#pragma once
// D-Bus on the system bus: the process's connection, services that export
// objects under a well-known name, and proxies that call other services.
//
// One connection per process (SystemBus()) carries the service, its objects
// and every client call.  It is served by a task of its own; each incoming
// method call runs on a task of its own, so a handler may block (a Modbus
// write, a call to another service) without holding up the bus.  The bus is
// the one named by DBUS_SYSTEM_BUS_ADDRESS when that is set.
//
// Serving:
//   dbus::Interface config(dbus::InterfaceName("tavessa1", "Config"));
//   config.Method("SetChargeMode", "s", "", [&](const std::string& mode) -> Result<void> { ... })
//         .Method("GetChargeMode", "", "s", [&]() -> Result<std::string> { ... });
//   auto service = dbus::NewService(dbus::BusName("tavessa1"));   // "Name already taken"
//   (*service)->Export(dbus::ObjectPath("tavessa1"), std::move(config));
//   (*service)->Serve();
// A handler's error is answered as "org.freedesktop.DBus.Error.Failed" with
// the error's text; calls with other argument types than the signature are
// refused by the bus library before the handler runs.  A handler that gives
// several values returns Result<std::tuple<...>>.
//
// Calling:
//   dbus::Proxy norvane(conn, dbus::BusName("norvane1"), dbus::ObjectPath("norvane1"));
//   Result<std::map<std::string, uint8_t>> r =
//       norvane.Call<std::map<std::string, uint8_t>>(iface, "ListInterfaces", app);
//   Result<void> done = norvane.Call(iface, "Reset", app, name);
//   Result<std::tuple<std::string, std::vector<std::string>>> user =
//       gatrin.Call<std::string, std::vector<std::string>>(iface, "ValidateAuthToken", token);
// A D-Bus error reply gives its text as the error, a reply of another
// signature gives an error, and a call that is not answered within its
// time-out fails; a reply arriving after that is discarded.
//
// A call given up after its time-out is not given up at the bus: dbus-daemon
// keeps it pending until the callee answers or leaves the bus, and it lets one
// connection have only so many calls pending (128 by default), past which it
// refuses every further call of the connection, to any service.  A caller that
// may call a stuck service again and again keeps a CallWatch and sends no new
// call while the last one is still awaited:
//   auto watch = std::make_shared<dbus::CallWatch>();
//   if (!watch->Awaited()) r = proxy.CallWatched<>(watch, 1s, iface, "Set", value);
//
// Signals:
//   auto sub = dbus::Subscribe<uint32_t, dbus::Path, std::string, std::string>(
//       *conn, {"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
//               "org.freedesktop.systemd1.Manager", "JobRemoved"},
//       [&](uint32_t id, const dbus::Path& job, const std::string& unit, const std::string& result) { ... });
//   dbus::EmitSignal(*conn, path, iface, "JobRemoved", id, job, unit, result);
// Handlers run one after another on the connection's signal task, in the
// order the signals arrived; a signal whose leading arguments are not of the
// given types is skipped.  Dropping the subscription ends it: no handler runs
// after that.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/dbus/codec.h"
#include "foundation/error/error.h"

namespace hesk::dbus {

// The system's bus-name prefix.
inline constexpr std::string_view kPrefix = "org.hesk";

// "org.hesk.<word>", e.g. BusName("tavessa1") == "org.hesk.tavessa1".
std::string BusName(std::string_view word);
// "/org/hesk/<word>".
std::string ObjectPath(std::string_view word);
// "org.hesk.<word>.<iface>", e.g. InterfaceName("norvane1", "SerialControl").
std::string InterfaceName(std::string_view word, std::string_view iface);

// The error name every failing handler is answered with.
inline constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
// What the bus lets a call wait for its reply (the D-Bus default).
inline constexpr std::chrono::milliseconds kDefaultTimeout{25000};

class Connection;

// The last call made through it (Proxy::CallWatched): whether the caller gave
// up on it after its time-out while its answer is still to come.  The bus
// library then keeps listening for that answer; Awaited() turns false when the
// answer, the bus's error in its place (callee gone) or the connection's end
// has come, which is when the bus no longer counts the call as pending.
class CallWatch {
 public:
  bool Awaited() const { return awaited_.load(); }

  // Used by the connection.
  void SetAwaited(bool awaited) { awaited_.store(awaited); }

 private:
  std::atomic<bool> awaited_{false};
};

namespace detail {
// Appends a call's arguments or a reply's values to a message.
using Writer = std::function<int(sd_bus_message*)>;
// Runs a method's work on its own task; gives the reply's writer or the error.
using Work = std::function<Result<Writer>()>;
// Reads an incoming call's arguments (on the bus task) and binds them to the handler.
using Binder = std::function<Result<Work>(sd_bus_message*)>;

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<tl::expected<T, Error>> : std::true_type {
  using Value = T;
};

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> : Callable<R (C::*)(A...) const> {};

template <class T>
struct Values {  // one reply value
  static std::string Signature() { return codec::Signature<T>(); }
  static int Append(sd_bus_message* m, const T& v) { return codec::Append(m, v); }
};
template <>
struct Values<void> {
  static std::string Signature() { return ""; }
};
template <class... T>
struct Values<std::tuple<T...>> {  // several reply values
  static std::string Signature() { return codec::Signature<T...>(); }
  static int Append(sd_bus_message* m, const std::tuple<T...>& v) {
    return std::apply([&](const auto&... e) { return codec::AppendAll(m, e...); }, v);
  }
};
}  // namespace detail

// One exported interface: its name and its table of methods with their
// argument (in) and reply (out) signatures.
class Interface {
 public:
  struct MethodEntry {
    std::string name;
    std::string in;
    std::string out;
    detail::Binder bind;
  };

  explicit Interface(std::string name) : name_(std::move(name)) {}

  // Adds a method.  The handler takes the arguments as C++ values and returns
  // Result<void>, Result<T> or Result<std::tuple<T...>>; its types must give
  // exactly the signatures written here (checked by Export).
  template <class F>
  Interface& Method(std::string name, std::string in, std::string out, F handler);

  const std::string& Name() const { return name_; }
  const std::vector<MethodEntry>& Methods() const { return methods_; }
  // Empty when every method's handler matches its signatures.
  const std::string& Fault() const { return fault_; }

 private:
  std::string name_;
  std::vector<MethodEntry> methods_;
  std::string fault_;
};

// A well-known name on the bus with the objects exported under it.
class Service {
 public:
  virtual ~Service() = default;
  // Registers an interface at a path; nothing reaches the bus before Serve.
  // Several interfaces may share a path.
  virtual Result<void> Export(const std::string& path, Interface iface) = 0;
  // Publishes every registration; Introspectable is answered at each path.
  virtual Result<void> Serve() = 0;
  virtual std::shared_ptr<Connection> GetConnection() const = 0;
};

// Requests the name on the process's system-bus connection without queueing;
// fails with "Name already taken" when another connection holds it.
Result<std::unique_ptr<Service>> NewService(const std::string& busName);
Result<std::unique_ptr<Service>> NewService(const std::string& busName, std::shared_ptr<Connection> conn);

class Connection {
 public:
  // A new connection of its own to the system bus (tests, or a second name).
  static Result<std::shared_ptr<Connection>> Open();
  virtual ~Connection() = default;

  virtual std::string UniqueName() const = 0;

  // Low-level call used by Proxy: `args` writes the arguments, `reply` reads
  // the reply (both run on the bus task under its lock).  With a watch, the
  // bus library sets no time-out of its own: the caller still stops waiting
  // after `timeout`, and the watch shows the call awaited until its answer
  // (discarded) or the bus's error has come.
  virtual Result<void> Call(const std::string& destination, const std::string& path,
                            const std::string& iface, const std::string& method,
                            std::chrono::milliseconds timeout, const detail::Writer& args,
                            const std::function<Result<void>(sd_bus_message*)>& reply,
                            const std::shared_ptr<CallWatch>& watch = nullptr) = 0;

  // Internal: used by Service.
  // Internal, used by Service: publishes one interface at a path until the
  // returned handle is dropped (which waits for its running calls).
  virtual Result<std::shared_ptr<void>> AddObject(const std::string& path, Interface iface) = 0;

  // Low-level signal operations used by Subscribe and EmitSignal.
  // `bind` reads a signal on the bus task and gives the work for the signal
  // task, or nothing to skip it.
  virtual Result<std::shared_ptr<void>> AddMatch(const std::string& rule,
                                                 std::function<std::function<void()>(sd_bus_message*)> bind) = 0;
  virtual Result<void> Emit(const std::string& path, const std::string& iface, const std::string& member,
                            const detail::Writer& args) = 0;
};

// What a subscription listens to; empty fields match anything.
struct SignalMatch {
  std::string sender;
  std::string path;
  std::string iface;
  std::string member;
};
// The match rule text of a SignalMatch.
std::string MatchRule(const SignalMatch& match);

template <class... Args, class F>
Result<std::shared_ptr<void>> Subscribe(Connection& conn, const SignalMatch& match, F handler) {
  auto fn = std::make_shared<F>(std::move(handler));
  return conn.AddMatch(MatchRule(match), [fn](sd_bus_message* m) -> std::function<void()> {
    std::tuple<Args...> args{};
    if (codec::ReadAll(m, args) < 0) return {};
    return [fn, args = std::move(args)] { std::apply(*fn, args); };
  });
}

template <class... Args>
Result<void> EmitSignal(Connection& conn, const std::string& path, const std::string& iface,
                        const std::string& member, const Args&... args) {
  return conn.Emit(path, iface, member, [&](sd_bus_message* m) { return codec::AppendAll(m, args...); });
}

// The process's one connection to the system bus, opened on first use and
// shared by every service and client of the process while any holds it.
Result<std::shared_ptr<Connection>> SystemBus();

// One object of another service: destination name and object path on a connection.
class Proxy {
 public:
  Proxy(std::shared_ptr<Connection> conn, std::string destination, std::string path,
        std::chrono::milliseconds timeout = kDefaultTimeout)
      : conn_(std::move(conn)), destination_(std::move(destination)), path_(std::move(path)), timeout_(timeout) {}

  // Calls a method; Out... are the reply's value types: none gives Result<void>,
  // one gives Result<T>, several give Result<std::tuple<T...>>.
  template <class... Out, class... In>
  auto Call(const std::string& iface, const std::string& method, const In&... in) const;

  // The same with a time-out of its own.
  template <class... Out, class... In>
  auto CallWithTimeout(std::chrono::milliseconds timeout, const std::string& iface,
                       const std::string& method, const In&... in) const;

  // The same, followed by `watch` after the time-out (see CallWatch); the
  // caller checks the watch before it calls again.
  template <class... Out, class... In>
  auto CallWatched(const std::shared_ptr<CallWatch>& watch, std::chrono::milliseconds timeout,
                   const std::string& iface, const std::string& method, const In&... in) const;

  const std::string& Destination() const { return destination_; }
  const std::string& Path() const { return path_; }
  const std::shared_ptr<Connection>& GetConnection() const { return conn_; }

 private:
  std::shared_ptr<Connection> conn_;
  std::string destination_;
  std::string path_;
  std::chrono::milliseconds timeout_;
};

// ---------------------------------------------------------------------------
// Template definitions.

template <class F>
Interface& Interface::Method(std::string name, std::string in, std::string out, F handler) {
  using Traits = detail::Callable<F>;
  using Args = typename Traits::Args;
  using Ret = typename Traits::Return;
  static_assert(detail::IsResult<Ret>::value, "a D-Bus handler returns hesk::Result<...>");
  using Out = typename detail::IsResult<Ret>::Value;

  const std::string haveIn = std::apply([](auto... a) { return codec::Signature<decltype(a)...>(); }, Args{});
  const std::string haveOut = detail::Values<Out>::Signature();
  if (fault_.empty() && (haveIn != in || haveOut != out)) {
    fault_ = name_ + "." + name + ": handler takes \"" + haveIn + "\" and gives \"" + haveOut +
             "\", table says \"" + in + "\" and \"" + out + "\"";
  }
  auto fn = std::make_shared<F>(std::move(handler));
  detail::Binder bind = [fn](sd_bus_message* m) -> Result<detail::Work> {
    Args args{};
    if (codec::ReadAll(m, args) < 0) return Fail("Invalid arguments");
    return detail::Work([fn, args = std::move(args)]() -> Result<detail::Writer> {
      if constexpr (std::is_void_v<Out>) {
        auto r = std::apply(*fn, args);
        if (!r) return tl::unexpected(r.error());
        return detail::Writer([](sd_bus_message*) { return 0; });
      } else {
        auto r = std::apply(*fn, args);
        if (!r) return tl::unexpected(r.error());
        return detail::Writer([v = std::move(*r)](sd_bus_message* reply) {
          return detail::Values<Out>::Append(reply, v);
        });
      }
    });
  };
  methods_.push_back({std::move(name), std::move(in), std::move(out), std::move(bind)});
  return *this;
}

template <class... Out, class... In>
auto Proxy::Call(const std::string& iface, const std::string& method, const In&... in) const {
  return CallWithTimeout<Out...>(timeout_, iface, method, in...);
}

template <class... Out, class... In>
auto Proxy::CallWithTimeout(std::chrono::milliseconds timeout, const std::string& iface,
                            const std::string& method, const In&... in) const {
  return CallWatched<Out...>(nullptr, timeout, iface, method, in...);
}

template <class... Out, class... In>
auto Proxy::CallWatched(const std::shared_ptr<CallWatch>& watch, std::chrono::milliseconds timeout,
                        const std::string& iface, const std::string& method, const In&... in) const {
  std::tuple<Out...> values{};
  detail::Writer args = [&](sd_bus_message* m) { return codec::AppendAll(m, in...); };
  auto read = [&](sd_bus_message* m) -> Result<void> {
    const char* sig = sd_bus_message_get_signature(m, 1);
    const std::string want = codec::Signature<Out...>();
    if (want != (sig ? sig : "")) {
      return Fail("Unexpected reply signature \"" + std::string(sig ? sig : "") + "\" (expected \"" + want + "\")");
    }
    if (codec::ReadAll(m, values) < 0) return Fail("Unreadable reply");
    return {};
  };
  Result<void> r = conn_ ? conn_->Call(destination_, path_, iface, method, timeout, args, read, watch)
                         : Result<void>(Fail("No connection to the system bus"));
  if constexpr (sizeof...(Out) == 0) {
    return r;
  } else if constexpr (sizeof...(Out) == 1) {
    using T = std::tuple_element_t<0, std::tuple<Out...>>;
    if (!r) return Result<T>(tl::unexpected(r.error()));
    return Result<T>(std::move(std::get<0>(values)));
  } else {
    if (!r) return Result<std::tuple<Out...>>(tl::unexpected(r.error()));
    return Result<std::tuple<Out...>>(std::move(values));
  }
}

}  // namespace hesk::dbus
