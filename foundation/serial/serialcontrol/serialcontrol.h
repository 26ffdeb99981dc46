#pragma once
// The bare D-Bus proxy of the serial-interface registry of the configuration
// service: org.hesk.norvane1.SerialControl at /org/hesk/norvane1.  Every
// method takes the calling application's name first.  A refusal of the
// registry comes back as the error with the registry's text.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/dbus/dbus.h"
#include "foundation/error/error.h"

namespace hesk::serialcontrol {

// The registry's bus object on a connection.
dbus::Proxy NorvaneObject(std::shared_ptr<dbus::Connection> conn);
// "org.hesk.norvane1.SerialControl"
std::string InterfaceName();

class SerialControl {
 public:
  explicit SerialControl(dbus::Proxy object) : object_(std::move(object)) {}

  Result<std::map<std::string, uint8_t>> ListInterfaces(const std::string& app) const;             // s -> a{sy}
  Result<std::string> GetInterface(const std::string& app, const std::string& name) const;         // ss -> s
  Result<void> BindInterface(const std::string& app, const std::string& name, const std::string& config,
                             bool rebind) const;                                                   // sssb
  Result<void> UnbindInterface(const std::string& app, const std::string& name) const;             // ss
  Result<void> Reset(const std::string& app, const std::string& name) const;                       // ss
  Result<void> SetOperState(const std::string& app, const std::string& name, uint8_t state) const;  // ssy

 private:
  dbus::Proxy object_;
};

inline SerialControl NewSerialControl(dbus::Proxy object) { return SerialControl(std::move(object)); }

}  // namespace hesk::serialcontrol
