#pragma once
// A simulated Walther-Werke wallbox line: a Modbus RTU slave on the master
// side of a pseudo-terminal pair, answering for one or more slave addresses.
// The driver opens the other side (or a symlink to it, e.g. <root>/dev/ttyAPP1)
// exactly as it opens a real RS-485 adapter.
//
// Registers served per slave: input 5 (charging-state code), 6-8 (currents of
// L1-L3 in 0.1 A), 14 (power in W), 100 (hardware maximum current in A);
// holding 258 (standby control) and 261 (charging-current set-point, 0.1 A).
// While a vehicle charges, it draws the set-point (capped by the hardware
// maximum) on its phases, nothing below 6 A.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::platform::wallboxsim {

enum class Vehicle { kAbsent, kConnected, kCharging, kError };

// Charging-state codes reported for the vehicle states.
inline constexpr std::uint16_t kCodeAbsent = 2;
inline constexpr std::uint16_t kCodeConnected = 4;
inline constexpr std::uint16_t kCodeCharging = 7;
inline constexpr std::uint16_t kCodeError = 9;

enum class Fault {
  kNone,
  kSilence,       // no reply at all
  kException,     // Modbus exception "slave device failure"
  kWrongAddress,  // a correct reply, but from another slave address
  kBadCrc,        // a reply whose CRC does not match
  kShortFrame,    // only the first part of the reply
};

// One write to a holding register, as the line carried it.
struct WriteRecord {
  std::chrono::milliseconds at;  // since the simulator started
  std::uint8_t slave = 0;
  std::uint16_t reg = 0;
  std::uint16_t value = 0;
  bool operator==(const WriteRecord& o) const { return slave == o.slave && reg == o.reg && value == o.value; }
};

struct Options {
  std::vector<std::uint8_t> slaves{1};
  // Symlink to the terminal's device node; an existing symlink there is replaced.
  std::string linkPath;
  // Every write of 258 and 261 (and every protocol anomaly) is appended here.
  std::string logFile;
  // Wait between a request and its reply.
  std::chrono::milliseconds replyDelay{0};
};

class Simulator {
 public:
  virtual ~Simulator() = default;

  // The terminal's device node (/dev/pts/N) the driver opens.
  virtual std::string DevicePath() const = 0;

  virtual void SetVehicle(std::uint8_t slave, Vehicle v) = 0;
  // Reports this charging-state code regardless of the vehicle state.
  virtual void SetCode(std::uint8_t slave, std::uint16_t code) = 0;
  // Fixes an input register to a value; it no longer follows the vehicle.
  virtual void SetInput(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) = 0;
  virtual void SetHardwareMax(std::uint8_t slave, std::uint16_t amps) = 0;
  // Number of phases the vehicle draws on (1 to 3, from L1).
  virtual void SetPhases(std::uint8_t slave, int phases) = 0;
  virtual std::uint16_t Holding(std::uint8_t slave, std::uint16_t reg) const = 0;
  virtual std::uint16_t Input(std::uint8_t slave, std::uint16_t reg) const = 0;

  // The next `count` requests to the slave get this fault (count < 0: until
  // cleared with kNone).
  virtual void InjectFault(std::uint8_t slave, Fault fault, int count = -1) = 0;
  virtual void SetReplyDelay(std::chrono::milliseconds delay) = 0;

  virtual std::vector<WriteRecord> Writes() const = 0;
  // Requests that arrived before the reply to the previous one was sent,
  // i.e. two masters talking on the line at once.
  virtual int Overlaps() const = 0;
  // Frames that were not valid requests (bad CRC, garbage, cut off).
  virtual int Garbled() const = 0;
  // Valid requests addressed to the slave.
  virtual int Requests(std::uint8_t slave) const = 0;

  // Text command, as the program's control channel takes it:
  //   state <slave> absent|connected|charging|error
  //   code <slave> <n>           input <slave> <register> <value>
  //   hwmax <slave> <amps>       phases <slave> <1-3>
  //   fault <slave> none|silence|exception|wrong-address|bad-crc|short-frame [count]
  //   delay <ms>
  virtual Result<void> Execute(const std::string& command) = 0;
};

Result<std::unique_ptr<Simulator>> Start(Options options);

// "1,2,5" to slave addresses.
Result<std::vector<std::uint8_t>> ParseSlaves(const std::string& text);

}  // namespace hesk::platform::wallboxsim
