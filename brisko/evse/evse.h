#pragma once
// One Walther-Werke wallbox on an RS-485 line, offered to the EVSE driver
// library as an EVSE object.  It reads the charging-state code, power, phase
// currents and hardware maximum once per read cycle, writes the charging-
// current set-point, keeps the running session's energy and duration, and
// bridges up to three failed read cycles with the last good values before it
// reports the wallbox unreachable (state 21).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "brisko/evse/rtuClient/rtuclient.h"
#include "evse/evseinterface/evse.h"
#include "foundation/clock/clock.h"

namespace hesk::brisko::evse {

namespace evseinterface = hesk::evse::evseinterface;

// The manufacturer word of this driver.
inline constexpr const char* kManufacturer = "waltherwerke";

// Registers of the wallbox.
inline constexpr std::uint16_t kRegChargingState = 5;  // input, code
inline constexpr std::uint16_t kRegCurrentL1 = 6;      // input, 6..8, 0.1 A
inline constexpr std::uint16_t kRegPower = 14;         // input, W
inline constexpr std::uint16_t kRegHardwareMax = 100;  // input, A
inline constexpr std::uint16_t kRegStandby = 258;      // holding, 4 = standby off
inline constexpr std::uint16_t kRegSetpoint = 261;     // holding, 0.1 A
inline constexpr std::uint16_t kStandbyOff = 4;

struct Options {
  // Session duration and "last_change"; the system clock when not set.
  std::shared_ptr<clock::Clock> clock;
  std::chrono::milliseconds responseTimeout{100};
  std::chrono::milliseconds byteTimeout{50};
  std::chrono::milliseconds idleTimeout{60000};
  // Makes the Modbus client of the wallbox's line; rtuclient::NewRTUClient
  // when not set.
  std::function<std::unique_ptr<rtuclient::RTUClient>(rtuclient::Settings)> newClient;
};

// The serial constructor the program hands to the EVSE handler: device node
// "/dev/tty" + "modbus_interface" below the path root, 19200 baud 8E1,
// response time-out 100 ms, the entry's "slave_addr".  Nothing is opened yet.
// It never fails: an entry whose interface name or slave address is not
// acceptable gives a wallbox whose Connect, reads and writes all return that
// error (state 21), so the entry stays listed and can be mended.
std::unique_ptr<evseinterface::EVSE> NewEVSE(const evseinterface::EVSEConfig& config,
                                             std::shared_ptr<evseinterface::LineLock> lineLock,
                                             const std::string& manufacturer);
std::unique_ptr<evseinterface::EVSE> NewEVSE(const evseinterface::EVSEConfig& config,
                                             std::shared_ptr<evseinterface::LineLock> lineLock,
                                             const std::string& manufacturer, Options options);

// NewEVSE with fixed options, in the shape the EVSE handler takes.
evseinterface::SerialConstructor MakeSerialConstructor(Options options);

// Charging-state code, override and paused flag to the library's state.
evseinterface::State ConvertState(std::int64_t code, bool override, evseinterface::State overrideState,
                                  bool paused);

}  // namespace hesk::brisko::evse
