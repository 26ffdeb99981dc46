// The EEBUS engine's write journal (one JSON object a line), as far as the
// demo reads it: the charging-current limits the engine wrote to a vehicle.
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

// What the demo's simulated vehicle draws on one phase under such a limit: its
// most while the limit is not active, the limit up to its most, and nothing
// below its least (it pauses).
double VehicleDraw(const std::optional<double>& limit, double least, double most);

}  // namespace hesk::demo
