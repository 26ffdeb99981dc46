#pragma once
// What a wallbox on a serial line needs beside its configuration entry: the
// checks of its slave address and interface name, the device node, and the
// lock of the RS-485 line.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "evse/evseinterface/evseconfig.h"
#include "foundation/error/error.h"

namespace hesk::evse::evseinterface {

// A Modbus slave address: decimal text of 1 to 247, nothing else (no sign, no
// blanks, no leading "0x").  Any other text is refused rather than truncated,
// so a set-point can never reach another wallbox on the line.
Result<std::uint8_t> ParseSlaveAddress(std::string_view text);

// A serial-interface name is a plain name of letters and digits ("APP1"), so
// that "/dev/tty" + name cannot point anywhere else.
Result<void> CheckInterfaceName(std::string_view name);

// The device node of an interface: "/dev/tty" + name below the path root.
Result<std::string> SerialDeviceNode(std::string_view interfaceName);

// Both checks on a configuration entry (interface name first).
Result<void> CheckSerialSettings(const EVSEConfig& c);

// The one lock of the RS-485 line, held around every single Modbus request of
// every wallbox of the process.  Whoever builds the wallboxes owns it and
// hands the same object to each of them.
class LineLock {
 public:
  LineLock() = default;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

}  // namespace hesk::evse::evseinterface
