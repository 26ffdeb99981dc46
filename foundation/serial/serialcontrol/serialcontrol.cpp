/*
 * Forwards each registry operation as one D-Bus method call on the object held by SerialControl.
 * The bus name, object path and interface name derive from a single word, so they change together.
 */
#include "foundation/serial/serialcontrol/serialcontrol.h"

namespace hesk::serialcontrol {

namespace {
// Constructed during static initialisation, so other files' static initialisers must not rely on
// the functions below.
const std::string kWord = "norvane1";
}

dbus::Proxy NorvaneObject(std::shared_ptr<dbus::Connection> conn) {
  return dbus::Proxy(std::move(conn), dbus::BusName(kWord), dbus::ObjectPath(kWord));
}

std::string InterfaceName() { return dbus::InterfaceName(kWord, "SerialControl"); }

Result<std::map<std::string, uint8_t>> SerialControl::ListInterfaces(const std::string& app) const {
  // The template argument fixes the expected reply as a{sy}; a reply of another type comes back as
  // an error.
  return object_.Call<std::map<std::string, uint8_t>>(InterfaceName(), "ListInterfaces", app);
}

Result<std::string> SerialControl::GetInterface(const std::string& app, const std::string& name) const {
  return object_.Call<std::string>(InterfaceName(), "GetInterface", app, name);
}

Result<void> SerialControl::BindInterface(const std::string& app, const std::string& name, const std::string& config,
                                          bool rebind) const {
  return object_.Call(InterfaceName(), "BindInterface", app, name, config, rebind);
}

Result<void> SerialControl::UnbindInterface(const std::string& app, const std::string& name) const {
  return object_.Call(InterfaceName(), "UnbindInterface", app, name);
}

Result<void> SerialControl::Reset(const std::string& app, const std::string& name) const {
  return object_.Call(InterfaceName(), "Reset", app, name);
}

Result<void> SerialControl::SetOperState(const std::string& app, const std::string& name, uint8_t state) const {
  // The state stays a uint8_t so that it travels as the y of ssy.
  return object_.Call(InterfaceName(), "SetOperState", app, name, state);
}

}  // namespace hesk::serialcontrol
