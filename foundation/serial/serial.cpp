/*
 * Turns bind states and parities into their text forms and back, and implements Client on top of
 * the D-Bus proxy. NewClient opens the system bus, wraps the registry's object in a SerialControl
 * and hands both proxy and application name to a ConfigHandler. Its methods then put that name in
 * front of their arguments and return the proxy's result or error.
 */
#include "foundation/serial/serial.h"

#include <stdexcept>

#include "foundation/dbus/dbus.h"
#include "foundation/serial/serialcontrol/serialcontrol.h"

namespace hesk::serial {

std::string BindStateName(BindState s) {
  switch (s) {
    case BindState::Unbound: return "unbound";
    case BindState::Bound: return "bound";
    case BindState::Unavailable: return "unavailable";
  }
  // Reached by a value outside the enumerators, such as static_cast<BindState>(3), since the
  // switch has no default.
  throw std::invalid_argument("invalid bind state");
}

BindState ParseBindState(const std::string& name) {
  if (name == "unbound") return BindState::Unbound;
  if (name == "bound") return BindState::Bound;
  if (name == "unavailable") return BindState::Unavailable;
  throw std::invalid_argument("invalid bind state");
}

std::string ParityName(Parity p) {
  switch (p) {
    case Parity::None: return "none";
    case Parity::Even: return "even";
    case Parity::Odd: return "odd";
  }
  throw std::invalid_argument("invalid parity");
}

Parity ParseParity(const std::string& name) {
  if (name == "none") return Parity::None;
  if (name == "even") return Parity::Even;
  if (name == "odd") return Parity::Odd;
  throw std::invalid_argument("invalid parity");
}

namespace {

class ConfigHandler final : public Client {
 public:
  ConfigHandler(serialcontrol::SerialControl control, std::string app)
      : serialControl_(std::move(control)), app_(std::move(app)) {}

  Result<std::map<std::string, BindState>> ListInterfaces() override {
    auto r = serialControl_.ListInterfaces(app_);
    if (!r) return tl::unexpected(r.error());
    std::map<std::string, BindState> out;
    // The cast checks no range: a byte of 3 gives a BindState without an enumerator, the call
    // still succeeds, and the error shows up only when BindStateName encodes it.
    for (const auto& [name, state] : *r) out[name] = static_cast<BindState>(state);  // taken as they are
    return out;
  }

  Result<std::string> GetInterfaceRaw(const std::string& name) override {
    return serialControl_.GetInterface(app_, name);
  }

  Result<void> BindInterfaceRaw(const std::string& name, const std::string& configJson, bool rebind) override {
    return serialControl_.BindInterface(app_, name, configJson, rebind);
  }

  Result<void> UnbindInterface(const std::string& name) override { return serialControl_.UnbindInterface(app_, name); }
  Result<void> Reset(const std::string& name) override { return serialControl_.Reset(app_, name); }
  Result<void> SetOperState(const std::string& name, OperState state) override {
    return serialControl_.SetOperState(app_, name, state);
  }

 private:
  serialcontrol::SerialControl serialControl_;
  std::string app_;
};

}  // namespace

Result<std::unique_ptr<Client>> NewClient(const std::string& app) {
  // Only the bus connection is tested here; an absent registry shows up as an error of the first
  // call.
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  return std::unique_ptr<Client>(
      new ConfigHandler(serialcontrol::NewSerialControl(serialcontrol::NorvaneObject(*conn)), app));
}

}  // namespace hesk::serial
