/*
 * Runs D-Bus traffic for a process over one system bus connection, shared between threads. A
 * single bus task drives sd_bus_process while holding the bus lock, and callers on other threads
 * take the same lock to build and send messages, then wake the task through an eventfd. Callbacks
 * on that task only decode messages: method work moves to a thread per call, signal work to one
 * queue thread, and replies go back to the waiting caller. Published objects and subscriptions
 * live as long as the handles returned for them, and the service drops its handles before giving
 * up its bus name.
 */
#include "foundation/dbus/dbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/log/log.h"

namespace hesk::dbus {

std::string BusName(std::string_view word) { return std::string(kPrefix) + "." + std::string(word); }

// Turns the dots of kPrefix into slashes, so "org.hesk" and the word "norvane1" give
// "/org/hesk/norvane1". The word itself is copied unchanged.
std::string ObjectPath(std::string_view word) {
  std::string path;
  for (char c : kPrefix) path.push_back(c == '.' ? '/' : c);
  return "/" + path + "/" + std::string(word);
}

std::string InterfaceName(std::string_view word, std::string_view iface) {
  return BusName(word) + "." + std::string(iface);
}

// Empty fields are left out, so a match with only member "JobRemoved" gives
// type='signal',member='JobRemoved', and one with no field set gives type='signal', which matches
// every signal.
std::string MatchRule(const SignalMatch& match) {
  std::string rule = "type='signal'";
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) rule += std::string(",") + key + "='" + value + "'";
  };
  add("sender", match.sender);
  add("path", match.path);
  add("interface", match.iface);
  add("member", match.member);
  return rule;
}

namespace {

// Takes either sign, because sd-bus returns negative error codes while errno is positive.
std::string ErrnoText(int r) { return std::strerror(r < 0 ? -r : r); }

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class Bus;

// One interface published at one path; the bus library's user data for its
// methods.  Running calls hold it, so its handlers outlive them.
struct ObjectRecord : std::enable_shared_from_this<ObjectRecord> {
  std::weak_ptr<Bus> bus;
  std::string path;
  Interface iface{""};
  // The bus library reads this table and the strings it points to for as long as the interface is
  // published, so neither may change once AddObject has registered it.
  std::vector<sd_bus_vtable> vtable;
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;

  void Begin() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void End() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
  // Returns at once when nothing runs. It is called after the slot is gone, so the count can only
  // fall from then on.
  void WaitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return running == 0; });
  }
};

// One signal subscription.  `run` is held while a handler runs, so that
// after the subscription is dropped no handler runs any more.
struct MatchRecord {
  std::function<std::function<void()>(sd_bus_message*)> bind;
  // Recursive so that a handler may drop its own subscription on the signal task without deadlock;
  // a drop from another thread waits until the running handler has returned.
  std::recursive_mutex run;
  // Guarded by `run`. Jobs already queued when the subscription ends find it false and do nothing.
  bool alive = true;
};

// State of one outgoing call, shared between the caller and the reply
// callback (whose slot holds it until the slot goes).  `read` is cleared when
// the caller stops waiting for a watched call: its answer is then discarded.
struct CallState {
  // Points at the caller's function object, which is valid only while Call has not returned.
  // Before returning, Call has either had its answer, cleared this pointer or released the slot,
  // so OnReply does not follow it afterwards.
  const std::function<Result<void>(sd_bus_message*)>* read = nullptr;
  std::shared_ptr<CallWatch> watch;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<void> result;
};
using CallHold = std::shared_ptr<CallState>;

class Bus final : public Connection, public std::enable_shared_from_this<Bus> {
 public:
  Bus(sd_bus* bus, int wake) : bus_(bus), wake_(wake) {}

  ~Bus() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    {
      // Set under the mutex the signal task waits with; otherwise the task could test the flag,
      // miss the notification and sleep on. Signals still queued are dropped, since RunSignals
      // tests the flag before taking a job.
      std::lock_guard lock(signalMutex_);
      signalStop_ = true;
    }
    signalCv_.notify_all();
    // The bus task may be sleeping in poll without a time limit and sees stop_ only on its next
    // round.
    Wake();
    for (std::thread* t : {&task_, &signalTask_}) {
      if (!t->joinable()) continue;
      if (t->get_id() == std::this_thread::get_id()) {
        t->detach();  // the last holder let go inside a callback; the task ends itself
      } else {
        t->join();
      }
    }
    sd_bus_flush_close_unref(bus_);
    close(wake_);
  }

  void Start() {
    // The thread gets the raw pointer on purpose of lifetime: a shared one would keep the Bus
    // alive while the loop runs, and the destructor, which sets stop_, would not be reached.
    task_ = std::thread([this] { Run(); });
  }

  std::string UniqueName() const override {
    std::lock_guard lock(mutex_);
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus_, &name) >= 0 && name ? name : "";
  }

  // Sends under the bus lock, waits without it, then takes it again to settle the outcome. `args`
  // runs on the calling thread and `reply` on the bus task, both with the non-recursive bus lock
  // held, so neither may call back into this connection.
  Result<void> Call(const std::string& destination, const std::string& path, const std::string& iface,
                    const std::string& method, std::chrono::milliseconds timeout, const detail::Writer& args,
                    const std::function<Result<void>(sd_bus_message*)>& reply,
                    const std::shared_ptr<CallWatch>& watch) override {
    auto state = std::make_shared<CallState>();
    state->read = &reply;
    state->watch = watch;
    sd_bus_slot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Fail("Not connected to the system bus");
      sd_bus_message* raw = nullptr;
      int r = sd_bus_message_new_method_call(bus_, &raw, destination.c_str(), path.c_str(),
                                             iface.empty() ? nullptr : iface.c_str(), method.c_str());
      if (r < 0) return Fail("Invalid D-Bus call " + iface + "." + method + ": " + ErrnoText(r));
      MessagePtr m(raw);
      if ((r = args(m.get())) < 0) return Fail("Invalid D-Bus arguments for " + method + ": " + ErrnoText(r));
      // A watched call is followed until its answer comes, however late.
      const uint64_t usec =
          watch ? UINT64_MAX
                : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
      // The slot's user data is a heap copy of the shared pointer, so the state outlives a caller
      // that gives up. OnCallEnd frees it; if the send fails there is no slot, and it is deleted
      // here.
      auto* hold = new CallHold(state);
      r = sd_bus_call_async(bus_, &slot, m.get(), &Bus::OnReply, hold, usec);
      if (r < 0) {
        delete hold;
        return Fail("D-Bus call " + method + " failed: " + ErrnoText(r));
      }
      sd_bus_slot_set_destroy_callback(slot, &Bus::OnCallEnd);
    }
    Wake();
    // The bus library answers an unwatched call that times out itself; the
    // margin only guards against a bus task that no longer runs.
    {
      std::unique_lock lock(state->mutex);
      // With a 1000 ms time-out, an unwatched call waits up to 3000 ms here while the library's
      // own limit is 1000 ms; a watched call waits exactly 1000 ms.
      state->cv.wait_for(lock, watch ? timeout : timeout + std::chrono::seconds(2), [&] { return state->done; });
    }
    bool done = false;
    Result<void> result;
    {
      // Under the bus lock no reply callback runs.
      std::lock_guard lock(mutex_);
      {
        std::lock_guard stateLock(state->mutex);
        // Read again because the answer may have come between the end of the wait and taking the
        // bus lock; such an answer still counts.
        done = state->done;
        if (done) {
          result = std::move(state->result);
        } else if (watch) {
          state->read = nullptr;
          // Must happen before the bus lock is released. Otherwise a late answer could set the
          // watch to false first, and this line would then leave it awaited for good.
          watch->SetAwaited(true);
        }
      }
      // A watched call that is still awaited goes over to the bus, which drops
      // it once its answer has come; otherwise a reply arriving later is discarded.
      if (!done && watch && sd_bus_slot_set_floating(slot, 1) < 0) watch->SetAwaited(false);
      // Drops the caller's reference. Unless the slot was made floating, this ends it and runs
      // OnCallEnd, which locks state->mutex, so that mutex must be free by now.
      sd_bus_slot_unref(slot);
    }
    if (!done) return Fail("Method call timed out");
    return result;
  }

  Result<std::shared_ptr<void>> AddObject(const std::string& path, Interface iface) override {
    auto rec = std::make_shared<ObjectRecord>();
    rec->bus = weak_from_this();
    rec->path = path;
    // Moved in before the table is built, because the entries keep c_str() pointers into the
    // strings of rec->iface.
    rec->iface = std::move(iface);

    sd_bus_vtable start{};
    start.type = _SD_BUS_VTABLE_START;
    start.flags = 0;
    start.x.start.element_size = sizeof(sd_bus_vtable);
    start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    start.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    // The table is one start entry, one entry per method and one end entry, so an interface with
    // two methods gives four.
    rec->vtable.push_back(start);
    for (const auto& m : rec->iface.Methods()) {
      sd_bus_vtable v{};
      v.type = _SD_BUS_VTABLE_METHOD;
      // Who may call is the bus policy's business, not the library's.
      v.flags = SD_BUS_VTABLE_UNPRIVILEGED;
      v.x.method.member = m.name.c_str();
      v.x.method.signature = m.in.c_str();
      v.x.method.result = m.out.c_str();
      v.x.method.handler = &Bus::OnMethod;
      // The handler's user data is the registered pointer plus this offset; zero gives OnMethod
      // the ObjectRecord itself.
      v.x.method.offset = 0;
      v.x.method.names = "";
      rec->vtable.push_back(v);
    }
    sd_bus_vtable end{};
    end.type = _SD_BUS_VTABLE_END;
    rec->vtable.push_back(end);

    sd_bus_slot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      int r = sd_bus_add_object_vtable(bus_, &slot, rec->path.c_str(), rec->iface.Name().c_str(),
                                       rec->vtable.data(), rec.get());
      if (r < 0) return Fail("Failed to export " + rec->iface.Name() + " at " + path + ": " + ErrnoText(r));
    }
    auto self = shared_from_this();
    // Dropping the handle unpublishes the interface and waits for its running calls.
    return std::shared_ptr<void>(rec.get(), [self, rec, slot](void*) {
      {
        std::lock_guard lock(self->mutex_);
        sd_bus_slot_unref(slot);
      }
      // Runs after the bus lock is released, since running calls need that lock in Reply before
      // they can finish. A handler must not drop its own object's handle, as it would wait for
      // itself.
      rec->WaitIdle();
    });
  }

  Result<std::shared_ptr<void>> AddMatch(const std::string& rule,
                                         std::function<std::function<void()>(sd_bus_message*)> bind) override {
    auto rec = std::make_shared<MatchRecord>();
    rec->bind = std::move(bind);
    sd_bus_slot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Fail("Not connected to the system bus");
      // Asynchronous: the bus handles our messages in order, so the match is
      // in place before any call sent after this one is answered.
      auto* entry = new std::pair<Bus*, std::shared_ptr<MatchRecord>>(this, rec);
      int r = sd_bus_add_match_async(bus_, &slot, rule.c_str(), &Bus::OnSignal, nullptr, entry);
      if (r < 0) {
        delete entry;
        return Fail("Failed to subscribe to " + rule + ": " + ErrnoText(r));
      }
      // Started by the first subscription; the bus lock keeps two subscribers from both starting
      // it.
      if (!signalTask_.joinable()) signalTask_ = std::thread([this] { RunSignals(); });
    }
    Wake();
    auto self = shared_from_this();
    return std::shared_ptr<void>(rec.get(), [self, rec, slot](void*) {
      {
        std::lock_guard lock(self->mutex_);
        delete static_cast<std::pair<Bus*, std::shared_ptr<MatchRecord>>*>(sd_bus_slot_get_userdata(slot));
        sd_bus_slot_unref(slot);
      }
      // Taken only after the bus lock is released: a running handler holds `run` and may need the
      // bus lock for a call of its own, so holding both here could deadlock.
      std::lock_guard run(rec->run);
      rec->alive = false;
    });
  }

  Result<void> Emit(const std::string& path, const std::string& iface, const std::string& member,
                    const detail::Writer& args) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Fail("Not connected to the system bus");
      sd_bus_message* raw = nullptr;
      int r = sd_bus_message_new_signal(bus_, &raw, path.c_str(), iface.c_str(), member.c_str());
      if (r < 0) return Fail("Invalid signal " + iface + "." + member + ": " + ErrnoText(r));
      MessagePtr m(raw);
      if ((r = args(m.get())) < 0) return Fail("Invalid signal arguments for " + member + ": " + ErrnoText(r));
      if ((r = sd_bus_send(bus_, m.get(), nullptr)) < 0) return Fail("Failed to send " + member + ": " + ErrnoText(r));
    }
    Wake();
    return {};
  }

 private:
  // Runs on the bus task under the bus lock: reads the signal and queues its
  // handler for the signal task.
  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* entry = static_cast<std::pair<Bus*, std::shared_ptr<MatchRecord>>*>(userdata);
    std::function<void()> work = entry->second->bind(m);
    if (!work) return 0;
    Bus* bus = entry->first;
    {
      std::lock_guard lock(bus->signalMutex_);
      // The job owns the record, so it stays valid in the queue even when the subscription has
      // been dropped.
      bus->signals_.emplace_back([rec = entry->second, work = std::move(work)] {
        std::lock_guard run(rec->run);
        if (rec->alive) work();
      });
    }
    bus->signalCv_.notify_one();
    return 0;
  }

  // Takes one job at a time, which keeps handlers in arrival order. The queue lock is released
  // before the job runs; a slow handler would otherwise block OnSignal, and with it the bus task.
  void RunSignals() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(signalMutex_);
        signalCv_.wait(lock, [&] { return signalStop_ || !signals_.empty(); });
        if (signalStop_) return;
        job = std::move(signals_.front());
        signals_.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        log::Errorf("D-Bus signal handler failed: {}", e.what());
      }
    }
  }

  // On the bus task under the bus lock.
  static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    CallState& state = **static_cast<CallHold*>(userdata);
    {
      std::lock_guard lock(state.mutex);
      state.done = true;
      if (!state.read) {
        // The caller gave up on this call; its late answer is discarded.
        if (state.watch) state.watch->SetAwaited(false);
        return 1;
      }
      if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        // Prefers the error's message, then its name, then a fixed text, so the caller does not
        // get an empty error.
        std::string text = e && e->message && *e->message ? e->message : (e && e->name ? e->name : "D-Bus error");
        state.result = Fail(text);
      } else {
        // Decodes here, under the bus lock, because the message belongs to the bus task; the
        // caller only picks up the finished result.
        state.result = (*state.read)(m);
      }
    }
    state.cv.notify_all();
    return 1;
  }

  // The call's slot goes: after its reply, when its caller let go of it, or
  // with the connection, which then owes no answer any more.
  static void OnCallEnd(void* userdata) {
    auto* hold = static_cast<CallHold*>(userdata);
    {
      CallState& state = **hold;
      std::lock_guard lock(state.mutex);
      // A cleared `read` marks a call whose caller gave up. For other calls the watch was not set
      // by this call and is left alone.
      if (!state.read && state.watch) state.watch->SetAwaited(false);
    }
    delete hold;
  }

  // Runs on the bus task under the bus lock: reads the arguments and hands the
  // work to a task of its own.
  static int OnMethod(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* rec = static_cast<ObjectRecord*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    const Interface::MethodEntry* entry = nullptr;
    for (const auto& e : rec->iface.Methods()) {
      if (member && e.name == member) entry = &e;
    }
    // The strong reference goes into the call's thread, so the connection lasts until the reply
    // has been handed over.
    auto bus = rec->bus.lock();
    if (!entry || !bus) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method");
    auto work = entry->bind(m);
    if (!work) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, work.error().message.c_str());
    // Keeps the call message for the thread's reply. The reference is taken and released under the
    // bus lock, as sd-bus objects are not made for use by several threads at once.
    sd_bus_message_ref(m);
    // Counted before the thread starts and still under the bus lock. The handle's deleter needs
    // that lock to remove the slot, so by the time it waits, every accepted call is counted.
    rec->Begin();
    std::thread([bus, rec = rec->shared_from_this(), m, work = std::move(*work)] {
      Result<detail::Writer> out;
      try {
        out = work();
      } catch (const std::exception& e) {
        log::Errorf("D-Bus method {}.{} failed: {}", rec->iface.Name(), sd_bus_message_get_member(m), e.what());
        out = Fail(std::string("Internal error: ") + e.what());
      }
      // Replies before End, so whoever drops the handle knows that the answers of running calls
      // have been handed to the bus.
      bus->Reply(m, out);
      rec->End();
    }).detach();
    // A positive result tells the library the call is handled, so it sends no answer itself; the
    // thread answers later.
    return 1;
  }

  void Reply(sd_bus_message* call, const Result<detail::Writer>& out) {
    {
      std::lock_guard lock(mutex_);
      // Calls sent without wanting a reply get none, but their message is still released below.
      if (!closed_ && sd_bus_message_get_expect_reply(call) > 0) {
        int r;
        if (out) {
          sd_bus_message* raw = nullptr;
          r = sd_bus_message_new_method_return(call, &raw);
          MessagePtr reply(raw);
          // If the writer fails midway, the half-built reply is discarded and an error goes out in
          // its place.
          if (r >= 0) r = (*out)(reply.get());
          if (r >= 0) {
            r = sd_bus_send(bus_, reply.get(), nullptr);
          } else {
            r = sd_bus_reply_method_errorf(call, kErrorFailed, "Failed to write reply: %s", ErrnoText(r).c_str());
          }
        } else {
          r = sd_bus_reply_method_errorf(call, kErrorFailed, "%s", out.error().message.c_str());
        }
        if (r < 0) log::Warningf("Failed to send D-Bus reply: {}", ErrnoText(r));
      }
      sd_bus_message_unref(call);
    }
    Wake();
  }

  // Makes the bus task leave poll and work out its events and deadline afresh, which a newly sent
  // message or call may have changed. Several wakes before the task reads add up in the counter
  // and cost one round.
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  // Each round handles everything that is ready under the bus lock, then polls without it so that
  // other threads can send meanwhile.
  void Run() {
    for (;;) {
      pollfd fds[2] = {};
      int timeoutMs = -1;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        int r;
        do {
          r = sd_bus_process(bus_, nullptr);
        } while (r > 0);
        if (r < 0) {
          log::Errorf("Connection to the system bus lost: {}", ErrnoText(r));
          // From here on Call, AddMatch and Emit fail at once and Reply sends nothing.
          closed_ = true;
          return;
        }
        fds[0].fd = sd_bus_get_fd(bus_);
        fds[0].events = static_cast<short>(sd_bus_get_events(bus_));
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
          timespec ts{};
          clock_gettime(CLOCK_MONOTONIC, &ts);
          uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
          // Rounds up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 = 2 ms, so
          // poll does not wake just short of the deadline and spin. Longer waits are cut to 60000
          // ms and computed again next round.
          timeoutMs = until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000));
        }
      }
      fds[1].fd = wake_;
      fds[1].events = POLLIN;
      if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
        log::Errorf("Polling the system bus failed: {}", ErrnoText(errno));
      }
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        [[maybe_unused]] auto got = read(wake_, &n, sizeof n);
      }
    }
  }

  sd_bus* bus_;
  int wake_;
  // Guards bus_ and everything made from it, stop_ and closed_. CallState and signal queue locks
  // are taken inside it, not the other way round.
  mutable std::mutex mutex_;
  bool stop_ = false;
  bool closed_ = false;
  std::thread task_;
  std::mutex signalMutex_;
  std::condition_variable signalCv_;
  std::deque<std::function<void()>> signals_;
  bool signalStop_ = false;
  std::thread signalTask_;
};

class ServiceImpl final : public Service {
 public:
  ServiceImpl(std::shared_ptr<Connection> conn, std::string name) : conn_(std::move(conn)), name_(std::move(name)) {}

  // Unpublishes the objects and waits for their running calls before releasing the name, so those
  // calls are answered while the name is still held. The two-second limit replaces the 25-second
  // default to keep shutdown short.
  ~ServiceImpl() override {
    std::lock_guard lock(mutex_);
    handles_.clear();
    Proxy bus(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", std::chrono::seconds(2));
    (void)bus.Call<uint32_t>("org.freedesktop.DBus", "ReleaseName", name_);
  }

  Result<void> Export(const std::string& path, Interface iface) override {
    std::lock_guard lock(mutex_);
    // A signature mismatch found by Interface::Method surfaces here, as that method returns only
    // the interface for chaining.
    if (!iface.Fault().empty()) return Fail(iface.Fault());
    // Compares only with registrations still waiting for Serve, which empties the list.
    for (const auto& [p, i] : exports_) {
      if (p == path && i.Name() == iface.Name()) return Fail(iface.Name() + " is already exported at " + path);
    }
    exports_.emplace_back(path, std::move(iface));
    return {};
  }

  Result<void> Serve() override {
    std::lock_guard lock(mutex_);
    // The bus library lists a path's interfaces newest first; registering
    // in reverse gives the order of the Export calls.
    for (auto it = exports_.rbegin(); it != exports_.rend(); ++it) {
      auto h = conn_->AddObject(it->first, it->second);
      if (!h) return tl::unexpected(h.error());
      handles_.push_back(std::move(*h));
    }
    exports_.clear();
    return {};
  }

  std::shared_ptr<Connection> GetConnection() const override { return conn_; }

 private:
  std::shared_ptr<Connection> conn_;
  std::string name_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Interface>> exports_;
  std::vector<std::shared_ptr<void>> handles_;
};

}  // namespace

Result<std::shared_ptr<Connection>> Connection::Open() {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  if (r < 0) return Fail("Failed to connect to the system bus: " + ErrnoText(r));
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(raw, &unique);  // waits for the bus's greeting
  if (r < 0) {
    sd_bus_flush_close_unref(raw);
    return Fail("Failed to connect to the system bus: " + ErrnoText(r));
  }
  // Non-blocking, so neither Wake nor the bus task's read can stall.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    sd_bus_flush_close_unref(raw);
    return Fail("Failed to create the bus task's wake-up: " + ErrnoText(errno));
  }
  // The Bus owns the connection and the eventfd from here; the failures above must close the
  // connection themselves. Start comes after it, once the object is complete and held by a shared
  // pointer.
  auto bus = std::make_shared<Bus>(raw, wake);
  bus->Start();
  return std::shared_ptr<Connection>(bus);
}

// Keeps only a weak pointer, so the connection closes with its last holder and a later call opens
// a new one. The lock is held while opening, so simultaneous first callers share one connection; a
// failure is not stored, and the next call tries again.
Result<std::shared_ptr<Connection>> SystemBus() {
  static std::mutex mutex;
  static std::weak_ptr<Connection> shared;
  std::lock_guard lock(mutex);
  if (auto conn = shared.lock()) return conn;
  auto conn = Connection::Open();
  if (conn) shared = *conn;
  return conn;
}

Result<std::unique_ptr<Service>> NewService(const std::string& busName) {
  auto conn = SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  return NewService(busName, *conn);
}

Result<std::unique_ptr<Service>> NewService(const std::string& busName, std::shared_ptr<Connection> conn) {
  Proxy bus(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  constexpr uint32_t kDoNotQueue = 4;
  auto reply = bus.Call<uint32_t>("org.freedesktop.DBus", "RequestName", busName, kDoNotQueue);
  if (!reply) return tl::unexpected(reply.error());
  constexpr uint32_t kPrimaryOwner = 1;
  // Only 1 counts as success. The bus answers 3 when another connection holds the name and 4 when
  // this one already does, so asking twice on one connection fails too.
  if (*reply != kPrimaryOwner) return Fail("Name already taken");
  return std::unique_ptr<Service>(new ServiceImpl(std::move(conn), busName));
}

}  // namespace hesk::dbus
