#pragma once
// The charge modes' algorithms: "lock", "grid", "pv" and "hybrid", each behind
// ChargeModeInterface, and the cloud adaption that bridges short drops of
// the photovoltaic surplus.  All currents in mA.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "evse/emobilityconfig/emobilityconfig.h"
#include "foundation/clock/clock.h"
#include "tavessa/config/configuration.h"
#include "tavessa/overloadprotection/overloadprotection.h"
#include "tavessa/types/gridconnection.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::chargemodes::algorithms {

using hesk::evse::emobilityconfig::Limit;

// What one control computation of a charge mode gives: the overload
// protection's per-phase result and the total the mode makes available.
struct ProcessResult {
  types::OverloadProtectionCurrents Protection;
  types::ChargeModeCurrents Currents;
  bool operator==(const ProcessResult&) const = default;
};

class CloudAdaptionInterface {
 public:
  virtual ~CloudAdaptionInterface() = default;
  virtual void Destructor() = 0;
  // Adjusts v in place against the threshold t.
  virtual void Eval(std::uint64_t& v, std::uint64_t t) = 0;
  virtual void Reset() = 0;
};

class ChargeModeInterface {
 public:
  virtual ~ChargeModeInterface() = default;
  virtual void Destructor() = 0;
  virtual std::string GetType() const = 0;
  // ev: the vehicles' currents; sumMin/sumMax: sums of their minimum and
  // maximum currents.
  virtual ProcessResult Process(overloadprotection::Handler& protection, const types::MeasurementValues& ev,
                                std::uint64_t sumMin, std::uint64_t sumMax) = 0;
  virtual void Reset() = 0;
  virtual void SetGridCurrentLimit(const Limit& limit) = 0;
  virtual void SetPVCurrentLimit(const Limit& limit) = 0;
};

// Surplus of production p over consumption c with the vehicles' current e
// added back: p + e - c, 0 where that would be negative.
using SurplusFunction = std::function<std::uint64_t(std::uint64_t p, std::uint64_t c, std::uint64_t e)>;
std::uint64_t CalculatePvSurplus(std::uint64_t p, std::uint64_t c, std::uint64_t e);

// A limit applies when it exists, is active and lists the algorithm's mode.
bool ShouldLimitBeApplied(const std::string& type, const std::optional<Limit>& limit);
// The target rule of a photovoltaic limit: 0 caps x, 1 raises x, else x.
std::uint64_t ApplyTarget(const Limit& limit, std::uint64_t x);

inline constexpr auto kCloudAdaptionHold = std::chrono::seconds(300);

std::unique_ptr<CloudAdaptionInterface> NewCloudAdaption(std::shared_ptr<clock::Clock> clock);
std::unique_ptr<ChargeModeInterface> NewNoCharging();
std::unique_ptr<ChargeModeInterface> NewGridCharging(std::shared_ptr<types::GridConnection> grid);
std::unique_ptr<ChargeModeInterface> NewPvCharging(std::shared_ptr<clock::Clock> clock,
                                                   std::shared_ptr<types::GridConnection> grid,
                                                   std::unique_ptr<CloudAdaptionInterface> cloudAdaption,
                                                   std::uint64_t lastITotalControlled);
std::unique_ptr<ChargeModeInterface> NewHybridCharging(std::shared_ptr<config::ConfigurationSource> config,
                                                       std::shared_ptr<types::GridConnection> grid,
                                                       SurplusFunction calculatePvSurplus,
                                                       std::unique_ptr<CloudAdaptionInterface> cloudAdaption);

}  // namespace hesk::tavessa::chargemodes::algorithms
