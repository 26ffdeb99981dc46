#pragma once
// Overload protection of the house connection: from the current drawn from
// the grid, the vehicles' current and the configured main fuses, how much the
// vehicles may draw per phase (90 % of each main fuse is the phase limit).
#include <memory>

#include "tavessa/config/configuration.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::overloadprotection {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  // grid: the current drawn from the grid (raw and controlled); evRaw: the
  // vehicles' raw currents.  Gives the controlled and the raw set-point.
  virtual types::OverloadProtectionCurrents DetermineOverloadProtection(const types::MeasurementValues& grid,
                                                                         const types::MeterReading& evRaw) = 0;
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config);

// 90 % of a main fuse, rounded down.
std::uint64_t PhaseLimit(std::uint64_t fuse);

// One phase: fuse F, raw grid current g, the grid current the variant works
// with (raw or controlled) base, the vehicles' raw current e.
std::uint64_t AvailablePhaseCurrent(std::uint64_t fuse, std::uint64_t g, std::uint64_t base, std::uint64_t e);

}  // namespace hesk::tavessa::overloadprotection
