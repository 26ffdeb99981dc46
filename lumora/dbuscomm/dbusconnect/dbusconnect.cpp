/*
 * Builds the SHIP interface from lambdas over shared handlers and exports it on a D-Bus service.
 * Each lambda holds its own shared_ptr copies, so the handlers live as long as the lambdas do.
 * Devices are looked up by normalised SKI in a copy of the remote table, so the caller's spelling
 * of the SKI may differ and no pairing lock is held between two calls. Errors of the pairing
 * handler get the prefix "EEBus error: ", except those of DbusInitializeEEBus, which pass
 * unchanged.
 */
#include "lumora/dbuscomm/dbusconnect/dbusconnect.h"

#include <fmt/format.h>

#include "foundation/log/log.h"

namespace hesk::lumora::dbuscomm {
namespace {

namespace mt = msgtypes;

tl::unexpected<Error> EebusFail(const Error& e) { return Fail("EEBus error: " + e.message); }

// Holds no reference to the service, so neither Destructor() nor deleting it withdraws the
// exported interface.
class Face final : public DbusHandler {
 public:
  void Destructor() override {}
};

}  // namespace

dbus::Interface ShipInterface(std::shared_ptr<const configuration::Handler> config,
                              std::shared_ptr<shipinterface::Handler> pairing,
                              std::shared_ptr<localmqttpublish::Handler> publisher) {
  dbus::Interface iface(dbus::InterfaceName(kShipServiceWord, "SHIP"));
  iface.Method("DbusConnect", "s", "", [pairing](const std::string& ski) -> Result<void> {
    // Uses the table as it stands and starts no scan: a device not listed yet is refused until a
    // scan has found it.
    auto devices = pairing->GetRemoteDevices();
    auto it = devices.find(mt::NormalSki(ski));
    if (it == devices.end()) return Fail("EEBus error: EEBus Device with passed SKI does not exist");
    if (auto r = pairing->AddPreTrust(it->second); !r) return EebusFail(r.error());
    return {};
  });
  iface.Method("DbusDisconnect", "s", "", [pairing](const std::string& ski) -> Result<void> {
    // The scan comes first because Disconnect returns at once for a record whose connected flag is
    // false, and the scan refreshes those flags.
    if (auto r = pairing->ScanDiscoveredDevices(); !r) {
      log::Error("Scan of EEBus devices failed:", r.error().message);
      return EebusFail(r.error());
    }
    // A failed revoke ends the call here and leaves the connection standing.
    if (auto r = pairing->RevokeTrusts(ski); !r) return EebusFail(r.error());
    auto devices = pairing->GetRemoteDevices();
    // Unlike in DbusConnect, a SKI that is not listed is no error: there is just nothing to
    // disconnect.
    if (auto it = devices.find(mt::NormalSki(ski)); it != devices.end()) {
      if (auto r = pairing->Disconnect(it->second); !r) return EebusFail(r.error());
    }
    // Brings the trust and connected flags in line again after the revoke. The list published next
    // comes from the connection reports, not from this table.
    if (auto r = pairing->ScanDiscoveredDevices(); !r) {
      log::Error("Scan of EEBus devices failed:", r.error().message);
      return EebusFail(r.error());
    }
    pairing->PublishConnectedDevices();
    return {};
  });
  iface.Method("DbusSearchDevices", "", "", [pairing, publisher]() -> Result<void> {
    if (auto r = pairing->ScanDiscoveredDevices(); !r) {
      log::Error("Scan of EEBus devices failed:", r.error().message);
      return EebusFail(r.error());
    }
    mt::DiscoveredDevices list;
    // Sends the SKI as the record spells it, not the normalised key. Trusted devices that the scan
    // did not find are listed too, since the scan merges them in.
    for (const auto& [ski, device] : pairing->GetRemoteDevices()) list.devices.push_back({device.ski, device.shipId});
    if (auto r = publisher->Publish(localmqttpublish::kDiscoveredDevicesTopic, list, true); !r) {
      const std::string err =
          fmt::format("Cannot publish MQTT message for topic: {}", localmqttpublish::kDiscoveredDevicesTopic);
      log::Error(err);
      return Fail("EEBus error: " + err);
    }
    return {};
  });
  iface.Method("DbusInitializeEEBus", "sssss", "",
               [config, pairing](const std::string& shipID, const std::string& instanceName, const std::string& brand,
                                 const std::string& modelName, const std::string& deviceType) -> Result<void> {
                 if (config->GetRequireExternalInit() == 0)
                   return Fail("EEBus Device has already been initialised internally. Cannot Re-Initialise externally");
                 // All five texts are required; a single empty one refuses the call before the
                 // engine is asked.
                 if (shipID.empty() || instanceName.empty() || brand.empty() || modelName.empty() ||
                     deviceType.empty())
                   return Fail(fmt::format(
                       "invalid arguments: shipID: {}, instanceName: {}, brand: {}, modelName: {}, deviceType: {}",
                       shipID, instanceName, brand, modelName, deviceType));
                 return pairing->InitializeExternally(shipID, instanceName, brand, modelName, deviceType);
               });
  return iface;
}

Result<std::unique_ptr<DbusHandler>> NewDbusConnectHandler(dbus::Service& service,
                                                           std::shared_ptr<const configuration::Handler> config,
                                                           std::shared_ptr<shipinterface::Handler> pairing,
                                                           std::shared_ptr<localmqttpublish::Handler> publisher) {
  if (auto r = service.Export(dbus::ObjectPath(kShipServiceWord),
                              ShipInterface(std::move(config), std::move(pairing), std::move(publisher)));
      !r)
    return tl::unexpected(r.error());
  return std::unique_ptr<DbusHandler>(std::make_unique<Face>());
}

}  // namespace hesk::lumora::dbuscomm
