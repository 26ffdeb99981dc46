/*
 * Gathers the device's identity and IPv4 network state into JSON for two REST answers. DeviceInfos
 * draws together the bridge's MAC and address, the default gateway from a netlink route dump and
 * the DNS servers from systemd-resolved over the system bus. These network lookups report failure
 * as an empty string, an empty optional or a failed Result, so one missing source affects its own
 * entry and the rest of the answer still goes out.
 */
#include "norvane/devconfig/devinfos.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <systemd/sd-bus.h>

#include "foundation/device/device.h"
#include "foundation/device/quillon_shim.h"
#include "foundation/log/log.h"

namespace hesk::norvane::devconfig {

namespace {

// NLMSG_OK with the signs of its comparison made plain: a whole header and
// the message it announces lie within the `left` bytes read.
bool MessageFits(const nlmsghdr* h, int left) {
  // The size of left is tested first because nlmsg_len may be read only once a whole header is
  // there. Requiring at least a header's length also keeps NLMSG_NEXT moving forward; with 20
  // bytes left, a message announcing 36 is rejected.
  return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(left);
}

std::string Dotted(const void* bytes) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, bytes, text, sizeof text)) return "";
  return text;
}

std::string Copy(const char* s) { return s ? std::string(s) : std::string(); }

struct BusUnref {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

std::string BusErrorText(int r, const sd_bus_error& e) {
  if (e.message) return e.message;
  return std::strerror(-r);
}

}  // namespace

std::string MaskOfPrefix(int n) {
  if (n < 0 || n > 32) return "";
  // A shift by 32 is undefined for a 32-bit value, so prefix 0 is handled apart. For 24 the shift
  // is 8, giving 0xFFFFFF00, which htonl puts in network order for 255.255.255.0.
  uint32_t bits = n == 0 ? 0 : htonl(~uint32_t{0} << (32 - n));
  return Dotted(&bits);
}

std::string GetMac() {
  auto mac = device::GetBridgeMac();
  if (!mac) {
    log::Errorf("error: failed to get MAC address of br0: {}", mac.error().message);
    return "";
  }
  return *mac;
}

std::optional<IPv4WithMask> GetIP() {
  const auto list = device::GetBridgeAddresses();
  const device::BridgeAddress* chosen = nullptr;
  // A global address wins, then one labelled "preset", then the last in the list; within the first
  // two groups the earliest entry is taken.
  for (const auto& a : list) {
    if (a.global) {
      chosen = &a;
      break;
    }
  }
  if (!chosen) {
    for (const auto& a : list) {
      if (a.label == "preset") {
        chosen = &a;
        break;
      }
    }
  }
  if (!chosen && !list.empty()) chosen = &list.back();
  if (!chosen || chosen->address.empty()) return std::nullopt;
  return IPv4WithMask{chosen->address, MaskOfPrefix(chosen->prefixLength)};
}

std::optional<std::string> GetDefaultRoute() {
  // A plain route dump: the netlink cache would fold routes that differ only
  // in their gateway into one entry.
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::nullopt;
  struct FdClose {
    int fd;
    ~FdClose() { ::close(fd); }
  } guard{fd};
  // The timeout applies to each recv, so a reply that stalls before NLMSG_DONE ends as nullopt
  // rather than blocking the request.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr h;
    rtmsg r;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.h.nlmsg_type = RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.r.rtm_family = AF_INET;
  if (::send(fd, &req, req.h.nlmsg_len, 0) < 0) return std::nullopt;

  std::optional<std::string> best;
  uint32_t bestMetric = 0;
  std::vector<char> buf(32768);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); MessageFits(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        // An empty best means the winning default route names no gateway; a route with a higher
        // metric is not used in its place.
        if (best && best->empty()) return std::nullopt;
        return best;
      }
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      auto* r = static_cast<rtmsg*>(NLMSG_DATA(h));
      if (r->rtm_family != AF_INET || r->rtm_dst_len != 0) continue;
      // rtm_table has only eight bits, so RTA_TABLE replaces it when present. A route without
      // RTA_PRIORITY keeps metric 0, the most preferred.
      uint32_t table = r->rtm_table, metric = 0;
      std::string gateway;
      int len = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) std::memcpy(&table, RTA_DATA(a), 4);
        if (a->rta_type == RTA_PRIORITY && RTA_PAYLOAD(a) >= 4) std::memcpy(&metric, RTA_DATA(a), 4);
        if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) == 4) gateway = Dotted(RTA_DATA(a));
      }
      if (table != RT_TABLE_MAIN) continue;
      // The lowest metric wins and a tie goes to the later route: metrics 100, 20, 20 in dump
      // order leave the third gateway.
      if (!best || metric <= bestMetric) {
        best = gateway;
        bestMetric = metric;
      }
    }
  }
}

Result<std::vector<std::string>> GetDNSServers(const std::string& busName) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);  // DBUS_SYSTEM_BUS_ADDRESS is honoured
  // Declared before reply, so the message is released before the bus it came from.
  std::unique_ptr<sd_bus, BusUnref> bus(raw);
  if (r < 0) return Fail(std::string("cannot connect to the system bus: ") + std::strerror(-r));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* m = nullptr;
  r = sd_bus_get_property(bus.get(), busName.c_str(), "/org/freedesktop/resolve1",
                          "org.freedesktop.resolve1.Manager", "DNS", &error, &m, "a(iiay)");
  std::unique_ptr<sd_bus_message, MsgUnref> reply(m);
  if (r < 0) {
    // The text is copied out before sd_bus_error_free releases the error's own string.
    std::string text = BusErrorText(r, error);
    sd_bus_error_free(&error);
    return Fail(text);
  }
  std::vector<std::string> out;
  auto bad = [] { return Fail("cannot decode the DNS server list"); };
  if (sd_bus_message_enter_container(m, 'a', "(iiay)") < 0) return bad();
  for (;;) {
    r = sd_bus_message_enter_container(m, 'r', "iiay");
    if (r == 0) break;
    if (r < 0) return bad();
    int32_t ifindex = 0, family = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read(m, "ii", &ifindex, &family) < 0) return bad();
    if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) return bad();
    if (sd_bus_message_exit_container(m) < 0) return bad();
    // bytes points into the message, so Dotted turns it into a string while reply still holds it;
    // servers of other families are left out.
    if (family == AF_INET && size == 4) out.push_back(Dotted(bytes));
  }
  sd_bus_message_exit_container(m);
  return out;
}

std::string GetCreationYear() {
  std::string year = Copy(hesk_quillon_creation_year());
  if (year.empty()) log::Warning("Cannot query the creation year. Old libquillon?");
  return year;
}

nlohmann::ordered_json DeviceInfos() {
  nlohmann::ordered_json j;
  j["Mac"] = GetMac();
  j["Serial"] = device::GetDeviceSerial();
  j["ProductName"] = device::GetProductName();
  j["DeviceType"] = device::GetDeviceType();
  j["FirmwareVersion"] = device::GetFirmwareVersion();
  // One byte is held back so that a truncated name still ends in a zero.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) j["hostname"] = std::string(host);
  nlohmann::ordered_json net = nlohmann::ordered_json::object();
  if (auto ip = GetIP()) {
    net["ip"] = ip->address;
    if (!ip->mask.empty()) net["mask"] = ip->mask;
  }
  if (auto gw = GetDefaultRoute()) net["gateway"] = *gw;
  auto dns = GetDNSServers();
  if (!dns) log::Error("error retrieving network status: " + dns.error().message);
  if (dns && !dns->empty()) {
    net["dns"] = *dns;
  } else {
    // A failed query and an empty list both give null, whereas ip, mask and gateway are left out
    // when unknown.
    net["dns"] = nullptr;
  }
  j["network"] = std::move(net);
  return j;
}

rest::Response HandleGetDeviceInfos(const rest::Request&) { return rest::NewOrderedJSONResponse(200, DeviceInfos()); }

rest::Response HandleGetCreationYear(const rest::Request&) {
  nlohmann::ordered_json j;
  j["creation_year"] = GetCreationYear();
  return rest::NewOrderedJSONResponse(200, j);
}

}  // namespace hesk::norvane::devconfig
