/*
 * Binds the D-Bus method table to a Config. Each call arrives as a basic value or a tuple, FromArg
 * turns the tuples into the structs that Config takes, and the target's Result is handed back to
 * the bus layer. PowerToCurrent stands apart as plain arithmetic.
 */
#include "tavessa/configdbus/configdbus.h"

#include <algorithm>

#include "tavessa/types/arith.h"

namespace hesk::tavessa::configdbus {

// Fields are matched by position, so the tuple, the signature string and the struct must keep the
// same order.
Limit FromArg(const LimitArg& a) {
  return Limit{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)};
}
PowerLimit FromArg(const PowerLimitArg& a) { return PowerLimit{std::get<0>(a), std::get<1>(a)}; }
OverloadProtection FromArg(const OverloadProtectionArg& a) {
  return OverloadProtection{std::get<0>(a), std::get<1>(a), std::get<2>(a)};
}

dbus::Interface NewInterface(Config& t) {
  dbus::Interface iface(dbus::InterfaceName(kServiceWord, kInterfaceWord));
  // The lambdas hold the target by reference, and each signature string must agree with its
  // lambda's argument type.
  iface.Method("SetChargeMode", "s", "", [&t](const std::string& mode) { return t.SetChargeMode(mode); })
      .Method("SetMinPVPowerQuota", "y", "", [&t](std::uint8_t q) { return t.SetMinPVPowerQuota(q); })
      .Method("SetMinChargingPowerQuota", "y", "", [&t](std::uint8_t q) { return t.SetMinChargingPowerQuota(q); })
      .Method("SetOverloadProtection", "(yatb)", "",
              [&t](const OverloadProtectionArg& a) { return t.SetOverloadProtection(FromArg(a)); })
      .Method("SetBatteryUsage", "b", "", [&t](bool use) { return t.SetBatteryUsage(use); })
      .Method("SetGridCurrentLimit", "(iaibt)", "",
              [&t](const LimitArg& a) { return t.SetGridCurrentLimit(FromArg(a)); })
      .Method("SetPVCurrentLimit", "(iaibt)", "", [&t](const LimitArg& a) { return t.SetPVCurrentLimit(FromArg(a)); })
      .Method("SetGridPowerLimit", "(bt)", "",
              [&t](const PowerLimitArg& a) { return t.SetGridPowerLimit(FromArg(a)); })
      .Method("SetPVPowerLimit", "(bt)", "", [&t](const PowerLimitArg& a) { return t.SetPVPowerLimit(FromArg(a)); });
  return iface;
}

Result<void> Export(dbus::Service& service, Config& target) {
  dbus::Interface iface = NewInterface(target);
  // A fault in building the table surfaces here, before anything is exported.
  if (!iface.Fault().empty()) return Fail(iface.Fault());
  return service.Export(dbus::ObjectPath(kServiceWord), std::move(iface));
}

Result<std::uint64_t> PowerToCurrent(std::uint64_t power, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
  // The highest voltage gives the smallest current for a given power; a phase at 0 does not matter
  // while another has voltage.
  const std::uint64_t v = std::max({l1, l2, l3});
  if (v == 0) return Fail(kZeroVoltage);
  return types::MulDiv(power, 1000, v);
}

}  // namespace hesk::tavessa::configdbus
