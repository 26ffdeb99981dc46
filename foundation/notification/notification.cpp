/*
 * Connects an application to the monitoring service: NewClient opens the system bus, and
 * ClientImpl sets three interface proxies on that one connection. Its calls share one mutex, held
 * until the proxy returns, so a slow reply also delays the client's other callers.
 */
#include "foundation/notification/notification.h"

#include <mutex>

#include "foundation/dbus/dbus.h"
#include "foundation/notification/monitoring/monitoring.h"

namespace hesk::notification {

std::string SeverityName(Severity s) {
  switch (s) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  // Reached only by a value cast from a number outside the enum, such as 7.
  return "";
}

// The comparison is exact: "Error" with a capital becomes Info, and so does the "" that
// SeverityName gives for an unnamed number.
Severity ParseSeverity(const std::string& name) {
  return name == "warning" ? Severity::Warning : name == "error" ? Severity::Error : Severity::Info;
}

namespace {

class ClientImpl final : public Client {
 public:
  ClientImpl(std::shared_ptr<dbus::Connection> conn, std::string app, std::shared_ptr<clock::Clock> clock)
      : notification_(monitoring::NewNotification(monitoring::VitomarObject(conn))),
        performance_(monitoring::NewPerformance(monitoring::VitomarObject(conn))),
        service_(monitoring::NewService(monitoring::VitomarObject(conn))),
        app_(std::move(app)),
        clock_(std::move(clock)) {}

  Result<void> Send(Severity severity, const std::string& key, const std::string& detail) override {
    std::lock_guard lock(mutex_);
    // The cast drops the fraction: 1765880000.9 s goes out as 1765880000. The clock is read under
    // the lock, so a call that had to wait carries the time of its sending.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
    return notification_.Send(app_, static_cast<uint8_t>(severity), key, detail, now);
  }

  Result<PerformanceValues> GetPerformance() override {
    std::lock_guard lock(mutex_);
    auto v = performance_.GetPerformance();
    if (!v) return tl::unexpected(v.error());
    const auto& a = *v;
    // Filled by position: all eight are uint64_t, so a field moved in the struct would still
    // compile and take the wrong figure.
    return PerformanceValues{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]};
  }

  Result<void> SendServiceLog(const std::string& first, const std::string& second) override {
    std::lock_guard lock(mutex_);
    return service_.SendServiceLog(first, second);
  }

 private:
  monitoring::Notification notification_;
  monitoring::Performance performance_;
  monitoring::Service service_;
  std::string app_;
  std::shared_ptr<clock::Clock> clock_;
  std::mutex mutex_;
};

}  // namespace

Result<std::unique_ptr<Client>> NewClient(const std::string& app, std::shared_ptr<clock::Clock> clock) {
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  return std::unique_ptr<Client>(new ClientImpl(*conn, app, std::move(clock)));
}

}  // namespace hesk::notification
