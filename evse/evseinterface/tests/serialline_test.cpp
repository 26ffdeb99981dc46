/*
 * Checks which address and name texts are accepted, and that the device node follows the
 * configured path root. The root comes from an environment variable, which is shared by the whole
 * process, so the test that changes it also puts it back.
 */
#include "evse/evseinterface/serialline.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace hesk::evse::evseinterface {
namespace {

TEST(SlaveAddress, OnlyDecimalOneTo247IsAccepted) {
  struct Case {
    const char* text;
    int want;  // -1: refused
  };
  // Some refused numbers would look valid if cut to fewer bits: 300 - 256 = 44, and 4294967308 is
  // 2^32 + 12, which would become 12.
  const Case cases[] = {
      {"1", 1},    {"12", 12},  {"247", 247}, {"012", 12}, {"0", -1},   {"248", -1}, {"300", -1},
      {"256", -1}, {"-12", -1}, {"+12", -1},  {"abc", -1}, {"", -1},    {" 12", -1}, {"12 ", -1},
      {"0x0c", -1}, {"1e1", -1}, {"4294967308", -1},
  };
  for (const auto& c : cases) {
    auto r = ParseSlaveAddress(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find("1 to 247"), std::string::npos);
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(InterfaceName, OnlyPlainNamesReachTheDeviceNode) {
  for (const char* ok : {"APP1", "S0", "USB12", "rs485"}) EXPECT_TRUE(CheckInterfaceName(ok)) << ok;
  for (const char* bad : {"", "../sda", "APP1/../../etc/passwd", "APP 1", "APP-1", "APP1\n", "/APP1", "ÄPP"}) {
    auto r = CheckInterfaceName(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("letters and digits"), std::string::npos);
  }
}

TEST(InterfaceName, DeviceNodeLiesBelowThePathRoot) {
  const char* old = getenv("HESK_ROOT");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("HESK_ROOT", "/tmp/root", 1);
  EXPECT_EQ(*SerialDeviceNode("APP1"), "/tmp/root/dev/ttyAPP1");
  EXPECT_FALSE(SerialDeviceNode("../../x"));
  if (old) setenv("HESK_ROOT", saved.c_str(), 1); else unsetenv("HESK_ROOT");

  EVSEConfig c;
  c.ModbusInterface = "APP1";
  // The name is valid here, so the failure comes from the address alone.
  c.SlaveAddr = "300";
  EXPECT_FALSE(CheckSerialSettings(c));
  c.SlaveAddr = "44";
  EXPECT_TRUE(CheckSerialSettings(c));
}

}  // namespace
}  // namespace hesk::evse::evseinterface
