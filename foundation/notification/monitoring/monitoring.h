#pragma once
// Thin proxies of the device's monitoring service vitomar1
// (org.hesk.vitomar1 at /org/hesk/vitomar1), one per interface.  Every call
// expects a reply; a D-Bus error or a reply of other values is the error.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/dbus/dbus.h"
#include "foundation/error/error.h"

namespace hesk::monitoring {

// The bus object of vitomar1 on a connection.
dbus::Proxy VitomarObject(std::shared_ptr<dbus::Connection> conn);

// org.hesk.vitomar1.Notification
class Notification {
 public:
  explicit Notification(dbus::Proxy object) : object_(std::move(object)) {}
  // "Send" (s y s s x): application, severity, message key, detail, Unix seconds.
  Result<void> Send(const std::string& app, uint8_t severity, const std::string& key, const std::string& detail,
                    int64_t unixSeconds) const;

 private:
  dbus::Proxy object_;
};

// org.hesk.vitomar1.Performance
class Performance {
 public:
  explicit Performance(dbus::Proxy object) : object_(std::move(object)) {}
  // "GetPerformance" () -> (t t t t t t t t): CPU load, CPU temperature, free
  // and total RAM, free and total flash of the application area, free and
  // total flash of the data area.
  Result<std::array<uint64_t, 8>> GetPerformance() const;

 private:
  dbus::Proxy object_;
};

// org.hesk.vitomar1.Service
class Service {
 public:
  explicit Service(dbus::Proxy object) : object_(std::move(object)) {}
  // "SendServiceLog" (s s).
  Result<void> SendServiceLog(const std::string& first, const std::string& second) const;

 private:
  dbus::Proxy object_;
};

inline Notification NewNotification(dbus::Proxy object) { return Notification(std::move(object)); }
inline Performance NewPerformance(dbus::Proxy object) { return Performance(std::move(object)); }
inline Service NewService(dbus::Proxy object) { return Service(std::move(object)); }

}  // namespace hesk::monitoring
