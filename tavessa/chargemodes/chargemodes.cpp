/*
 * Keeps one charge-mode algorithm active and runs it once per control cycle. Each cycle first
 * compares the active algorithm with the configured mode and replaces it only if they differ, so
 * its state carries over between cycles in the same mode. External limits are stored here as well
 * as passed on, which lets them outlive a replacement. The public methods all take one mutex, and
 * updateChargeMode expects its caller to hold it.
 */
#include "tavessa/chargemodes/chargemodes.h"

#include <mutex>

#include "foundation/error/error.h"
#include "foundation/log/log.h"

namespace hesk::tavessa::chargemodes {

namespace alg = algorithms;

namespace {

class handler final : public Handler {
 public:
  handler(std::shared_ptr<config::ConfigurationSource> cfg, std::shared_ptr<types::GridConnection> grid,
          std::shared_ptr<overloadprotection::Handler> protection, std::shared_ptr<clock::Clock> clk)
      : config_(std::move(cfg)), gridcurrent_(std::move(grid)), opHandler_(std::move(protection)),
        clock_(std::move(clk)) {}

  void Destructor() override {
    std::lock_guard lock(mutex_);
    if (activeChargeMode_) activeChargeMode_->Destructor();
  }

  ProcessResult DetermineChargeModeCurrents(const types::MeasurementValues& ev, std::uint64_t sumMin,
                                            std::uint64_t sumMax) override {
    std::lock_guard lock(mutex_);
    // The vehicles' total is passed in every cycle but is used only when a new "pv" algorithm is
    // built, as its starting value.
    if (auto updated = updateChargeMode(ev.ControlledValues.Total); !updated) {
      hesk::log::Error("Error updating Charge Mode: ", updated.error().message);
      // The active algorithm is left in place with its state, so it carries on if the
      // configuration returns to its mode.
      return ProcessResult{};
    }
    return activeChargeMode_->Process(*opHandler_, ev, sumMin, sumMax);
  }

  void ResetChargeMode() override {
    std::lock_guard lock(mutex_);
    if (activeChargeMode_) activeChargeMode_->Reset();
  }

  void ResetPVChargingCloudAdaption() override {
    std::lock_guard lock(mutex_);
    // A "hybrid" algorithm also has a cloud adaption, but this call leaves it alone;
    // ResetChargeMode reaches whichever algorithm is active.
    if (activeChargeMode_ && activeChargeMode_->GetType() == "pv") {
      activeChargeMode_->Reset();
      hesk::log::Debug("reset pv charging cloud adaption");
    }
  }

  void SetGridCurrentLimit(const Limit& limit) override {
    std::lock_guard lock(mutex_);
    // Stored even while no algorithm exists, so that a limit set before the first cycle still
    // reaches the first one built.
    gridLimit_ = limit;
    if (activeChargeMode_) activeChargeMode_->SetGridCurrentLimit(limit);
  }

  void SetPVCurrentLimit(const Limit& limit) override {
    std::lock_guard lock(mutex_);
    pvLimit_ = limit;
    if (activeChargeMode_) activeChargeMode_->SetPVCurrentLimit(limit);
  }

 private:
  // Brings the active algorithm in line with the configured mode.
  hesk::Result<void> updateChargeMode(std::uint64_t evControlledTotal) {
    const std::string mode = config_->GetConfiguration().ChargeMode.Mode;
    // The names are compared exactly, so "Grid" does not match "grid" and ends up as an unknown
    // mode.
    if (activeChargeMode_ && activeChargeMode_->GetType() == mode) return {};

    std::unique_ptr<alg::ChargeModeInterface> next;
    if (mode == "pv") {
      // The grid connection is shared and outlives the algorithm, so its control state is reset
      // here, only when "pv" or "hybrid" is newly built and not in each cycle.
      gridcurrent_->ResetControlAlgorithm();
      next = alg::NewPvCharging(clock_, gridcurrent_, alg::NewCloudAdaption(clock_), evControlledTotal);
    } else if (mode == "grid") {
      next = alg::NewGridCharging(gridcurrent_);
    } else if (mode == "lock") {
      next = alg::NewNoCharging();
    } else if (mode == "hybrid") {
      gridcurrent_->ResetControlAlgorithm();
      next = alg::NewHybridCharging(config_, gridcurrent_, alg::CalculatePvSurplus, alg::NewCloudAdaption(clock_));
    } else {
      return hesk::Fail("unknown chargeMode");
    }
    // The old algorithm is ended only after its successor has been built; an unknown mode has
    // returned before this point and leaves it running.
    if (activeChargeMode_) activeChargeMode_->Destructor();
    activeChargeMode_ = std::move(next);
    hesk::log::Debugf("New Charge Mode: {}", activeChargeMode_->GetType());
    // A new algorithm knows no limits, so both are handed over before its first Process call. If
    // none was ever set, this passes a default-constructed Limit.
    activeChargeMode_->SetGridCurrentLimit(gridLimit_);
    activeChargeMode_->SetPVCurrentLimit(pvLimit_);
    return {};
  }

  // One lock serialises the control cycle with the limit changes that arrive
  // over D-Bus and from the limits' time-out tasks.
  std::mutex mutex_;
  // Null until the first cycle with a known mode, hence the checks before each forwarded call.
  std::unique_ptr<alg::ChargeModeInterface> activeChargeMode_;
  std::shared_ptr<config::ConfigurationSource> config_;
  std::shared_ptr<types::GridConnection> gridcurrent_;
  Limit gridLimit_;
  Limit pvLimit_;
  std::shared_ptr<overloadprotection::Handler> opHandler_;
  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config,
                                    std::shared_ptr<types::GridConnection> grid,
                                    std::shared_ptr<overloadprotection::Handler> protection,
                                    std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<handler>(std::move(config), std::move(grid), std::move(protection), std::move(clock));
}

}  // namespace hesk::tavessa::chargemodes
