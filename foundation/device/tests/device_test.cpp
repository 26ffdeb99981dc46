#include "foundation/device/device.h"

#include <sched.h>

#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/device/quillon_shim.h"
#include "tests/support/dbus.h"
#include "tests/support/tempdir.h"

namespace hesk::device {
namespace {

// Sets HESK_ROOT to a temporary folder for the test's life.
class DeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HESK_ROOT", root_.str().c_str(), 1); }
  void TearDown() override { unsetenv("HESK_ROOT"); }
  testing::TempDir root_;
};

TEST_F(DeviceFiles, TimestampValidityFollowsTheMarker) {
  EXPECT_TRUE(GetTimestampValidity());
  root_.Write("run/hesk/system/time-invalid", "");
  EXPECT_FALSE(GetTimestampValidity());
  std::filesystem::remove(root_.path() / "run/hesk/system/time-invalid");
  EXPECT_TRUE(GetTimestampValidity());  // nothing cached
}

TEST_F(DeviceFiles, TimestampInvalidWhenTheMarkerCannotBeLookedAt) {
  // A path component that is a file: stat fails with ENOTDIR, not ENOENT.
  root_.Write("run/hesk", "not a folder");
  EXPECT_FALSE(GetTimestampValidity());
}

TEST_F(DeviceFiles, Timezone) {
  EXPECT_FALSE(GetTimezone());  // no file
  root_.Write("cfglog/system/timezone.json", "\"Europe/Berlin\"\n");
  auto zone = GetTimezone();
  ASSERT_TRUE(zone);
  EXPECT_EQ(*zone, "Europe/Berlin");
  root_.Write("cfglog/system/timezone.json", "42\n");
  EXPECT_FALSE(GetTimezone());
  root_.Write("cfglog/system/timezone.json", "{broken");
  EXPECT_FALSE(GetTimezone());
  EXPECT_FALSE(NewInfo()->GetTimezone());
}

// The library stand-in reads its file once per process; this test is the
// only one of the binary that reads identity values.
TEST_F(DeviceFiles, IdentityFromTheLibraryAndNullAsEmpty) {
  root_.Write("etc/quillon.conf",
              "# device identity\nserial=HESK-2026-000123\nproduct_name=hesk home controller\n"
              "firmware_version=1.2.3\nhardware_revision=B\ncreation_year=2026\n");
  auto info = NewInfo();
  EXPECT_EQ(info->GetSerial(), "HESK-2026-000123");
  EXPECT_EQ(info->GetProductName(), "hesk home controller");
  EXPECT_EQ(info->GetFirmwareVersion(), "1.2.3");
  EXPECT_EQ(info->GetHardwareRevision(), "B");
  EXPECT_EQ(info->GetDeviceType(), "");  // the library gives NULL
  EXPECT_EQ(hesk_quillon_device_type(), nullptr);
  EXPECT_STREQ(hesk_quillon_creation_year(), "2026");
}

TEST(DeviceMac, Format) {
  const uint8_t three[] = {0x00, 0x1a, 0xff};
  EXPECT_EQ(FormatMac(three, 3), "00:1a:ff");
  const uint8_t six[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(FormatMac(six, 6), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(FormatMac(nullptr, 0), "");
}

// Runs fn on a thread of its own inside a fresh network namespace, which ends
// with the thread: nothing here reaches the machine's own network.
void InFreshNetworkNamespace(const std::function<void()>& fn) {
  std::thread([&] {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << std::strerror(errno);
    fn();
  }).join();
}

void Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testing::RunCommand(argv);
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(DeviceNetwork, AddressChoiceAndMacOfBr0) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> setup;  // ip commands after br0 exists
    std::string ip;
  };
  const std::vector<Case> cases = {
      {"link scope first, then global",
       {{"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"}, {"addr", "add", "192.168.1.20/24", "dev", "br0"}},
       "192.168.1.20"},
      {"only link scope", {{"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"}}, "169.254.3.7"},
      {"two link scope: the last", {{"addr", "add", "169.254.3.7/16", "dev", "br0", "scope", "link"},
                                    {"addr", "add", "10.1.0.9/8", "dev", "br0", "scope", "link"}}, "10.1.0.9"},
      {"two global: the first", {{"addr", "add", "192.168.1.20/24", "dev", "br0"},
                                 {"addr", "add", "10.1.0.9/8", "dev", "br0"}}, "192.168.1.20"},
      {"no address on br0, one elsewhere", {{"addr", "add", "10.9.9.9/8", "dev", "other0"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InFreshNetworkNamespace([&] {
      Ip({"link", "add", "other0", "type", "bridge"});
      Ip({"link", "add", "br0", "type", "bridge"});
      Ip({"link", "set", "br0", "address", "02:1a:ff:0a:0b:0c"});
      for (const auto& cmd : c.setup) Ip(cmd);
      EXPECT_EQ(GetDeviceIP(), c.ip);
      EXPECT_EQ(GetDeviceMac(), "02:1a:ff:0a:0b:0c");
    });
  }
}

TEST(DeviceNetwork, WithoutBr0) {
  InFreshNetworkNamespace([] {
    EXPECT_EQ(GetDeviceMac(), "");
    EXPECT_EQ(GetDeviceIP(), "");  // a fresh namespace has no address at all
    Ip({"link", "add", "other0", "type", "bridge"});
    Ip({"addr", "add", "10.9.9.9/8", "dev", "other0", "scope", "link"});
    Ip({"addr", "add", "172.16.8.8/16", "dev", "other0"});
    // Without br0 every interface's addresses are looked at.
    EXPECT_EQ(GetDeviceIP(), "172.16.8.8");
  });
}

bool NetlinkMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libnl-") != std::string::npos) return true;
  return false;
}

// Programs that never look at the bridge never map the netlink library, and a
// look maps it only while it lasts, also from several threads at once.
TEST(DeviceNetwork, NetlinkMappedOnlyDuringALook) {
  ASSERT_FALSE(NetlinkMapped());
  InFreshNetworkNamespace([] {
    Ip({"link", "add", "br0", "type", "bridge"});
    Ip({"addr", "add", "192.168.7.7/24", "dev", "br0"});
    std::vector<std::thread> lookers;
    for (int i = 0; i < 4; ++i)
      lookers.emplace_back([] {
        for (int k = 0; k < 20; ++k) {
          EXPECT_EQ(GetDeviceIP(), "192.168.7.7");
          EXPECT_TRUE(GetBridgeMac().has_value());
        }
      });
    for (auto& t : lookers) t.join();
  });
  EXPECT_FALSE(NetlinkMapped());
}

}  // namespace
}  // namespace hesk::device
