// Device information over REST inside a network namespace of the test's own
// with a bridge "br0": address and gateway choice, MAC format, identity
// texts from the device-information library stand-in.
#include "norvane/devconfig/devinfos.h"

#include <linux/rtnetlink.h>

#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <nlohmann/json.hpp>

#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane::devconfig {
namespace {

using testing::NetNamespace;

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
  ~DevInfosInner() override { server->Stop(); }

  nlohmann::ordered_json Infos() {
    auto r = Http("GET", "", kUser);
    EXPECT_EQ(r.status, 200);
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
  EXPECT_EQ(j.dump(), want.dump());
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
  ASSERT_TRUE(sock);
  ASSERT_GE(nl_connect(sock, NETLINK_ROUTE), 0);
  rtnl_link* link = nullptr;
  ASSERT_GE(rtnl_link_get_kernel(sock, 0, "br0", &link), 0);
  rtnl_addr* a = rtnl_addr_alloc();
  rtnl_addr_set_ifindex(a, rtnl_link_get_ifindex(link));
  nl_addr* local = nullptr;
  ASSERT_GE(nl_addr_parse(cidr, AF_INET, &local), 0);
  rtnl_addr_set_local(a, local);
  rtnl_addr_set_scope(a, RT_SCOPE_LINK);
  if (label) rtnl_addr_set_label(a, label);
  EXPECT_GE(rtnl_addr_add(sock, a, 0), 0);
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
  EXPECT_EQ(j["Mac"], "");
  // The addresses of every interface: only loopback's here.
  EXPECT_EQ(j["network"].dump(), R"({"ip":"127.0.0.1","mask":"255.0.0.0","dns":null})");
}

class DevInfos : public ::testing::Test {
 protected:
  void SetUp() override {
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
  ASSERT_EQ(ns.In({"route", "append", "default", "via", "192.168.1.3", "metric", "50"}), 0);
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
  ASSERT_EQ(ns.In({"link", "delete", "br0"}), 0);
  EXPECT_EQ(ns.RunInner("DevInfosInner.NoBridge"), 0);
}

TEST(DevInfosMask, PrefixLengths) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "0.0.0.0"}, {8, "255.0.0.0"}, {20, "255.255.240.0"}, {24, "255.255.255.0"}, {32, "255.255.255.255"},
      {33, ""}, {-1, ""}};
  for (const auto& [n, mask] : cases) EXPECT_EQ(MaskOfPrefix(n), mask) << n;
}

}  // namespace
}  // namespace hesk::norvane::devconfig
