#pragma once
// What a service program knows about the device it runs on: identity from the
// device-information library, MAC and IPv4 address of the bridge "br0", the
// configured time zone, and whether the system time can be trusted.  Nothing
// is cached; every call looks again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::device {

inline constexpr const char* kBridge = "br0";
// Below the path root (hesk::paths::Under).
inline constexpr const char* kTimezoneFile = "/cfglog/system/timezone.json";
inline constexpr const char* kTimeInvalidMarker = "/run/hesk/system/time-invalid";

// Identity texts of the library; a missing value is "".
std::string GetDeviceSerial();
std::string GetFirmwareVersion();
std::string GetHardwareRevision();
std::string GetProductName();
std::string GetDeviceType();

// Hardware address of "br0" as lower-case hex pairs joined by ":"; "" when it
// has none, and "" with the error logged when "br0" cannot be looked up.
std::string GetDeviceMac();
// The same, with netlink's text as the error when "br0" cannot be looked up.
Result<std::string> GetBridgeMac();
// The first global IPv4 address of "br0" in the kernel's order, else the
// last one listed, else "".
std::string GetDeviceIP();

// One IPv4 address as the kernel lists it.
struct BridgeAddress {
  std::string address;  // dotted decimal; "" when the kernel gave none readable
  int prefixLength = 0;
  bool global = false;  // of universe scope
  std::string label;
};
// The IPv4 addresses of "br0" in the kernel's order (of every interface when
// "br0" is missing); none when netlink cannot be asked.
std::vector<BridgeAddress> GetBridgeAddresses();
// The zone name of the time-zone file (one JSON string); a missing or
// unreadable file, or another JSON value, is the error.
Result<std::string> GetTimezone();
// True only when the time-invalid marker certainly does not exist.
bool GetTimestampValidity();

// "00:1a:ff" for the bytes 0x00 0x1a 0xff.
std::string FormatMac(const uint8_t* bytes, size_t length);

// The same operations behind an interface, for modules that are given one.
class Info {
 public:
  virtual ~Info() = default;
  virtual std::string GetDeviceType() const = 0;
  virtual std::string GetFirmwareVersion() const = 0;
  virtual std::string GetHardwareRevision() const = 0;
  virtual std::string GetIP() const = 0;
  virtual std::string GetMac() const = 0;
  virtual std::string GetProductName() const = 0;
  virtual std::string GetSerial() const = 0;
  virtual bool GetTimestampValidity() const = 0;
  virtual Result<std::string> GetTimezone() const = 0;
};

std::unique_ptr<Info> NewInfo();

}  // namespace hesk::device
