#include "foundation/device/device.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <netlink/errno.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>

#include "foundation/config/config.h"
#include "foundation/device/quillon_shim.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::device {

namespace {

std::string Copy(const char* s) { return s ? std::string(s) : std::string(); }

struct SockFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct LinkPut {
  void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct CacheFree {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Link = std::unique_ptr<rtnl_link, LinkPut>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;

Sock Connect() {
  Sock sock(nl_socket_alloc());
  if (sock && nl_connect(sock.get(), NETLINK_ROUTE) < 0) sock.reset();
  return sock;
}

Link LookUp(nl_sock* sock, const char* name) {
  rtnl_link* link = nullptr;
  if (!sock || rtnl_link_get_kernel(sock, 0, name, &link) < 0) return nullptr;
  return Link(link);
}

}  // namespace

std::string GetDeviceSerial() { return Copy(hesk_quillon_serial()); }
std::string GetFirmwareVersion() { return Copy(hesk_quillon_firmware_version()); }
std::string GetHardwareRevision() { return Copy(hesk_quillon_hardware_revision()); }
std::string GetProductName() { return Copy(hesk_quillon_product_name()); }
std::string GetDeviceType() { return Copy(hesk_quillon_device_type()); }

std::string FormatMac(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    if (i > 0) out.push_back(':');
    out += pair;
  }
  return out;
}

Result<std::string> GetBridgeMac() {
  Sock sock = Connect();
  rtnl_link* raw = nullptr;
  const int r = sock ? rtnl_link_get_kernel(sock.get(), 0, kBridge, &raw) : -NLE_NOMEM;
  Link link(raw);
  if (r < 0 || !link) return Fail(nl_geterror(r));
  nl_addr* addr = rtnl_link_get_addr(link.get());
  if (!addr || nl_addr_get_len(addr) == 0) return std::string();
  return FormatMac(static_cast<const uint8_t*>(nl_addr_get_binary_addr(addr)), nl_addr_get_len(addr));
}

std::string GetDeviceMac() {
  auto mac = GetBridgeMac();
  if (!mac) {
    log::Error("Failed to get MAC address of br0");
    return "";
  }
  return *mac;
}

std::vector<BridgeAddress> GetBridgeAddresses() {
  std::vector<BridgeAddress> out;
  Sock sock = Connect();
  if (!sock) return out;
  // Without the link, the addresses of every interface are looked at.
  Link link = LookUp(sock.get(), kBridge);
  const int index = link ? rtnl_link_get_ifindex(link.get()) : 0;
  nl_cache* raw = nullptr;
  if (rtnl_addr_alloc_cache(sock.get(), &raw) < 0) return out;
  Cache cache(raw);
  for (nl_object* obj = nl_cache_get_first(cache.get()); obj; obj = nl_cache_get_next(obj)) {
    auto* a = reinterpret_cast<rtnl_addr*>(obj);
    if (rtnl_addr_get_family(a) != AF_INET) continue;
    if (index != 0 && rtnl_addr_get_ifindex(a) != index) continue;
    BridgeAddress entry;
    nl_addr* local = rtnl_addr_get_local(a);
    char text[INET_ADDRSTRLEN] = {};
    if (local && nl_addr_get_family(local) == AF_INET && nl_addr_get_len(local) == 4 &&
        inet_ntop(AF_INET, nl_addr_get_binary_addr(local), text, sizeof text))
      entry.address = text;
    entry.prefixLength = rtnl_addr_get_prefixlen(a);
    entry.global = rtnl_addr_get_scope(a) == RT_SCOPE_UNIVERSE;
    entry.label = Copy(rtnl_addr_get_label(a));
    out.push_back(std::move(entry));
  }
  return out;
}

std::string GetDeviceIP() {
  std::string first, last;
  for (const auto& a : GetBridgeAddresses()) {
    if (a.address.empty()) continue;
    if (first.empty() && a.global) first = a.address;
    last = a.address;
  }
  return first.empty() ? last : first;
}

Result<std::string> GetTimezone() {
  std::string zone;
  auto r = config::ReadJSON(paths::Under(kTimezoneFile), zone);
  if (!r) return tl::unexpected(r.error());
  return zone;
}

bool GetTimestampValidity() {
  struct stat st{};
  if (stat(paths::Under(kTimeInvalidMarker).c_str(), &st) == 0) return false;
  return errno == ENOENT;  // any other doubt counts as an invalid time
}

namespace {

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
