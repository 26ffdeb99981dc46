/*
 * Decides how much current the vehicles may draw in total, with one class for each charge mode
 * behind a common interface. The grid, pv and hybrid modes ask the overload protection for
 * per-phase values and return them beside a total of their own. Pv and hybrid derive that total
 * from the surplus of local production, apply an active limit and then let the cloud adaption
 * bridge short dips. The adaption and the last pv total persist between calls, so a result depends
 * on earlier calls and on the clock.
 */
#include "tavessa/chargemodes/algorithms/algorithms.h"

#include <algorithm>

#include "foundation/log/log.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::chargemodes::algorithms {

namespace emob = hesk::evse::emobilityconfig;
using types::AddSat;
using types::MeasurementValues;
using types::MulDiv;
using types::PhaseSum;
using types::SubSat;

// The vehicles' own draw e is part of the consumption c, so it is added back to show what is there
// for charging. With p 0, c 30000 and e 60000 the surplus is 30000: the vehicles already get that
// much from local production.
std::uint64_t CalculatePvSurplus(std::uint64_t p, std::uint64_t c, std::uint64_t e) { return SubSat(AddSat(p, e), c); }

// The mode is matched by text, so GetType() must return exactly what emob::String gives for the
// mode. A limit with an empty mode list applies to none.
bool ShouldLimitBeApplied(const std::string& type, const std::optional<Limit>& limit) {
  if (!limit || !limit->Active) return false;
  return std::any_of(limit->Chargemodes.begin(), limit->Chargemodes.end(),
                     [&](emob::Chargemode m) { return emob::String(m) == type; });
}

// With a Current of 10000, a maximum turns 12000 into 10000 and a minimum turns 6000 into 10000;
// with another target x passes unchanged.
std::uint64_t ApplyTarget(const Limit& limit, std::uint64_t x) {
  switch (limit.Target) {
    case emob::TargetMaximum: return std::min(x, limit.Current);
    case emob::TargetMinimum: return std::max(x, limit.Current);
    default: return x;
  }
}

namespace {

class cloudAdaption final : public CloudAdaptionInterface {
 public:
  explicit cloudAdaption(std::shared_ptr<clock::Clock> clock) : clock_(std::move(clock)) {}

  void Destructor() override {}

  // Changes v in place; t is the threshold below which a dip is bridged. With t 6000 and a
  // previous value of 8000, a v of 5000 becomes 6000 and the hold starts. Later low values also
  // become 6000 until more than kCloudAdaptionHold has passed, then v goes through as it is.
  void Eval(std::uint64_t& v, std::uint64_t t) override {
    // A hold starts only from a value that had reached t. After an expired hold the previous value
    // is the low one, so the next low value lands here and starts no new hold. A threshold that
    // rises during a hold ends it too, since the held value is then below t.
    if (v >= t || previousControlValue_ < t) {
      if (isActive_) {
        isActive_ = false;
        hesk::log::Debug("Cloud adaption deactivated");
      }
      previousControlValue_ = v;
    } else if (!isActive_) {
      isActive_ = true;
      startTime_ = clock_->Now();
      // Storing t rather than v keeps the next call with the same threshold out of the first
      // branch, which would end the hold at once.
      previousControlValue_ = t;
      hesk::log::Debug("Cloud adaption activated");
      v = t;
    } else if (clock_->Since(startTime_) > kCloudAdaptionHold) {
      isActive_ = false;
      hesk::log::Debug("Cloud adaption deactivated");
      previousControlValue_ = v;
    } else {
      // The threshold from the start of the hold is returned, even if t has fallen since.
      v = previousControlValue_;
    }
    hesk::log::Debugf("c.previousValue: {}, cloudAdaptionActive: {}", previousControlValue_, isActive_);
  }

  void Reset() override {
    isActive_ = false;
    // With 0 as the previous value, the next low value passes unheld for a threshold above 0.
    previousControlValue_ = 0;
  }

 private:
  std::shared_ptr<clock::Clock> clock_;
  std::uint64_t previousControlValue_ = 0;
  bool isActive_ = false;
  clock::TimePoint startTime_{};
};

class noCharging final : public ChargeModeInterface {
 public:
  void Destructor() override {}
  std::string GetType() const override { return "lock"; }
  // Neither measurements nor overload protection are consulted: the currents keep the defaults of
  // a fresh ProcessResult, and only the phase flags are filled in.
  ProcessResult Process(overloadprotection::Handler&, const MeasurementValues&, std::uint64_t, std::uint64_t) override {
    ProcessResult r;
    const types::UsedPhases phases{false, true, true, true};
    r.Protection.ControlledValues.UsedPhases = phases;
    r.Protection.RawValues.UsedPhases = phases;
    return r;
  }
  void Reset() override {}
  void SetGridCurrentLimit(const Limit&) override {}
  void SetPVCurrentLimit(const Limit&) override {}
};

class gridCharging final : public ChargeModeInterface {
 public:
  explicit gridCharging(std::shared_ptr<types::GridConnection> grid) : gridcurrent_(std::move(grid)) {}
  void Destructor() override {}
  std::string GetType() const override { return "grid"; }

  ProcessResult Process(overloadprotection::Handler& protection, const MeasurementValues& ev, std::uint64_t,
                        std::uint64_t) override {
    const MeasurementValues gridCons = gridcurrent_->GetApparentCurrentCons();
    ProcessResult r;
    r.Protection = protection.DetermineOverloadProtection(gridCons, ev.RawValues);
    // The total is what the overload protection leaves over all phases. The limit below cuts only
    // this total: with 16000 on each of three phases and a limit of 30000, Currents holds 30000
    // while Protection still shows 16000 per phase, so a caller has to respect both.
    r.Currents.Controlled = PhaseSum(r.Protection.ControlledValues.Currents);
    r.Currents.Raw = PhaseSum(r.Protection.RawValues.Currents);
    hesk::log::Debugf("iChargeMode.Controlled={}, iChargeMode.Raw={}", r.Currents.Controlled, r.Currents.Raw);
    // A grid limit caps whatever its target says.
    if (ShouldLimitBeApplied(GetType(), gridLimit_)) {
      r.Currents.Controlled = std::min(r.Currents.Controlled, gridLimit_->Current);
      r.Currents.Raw = std::min(r.Currents.Raw, gridLimit_->Current);
    }
    return r;
  }

  void Reset() override {}
  void SetGridCurrentLimit(const Limit& limit) override { gridLimit_ = limit; }
  void SetPVCurrentLimit(const Limit&) override {}

 private:
  std::shared_ptr<types::GridConnection> gridcurrent_;
  // Empty until the first limit is set and from then on only replaced, so a limit is withdrawn by
  // passing one that is not Active.
  std::optional<Limit> gridLimit_;
};

class pvCharging final : public ChargeModeInterface {
 public:
  pvCharging(std::shared_ptr<clock::Clock> clock, std::shared_ptr<types::GridConnection> grid,
             std::unique_ptr<CloudAdaptionInterface> cloud, std::uint64_t last)
      : clock_(std::move(clock)), gridcurrent_(std::move(grid)), cloudAdaption_(std::move(cloud)),
        lastITotalControlled_(last) {}

  void Destructor() override { cloudAdaption_->Destructor(); }
  std::string GetType() const override { return "pv"; }

  ProcessResult Process(overloadprotection::Handler& protection, const MeasurementValues& ev, std::uint64_t sumMin,
                        std::uint64_t) override {
    const MeasurementValues gridCons = gridcurrent_->GetApparentCurrentCons();
    const MeasurementValues prod = gridcurrent_->GetActiveCurrentProd();
    const MeasurementValues cons = gridcurrent_->GetActiveCurrentCons();
    ProcessResult r;
    r.Protection = protection.DetermineOverloadProtection(gridCons, ev.RawValues);
    // The overload protection above works on the raw vehicle currents, the surplus on the
    // controlled vehicle total.
    r.Currents = determineChargingImax(prod, cons, ev.ControlledValues.Total, sumMin);
    return r;
  }

  void Reset() override { cloudAdaption_->Reset(); }
  void SetGridCurrentLimit(const Limit&) override {}
  void SetPVCurrentLimit(const Limit& limit) override { pvLimit_ = limit; }

 private:
  types::ChargeModeCurrents determineChargingImax(const MeasurementValues& prod, const MeasurementValues& cons,
                                                  std::uint64_t e, std::uint64_t sumMin) {
    std::uint64_t controlled = CalculatePvSurplus(prod.ControlledValues.Total, cons.ControlledValues.Total, e);
    std::uint64_t raw = CalculatePvSurplus(prod.RawValues.Total, cons.RawValues.Total, e);
    // While power is drawn from the grid the controlled surplus may fall but not rise.
    if (prod.RawValues.Total < cons.RawValues.Total) controlled = std::min(controlled, lastITotalControlled_);
    if (ShouldLimitBeApplied(GetType(), pvLimit_)) {
      // The limit comes after the cap by the last total, so a minimum can still lift the value
      // while the grid is drawn on: a surplus of 9000 with a last total of 8000 gives 8000, and a
      // minimum of 10000 then makes it 10000.
      controlled = ApplyTarget(*pvLimit_, controlled);
      raw = ApplyTarget(*pvLimit_, raw);
    }
    // Only the controlled value is bridged, with the sum of the minimum currents as threshold: at
    // a sumMin of 18000, a drop from 20000 to 15000 is returned as 18000 during the hold.
    cloudAdaption_->Eval(controlled, sumMin);
    // Stored after limit and hold, so the next call is capped by what was really returned.
    lastITotalControlled_ = controlled;
    return {controlled, raw};
  }

  std::shared_ptr<clock::Clock> clock_;
  std::shared_ptr<types::GridConnection> gridcurrent_;
  std::unique_ptr<CloudAdaptionInterface> cloudAdaption_;
  // Ceiling for the next total while the grid is drawn on. The constructor sets its first value,
  // and Reset() leaves it alone.
  std::uint64_t lastITotalControlled_;
  std::optional<Limit> pvLimit_;
};

class hybridCharging final : public ChargeModeInterface {
 public:
  hybridCharging(std::shared_ptr<config::ConfigurationSource> cfg, std::shared_ptr<types::GridConnection> grid,
                 SurplusFunction surplus, std::unique_ptr<CloudAdaptionInterface> cloud)
      : config_(std::move(cfg)), gridcurrent_(std::move(grid)), calculatePvSurplus_(std::move(surplus)),
        cloudAdaption_(std::move(cloud)) {}

  void Destructor() override { cloudAdaption_->Destructor(); }
  std::string GetType() const override { return "hybrid"; }

  ProcessResult Process(overloadprotection::Handler& protection, const MeasurementValues& ev, std::uint64_t sumMin,
                        std::uint64_t sumMax) override {
    // One copy per call, so both quotas come from the same configuration and a change takes effect
    // with the next call.
    const config::Config cfg = config_->GetConfiguration();
    const std::uint64_t qPv = cfg.ChargeMode.MinPVPowerQuota;
    const std::uint64_t qStart = cfg.ChargeMode.MinChargingPowerQuota;
    const MeasurementValues gridCons = gridcurrent_->GetApparentCurrentCons();
    const std::uint64_t prod = gridcurrent_->GetActiveCurrentProd().ControlledValues.Total;
    const std::uint64_t cons = gridcurrent_->GetActiveCurrentCons().ControlledValues.Total;
    ProcessResult r;
    r.Protection = protection.DetermineOverloadProtection(gridCons, ev.RawValues);
    r.Currents.Controlled = determineChargingImax(prod, cons, ev.ControlledValues.Total, sumMin, sumMax, qPv, qStart);
    r.Currents.Raw = 0;
    return r;
  }

  void Reset() override { cloudAdaption_->Reset(); }
  void SetGridCurrentLimit(const Limit& limit) override { gridLimit_ = limit; }
  void SetPVCurrentLimit(const Limit& limit) override { pvLimit_ = limit; }

 private:
  std::uint64_t determineChargingImax(std::uint64_t prod, std::uint64_t cons, std::uint64_t e, std::uint64_t sumMin,
                                      std::uint64_t sumMax, std::uint64_t qPv, std::uint64_t qStart) {
    // Here the grid limit is a switch, not a cap as in grid mode: consumption above it stops
    // charging, consumption equal to it does not. The early return skips Eval, so a running hold
    // keeps its start time.
    if (ShouldLimitBeApplied(GetType(), gridLimit_) && cons > gridLimit_->Current) return 0;
    std::uint64_t surplus = calculatePvSurplus_(prod, cons, e);
    if (ShouldLimitBeApplied(GetType(), pvLimit_)) surplus = ApplyTarget(*pvLimit_, surplus);
    hesk::log::Debugf("iSurplusPVTotal: {}, sumiMin: {}, sumiMax: {}", surplus, sumMin, sumMax);
    hesk::log::Debugf("minPVPowerQuota: {}, startChargingPowerQuota: {}", qPv, qStart);
    // The quotas are percentages. With sumMin 12000, sumMax 32000 and both quotas at 50, the
    // starting current is 16000 and the minimum share 8000. Without a hold, a surplus of 7000 then
    // gives 0, 9000 gives 16000, 20000 stays 20000 and 40000 gives 32000.
    const std::uint64_t startingCurrent = std::max(sumMin, MulDiv(sumMax, qStart, 100));
    const std::uint64_t minimumShare = MulDiv(qPv, startingCurrent, 100);
    hesk::log::Debugf("startingCurrent: {}, minimumPVCurrentShare: {}", startingCurrent, minimumShare);
    // Must run before the comparisons: a dip raised to the minimum share is no longer below it, so
    // charging goes on at the starting current instead of stopping.
    cloudAdaption_->Eval(surplus, minimumShare);
    if (surplus < minimumShare) {
      hesk::log::Debug("HybridCharging: surplus pv current < minimum pv power share. No charging.");
      return 0;
    }
    if (surplus < startingCurrent) {
      hesk::log::Debugf(
          "HybridCharging: minimum pv power share < surplus pv current < starting power --> charge with starting power {}",
          startingCurrent);
      // More than the surplus is granted here; the difference has to come from the grid.
      return startingCurrent;
    }
    // With no vehicles both sums are 0, and this cap turns any surplus into 0.
    if (surplus > sumMax) {
      hesk::log::Debugf("HybridCharging: surplus pv current > sumiMax --> charge with sumiMax {}", sumMax);
      return sumMax;
    }
    hesk::log::Debugf("HybridCharging: starting power < surplus pv current --> charge with surplus pv current {}",
                      surplus);
    return surplus;
  }

  std::shared_ptr<config::ConfigurationSource> config_;
  std::shared_ptr<types::GridConnection> gridcurrent_;
  SurplusFunction calculatePvSurplus_;
  std::unique_ptr<CloudAdaptionInterface> cloudAdaption_;
  std::optional<Limit> gridLimit_;
  std::optional<Limit> pvLimit_;
};

}  // namespace

std::unique_ptr<CloudAdaptionInterface> NewCloudAdaption(std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<cloudAdaption>(std::move(clock));
}
std::unique_ptr<ChargeModeInterface> NewNoCharging() { return std::make_unique<noCharging>(); }
std::unique_ptr<ChargeModeInterface> NewGridCharging(std::shared_ptr<types::GridConnection> grid) {
  return std::make_unique<gridCharging>(std::move(grid));
}
// The last argument matters from the first call on: with 0, no limit and no hold, the controlled
// total stays 0 until raw production reaches raw consumption.
std::unique_ptr<ChargeModeInterface> NewPvCharging(std::shared_ptr<clock::Clock> clock,
                                                   std::shared_ptr<types::GridConnection> grid,
                                                   std::unique_ptr<CloudAdaptionInterface> cloud,
                                                   std::uint64_t lastITotalControlled) {
  return std::make_unique<pvCharging>(std::move(clock), std::move(grid), std::move(cloud), lastITotalControlled);
}
// The mode takes over the cloud adaption it is given, so its hold state is not shared with another
// mode.
std::unique_ptr<ChargeModeInterface> NewHybridCharging(std::shared_ptr<config::ConfigurationSource> config,
                                                       std::shared_ptr<types::GridConnection> grid,
                                                       SurplusFunction surplus,
                                                       std::unique_ptr<CloudAdaptionInterface> cloud) {
  return std::make_unique<hybridCharging>(std::move(config), std::move(grid), std::move(surplus), std::move(cloud));
}

}  // namespace hesk::tavessa::chargemodes::algorithms
