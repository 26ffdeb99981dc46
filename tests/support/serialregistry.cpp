/*
 * Plays a D-Bus service that hands out serial interfaces, and records what its callers did for a
 * test to check. owner_ maps each interface to the application holding it, with an empty string
 * for a free one. The constructor builds the method table, opens the connection, exports the
 * object and then serves it. Handlers and accessors share the state under mutex_, so a test can
 * look at it or change it between calls.
 */
#include "tests/support/serialregistry.h"

#include <stdexcept>

#include "foundation/dbus/dbus.h"

namespace hesk::testing {

SerialRegistry::SerialRegistry(std::vector<std::string> interfaces) {
  for (auto& n : interfaces) owner_[n] = "";
  // Handlers that use the state capture this, so the registry must outlive the serving of calls.
  dbus::Interface iface(dbus::InterfaceName("norvane1", "SerialControl"));
  iface
      .Method("ListInterfaces", "s", "a{sy}",
              [this](const std::string& app) -> Result<std::map<std::string, std::uint8_t>> {
                std::lock_guard lock(mutex_);
                std::map<std::string, std::uint8_t> out;
                // 0 is free, 1 held by the caller, 2 held by another: for an interface owned by
                // "a", the caller "a" sees 1 and "b" sees 2.
                for (const auto& [n, o] : owner_) out[n] = o.empty() ? 0 : (o == app ? 1 : 2);
                return out;
              })
      .Method("GetInterface", "ss", "s",
              [](const std::string&, const std::string&) -> Result<std::string> { return std::string("null"); })
      .Method("BindInterface", "sssb", "",
              [this](const std::string& app, const std::string& name, const std::string&, bool rebind) -> Result<void> {
                std::lock_guard lock(mutex_);
                auto it = owner_.find(name);
                if (it == owner_.end()) return Fail("interface not found");
                // Checked before ownership, so a name listed here refuses a rebind by its own
                // holder too.
                if (refuseBind_.count(name)) return Fail("interface not available");
                // A plain bind needs a free interface, a rebind one that app already holds. With
                // the owner "a", a rebind by "a" passes, while a plain bind by "a" and either kind
                // by "b" fail.
                if (rebind ? it->second != app : !it->second.empty()) return Fail("interface not available");
                it->second = app;
                // Counts successful calls only, rebinds among them.
                ++binds_;
                return {};
              })
      .Method("UnbindInterface", "ss", "",
              [this](const std::string& app, const std::string& name) -> Result<void> {
                std::lock_guard lock(mutex_);
                auto it = owner_.find(name);
                if (it == owner_.end()) return Fail("interface not found");
                // A refused name gives its holder the same error as a caller that does not hold
                // it, and the owner stays as it was.
                if (refuseUnbind_.count(name) || it->second != app) return Fail("interface not bound");
                it->second.clear();
                ++unbinds_;
                return {};
              })
      .Method("Reset", "ss", "", [](const std::string&, const std::string&) -> Result<void> { return {}; })
      .Method("SetOperState", "ssy", "",
              [this](const std::string& app, const std::string& name, std::uint8_t state) -> Result<void> {
                std::lock_guard lock(mutex_);
                auto it = owner_.find(name);
                if (it == owner_.end()) return Fail("interface not found");
                if (it->second != app) return Fail("interface not bound");
                // Appended rather than replaced, so a test sees repeated states and their order.
                states_.emplace_back(name, state);
                return {};
              });
  auto conn = dbus::Connection::Open();
  if (!conn) throw std::runtime_error("serial registry: " + conn.error().message);
  auto s = dbus::NewService(dbus::BusName("norvane1"), *conn);
  if (!s) throw std::runtime_error("serial registry: " + s.error().message);
  service_ = std::move(*s);
  // Errors come back as values and are thrown here, so a registry that could not be set up fails
  // the test at once.
  if (auto r = service_->Export(dbus::ObjectPath("norvane1"), std::move(iface)); !r)
    throw std::runtime_error("serial registry: " + r.error().message);
  if (auto r = service_->Serve(); !r) throw std::runtime_error("serial registry: " + r.error().message);
}

SerialRegistry::~SerialRegistry() = default;

std::string SerialRegistry::Owner(const std::string& name) {
  std::lock_guard lock(mutex_);
  return owner_[name];
}
// Sets the owner without the checks of BindInterface and without counting a bind. An empty app
// frees the interface, and an unknown name is added.
void SerialRegistry::SetOwner(const std::string& name, const std::string& app) {
  std::lock_guard lock(mutex_);
  owner_[name] = app;
}
std::vector<std::pair<std::string, std::uint8_t>> SerialRegistry::OperStates() {
  std::lock_guard lock(mutex_);
  return states_;
}
int SerialRegistry::Binds() {
  std::lock_guard lock(mutex_);
  return binds_;
}
int SerialRegistry::Unbinds() {
  std::lock_guard lock(mutex_);
  return unbinds_;
}

}  // namespace hesk::testing
