/*
 * Turns the text settings of a serial wallbox into checked values, or into an error that quotes
 * the refused text. The device path is built only after its name has passed the check, and the
 * combined check returns the first error it meets.
 */
#include "evse/evseinterface/serialline.h"

#include <fmt/format.h>

#include "foundation/paths/paths.h"

namespace hesk::evse::evseinterface {

Result<std::uint8_t> ParseSlaveAddress(std::string_view text) {
  auto invalid = [&] {
    return Fail(fmt::format("invalid slave address {:?}: must be a decimal number from 1 to 247", std::string(text)));
  };
  // Limiting the length before the loop keeps value at 999 or less, so it cannot overflow. Leading
  // zeros pass: "012" gives 12.
  if (text.empty() || text.size() > 3) return invalid();
  int value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return invalid();
    value = value * 10 + (ch - '0');
  }
  if (value < 1 || value > 247) return invalid();
  return static_cast<std::uint8_t>(value);
}

Result<void> CheckInterfaceName(std::string_view name) {
  bool plain = !name.empty() && name.size() <= 32;
  for (char ch : name) {
    // Explicit ASCII ranges do not depend on the locale, and they refuse each byte of a UTF-8
    // umlaut.
    bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    bool digit = ch >= '0' && ch <= '9';
    if (!letter && !digit) plain = false;
  }
  if (!plain) {
    return Fail(fmt::format("invalid serial interface name {:?}: only letters and digits are allowed",
                            std::string(name)));
  }
  return {};
}

Result<std::string> SerialDeviceNode(std::string_view interfaceName) {
  auto ok = CheckInterfaceName(interfaceName);
  if (!ok) return tl::unexpected(ok.error());
  return paths::Under("/dev/tty" + std::string(interfaceName));
}

Result<void> CheckSerialSettings(const EVSEConfig& c) {
  auto name = CheckInterfaceName(c.ModbusInterface);
  if (!name) return name;
  auto addr = ParseSlaveAddress(c.SlaveAddr);
  if (!addr) return tl::unexpected(addr.error());
  return {};
}

}  // namespace hesk::evse::evseinterface
