#pragma once
// The charge-mode handler: keeps the algorithm of the configured charge mode
// active, holds the external grid and photovoltaic current limits, and gives
// the supervisor the current the vehicles may draw in each control cycle.
#include <memory>

#include "foundation/clock/clock.h"
#include "tavessa/chargemodes/algorithms/algorithms.h"

namespace hesk::tavessa::chargemodes {

using algorithms::Limit;
using algorithms::ProcessResult;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  // ev: the vehicles' currents (its controlled total seeds a new "pv"
  // algorithm); sumMin/sumMax: sums of the vehicles' minimum and maximum
  // currents.  All zeros when the configured mode is unknown.
  virtual ProcessResult DetermineChargeModeCurrents(const types::MeasurementValues& ev, std::uint64_t sumMin,
                                                    std::uint64_t sumMax) = 0;
  virtual void ResetChargeMode() = 0;
  virtual void ResetPVChargingCloudAdaption() = 0;
  virtual void SetGridCurrentLimit(const Limit& limit) = 0;
  virtual void SetPVCurrentLimit(const Limit& limit) = 0;
};

// The clock is the one of the cloud adaption (the system clock in the program).
std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config,
                                    std::shared_ptr<types::GridConnection> grid,
                                    std::shared_ptr<overloadprotection::Handler> protection,
                                    std::shared_ptr<clock::Clock> clock);

}  // namespace hesk::tavessa::chargemodes
