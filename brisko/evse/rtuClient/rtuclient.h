#pragma once
// Thin Modbus RTU master for one wallbox: one client per wallbox, bound to one
// serial device node and one slave address.  Requests of one client run one
// at a time; a failed request closes the port so that the next one starts on
// a freshly opened port; every request is followed by a short pause that
// lets the RS-485 line settle.  Serialising several clients on one line is
// the caller's business (the line lock).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"

namespace hesk::brisko::rtuclient {

// Register bytes as on the wire: two per register, most significant first.
using Bytes = std::vector<std::uint8_t>;

struct Settings {
  std::string device;                              // e.g. "/dev/ttyAPP1" below the path root
  std::chrono::milliseconds responseTimeout{100};  // wait for the first byte of a reply
  int baudRate = 19200;
  int dataBits = 8;
  int stopBits = 1;
  std::string parity = "E";  // "N", "E" or "O"
  std::string slaveAddress;  // decimal text, 1 to 247
  // Longest silence between two bytes of one reply.
  std::chrono::milliseconds byteTimeout{50};
  // The port closes by itself after this long without a request.
  std::chrono::milliseconds idleTimeout{60000};
  // Measures the idle time; the system clock when not set.
  std::shared_ptr<clock::Clock> clock;
};

class RTUClient {
 public:
  virtual ~RTUClient() = default;
  // Closes the serial port if it is open.
  virtual void Close() = 0;
  // Opens the serial port; the open error of the device node is returned.
  virtual Result<void> Connect() = 0;
  // Function 3.
  virtual Result<Bytes> ReadHoldingRegisters(std::uint16_t address, std::uint16_t quantity) = 0;
  // Function 4.
  virtual Result<Bytes> ReadInputRegisters(std::uint16_t address, std::uint16_t quantity) = 0;
  // Function 16; the reply's quantity field (two bytes) on success.
  virtual Result<Bytes> WriteMultipleRegisters(std::uint16_t address, std::uint16_t quantity,
                                               const Bytes& values) = 0;
  // Function 6; the reply's value field (two bytes) on success.
  virtual Result<Bytes> WriteSingleRegister(std::uint16_t address, std::uint16_t value) = 0;
  virtual bool IsOpen() const = 0;
};

// Opens nothing and cannot fail.  Invalid settings (a slave address other
// than 1 to 247, an unknown parity) are logged once here, and Connect and
// every request then return that error without touching the line.
std::unique_ptr<RTUClient> NewRTUClient(Settings settings);

// The pause after every request: 16 ms at 2400 baud, 8 ms at 4800, 4 ms at
// 9600, 2 ms at any other rate.
std::chrono::milliseconds PauseAfterRequest(int baudRate);

}  // namespace hesk::brisko::rtuclient
