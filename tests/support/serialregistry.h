#pragma once
// A small SerialControl object for tests of the serial-interface users: it
// serves "SerialControl" of org.hesk.norvane1 on a connection of its own,
// keeps which application holds which interface, refuses as the registry does
// ("interface not found", "interface not available", "interface not bound"),
// can be told to refuse binds or unbinds of an interface, and records every
// operational state reported.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hesk::dbus {
class Service;
}

namespace hesk::testing {

class SerialRegistry {
 public:
  // Serves at once on the current system bus (DBUS_SYSTEM_BUS_ADDRESS); throws
  // std::runtime_error when it cannot.
  explicit SerialRegistry(std::vector<std::string> interfaces);
  ~SerialRegistry();

  // Owner of an interface ("" when free).
  std::string Owner(const std::string& name);
  void SetOwner(const std::string& name, const std::string& app);
  void RefuseBind(const std::string& name) {
    std::lock_guard lock(mutex_);
    refuseBind_.insert(name);
  }
  void RefuseUnbind(const std::string& name) {
    std::lock_guard lock(mutex_);
    refuseUnbind_.insert(name);
  }
  // (interface, state) of every SetOperState, in order.
  std::vector<std::pair<std::string, std::uint8_t>> OperStates();
  int Binds();
  int Unbinds();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> owner_;
  std::set<std::string> refuseBind_, refuseUnbind_;
  std::vector<std::pair<std::string, std::uint8_t>> states_;
  int binds_ = 0, unbinds_ = 0;
  std::unique_ptr<dbus::Service> service_;
};

}  // namespace hesk::testing
