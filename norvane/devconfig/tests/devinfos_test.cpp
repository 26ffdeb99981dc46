// Device information over REST inside a network namespace of the test's own
// with a bridge "br0": address and gateway choice, MAC format, identity
// texts from the device-information library stand-in.
#include "norvane/devconfig/devinfos.h"

#include <linux/rtnetlink.h>

#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <systemd/sd-bus.h>

#include <thread>

#include "foundation/json/nlohmann.h"
#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane::devconfig {
namespace {

using testing::NetNamespace;

// Holds the assertions that run inside the namespace. Each test here has a DevInfos test of the
// same name, which prepares the addresses and routes and then starts this program again for the
// inner one.
class DevInfosInner : public testing::RestTest {
 protected:
  void SetUp() override {
    if (!NetNamespace::Inner()) GTEST_SKIP() << "runs inside the namespace of DevInfos tests";
    root.Write("etc/quillon.conf",
               "serial=HESK-2026-000123\nproduct_name=hesk home controller\ndevice_type=hesk-hc1\n"
               "firmware_version=1.0.0\ncreation_year=2026\n");
    server->AddAuthRoute("GET", "", "user", HandleGetDeviceInfos);
    server->AddRoute("GET", "/creationyear", HandleGetCreationYear);
    Serve();
  }
  // Stops request handling while the fixture is still whole; the base destructor's own Stop comes
  // later.
  ~DevInfosInner() override { server->Stop(); }

  nlohmann::ordered_json Infos() {
    auto r = Http("GET", "", kUser);
    EXPECT_EQ(r.status, 200);
    // With exceptions turned off, a body that is not JSON gives a discarded value, so the test
    // fails on its comparison instead of on a throw.
    return nlohmann::ordered_json::parse(r.body, nullptr, false);
  }
};

TEST_F(DevInfosInner, GlobalAddressAndBestGateway) {
  auto j = Infos();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  nlohmann::ordered_json want = {
      {"Mac", "00:1a:2b:3c:4d:5e"},
      {"Serial", "HESK-2026-000123"},
      {"ProductName", "hesk home controller"},
      {"DeviceType", "hesk-hc1"},
      {"FirmwareVersion", "1.0.0"},
      {"hostname", host},
      // No resolver service on the test bus: "dns" is null.
      {"network", {{"ip", "192.168.1.20"}, {"mask", "255.255.255.0"}, {"gateway", "192.168.1.3"}, {"dns", nullptr}}},
  };
  // Comparing the dumped text of ordered JSON checks the order of the keys as well as their
  // values.
  EXPECT_EQ(j.dump(), want.dump());
  // The device information needs a token, while the creation year below is served without one.
  EXPECT_EQ(Http("GET", "").status, 401);
  auto year = Http("GET", "/creationyear");
  EXPECT_EQ(year.status, 200);
  EXPECT_EQ(year.body, R"({"creation_year":"2026"})");
}

TEST_F(DevInfosInner, NoGlobalAddressTakesTheLast) {
  auto j = Infos();
  EXPECT_EQ(j["network"].dump(), R"({"ip":"10.1.2.3","mask":"255.0.0.0","dns":null})");
}

// "ip" refuses labels that do not begin with the interface's name; the
// kernel takes them, so the labelled address is added over netlink here.
void AddAddress(const char* cidr, const char* label) {
  nl_sock* sock = nl_socket_alloc();
  // A failed ASSERT returns from this helper only; the calling test goes on and then fails at its
  // own comparison.
  ASSERT_TRUE(sock);
  ASSERT_GE(nl_connect(sock, NETLINK_ROUTE), 0);
  rtnl_link* link = nullptr;
  // Looks the bridge up in the kernel, because the address is tied to an interface index and not
  // to a name.
  ASSERT_GE(rtnl_link_get_kernel(sock, 0, "br0", &link), 0);
  rtnl_addr* a = rtnl_addr_alloc();
  rtnl_addr_set_ifindex(a, rtnl_link_get_ifindex(link));
  nl_addr* local = nullptr;
  ASSERT_GE(nl_addr_parse(cidr, AF_INET, &local), 0);
  rtnl_addr_set_local(a, local);
  // Link scope keeps the address out of the choice of a global one, which would otherwise decide
  // the result before the label could matter.
  rtnl_addr_set_scope(a, RT_SCOPE_LINK);
  if (label) rtnl_addr_set_label(a, label);
  EXPECT_GE(rtnl_addr_add(sock, a, 0), 0);
  // The address object holds its own reference to the parsed address, so the one obtained from
  // nl_addr_parse is released separately.
  nl_addr_put(local);
  rtnl_addr_put(a);
  rtnl_link_put(link);
  nl_socket_free(sock);
}

TEST_F(DevInfosInner, PresetLabelBeforeTheLast) {
  AddAddress("10.9.9.9/8", "preset");
  AddAddress("172.16.0.1/12", nullptr);
  auto j = Infos();
  EXPECT_EQ(j["network"].dump(), R"({"ip":"10.9.9.9","mask":"255.0.0.0","dns":null})");
}

TEST_F(DevInfosInner, NoBridge) {
  auto j = Infos();
  // The outer test deleted br0, and the missing interface gives an empty MAC text, not an error
  // status.
  EXPECT_EQ(j["Mac"], "");
  // The addresses of every interface: only loopback's here.
  EXPECT_EQ(j["network"].dump(), R"({"ip":"127.0.0.1","mask":"255.0.0.0","dns":null})");
}

// Prepares the network from outside and checks the exit status of the inner run. Every test gets a
// new namespace through ns, so addresses and routes do not carry over from one test to the next.
class DevInfos : public ::testing::Test {
 protected:
  void SetUp() override {
    // The inner process must not build namespaces and start itself yet again.
    if (NetNamespace::Inner()) GTEST_SKIP();
    ASSERT_TRUE(ns.ok()) << "cannot create network namespace " << ns.name();
  }
  NetNamespace ns;
};

TEST_F(DevInfos, GlobalAddressAndBestGateway) {
  ASSERT_EQ(ns.In({"link", "set", "br0", "address", "00:1a:2b:3c:4d:5e"}), 0);
  ASSERT_EQ(ns.In({"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"}), 0);
  ASSERT_EQ(ns.In({"addr", "add", "192.168.1.20/24", "dev", "br0"}), 0);
  ASSERT_EQ(ns.In({"route", "add", "default", "via", "192.168.1.1", "metric", "100"}), 0);
  ASSERT_EQ(ns.In({"route", "add", "default", "via", "192.168.1.2", "metric", "50"}), 0);
  // "append" is needed here: "add" refuses a second route with the same destination and metric.
  ASSERT_EQ(ns.In({"route", "append", "default", "via", "192.168.1.3", "metric", "50"}), 0);
  // RunInner also gives a nonzero status when the inner test was skipped or the filter matched
  // nothing, so a misspelt name cannot pass.
  EXPECT_EQ(ns.RunInner("DevInfosInner.GlobalAddressAndBestGateway"), 0);
}

TEST_F(DevInfos, NoGlobalAddressTakesTheLast) {
  ASSERT_EQ(ns.In({"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"}), 0);
  ASSERT_EQ(ns.In({"addr", "add", "10.1.2.3/8", "dev", "br0", "scope", "link"}), 0);
  EXPECT_EQ(ns.RunInner("DevInfosInner.NoGlobalAddressTakesTheLast"), 0);
}

TEST_F(DevInfos, PresetLabelBeforeTheLast) {
  ASSERT_EQ(ns.In({"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"}), 0);
  EXPECT_EQ(ns.RunInner("DevInfosInner.PresetLabelBeforeTheLast"), 0);
}

TEST_F(DevInfos, NoBridge) {
  // Removing the bridge leaves loopback, which the namespace set-up had brought up, as the source
  // of the address.
  ASSERT_EQ(ns.In({"link", "delete", "br0"}), 0);
  EXPECT_EQ(ns.RunInner("DevInfosInner.NoBridge"), 0);
}

TEST(DevInfosMask, PrefixLengths) {
  // A prefix of 20 fills two octets and the top four bits of the third, 11110000 = 240. Lengths
  // outside 0 to 32 give an empty text.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "0.0.0.0"}, {8, "255.0.0.0"}, {20, "255.255.240.0"}, {24, "255.255.255.0"}, {32, "255.255.255.255"},
      {33, ""}, {-1, ""}};
  for (const auto& [n, mask] : cases) EXPECT_EQ(MaskOfPrefix(n), mask) << n;
}

}  // namespace
}  // namespace hesk::norvane::devconfig

namespace hesk::norvane::devconfig {
namespace {

// A resolver on the private bus (under the test prefix the bus lets root
// own) that reports a mixed server list.
struct DnsEntry {
  int32_t ifindex, family;
  std::vector<uint8_t> address;
};

// Property getter that writes entries_ as an array of (interface index, family, address bytes).
// Each step runs only if the one before succeeded, and a negative r returned from here makes the
// property read fail.
int GetDns(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  const auto* entries = static_cast<const std::vector<DnsEntry>*>(userdata);
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const auto& e : *entries) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", e.ifindex, e.family);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', e.address.data(), e.address.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

const sd_bus_vtable kResolverVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("DNS", "a(iiay)", GetDns, 0, 0),
    SD_BUS_VTABLE_END,
};

// Serves the DNS property from a thread of its own, so that the test thread can make a blocking
// query against it. Check ok() first: a failure to open the bus, add the object or take the name
// leaves the thread unstarted.
class Resolver {
 public:
  explicit Resolver(std::vector<DnsEntry> entries) : entries_(std::move(entries)) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) return;
    bus_ = raw;
    // The bus keeps the address of entries_ and reads it on each property request, so the list has
    // to stay in place until the bus is closed.
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                 kResolverVtable, &entries_) < 0 ||
        sd_bus_request_name(bus_, kName, 0) < 0) {
      return;
    }
    ok_ = true;
    task_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int r = sd_bus_process(bus_, nullptr);
        // A positive result means that something was handled and more may be queued, so processing
        // goes on before any wait.
        if (r > 0) continue;
        if (r < 0) break;
        // The wait is in microseconds: at most 50 ms pass before a stop request is looked at
        // again.
        sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~Resolver() {
    // Assigning an empty jthread requests the stop and joins the old thread, so the bus is no
    // longer in use when it is closed below.
    task_ = {};
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  static constexpr const char* kName = "org.hesk.test.resolve1";

 private:
  std::vector<DnsEntry> entries_;
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::jthread task_;
};

TEST(DevInfosDns, IPv4ServersInTheResolversOrder) {
  hesk::testing::PrivateBus bus;
  {
    Resolver resolver({{2, AF_INET6, std::vector<uint8_t>(16, 1)},
                       {2, AF_INET, {192, 168, 1, 1}},
                       {0, AF_INET, {9, 9, 9, 9}},
                       {3, AF_INET, {1, 2, 3}}});  // malformed: skipped
    ASSERT_TRUE(resolver.ok());
    auto dns = GetDNSServers(Resolver::kName);
    ASSERT_TRUE(dns) << dns.error().message;
    // The IPv6 entry and the three-byte address drop out; the two good IPv4 entries keep their
    // order, and interface index 0 is no reason to skip one.
    EXPECT_EQ(*dns, (std::vector<std::string>{"192.168.1.1", "9.9.9.9"}));
  }
  {
    Resolver resolver({{2, AF_INET6, std::vector<uint8_t>(16, 1)}});
    ASSERT_TRUE(resolver.ok());
    auto dns = GetDNSServers(Resolver::kName);
    ASSERT_TRUE(dns);
    // A resolver with only IPv6 servers is a success with an empty list, unlike the absent
    // resolver below, which is an error.
    EXPECT_TRUE(dns->empty());
  }
  // Both resolvers have left their scopes, so nobody owns the bus name any more.
  EXPECT_FALSE(GetDNSServers(Resolver::kName));
}

}  // namespace
}  // namespace hesk::norvane::devconfig
