/*
 * Runs one probing attempt on one wallbox as a state machine that advances a little with each
 * call. The wallbox's own probing state selects the phase, while timers, found values and the last
 * set-points live in the attempt object. First, rising current steps are offered until the vehicle
 * draws; then the offer is raised to what is available, and the draw is sampled until it stops
 * rising. Both phases leave room for the minimum currents of vehicles probed before. At the end
 * the found values are stored in the wallbox and its state override is lifted.
 */
#include "tavessa/probing/probinginterface/probing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::probing {
namespace {

using clock::TimePoint;
using types::MeterReading;
using types::Setpoints;

// done ends the current phase, and with error set it ends it as failed. ok says whether the
// set-points may be passed on; the handler empties them when it is false, as during settling.
struct StepResult {
  bool done = false;
  bool ok = false;
  std::optional<std::string> error;
  std::string held;  // the control holds the vehicle below what the step needs
};

Setpoints ZeroNoFlags() { return {}; }
Setpoints ZeroAllFlags() {
  Setpoints s;
  s.UsedPhases = {true, true, true, true};
  return s;
}

class Probing final : public ProbingInterface {
 public:
  // Limited before the cast, so that 256 does not become step 0. ProbeIMin checks the index
  // against the array.
  Probing(std::shared_ptr<clock::Clock> clock, std::string id, std::uint64_t minStepIndex)
      : clock_(std::move(clock)), probedEV_(std::move(id)),
        iMinSetpointIndex_(static_cast<std::uint8_t>(std::min<std::uint64_t>(minStepIndex, 255))) {}

  std::string GetProbedEV() const override { return probedEV_; }
  bool IMinInsufficient() const override { return iMinInsufficient_; }

  // Checks on the wallbox come first, then one step of the current phase, then the common finish.
  // A change from the minimum to the maximum phase takes effect in the next call.
  CalcResult CalcProbingSetpoints(const EVSEMap& evses, const config::Config& cfg, const EVSEList& active,
                                  const types::OverloadProtectionCurrents* op) override {
    auto it = evses.find(probedEV_);
    if (it == evses.end() || !it->second) {
      log::Error("Trying to probe an inexistent EV: " + probedEV_);
      return {true, {}, types::ProbingFailed, false};
    }
    const EVSEPtr& w = it->second;
    if (op == nullptr) {
      w->SetProbingState(types::ProbingFailed);
      log::Error("Op I Max points to nil");
      return {true, {}, types::ProbingFailed, false};
    }
    const types::State state = w->GetState();
    // Reported as ProbingFailedOffline, for which the handler drops the vehicle from the queue;
    // the states tested below give ProbingFailed, which keeps it queued for a retry.
    if (state == types::StateNoVehicle) {
      log::Error("Probing failed, EV is offline");
      ClearOverride(*w);
      w->SetProbingState(types::ProbingFailedOffline);
      return {true, {}, types::ProbingFailedOffline, false};
    }
    if (state == 13 || state == types::StateError || state == types::StateUnreachable) {
      log::Error("State of EV has changed unexpectedly");
      ClearOverride(*w);
      w->SetProbingState(types::ProbingFailed);
      return {true, {}, types::ProbingFailed, false};
    }
    types::ProbingState ps = w->GetProbingState();
    // The override has to be in place before the state moves on. On success the first minimum step
    // runs in this same call.
    if (ps == types::ProbingRequested) {
      if (auto r = w->SetStateOverride(true, types::StateProbing); !r) {
        w->SetProbingState(types::ProbingFailed);
        return {true, {}, types::ProbingFailed, false};
      }
      w->SetProbingState(types::ProbingMinCurrent);
      ps = types::ProbingMinCurrent;
    }

    bool finished = false;
    bool ok = false;
    const std::uint8_t gridType = cfg.OverloadProtection.GridType;
    switch (ps) {
      case types::ProbingMinCurrent: {
        StepResult r = ProbeIMin(*w, *op, gridType, active);
        ok = r.ok;
        if (!r.done) return {false, probingSetpoints_, types::ProbingMinCurrent, ok};
        // Both phases share this timer; without the reset the maximum phase would skip its
        // settling time.
        probingDelayTime_.reset();
        log::Debug("I Min Probing finished");
        if (r.error) {
          log::Errorf("Probing I Min has failed: {}", *r.error);
          ps = types::ProbingFailed;
        } else if (auto ev = w->GetEvParameters(); ev.MaxCurrentPerPhase != 0) {
          probedIMax_ = ev.MaxCurrentPerPhase;
          ps = types::ProbingDone;
        } else {
          ps = types::ProbingMaxCurrent;
        }
        w->SetProbingState(ps);
        finished = ps != types::ProbingMaxCurrent;
        break;
      }
      case types::ProbingMaxCurrent: {
        StepResult r = ProbeIMax(*w, *op, active);
        if (!r.held.empty()) return {false, probingSetpoints_, types::ProbingMaxCurrent, false, r.held};
        finished = r.done;
        ok = r.ok;
        if (r.done) {
          probingDelayTime_.reset();
          log::Debug("I Max Probing finished");
          ps = types::ProbingDone;
          if (probedIMax_ < probedIMin_) {
            log::Error("Probing failed: I Max < I Min");
            ps = types::ProbingFailed;
          }
          w->SetProbingState(ps);
        }
        break;
      }
      case types::ProbingDone:
      case types::ProbingFailed:
        finished = true;
        ok = true;
        break;
      default:
        return {false, probingSetpoints_, ps, false};
    }

    if (finished) {
      types::EvParameters ev = w->GetEvParameters();
      if (ps == types::ProbingDone) {
        // Parameters the vehicle reported itself (a current, or a completed
        // probing) stay.  Phase flags alone come from the driver's phase usage
        // when probing was triggered, not from the vehicle: keeping them would
        // leave the vehicle without currents and never charging.
        if (ev.MinCurrentPerPhase == 0 && ev.MaxCurrentPerPhase == 0 && !ev.ProbingSuccessful) {
          ev = {probedIMin_, probedIMax_, phasesUsed_, true};
        }
      } else {
        // A failure wipes the stored parameters, also those the vehicle reported, and replaces the
        // offer by zero on all phases.
        ev = {};
        probingSetpoints_ = ZeroAllFlags();
      }
      log::Debugf("Finished probing of {} with following parameters: {}", probedEV_, ev);
      ClearOverride(*w);
      w->SetEvParameters(ev);
    }
    return {finished, probingSetpoints_, ps, ok};
  }

 private:
  static void ClearOverride(types::EVSE& w) {
    if (auto r = w.SetStateOverride(false, types::StateUnknown); !r) {
      log::Errorf("Failed setting state override to {}: {}", "StateUnknown", r.error().message);
    }
  }

  // The handler reads the flag through IMinInsufficient after the attempt has ended and then plans
  // the 30 second retry. A vehicle that draws at no step does not set it.
  void MarkInsufficient() {
    probedIMin_ = 0;
    phasesUsed_ = {};
    probingSetpoints_ = ZeroNoFlags();
    iMinInsufficient_ = true;
  }

  static std::uint64_t Available(const MeterReading& m, std::uint8_t gridType) {
    if (gridType == 1) return m.L1;
    return std::min({m.L1, m.L2, m.L3});
  }

  // The step has to pass two tests: the raw value of the weakest phase must reach it, and the
  // controlled value must hold it on top of the minimums of vehicles probed before. With 16000
  // controlled, 12000 committed and a step of 6000 the second fails, as 18000 is needed. Both run
  // in each call, so a drop in available current ends the phase even between steps.
  std::optional<std::string> SetIMin(const types::OverloadProtectionCurrents& op, std::uint8_t gridType,
                                     const EVSEList& active, std::uint64_t step) {
    const std::uint64_t controlled = Available(op.ControlledValues.Currents, gridType);
    const std::uint64_t raw = Available(op.RawValues.Currents, gridType);
    if (raw < step) {
      MarkInsufficient();
      return fmt::format(
          "Probing: Stopped probing for minimum charging current due to overload protection. Setpoint: {}, "
          "overload protection results: {}",
          step, controlled);
    }
    log::Debug("Continue probing for raw > controlled");
    const MeterReading committed = ProbedMinCurrents(active);
    const MeterReading& c = op.ControlledValues.Currents;
    if (gridType == 1) {
      if (c.L1 < types::AddSat(committed.L1, step)) {
        MarkInsufficient();
        return fmt::format(
            "Probing one-phase: Stopped probing for minimum charging because setpoint and accumulated min currents "
            "exceed op. Setpoint: {}, accumulatedMinSetpoints: {}, iOverloadProtection.ControlledValues: {}",
            step, committed, op.ControlledValues);
      }
    } else if (c.L1 < types::AddSat(committed.L1, step) || c.L2 < types::AddSat(committed.L2, step) ||
               c.L3 < types::AddSat(committed.L3, step)) {
      MarkInsufficient();
      return fmt::format(
          "Probing three-phase: Stopped probing for minimum charging because setpoint and accumulated min currents "
          "exceed op. Setpoint: {}, accumulatedMinSetpoints: {}, iOverloadProtection.ControlledValues: {}",
          step, committed, op.ControlledValues);
    }
    // The step is offered on all phases whatever the grid type, as the phases in use are known
    // only once the vehicle draws.
    probingSetpoints_ = {{0, step, step, step}, {false, true, true, true}};
    return std::nullopt;
  }

  StepResult ProbeIMin(types::EVSE& w, const types::OverloadProtectionCurrents& op, std::uint8_t gridType,
                       const EVSEList& active) {
    const TimePoint now = clock_->Now();
    if (!probeIMinTimer_) probeIMinTimer_ = now;
    // Reached when the last step's dwell time passed without a draw, or when the start index was
    // too high. The test must precede the array accesses by this index. iMinInsufficient_ stays
    // false, so the long retry delays apply.
    if (iMinSetpointIndex_ >= kProbingCurrentSteps.size()) {
      probedIMin_ = 0;
      probingSetpoints_ = ZeroNoFlags();
      return {true, true, std::string("No acceptable minimal current found in setpoint array")};
    }
    const std::uint64_t step = kProbingCurrentSteps[iMinSetpointIndex_];
    const MeterReading measured = w.GetCurrentMeasurement();
    if (auto err = SetIMin(op, gridType, active, step)) {
      std::printf("Error: %s\n", err->c_str());
      std::fflush(stdout);
      return {true, true, err};
    }
    // One settling time covers the whole phase, not each step. Until it is over ok is false.
    if (!probingDelayTime_) {
      probingDelayTime_ = now;
      return {false, false, std::nullopt};
    }
    if (clock_->Since(*probingDelayTime_) < kSettlingDelay) {
      log::Debug("Waiting 5s to start probing iMin...");
      probeIMinTimer_ = now;
      return {false, false, std::nullopt};
    }
    // The phases are taken from the same reading that ends the search and are not extended later:
    // ProbeIMax ignores a phase that begins to draw after this.
    if (measured.L1 > kDrawThreshold) phasesUsed_.L1 = true;
    if (gridType == 3) {
      if (measured.L2 > kDrawThreshold) phasesUsed_.L2 = true;
      if (measured.L3 > kDrawThreshold) phasesUsed_.L3 = true;
    }
    if (measured.L1 > kDrawThreshold || measured.L2 > kDrawThreshold || measured.L3 > kDrawThreshold) {
      log::Debugf("Probing iMin found: {}", step);
      // The minimum is the step offered, not the current measured, which may be lower.
      probedIMin_ = step;
      return {true, true, std::nullopt};
    }
    // Without a draw the vehicle keeps the step for its full dwell time; the next one is offered
    // from the following call on.
    if (clock_->Since(*probeIMinTimer_) >= kProbingStepDwell[iMinSetpointIndex_]) {
      probeIMinTimer_ = now;
      ++iMinSetpointIndex_;
    }
    return {false, true, std::nullopt};
  }

  // Works anew in each call, so the offer follows the available current. The hardware limit is
  // applied before the minimums of others are taken off: with 40000 available, a limit of 32000
  // and 6000 committed the offer is 26000; with 20000 available it is 14000.
  void SetIMax(types::EVSE& w, const types::OverloadProtectionCurrents& op, const EVSEList& active,
               std::uint64_t hwImax) {
    const MeterReading committed = ProbedMinCurrents(active);
    const MeterReading& c = op.ControlledValues.Currents;
    auto offer = [&](std::uint64_t avail, std::uint64_t min) { return types::SubSat(std::min(avail, hwImax), min); };
    probingSetpoints_.Currents = {0, offer(c.L1, committed.L1), offer(c.L2, committed.L2), offer(c.L3, committed.L3)};
    probingSetpoints_.UsedPhases = phasesUsed_;
    // The baseline is read once, in the first call of this phase, when the last offer made was
    // still the minimum step.
    if (!iMaxCurrentSet_) {
      MeterReading m = w.GetCurrentMeasurement();
      m.Total = 0;
      iMaxStart_ = iMaxPreviousCurrents_ = m;
      iMaxCurrentSet_ = true;
    }
  }

  // The smallest offer on a phase the vehicle uses, when it is below the
  // minimum found.
  std::optional<std::uint64_t> OfferBelowMinimum() const {
    const auto& s = probingSetpoints_;
    std::optional<std::uint64_t> cut;
    const std::array<std::pair<bool, std::uint64_t>, 3> phases{
        std::pair{s.UsedPhases.L1, s.Currents.L1}, std::pair{s.UsedPhases.L2, s.Currents.L2},
        std::pair{s.UsedPhases.L3, s.Currents.L3}};
    for (const auto& [used, offer] : phases) {
      if (used && offer < probedIMin_ && (!cut || offer < *cut)) cut = offer;
    }
    return cut;
  }

  // Derives the maximum from the strongest phase in use. If each used phase was offered at least
  // kIMaxMargin more than that, the vehicle limited itself, and the reading is rounded to whole
  // 1000 mA with 1000 added: 15400 gives 16000, 15600 gives 17000. Otherwise the offer may have
  // been the limit and the reading proves nothing, so one of two fallback values is chosen. hwImax
  // caps both.
  void SetProbedIMax(const MeterReading& measured, std::uint64_t hwImax) {
    std::uint64_t m = 0;
    if (phasesUsed_.L1) m = std::max(m, measured.L1);
    if (phasesUsed_.L2) m = std::max(m, measured.L2);
    if (phasesUsed_.L3) m = std::max(m, measured.L3);
    const auto& s = probingSetpoints_;
    const std::uint64_t need = types::AddSat(m, kIMaxMargin);
    const bool limitsItself = (!s.UsedPhases.L1 || s.Currents.L1 >= need) &&
                              (!s.UsedPhases.L2 || s.Currents.L2 >= need) &&
                              (!s.UsedPhases.L3 || s.Currents.L3 >= need);
    std::uint64_t imax;
    if (limitsItself) {
      imax = std::min((m + 500) / 1000 * 1000 + 1000, hwImax);
      log::Debugf("Probed Max Current: {}", imax);
    } else {
      imax = std::min(m >= kFallbackIMaxLow ? kFallbackIMaxHigh : kFallbackIMaxLow, hwImax);
      log::Debugf("Max Current delta passed, set iMax to: {}", imax);
    }
    probedIMax_ = imax;
  }

  StepResult ProbeIMax(types::EVSE& w, const types::OverloadProtectionCurrents& op, const EVSEList& active) {
    const std::uint64_t hwImax = w.GetHwImax();
    SetIMax(w, op, active, hwImax);
    // Offered less than the minimum it was found to take, the vehicle stops:
    // what it then draws says nothing of its maximum.
    if (auto cut = OfferBelowMinimum()) {
      return {false, false, std::nullopt,
              fmt::format("the overload protection leaves it {} mA, below its minimum of {} mA", *cut, probedIMin_)};
    }
    const TimePoint now = clock_->Now();
    if (!probingDelayTime_) {
      probingDelayTime_ = now;
      return {false, false, std::nullopt};
    }
    if (clock_->Since(*probingDelayTime_) < kSettlingDelay) {
      log::Debug("Waiting 5s to start probing iMax...");
      return {false, false, std::nullopt};
    }
    if (!probeIMaxTimer_) probeIMaxTimer_ = now;
    // The counter is tested before a new sample, so a draw that keeps rising, or does not react at
    // all, cannot hold the phase open for good.
    if (probingIMaxCounter_ >= kIMaxSamples) {
      SetProbedIMax(w.GetCurrentMeasurement(), hwImax);
      return {true, true, std::nullopt};
    }
    if (clock_->Since(*probeIMaxTimer_) > kIMaxSampleInterval) {
      probeIMaxTimer_ = now;
      ++probingIMaxCounter_;
      const MeterReading cur = w.GetCurrentMeasurement();
      const std::array<std::tuple<bool, std::uint64_t, std::uint64_t, std::uint64_t>, 3> phases{
          std::tuple{phasesUsed_.L1, cur.L1, iMaxStart_.L1, iMaxPreviousCurrents_.L1},
          std::tuple{phasesUsed_.L2, cur.L2, iMaxStart_.L2, iMaxPreviousCurrents_.L2},
          std::tuple{phasesUsed_.L3, cur.L3, iMaxStart_.L3, iMaxPreviousCurrents_.L3}};
      bool notRisen = false;
      bool stalled = false;
      for (const auto& [used, now_, start, prev] : phases) {
        if (!used) continue;
        // Not risen means still within kRiseThreshold of the baseline, so the vehicle has not
        // reacted yet and sampling goes on even if stalled is set too. The threshold is added
        // rather than the values subtracted, because they are unsigned and a falling current would
        // wrap.
        if (now_ >= start && now_ < start + kRiseThreshold) notRisen = true;
        if (now_ < prev + kRiseThreshold) stalled = true;
      }
      if (notRisen) {
        log::Debugf("Continue probing iMax for currents: {}; iStart {}", cur, iMaxStart_);
      } else if (stalled) {
        SetProbedIMax(cur, hwImax);
        return {true, true, std::nullopt};
      }
      iMaxPreviousCurrents_ = {0, cur.L1, cur.L2, cur.L3};
    }
    return {false, true, std::nullopt};
  }

  std::shared_ptr<clock::Clock> clock_;
  std::string probedEV_;
  std::optional<TimePoint> probeIMaxTimer_;
  std::optional<TimePoint> probeIMinTimer_;
  std::optional<TimePoint> probingDelayTime_;
  types::UsedPhases phasesUsed_;
  std::uint64_t probedIMin_ = 0;
  std::uint64_t probedIMax_ = 0;
  std::uint8_t iMinSetpointIndex_ = 0;
  std::uint8_t probingIMaxCounter_ = 0;
  bool iMaxCurrentSet_ = false;
  MeterReading iMaxStart_;
  MeterReading iMaxPreviousCurrents_;
  Setpoints probingSetpoints_;
  bool iMinInsufficient_ = false;
};

}  // namespace

// Adds each vehicle's minimum on the phases it uses: 6000 on L1 and another 6000 on all three give
// 12000, 6000 and 6000. A minimum of 0 adds nothing, and null entries are skipped.
types::MeterReading ProbedMinCurrents(const EVSEList& active) {
  MeterReading sum;
  for (const auto& w : active) {
    if (!w) continue;
    const types::EvParameters ev = w->GetEvParameters();
    types::AddSatOnPhases(sum, ev.PhasesUsed, ev.MinCurrentPerPhase);
  }
  return sum;
}

std::unique_ptr<ProbingInterface> NewProbing(std::shared_ptr<clock::Clock> clock, std::string id,
                                             std::uint64_t minStepIndex) {
  return std::make_unique<Probing>(std::move(clock), std::move(id), minStepIndex);
}

// Answers with the table of minimum steps as a JSON array; the request is not looked at.
rest::Response GetCurrentStepsHTTP(const rest::Request&) {
  return {"application/json", 200, nlohmann::json(kProbingCurrentSteps).dump()};
}

}  // namespace hesk::tavessa::probing
