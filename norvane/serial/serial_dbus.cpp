// The "SerialControl" interface of norvane1.  Who may call it is the bus
// policy's business (norvane/dbus/org.hesk.norvane1.conf): only root and the
// system's service users, since the registry takes the application name the
// caller gives.
#include "foundation/dbus/dbus.h"
#include "norvane/serial/serial.h"

namespace hesk::norvane::serial {

// Builds the registry first and exports it second, and hands back the error of whichever step
// fails. Each lambda copies the shared pointer, so the registry lives as long as the exported
// interface holds its methods, even after the caller drops the returned pointer.
Result<std::shared_ptr<ConfigHandler>> NewConfigHandler(dbus::Service& service,
                                                        const std::string& filePath,
                                                        std::shared_ptr<led::Handler> sensorLed) {
  auto made = MakeConfigHandler(filePath, std::move(sensorLed));
  if (!made) return tl::unexpected(made.error());
  std::shared_ptr<ConfigHandler> reg = std::move(*made);
  using S = const std::string&;
  // The signature strings must agree with the lambda parameters in order and type: "sssb" is three
  // strings and a bool, and "y" is the byte that carries a uint8_t. Change both together.
  dbus::Interface iface(dbus::InterfaceName("norvane1", "SerialControl"));
  iface
      .Method("ListInterfaces", "s", "a{sy}",
              [reg](S app) -> Result<std::map<std::string, uint8_t>> { return reg->ListInterfaces(app); })
      .Method("GetInterface", "ss", "s",
              [reg](S app, S name) -> Result<std::string> { return reg->GetInterface(app, name); })
      .Method("BindInterface", "sssb", "",
              [reg](S app, S name, S config, bool rebind) -> Result<void> {
                return reg->BindInterface(app, name, config, rebind);
              })
      .Method("UnbindInterface", "ss", "",
              [reg](S app, S name) -> Result<void> { return reg->UnbindInterface(app, name); })
      .Method("Reset", "ss", "", [reg](S app, S name) -> Result<void> { return reg->Reset(app, name); })
      .Method("SetOperState", "ssy", "",
              [reg](S app, S name, uint8_t state) -> Result<void> {
                return reg->SetOperState(app, name, state);
              });
  // The export has to come before the service serves, since that is when the interface is
  // published; the caller does the serving after this returns.
  if (auto r = service.Export(dbus::ObjectPath("norvane1"), std::move(iface)); !r) {
    return tl::unexpected(r.error());
  }
  return reg;
}

}  // namespace hesk::norvane::serial
