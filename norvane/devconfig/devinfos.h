#pragma once
// The device's identity and network status for GET on the service's base
// path, and its creation year.
#include <optional>
#include <string>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"
#include "foundation/rest/rest.h"

namespace hesk::norvane::devconfig {

struct IPv4WithMask {
  std::string address;  // dotted decimal
  std::string mask;     // dotted decimal
};

// Hardware address of "br0" ("" when it has none or cannot be found; the
// latter is logged).
std::string GetMac();
// IPv4 address of "br0": the first of global scope, else the first labelled
// "preset", else the last listed.  All interfaces when "br0" is missing.
std::optional<IPv4WithMask> GetIP();
// Gateway of the IPv4 default route of the main table with the smallest
// metric (of equal metrics the later listed).
std::optional<std::string> GetDefaultRoute();
// IPv4 DNS servers that systemd-resolved reports, in its order.
inline constexpr const char* kResolvedBusName = "org.freedesktop.resolve1";
Result<std::vector<std::string>> GetDNSServers(const std::string& busName = kResolvedBusName);
// "" when the device-information library cannot tell (logged).
std::string GetCreationYear();

// The DeviceInfos record: Mac, Serial, ProductName, DeviceType,
// FirmwareVersion, hostname, network.
nlohmann::ordered_json DeviceInfos();

// GET on the base path and GET "/creationyear".
rest::Response HandleGetDeviceInfos(const rest::Request&);
rest::Response HandleGetCreationYear(const rest::Request&);

// "255.255.255.0" for 24; "" outside 0..32.
std::string MaskOfPrefix(int prefixLength);

}  // namespace hesk::norvane::devconfig
