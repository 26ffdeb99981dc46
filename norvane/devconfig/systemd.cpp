/*
 * Turns start, stop and restart requests into D-Bus calls on systemd's manager, each of which
 * returns the path of a queued job. The JobRemoved callback puts finished job paths into a set
 * shared under one mutex, and a waiting caller sleeps on the condition variable until its own path
 * shows up there. ConnectSystemd hands out a Manager only after Init has subscribed, so no job can
 * be requested before its end can be noticed.
 */
#include "norvane/devconfig/systemd.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "foundation/dbus/dbus.h"

namespace hesk::norvane::devconfig {

namespace {

constexpr const char* kDest = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

class Manager final : public Systemd {
 public:
  Manager(std::shared_ptr<dbus::Connection> conn, std::chrono::milliseconds timeout)
      : conn_(std::move(conn)), proxy_(conn_, kDest, kPath), timeout_(timeout) {}

  Result<void> Init() {
    auto sub = dbus::Subscribe<uint32_t, dbus::Path, std::string, std::string>(
        *conn_, {kDest, kPath, kManager, "JobRemoved"},
        [this](uint32_t, const dbus::Path& job, const std::string&, const std::string&) {
          std::lock_guard lock(mutex_);
          // The path is stored, not just signalled, because a short job can end before Job has its
          // reply and begins to wait.
          done_.insert(job.value);
          cv_.notify_all();
        });
    if (!sub) return tl::unexpected(sub.error());
    subscription_ = std::move(*sub);
    // The manager sends job signals only to subscribed clients.
    (void)proxy_.Call(kManager, "Subscribe");
    return {};
  }

  // The callback captures this and uses mutex_, done_ and cv_, so the subscription goes before
  // them.
  ~Manager() override { subscription_.reset(); }

  Result<void> StartUnit(const std::string& unit, bool wait) override { return Job("StartUnit", unit, wait); }
  Result<void> StopUnit(const std::string& unit, bool wait) override { return Job("StopUnit", unit, wait); }
  Result<void> RestartUnit(const std::string& unit, bool wait) override { return Job("RestartUnit", unit, wait); }

 private:
  Result<void> Job(const char* method, const std::string& unit, bool wait) {
    auto job = proxy_.Call<dbus::Path>(kManager, method, unit, std::string("replace"));
    if (!job) return tl::unexpected(job.error());
    if (!wait) return {};
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an already recorded job returns at once. Signals
    // for other jobs wake the wait too and leave it waiting.
    if (!cv_.wait_for(lock, timeout_, [&] { return done_.count(job->value) > 0; })) {
      return Fail("job " + job->value + " for " + unit + " did not finish in time");
    }
    done_.erase(job->value);
    return {};
  }

  std::shared_ptr<dbus::Connection> conn_;
  dbus::Proxy proxy_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> done_;
  std::shared_ptr<void> subscription_;
};

}  // namespace

Result<std::unique_ptr<Systemd>> ConnectSystemd(std::chrono::milliseconds timeout) {
  auto conn = dbus::Connection::Open();
  if (!conn) return tl::unexpected(conn.error());
  auto m = std::make_unique<Manager>(*conn, timeout);
  if (auto r = m->Init(); !r) return tl::unexpected(r.error());
  return std::unique_ptr<Systemd>(std::move(m));
}

}  // namespace hesk::norvane::devconfig
