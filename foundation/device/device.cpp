/*
 * Answers questions about the device: its identity, the MAC and IPv4 addresses of the bridge, the
 * timezone and whether the clock can be relied on. Identity strings come from the hesk_quillon
 * functions, bridge data from the kernel through libnl, and the rest from files below the
 * configured root. Each bridge query builds its own Netlink, checks its error, connects and wraps
 * what it receives in owners that release it. The class at the end offers the same free functions
 * through the Info interface and keeps no state of its own.
 */
#include "foundation/device/device.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include <netlink/errno.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>

#include "foundation/config/config.h"
#include "foundation/device/quillon_shim.h"
#include "foundation/dl/library.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::device {

namespace {

// Turns a null pointer into an empty string, so a caller cannot tell a missing value from an empty
// one.
std::string Copy(const char* s) { return s ? std::string(s) : std::string(); }

// libnl, opened for each look at "br0" and closed after it.  Most programs
// that link this module never ask for the bridge (the wallbox driver asks
// only for the time's validity), and the configuration service asks on a
// user's request: linked at start, the two libraries with their data,
// relocations and registered cache types would stay mapped for good.
constexpr const char* kRouteLibrary = "libnl-route-3.so.200";

// A table of libnl functions found at run time. Check error() before calling through any pointer,
// as they may be null when it is not empty. Declare the object ahead of everything obtained
// through it, so that it is destroyed last.
class Netlink {
 public:
  Netlink() : library_(kRouteLibrary) {
    if (!library_.error().empty()) {
      error_ = library_.error();
      return;
    }
    // The route library's handle also finds what libnl-3 (its dependency) defines.
    const auto& l = library_;
    // The chain stops at the first name that is not found, and the pointers after it stay null. If
    // nl_connect were missing, socketFree would be set but geterror would not, so a partly filled
    // table must not be used.
    const bool all = l.Resolve("nl_socket_alloc", socketAlloc) && l.Resolve("nl_socket_free", socketFree) &&
                     l.Resolve("nl_connect", connect) && l.Resolve("nl_geterror", geterror) &&
                     l.Resolve("nl_addr_get_len", addrLen) && l.Resolve("nl_addr_get_binary_addr", addrBinary) &&
                     l.Resolve("nl_addr_get_family", addrFamily) && l.Resolve("nl_cache_free", cacheFree) &&
                     l.Resolve("nl_cache_get_first", cacheFirst) && l.Resolve("nl_cache_get_next", cacheNext) &&
                     l.Resolve("rtnl_link_get_kernel", linkGetKernel) && l.Resolve("rtnl_link_put", linkPut) &&
                     l.Resolve("rtnl_link_get_addr", linkAddr) && l.Resolve("rtnl_link_get_ifindex", linkIfindex) &&
                     l.Resolve("rtnl_addr_alloc_cache", addrAllocCache) &&
                     l.Resolve("rtnl_addr_get_family", addrGetFamily) &&
                     l.Resolve("rtnl_addr_get_ifindex", addrIfindex) && l.Resolve("rtnl_addr_get_local", addrLocal) &&
                     l.Resolve("rtnl_addr_get_prefixlen", addrPrefixlen) &&
                     l.Resolve("rtnl_addr_get_scope", addrScope) && l.Resolve("rtnl_addr_get_label", addrLabel);
    if (!all) error_ = fmt::format("{} lacks a function the device module calls", kRouteLibrary);
  }

  // Empty when every function was found.
  const std::string& error() const { return error_; }

  // Each pointer type has to agree with libnl's own declaration, because a call through a
  // different function type is undefined.
  nl_sock* (*socketAlloc)() = nullptr;
  void (*socketFree)(nl_sock*) = nullptr;
  int (*connect)(nl_sock*, int) = nullptr;
  const char* (*geterror)(int) = nullptr;
  unsigned int (*addrLen)(const nl_addr*) = nullptr;
  void* (*addrBinary)(const nl_addr*) = nullptr;
  int (*addrFamily)(const nl_addr*) = nullptr;
  void (*cacheFree)(nl_cache*) = nullptr;
  nl_object* (*cacheFirst)(nl_cache*) = nullptr;
  nl_object* (*cacheNext)(nl_object*) = nullptr;
  int (*linkGetKernel)(nl_sock*, int, const char*, rtnl_link**) = nullptr;
  void (*linkPut)(rtnl_link*) = nullptr;
  nl_addr* (*linkAddr)(rtnl_link*) = nullptr;
  int (*linkIfindex)(rtnl_link*) = nullptr;
  int (*addrAllocCache)(nl_sock*, nl_cache**) = nullptr;
  int (*addrGetFamily)(rtnl_addr*) = nullptr;
  int (*addrIfindex)(rtnl_addr*) = nullptr;
  nl_addr* (*addrLocal)(rtnl_addr*) = nullptr;
  int (*addrPrefixlen)(rtnl_addr*) = nullptr;
  int (*addrScope)(rtnl_addr*) = nullptr;
  char* (*addrLabel)(rtnl_addr*) = nullptr;

  // Owners that give an object back through the library; they must go
  // before the library does.
  template <class T>
  using Owned = std::unique_ptr<T, void (*)(T*)>;

  // Returns an empty owner when allocation or connecting fails, so callers have one thing to test.
  // A socket that could not connect is freed by the reset.
  Owned<nl_sock> Connect() const {
    Owned<nl_sock> sock(socketAlloc(), socketFree);
    if (sock && connect(sock.get(), NETLINK_ROUTE) < 0) sock.reset();
    return sock;
  }
  // Accepts null, since unique_ptr does not run its deleter then. A link is given back with
  // linkPut, which drops a reference, whereas a cache is freed outright.
  Owned<rtnl_link> Own(rtnl_link* link) const { return Owned<rtnl_link>(link, linkPut); }
  Owned<nl_cache> Own(nl_cache* cache) const { return Owned<nl_cache>(cache, cacheFree); }

 private:
  dl::Library library_;
  std::string error_;
};

}  // namespace

std::string GetDeviceSerial() { return Copy(hesk_quillon_serial()); }
std::string GetFirmwareVersion() { return Copy(hesk_quillon_firmware_version()); }
std::string GetHardwareRevision() { return Copy(hesk_quillon_hardware_revision()); }
std::string GetProductName() { return Copy(hesk_quillon_product_name()); }
std::string GetDeviceType() { return Copy(hesk_quillon_device_type()); }

// Joins the bytes as two lower-case hex digits each with colons between them: 0x02, 0x00, 0x5e
// give "02:00:5e". A length of zero gives an empty string.
std::string FormatMac(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // Two digits and the terminator need three bytes, as a uint8_t never prints longer than "ff".
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    if (i > 0) out.push_back(':');
    out += pair;
  }
  return out;
}

// An error means the bridge could not be looked up, while success with an empty string means it
// has no link-layer address.
Result<std::string> GetBridgeMac() {
  const Netlink nl;
  if (!nl.error().empty()) return Fail(nl.error());
  auto sock = nl.Connect();
  rtnl_link* raw = nullptr;
  // Index 0 makes libnl search by name. Without a socket, r still gets a negative code, so the
  // check below has something to turn into text.
  const int r = sock ? nl.linkGetKernel(sock.get(), 0, kBridge, &raw) : -NLE_NOMEM;
  // Ownership is taken before the result is checked, so the link is released on every way out.
  auto link = nl.Own(raw);
  if (r < 0 || !link) return Fail(nl.geterror(r));
  // The address belongs to the link and must not be freed here. It is formatted while the link is
  // still held.
  nl_addr* addr = nl.linkAddr(link.get());
  if (!addr || nl.addrLen(addr) == 0) return std::string();
  return FormatMac(static_cast<const uint8_t*>(nl.addrBinary(addr)), nl.addrLen(addr));
}

// Folds a failure into an empty string after logging it. Callers that must tell a failure from a
// bridge without an address need GetBridgeMac.
std::string GetDeviceMac() {
  auto mac = GetBridgeMac();
  if (!mac) {
    log::Error("Failed to get MAC address of br0");
    return "";
  }
  return *mac;
}

// An empty list can mean that there are no IPv4 addresses or that the query failed.
std::vector<BridgeAddress> GetBridgeAddresses() {
  std::vector<BridgeAddress> out;
  const Netlink nl;
  if (!nl.error().empty()) {
    log::Errorf("Cannot list the addresses of {}: {}", kBridge, nl.error());
    return out;
  }
  auto sock = nl.Connect();
  if (!sock) return out;
  // Without the link, the addresses of every interface are looked at.
  rtnl_link* rawLink = nullptr;
  if (nl.linkGetKernel(sock.get(), 0, kBridge, &rawLink) < 0) rawLink = nullptr;
  auto link = nl.Own(rawLink);
  // The kernel numbers interfaces from 1, so 0 is free to mean that no filter applies.
  const int index = link ? nl.linkIfindex(link.get()) : 0;
  nl_cache* raw = nullptr;
  if (nl.addrAllocCache(sock.get(), &raw) < 0) return out;
  auto cache = nl.Own(raw);
  for (nl_object* obj = nl.cacheFirst(cache.get()); obj; obj = nl.cacheNext(obj)) {
    // The address cache holds only rtnl_addr objects, which libnl hands out under their common
    // base type. They belong to the cache, so the loop frees nothing.
    auto* a = reinterpret_cast<rtnl_addr*>(obj);
    if (nl.addrGetFamily(a) != AF_INET) continue;
    if (index != 0 && nl.addrIfindex(a) != index) continue;
    BridgeAddress entry;
    nl_addr* local = nl.addrLocal(a);
    char text[INET_ADDRSTRLEN] = {};
    // Family and length are checked first because inet_ntop reads four bytes. If a check fails,
    // the entry is still added, just without address text, and GetDeviceIP passes over it.
    if (local && nl.addrFamily(local) == AF_INET && nl.addrLen(local) == 4 &&
        inet_ntop(AF_INET, nl.addrBinary(local), text, sizeof text))
      entry.address = text;
    entry.prefixLength = nl.addrPrefixlen(a);
    entry.global = nl.addrScope(a) == RT_SCOPE_UNIVERSE;
    entry.label = Copy(nl.addrLabel(a));
    out.push_back(std::move(entry));
  }
  return out;
}

// Prefers the first global address and falls back to the last one of any scope. With A (link
// scope), B and C (both global) the result is B; with only A and D, neither global, it is D. No
// usable address gives an empty string.
std::string GetDeviceIP() {
  std::string first, last;
  for (const auto& a : GetBridgeAddresses()) {
    if (a.address.empty()) continue;
    if (first.empty() && a.global) first = a.address;
    last = a.address;
  }
  return first.empty() ? last : first;
}

// Reads the zone afresh on each call and passes a read error on unchanged, without putting a
// default in its place.
Result<std::string> GetTimezone() {
  std::string zone;
  auto r = config::ReadJSON(paths::Under(kTimezoneFile), zone);
  if (!r) return tl::unexpected(r.error());
  return zone;
}

// The time is valid only when the marker file is known to be absent. If stat fails with EACCES,
// for example, the marker might exist, so the answer is false.
bool GetTimestampValidity() {
  struct stat st{};
  if (stat(paths::Under(kTimeInvalidMarker).c_str(), &st) == 0) return false;
  return errno == ENOENT;  // any other doubt counts as an invalid time
}

namespace {

// The device:: prefix is essential: without it, a method such as GetDeviceType would find its own
// name first and call itself without end.
class DeviceInfo final : public Info {
 public:
  std::string GetDeviceType() const override { return device::GetDeviceType(); }
  std::string GetFirmwareVersion() const override { return device::GetFirmwareVersion(); }
  std::string GetHardwareRevision() const override { return device::GetHardwareRevision(); }
  std::string GetIP() const override { return device::GetDeviceIP(); }
  std::string GetMac() const override { return device::GetDeviceMac(); }
  std::string GetProductName() const override { return device::GetProductName(); }
  std::string GetSerial() const override { return device::GetDeviceSerial(); }
  bool GetTimestampValidity() const override { return device::GetTimestampValidity(); }
  Result<std::string> GetTimezone() const override { return device::GetTimezone(); }
};

}  // namespace

std::unique_ptr<Info> NewInfo() { return std::make_unique<DeviceInfo>(); }

}  // namespace hesk::device
