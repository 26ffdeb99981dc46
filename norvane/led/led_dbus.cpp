// The "LED" interface of norvane1.
#include "foundation/dbus/dbus.h"
#include "norvane/led/led.h"

namespace hesk::norvane::led {

Result<Handlers> NewLEDHandlers(dbus::Service& service, const Options& options) {
  Handlers h = MakeLEDHandlers(options);
  dbus::Interface iface(dbus::InterfaceName("norvane1", "LED"));
  // Takes two 32-bit integers and returns nothing. The captured shared pointer keeps the LED
  // service, and through it the three handlers, alive as long as the registered method exists.
  iface.Method("HandleLEDDBus", "ii", "",
               [svc = h.service](int32_t mode, int32_t state) -> Result<void> {
                 return svc->HandleLEDDBus(mode, state);
               });
  if (auto r = service.Export(dbus::ObjectPath("norvane1"), std::move(iface)); !r) {
    return tl::unexpected(r.error());
  }
  return h;
}

}  // namespace hesk::norvane::led
