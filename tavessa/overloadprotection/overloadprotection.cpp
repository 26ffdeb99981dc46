/*
 * Works out, phase by phase, how much current the vehicles may draw without overloading the main
 * fuse. DetermineOverloadProtection runs setpoint twice, once with the controlled and once with
 * the raw grid current as base, and setpoint reads the configuration anew and applies
 * AvailablePhaseCurrent to L1, L2 and L3. In both variants the raw grid current picks the case.
 */
#include "tavessa/overloadprotection/overloadprotection.h"

#include <cstddef>
#include <mutex>

#include "foundation/log/log.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::overloadprotection {

using types::MeterReading;
using types::SubSat;

std::uint64_t PhaseLimit(std::uint64_t fuse) { return types::MulDiv(fuse, 90, 100); }

// With fuse 16000 the limit is 14400. For g 16000 and e 5000 the excess of 1600 comes off the
// vehicles' current: 3400. For g 10000, base 12000 and e 4000 the room is 4000 + 14400 - 12000 =
// 6400. Saturation gives 0 where the result would be negative.
std::uint64_t AvailablePhaseCurrent(std::uint64_t fuse, std::uint64_t g, std::uint64_t base, std::uint64_t e) {
  const std::uint64_t limit = PhaseLimit(fuse);
  if (e > g) {
    // Local production covers what the vehicles draw beyond the grid current.
    return limit == 0 ? 0 : limit - 1;
  }
  if (g > limit) {
    return SubSat(e, g - limit);
  }
  std::uint64_t available = SubSat(types::AddSat(e, limit), base);
  if (available > limit) available = limit - 1;  // limit > 0 here, since available > limit >= 0
  return available;
}

namespace {

class overloadProtection final : public Handler {
 public:
  explicit overloadProtection(std::shared_ptr<config::ConfigurationSource> cfg) : config_(std::move(cfg)) {}

  void Destructor() override {}

  types::OverloadProtectionCurrents DetermineOverloadProtection(const types::MeasurementValues& grid,
                                                                 const MeterReading& evRaw) override {
    types::OverloadProtectionCurrents result;
    result.ControlledValues = setpoint(grid, evRaw, false);
    result.RawValues = setpoint(grid, evRaw, true);
    return result;
  }

 private:
  types::Setpoints setpoint(const types::MeasurementValues& grid, const MeterReading& ev, bool raw) {
    const config::Config cfg = config_->GetConfiguration();
    const auto& op = cfg.OverloadProtection;
    namespace cfgtypes = hesk::evse::configuration::types;
    const MeterReading& g = grid.RawValues;
    const MeterReading& base = raw ? grid.RawValues : grid.ControlledValues;
    types::Setpoints s;
    // Total is the controlled grid current in the raw variant too, not a sum of the phases below.
    s.Currents.Total = grid.ControlledValues.Total;
    // Each phase against its own fuse.
    for (std::size_t i = 0; i < types::kPhases.size(); ++i) {
      const auto L = types::kPhases[i];
      const std::uint64_t fuse = cfgtypes::MainFuseOf(op, i);
      s.Currents.*L = AvailablePhaseCurrent(fuse, g.*L, base.*L, ev.*L);
      // Tells whether the phase is fused, not whether it has room: a used phase can have 0
      // available.
      s.UsedPhases.*types::kPhaseFlags[i] = PhaseLimit(fuse) != 0;
    }
    {
      std::lock_guard lock(mutex_);
      opValue_ = s.Currents;
    }
    hesk::log::Debugf("Determined overload protection setpoint currents: {}", s);
    return s;
  }

  std::shared_ptr<config::ConfigurationSource> config_;
  std::mutex mutex_;
  MeterReading opValue_;  // currents of the last computed set-point
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config) {
  return std::make_unique<overloadProtection>(std::move(config));
}

}  // namespace hesk::tavessa::overloadprotection
