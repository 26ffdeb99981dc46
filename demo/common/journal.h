// The EEBUS engine's write journal (one JSON object a line), as far as the
// demo reads it: the charging-current limits the engine wrote to a vehicle,
// and the wallbox going into failsafe and out of it again.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace hesk::demo {

// The limit per phase (a, b, c) in A, or nothing where the phase's limit is
// not active.
using ChargingLimits = std::array<std::optional<double>, 3>;

// The limits of a journal line that writes "setChargingCurrentLimits";
// nothing for any other line (another write, a datagram, bad JSON).
std::optional<ChargingLimits> ParseChargingLimits(const std::string& line);

// Whether the wallbox is in failsafe, from a journal line of kind "failsafe";
// nothing for any other line.
std::optional<bool> ParseFailsafe(const std::string& line);

// The current a wallbox in failsafe allows its vehicle per phase: its
// failsafe limit in W spread over the vehicle's phases at 230 V.
double FailsafeCurrent(double watts, int phases);

// What the demo's simulated vehicle draws on one phase under such a limit: its
// most while the limit is not active, the limit up to its most, at most
// `failsafe` while its wallbox is in failsafe (whatever the limit), and
// nothing below its least (it pauses).
double VehicleDraw(const std::optional<double>& limit, double least, double most,
                   const std::optional<double>& failsafe = std::nullopt);

}  // namespace hesk::demo
