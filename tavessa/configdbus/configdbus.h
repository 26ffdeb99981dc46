#pragma once
// The charging control's "Config" interface on the system bus
// (org.hesk.tavessa1.Config at /org/hesk/tavessa1): charge mode and quotas,
// overload protection, battery usage, and the external grid and photovoltaic
// limits as currents (which lapse unless repeated within 10 s) or as powers
// (which stay until replaced).  The supervisor answers the methods.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "evse/configuration/types/chargingconfig.h"
#include "evse/emobilityconfig/emobilityconfig.h"
#include "foundation/dbus/dbus.h"
#include "foundation/error/error.h"

namespace hesk::tavessa::configdbus {

inline constexpr const char* kServiceWord = "tavessa1";
inline constexpr const char* kInterfaceWord = "Config";

using Limit = ::hesk::evse::emobilityconfig::Limit;
using PowerLimit = ::hesk::evse::emobilityconfig::PowerLimit;
using OverloadProtection = ::hesk::evse::configuration::types::OverloadProtection;

inline constexpr const char* kInvalidQuota = "invalid value. Possible values are 0, 50, 75 or 100";
inline constexpr const char* kZeroVoltage = "grid voltage is zero, unable to determine current";

// What answers the methods.
class Config {
 public:
  virtual ~Config() = default;
  virtual Result<void> SetBatteryUsage(bool use) = 0;
  virtual Result<void> SetChargeMode(const std::string& mode) = 0;
  virtual Result<void> SetGridCurrentLimit(const Limit& limit) = 0;
  virtual Result<void> SetGridPowerLimit(const PowerLimit& limit) = 0;
  virtual Result<void> SetMinChargingPowerQuota(std::uint8_t quota) = 0;
  virtual Result<void> SetMinPVPowerQuota(std::uint8_t quota) = 0;
  virtual Result<void> SetOverloadProtection(const OverloadProtection& op) = 0;
  virtual Result<void> SetPVCurrentLimit(const Limit& limit) = 0;
  virtual Result<void> SetPVPowerLimit(const PowerLimit& limit) = 0;
};

// The wire forms: Limit (iaibt), PowerLimit (bt), OverloadProtection (yatb).
using LimitArg = std::tuple<std::int32_t, std::vector<std::int32_t>, bool, std::uint64_t>;
using PowerLimitArg = std::tuple<bool, std::uint64_t>;
using OverloadProtectionArg = std::tuple<std::uint8_t, std::vector<std::uint64_t>, bool>;
Limit FromArg(const LimitArg& a);
PowerLimit FromArg(const PowerLimitArg& a);
OverloadProtection FromArg(const OverloadProtectionArg& a);

// The interface's method table, calling `target` (which must outlive the
// export).
dbus::Interface NewInterface(Config& target);

// Exports the interface at /org/hesk/tavessa1; it reaches the bus when the
// service is served.
Result<void> Export(dbus::Service& service, Config& target);

// power (mW) * 1000 / the highest of the three phase voltages (mV), in mA;
// fails with kZeroVoltage when every voltage is 0.
Result<std::uint64_t> PowerToCurrent(std::uint64_t powerMilliwatt, std::uint64_t l1, std::uint64_t l2,
                                     std::uint64_t l3);

}  // namespace hesk::tavessa::configdbus
