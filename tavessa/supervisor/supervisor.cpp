/*
 * Runs the charging control loop, which once per cycle turns grid, wallbox and configuration data
 * into a current set-point for each listed wallbox. Within a cycle the charge mode and overload
 * protection give the current there is, probing takes its share first, the distribution splits the
 * rest among the vehicles already probed, and SendEvseSetpoints passes on what changed enough. New
 * vehicles reach the same task through a queue between cycles. D-Bus and REST calls arrive on
 * other tasks, so the limits, flags and last set-points they share with the cycle sit under one
 * mutex.
 */
#include "tavessa/supervisor/supervisor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "tavessa/chargemodes/chargemodes.h"
#include "tavessa/currentControlAlgorithms/currentcontrol.h"
#include "tavessa/distributionControlAlgorithms/distribution.h"
#include "tavessa/gridCurrent/gridcurrent.h"
#include "tavessa/overloadprotection/overloadprotection.h"
#include "tavessa/probing/probing.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"
#include "tavessa/types/json.h"

namespace hesk::tavessa::supervisor {
namespace {

using types::MeterReading;
using types::Setpoints;
using EVSEPtr = evse::EVSEPtr;
using EVSEList = std::vector<EVSEPtr>;

// A phase has to move by more than this before a set-point is sent again: from 10000, a new 10500
// is held back and 10501 goes out.
constexpr std::uint64_t kHysteresis = 500;          // mA
// Share of the gap to the raw value closed per cycle. Integer division drops the remainder, so a
// gap of 6 mA or less (6 * 166 / 1000 = 0) is no longer closed.
constexpr std::uint64_t kSmoothingFraction = 166;   // thousandths

// Zero current with the three phases flagged is an order to stop. It differs from a default
// Setpoints, which IsSendingRequired takes as nothing to send.
Setpoints ZeroOnPhases() { return {{}, {false, true, true, true}}; }

// One smoothing step towards raw. From 0 with raw at 16000 the first cycle gives 2656 and the
// second 2656 + 13344 * 166 / 1000 = 4871. The two directions are computed apart because the
// values are unsigned and a negative gap would wrap.
std::uint64_t Smooth(std::uint64_t controlled, std::uint64_t raw) {
  if (raw > controlled) return controlled + (raw - controlled) * kSmoothingFraction / 1000;
  return controlled - (controlled - raw) * kSmoothingFraction / 1000;
}

std::string ListIds(const EVSEList& l) {
  std::string out = "[";
  for (const auto& w : l) {
    if (out.size() > 1) out += " ";
    out += w->GetEVSEInfo().ID;
  }
  return out + "]";
}

// A one-shot time-out on a task of its own; dropping it cancels a pending one.
class Timeout {
 public:
  // Destroying the jthread requests a stop and then joins, so dropping a Timeout waits for a fire
  // that has already begun. It must therefore not be dropped while holding a lock that fire takes,
  // nor from within fire itself.
  Timeout(std::shared_ptr<clock::Clock> clock, std::chrono::milliseconds after, std::function<void()> fire)
      : task_([clock = std::move(clock), after, fire = std::move(fire)](std::stop_token stop) {
          if (clock->SleepFor(after, stop) && !stop.stop_requested()) fire();
        }) {}

 private:
  std::jthread task_;
};

class SupervisorImpl final : public Supervisor {
 public:
  SupervisorImpl(mqtt::Client* mqtt, std::shared_ptr<config::Handler> config,
                 std::shared_ptr<evse::Handler> evseHandler,
                 std::shared_ptr<types::NewChargingProcessQueue> queue, Options options)
      : config_(std::move(config)), evseHandler_(std::move(evseHandler)), newChargingProcess_(std::move(queue)),
        options_(std::move(options)) {
    // The clock comes first because the handlers below are given it, and the charge mode handler
    // needs the grid and overload handlers made before it. The mqtt pointer is dereferenced only
    // when the options bring no grid connection, so it may be null only if they do.
    clock_ = options_.clock ? options_.clock : clock::NewSystemClock();
    gridHandler_ = options_.grid;
    if (!gridHandler_) gridHandler_ = gridcurrent::NewGridConnection(*mqtt, {}, clock_);
    opHandler_ = overloadprotection::NewHandler(config_);
    chargeModeHandler_ = chargemodes::NewHandler(config_, gridHandler_, opHandler_, clock_);
    currCtlAlgoHandler_ = currentControlAlgorithms::NewHandler(config_);
    distCtlAlgoHandler_ = distributionControlAlgorithms::NewHandler(config_);
    probingHandler_ = probing::NewHandler(config_, probing::RegistryOf(*evseHandler_), 0,
                                          {clock_, options_.continueProbingFile});
    const config::Config cfg = config_->GetConfiguration();
    // Starting from the configured values keeps the first cycle from seeing a change of mode or
    // quota and switching off the protective timeouts.
    lastChargeMode_ = cfg.ChargeMode.Mode;
    lastMinPVPowerQuota_ = cfg.ChargeMode.MinPVPowerQuota;
    lastMinChargingPowerQuota_ = cfg.ChargeMode.MinChargingPowerQuota;

    // A probing cut short by the last shutdown is taken up again here. On an error the id is
    // expected empty, and ContinueProbingEVSE then does nothing, so a bad file costs a log entry
    // and not the start.
    const std::string file =
        options_.continueProbingFile.empty() ? paths::Under(probing::kContinueProbingFile) : options_.continueProbingFile;
    probing::ContinueProbing c = probing::ReadContinueProbingFile(file);
    if (c.error) log::Error("failed while reading the continue probing file: " + c.error->message);
    ContinueProbingEVSE(c.id);
  }

  // Called once the constructor has filled all handlers, since the task uses them from its first
  // cycle. Without a service there is neither a driver watch nor a Config interface, but the
  // control still runs. A failed export is logged and leaves the control running too.
  void Start(dbus::Service* service) {
    if (service) WatchDrivers(*service->GetConnection());
    if (options_.startTask) task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    if (service) {
      if (auto r = configdbus::Export(*service, *this); !r) log::Error("exporting the Config interface: " + r.error().message);
    }
  }

  ~SupervisorImpl() override { Destructor(); }

  void Destructor() override {
    // Both an explicit call and the C++ destructor come through here; the once flag makes the
    // second one do nothing.
    std::call_once(destroyed_, [this] {
      driverWatch_.reset();
      // No cycle may run after the zero set-points: stop the task first.
      if (task_.joinable()) {
        task_.request_stop();
        task_.join();
      }
      {
        // Declared outside the locked block so that the time-outs are joined after the mutex is
        // released. Their callback takes the same mutex, and joining under it could wait forever.
        std::unique_ptr<Timeout> g, p;
        {
          std::lock_guard lock(mutex_);
          g = std::move(externalGridLimitTimer_);
          p = std::move(externalPVLimitTimer_);
        }
      }
      // Goes over all known wallboxes and not just the priority list, and a failed send does not
      // keep the rest from being stopped. The handlers are closed only after this.
      const auto evses = evseHandler_->GetEVSEList();
      log::Info("stopping all ongoing charging processes ...");
      for (const auto& [id, w] : evses) {
        if (!w) continue;
        if (auto r = w->SendMaxCurrent(ZeroOnPhases()); !r) log::Errorf("Failed sending max current: {}", r.error().message);
      }
      gridHandler_->Destructor();
      distCtlAlgoHandler_->Destructor();
      currCtlAlgoHandler_->Destructor();
      chargeModeHandler_->Destructor();
      opHandler_->Destructor();
      probingHandler_->Destructor();
    });
  }

  // The wallboxes are asked before the mutex is taken, so a slow one does not hold up the cycle or
  // the limits' time-outs. Total power is the sum of the wallboxes' own totals and is not worked
  // out from the phases.
  State GetState() override {
    State s;
    for (const auto& [id, w] : evseHandler_->GetEVSEList()) {
      if (!w) continue;
      const MeterReading p = w->GetPowerMeasurement();
      s.EvChargingPower.Total = types::AddSat(s.EvChargingPower.Total, p.Total);
      types::AddSatPhases(s.EvChargingPower, p);
    }
    std::lock_guard lock(mutex_);
    for (const auto& [id, sp] : lastCurtailmentSetpoints_) types::AddSatPhases(s.CurtailmentSetpoint, sp.Currents);
    s.OverloadProtectionActive = opActive_;
    s.GridPowerLimit = gridPowerLimit_;
    s.PVPowerLimit = pvPowerLimit_;
    s.GridReadingMissing = readingMissing_;
    return s;
  }

  rest::Response GetStateHTTP(const rest::Request&) override {
    return {"application/json", 200, StateJSON(GetState())};
  }

  // Runs one cycle on the caller's thread. The control task's own fields have no lock, so this
  // must not run beside that task; it suits a supervisor made with startTask off.
  void RunCycle() override { DetermineAndSendSetpoints(); }

  // --- Config interface ------------------------------------------------------

  Result<void> SetChargeMode(const std::string& mode) override {
    // Starts from the whole stored record so that the quotas and other fields survive. The word
    // timebased is not stored as a mode: it puts the schedule in control, and Mode stays what the
    // schedule set.
    config::cfgtypes::ChargeMode record = config_->GetConfiguration().ChargeMode;
    log::Warningf("D-Bus: Set charge mode to {}", mode);
    if (mode == "timebased") {
      // Applying the schedule's mode may restore the saved hybrid quotas:
      // store the record as that left it, only with the schedule in control.
      config_->SetCurrentTimebasedChargeMode(clock_->Now());
      record = config_->GetConfiguration().ChargeMode;
      record.ControlledBy = config::cfgtypes::kControlledBySchedule;
    } else {
      record.ControlledBy = config::cfgtypes::kControlledByUser;
      record.Mode = mode;
    }
    auto r = config_->SetConfigChargeMode(record);
    // Every change wakes the schedule task, which keeps a timer armed only
    // while the schedule is in control.
    config_->SignalChargeModeController();
    // Returned after the signal, so the schedule task is woken even when storing the record
    // failed.
    return r;
  }

  Result<void> SetMinPVPowerQuota(std::uint8_t q) override {
    log::Warningf("D-Bus: Set EV charging minimum PV power quota to {} %", q);
    return config_->SetConfigMinPVPowerQuota(q);
  }

  Result<void> SetMinChargingPowerQuota(std::uint8_t q) override {
    // Only these four steps are accepted; 60, for example, is refused here and the configuration
    // stays as it was.
    if (q != 0 && q != 50 && q != 75 && q != 100) return Fail(configdbus::kInvalidQuota);
    log::Warningf("D-Bus: Set EV charging minimum power quota to {} %", q);
    return config_->SetConfigMinChargingPowerQuota(q);
  }

  Result<void> SetOverloadProtection(const configdbus::OverloadProtection& op) override {
    return config_->SetConfigOverloadProtection(op);
  }

  // Either value switches the protective timeouts off through the registry; only false also resets
  // the charge mode's PV adaption.
  Result<void> SetBatteryUsage(bool use) override {
    std::lock_guard lock(mutex_);
    evseHandler_->DisableEVSEProtectiveTimeout(true);
    if (!use) chargeModeHandler_->ResetPVChargingCloudAdaption();
    return {};
  }

  Result<void> SetGridCurrentLimit(const configdbus::Limit& limit) override {
    return SetCurrentLimit(limit, true);
  }
  Result<void> SetPVCurrentLimit(const configdbus::Limit& limit) override { return SetCurrentLimit(limit, false); }
  Result<void> SetGridPowerLimit(const configdbus::PowerLimit& limit) override { return SetPowerLimit(limit, true); }
  Result<void> SetPVPowerLimit(const configdbus::PowerLimit& limit) override { return SetPowerLimit(limit, false); }

 private:
  // Sets the limit and starts a time-out that puts an empty limit in its place, so the sender has
  // to repeat the limit within externalLimitHeartbeatTimeout to keep it. Each repeat replaces the
  // running time-out with a new one.
  Result<void> SetCurrentLimit(const configdbus::Limit& limit, bool grid) {
    std::unique_ptr<Timeout> old;
    {
      std::lock_guard lock(mutex_);
      if (grid) {
        chargeModeHandler_->SetGridCurrentLimit(limit);
      } else {
        chargeModeHandler_->SetPVCurrentLimit(limit);
      }
      std::uint64_t& generation = grid ? gridLimitGeneration_ : pvLimitGeneration_;
      // Cancelling cannot stop a time-out that has run out and is already waiting for the mutex.
      // If the first limit took number 1 and a second made it 2, the late callback finds 2 instead
      // of its own 1 and leaves the second limit alone.
      const std::uint64_t mine = ++generation;
      auto& timer = grid ? externalGridLimitTimer_ : externalPVLimitTimer_;
      old = std::move(timer);
      timer = std::make_unique<Timeout>(clock_, options_.externalLimitHeartbeatTimeout, [this, grid, mine] {
        std::lock_guard l(mutex_);
        // A later limit of the same kind (current or power) replaced this one.
        if ((grid ? gridLimitGeneration_ : pvLimitGeneration_) != mine) return;
        if (grid) {
          chargeModeHandler_->SetGridCurrentLimit({});
        } else {
          log::Debug("reset pv limit");
          chargeModeHandler_->SetPVCurrentLimit({});
        }
      });
    }
    return {};  // `old` is joined here, outside the lock its task may wait for
  }

  // The power is converted once, with the voltages of this moment; later voltage changes do not
  // alter the resulting current limit. If the conversion fails, the limit in force and its
  // time-out stay. Unlike a current limit, this one starts no time-out and holds until another
  // limit of its kind replaces it.
  Result<void> SetPowerLimit(const configdbus::PowerLimit& limit, bool grid) {
    const MeterReading v = gridHandler_->GetVoltage();
    auto current = configdbus::PowerToCurrent(limit.Power, v.L1, v.L2, v.L3);
    if (!current) {
      if (grid) {
        log::Errorf("Error setting grid power limit due error in power to current conversion: {}",
                    current.error().message);
      } else {
        log::Errorf("Error setting pv power limit due error in power to current conversion: {}",
                    current.error().message);
      }
      return tl::unexpected(current.error());
    }
    const configdbus::Limit l{0, {hesk::evse::emobilityconfig::ChargemodeGrid, hesk::evse::emobilityconfig::ChargemodeHybrid},
                              limit.Active, *current};
    std::unique_ptr<Timeout> old;
    {
      std::lock_guard lock(mutex_);
      (grid ? gridPowerLimit_ : pvPowerLimit_) = limit;
      // The power limit replaces a current limit of its kind, time-out included.
      ++(grid ? gridLimitGeneration_ : pvLimitGeneration_);
      // Moved out under the lock but destroyed after it, as in SetCurrentLimit. The number raised
      // just above covers a time-out that is already past cancelling.
      old = std::move(grid ? externalGridLimitTimer_ : externalPVLimitTimer_);
      if (grid) {
        chargeModeHandler_->SetGridCurrentLimit(l);
      } else {
        chargeModeHandler_->SetPVCurrentLimit(l);
      }
    }
    return {};
  }

  // A driver whose bus name gets an owner again has started anew and holds
  // none of the set-points it was given: each of its wallboxes is sent its
  // own again in the next cycle.
  void WatchDrivers(dbus::Connection& conn) {
    auto sub = dbus::Subscribe<std::string, std::string, std::string>(
        conn, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"},
        [this](const std::string& name, const std::string&, const std::string& owner) {
          // An empty new owner means that the driver has left the bus, which calls for nothing
          // yet. The wallboxes are told only once the name is owned again.
          if (owner.empty()) return;
          for (const auto& [id, w] : evseHandler_->GetEVSEList()) {
            if (!w) continue;
            // The loop goes on after a match because one driver may serve several wallboxes. A
            // topic that yields no driver word is passed over.
            const std::string word = evse::DriverWord(evse::ManufacturerWord(w->GetEVSEInfo().Topic));
            if (!word.empty() && dbus::BusName(word) == name) w->DriverSeen();
          }
        });
    if (!sub) {
      log::Errorf("Watching the wallbox drivers' bus names failed: {}", sub.error().message);
      return;
    }
    driverWatch_ = *sub;
  }

  // Runs from the constructor, so the queue is still empty and this vehicle becomes the first to
  // be probed. The id is queued even if the registry does not know the wallbox yet; only the
  // probing state then stays unset.
  void ContinueProbingEVSE(const std::string& id) {
    if (id.empty()) return;
    newEVs_.push_back({id, std::nullopt});
    const auto evses = evseHandler_->GetEVSEList();
    if (auto it = evses.find(id); it != evses.end() && it->second) it->second->SetProbingState(types::ProbingRequested);
    log::Debugf("continuing probing on EVSE: {}", id);
  }

  // Keeps at most one entry per wallbox. A vehicle that is still waiting for its retry, say 4
  // minutes after a failure, keeps its place when it is announced again but loses the wait, so its
  // try is due at once.
  void AppendNewEV(const std::string& id) {
    log::Debugf("Appending new EV: {}", id);
    for (auto& e : newEVs_) {
      if (e.ID == id) {
        log::Debugf("Resetting last probed timer of: {}", id);
        e.NextProbingTry.reset();
        return;
      }
    }
    newEVs_.push_back({id, std::nullopt});
  }

  // Waiting for new vehicles and running cycles share this one task, which is why newEVs_ needs no
  // lock. The cycle times follow the steady clock directly and not clock_, so a manual clock does
  // not drive this loop.
  void Run(std::stop_token stop) {
    auto next = std::chrono::steady_clock::now() + options_.cycle;
    while (!stop.stop_requested()) {
      if (auto id = newChargingProcess_->PopUntil(next, stop)) {
        AppendNewEV(*id);
        continue;
      }
      if (stop.stop_requested()) break;
      const auto now = std::chrono::steady_clock::now();
      if (now < next) continue;
      DetermineAndSendSetpoints();
      // With a cycle of 1 s, one that was due at 10 s and ended at 13.5 s gives next = 11, which
      // is moved up to 13.5: one cycle follows at once and the others are dropped.
      next += options_.cycle;
      // Ticks missed while a cycle ran are not made up beyond one.
      if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    }
  }

  // Compares with the values of the last cycle, so a change is noticed whether it came by D-Bus,
  // by the schedule or otherwise. It has to run before the set-points are worked out, because the
  // grid mode test there reads the lastChargeMode_ stored here.
  void UpdateProtectiveTimeout() {
    const config::Config cfg = config_->GetConfiguration();
    const auto& cm = cfg.ChargeMode;
    if (cm.Mode != lastChargeMode_ || cm.MinPVPowerQuota != lastMinPVPowerQuota_ ||
        cm.MinChargingPowerQuota != lastMinChargingPowerQuota_) {
      evseHandler_->DisableEVSEProtectiveTimeout(true);
      log::Debug("Protective timeout disabled");
    }
    lastChargeMode_ = cm.Mode;
    lastMinPVPowerQuota_ = cm.MinPVPowerQuota;
    lastMinChargingPowerQuota_ = cm.MinChargingPowerQuota;
  }

  // Whether the grid reading is missing now; logs when it goes and when it
  // comes back, and then ends the hold on the protective timeouts.
  bool CheckGridReading() {
    // Holding or releasing probing is repeated each cycle, while the log entries and the end of
    // the timeout hold happen only when the state flips. The empty id addresses probing as a whole
    // instead of one wallbox.
    const std::optional<std::string> missing = gridHandler_->MissingReading();
    bool was;
    {
      std::lock_guard lock(mutex_);
      was = readingMissing_;
      readingMissing_ = missing.has_value();
    }
    // A probing step that finds the vehicle at 0 A for this reason would be
    // misread: probing waits and is made again once the readings are back.
    if (missing) {
      probingHandler_->HoldProbing("", "no valid grid reading");
    } else {
      probingHandler_->ReleaseProbing("");
    }
    if (missing && !was) {
      log::Errorf("Grid reading missing ({}): every vehicle gets 0 A until valid meter records come", *missing);
    } else if (!missing && was) {
      log::Info("Grid reading back: charging control resumes");
      // Goes over all known wallboxes, since one that was put on hold may have left the priority
      // list before the readings came back.
      for (const auto& [id, w] : evseHandler_->GetEVSEList()) {
        if (w) w->HoldProtectiveTimeout(false);
      }
    }
    return missing.has_value();
  }

  // A cycle without a grid reading: nothing is known of the house's load, so
  // no vehicle may draw.  Every listed wallbox gets 0 A (a vehicle being
  // probed too; its probing waits and goes on with the readings), and that
  // pause starts no protective timeout.
  void PauseWithoutGridReading(const EVSEList& prio) {
    // The hold has to be in place before the 0 A goes out, or that pause would count as one that
    // starts the timeout.
    for (const auto& w : prio) w->HoldProtectiveTimeout(true);
    {
      std::lock_guard lock(mutex_);
      opActive_ = false;
    }
    // With an empty result each listed wallbox falls into the branch that sends zero without
    // asking for a minimum change, so the stop is repeated in every cycle of the gap.
    SendEvseSetpoints(prio, {});
  }

  // One control cycle. The grid check comes before the early return, so a lost or returning
  // reading is noticed even with no vehicle present. Probing runs before the distribution because
  // it lowers the protection currents by its own share: of 32000 per phase, a 6000 step leaves
  // 26000 to split.
  void DetermineAndSendSetpoints() {
    const EVSEList prio = evseHandler_->GetEVSEPrioList();
    const bool readingMissing = CheckGridReading();
    UpdateProtectiveTimeout();
    EVSEList active;
    for (const auto& w : prio) {
      // A pause protection ends only when its wallbox is checked: each cycle
      // checks all, or one the cycle asks nothing else would stay out for good.
      w->CheckProtectiveTimeout(w->GetState());
      // Only vehicles with finished probing and no pause protection share the current. Other
      // listed wallboxes get zero in SendEvseSetpoints, except the one being probed.
      if (w->GetProbingState() == types::ProbingDone && !w->ProtectiveTimeoutActive()) active.push_back(w);
    }
    std::vector<std::string> prioIds;
    for (const auto& w : prio) prioIds.push_back(w->GetEVSEInfo().ID);
    {
      std::lock_guard lock(mutex_);
      // Forgetting wallboxes that left the list keeps them out of the reported curtailment sum,
      // and one that returns is compared with an empty set-point instead of an outdated one.
      std::erase_if(lastCurtailmentSetpoints_, [&](const auto& e) {
        return std::find(prioIds.begin(), prioIds.end(), e.first) == prioIds.end();
      });
    }
    std::erase_if(sentDriverRun_, [&](const auto& e) {
      return std::find(prioIds.begin(), prioIds.end(), e.first) == prioIds.end();
    });
    // An empty priority list alone does not end the cycle while a vehicle is queued, because
    // probing is what puts a wallbox that is not listed yet on the list.
    bool monitoring = prio.empty() ? !newEVs_.empty()
                                   : std::any_of(prio.begin(), prio.end(), [](const EVSEPtr& w) {
                                       return w->GetState() != types::StateNoVehicle;
                                     });
    if (!monitoring) {
      gridHandler_->ResetControlAlgorithm();
      chargeModeHandler_->ResetChargeMode();
      // The smoothed current starts from 0 again for the next vehicle, without a rest of the last
      // one's draw.
      evChargingCurrentControl_ = {};
      return;
    }
    log::Debugf("evsePrioList: {} vs. allEvseList: {}", ListIds(active), ListIds(prio));
    if (readingMissing) {
      PauseWithoutGridReading(prio);
      return;
    }

    MeterReading maxCurrent;
    for (const auto& w : active) {
      const types::EvParameters ev = w->GetEvParameters();
      // Adds up, per phase, what the active vehicles could draw. One with 16000 on three phases
      // and one with 32000 on L1 give 48000, 16000 and 16000, and a total of 80000.
      types::AddSatOnPhases(maxCurrent, ev.PhasesUsed, ev.MaxCurrentPerPhase);
    }
    maxCurrent.Total = types::PhaseSum(maxCurrent);

    types::MeasurementValues evCurrent;
    // Sums over all listed wallboxes and not just the active ones, since a vehicle being probed
    // draws current too.
    for (const auto& w : prio) types::AddSatPhases(evCurrent.RawValues, w->GetCurrentMeasurement());
    auto& raw = evCurrent.RawValues;
    raw.Total = types::PhaseSum(raw);
    auto& ctl = evChargingCurrentControl_;
    for (auto L : types::kPhases) ctl.*L = Smooth(ctl.*L, raw.*L);
    ctl.Total = types::PhaseSum(ctl);
    evCurrent.ControlledValues = ctl;
    log::Debugf("evMaxCurrent: {} <--> evChargingCurrentRaw: {}, evChargingCurrentControl: {}", maxCurrent, raw, ctl);

    const auto [sumIMin, iMin] = evseHandler_->GetSumIMin();
    chargemodes::ProcessResult cm = chargeModeHandler_->DetermineChargeModeCurrents(evCurrent, sumIMin, maxCurrent.Total);
    // A reference into cm, so the share that PerformProbing takes off and the raising to the
    // minimum below work on the same values.
    types::OverloadProtectionCurrents& op = cm.Protection;

    probing::ProbingResult probed =
        probingHandler_->PerformProbing(active, prio, op, newEVs_, config_->GetConfiguration().ProbingParameters);

    MeterReading& oc = op.ControlledValues.Currents;
    const MeterReading& orw = op.RawValues.Currents;
    // Judged after probing took its share but before the minimum is restored: active when a phase
    // has less than the vehicles could use, such as 25000 for a maximum of 32000.
    const bool opActive = types::AnyPhaseBelow(oc, maxCurrent);
    // Only the smoothed value is short: let the vehicles keep their minimum.
    for (auto L : types::kPhases)
      if (oc.*L < iMin.*L && orw.*L >= iMin.*L) oc.*L = iMin.*L;
    // In grid mode the charge mode's total is the room the fuses leave, and it
    // caps each vehicle's share as well: it is raised the same way, or the
    // last vehicle is stopped for a shortage of the smoothed value alone and
    // started again once the next readings move it (switched on and off
    // every other second after a load step or a driver's return).
    if (lastChargeMode_ == "grid" && cm.Currents.Controlled < sumIMin &&
        cm.Currents.Raw >= sumIMin) {
      cm.Currents.Controlled = sumIMin;
    }
    // Copied after the raising above. With a minimum of 6000 and a smoothed 5600, a phase counts
    // as 6000 if its raw value is 7000, but stays at 5600 if the raw value is 5900.
    const MeterReading available = oc;
    const bool minCurrents = (probed.state == types::ProbingMaxCurrent || probed.state == types::ProbingDone) &&
                             !types::AnyPhaseBelow(available, iMin);
    distributionControlAlgorithms::SetpointMap result =
        distCtlAlgoHandler_->CalculateEVSetpoints(available, cm.Currents, active, minCurrents);
    // The entry is needed even when probing returns an empty set-point, as during its settling
    // delay: the empty one is skipped, whereas a missing entry would have the wallbox sent zero.
    if (!probed.id.empty()) result[probed.id] = probed.setpoints;
    {
      std::lock_guard lock(mutex_);
      opActive_ = opActive;
    }
    const Delivery delivery = SendEvseSetpoints(prio, result);
    // A probing step whose set-point did not reach the vehicle tells nothing;
    // the attempt waits until its driver takes set-points again.
    if (!probed.id.empty() && delivery.failed.contains(probed.id)) {
      probingHandler_->HoldProbing(probed.id, "its driver did not take the set-point");
    }
  }

  // Which wallboxes' drivers took what they were sent this cycle, and which
  // did not.
  struct Delivery {
    std::set<std::string> taken, failed;
  };

  // Sends each listed wallbox its set-point, or zero if it has none. A wallbox whose set-point
  // changed too little is in neither set of the returned Delivery. After a failed send of a
  // set-point the last one is left as it was, so the next cycle compares against what the driver
  // really took.
  Delivery SendEvseSetpoints(const EVSEList& prio, const distributionControlAlgorithms::SetpointMap& result) {
    Delivery d;
    for (const auto& w : prio) {
      const std::string id = w->GetEVSEInfo().ID;
      // Read before sending: if the driver restarts during the send, the older run is recorded and
      // the next cycle sends again.
      const std::uint64_t run = w->GetDriverRun();
      auto it = result.find(id);
      if (it != result.end()) {
        Setpoints last;
        {
          std::lock_guard lock(mutex_);
          if (auto l = lastCurtailmentSetpoints_.find(id); l != lastCurtailmentSetpoints_.end()) last = l->second;
        }
        const Setpoints& next = it->second;
        // A driver that came back since it last took a set-point gets this
        // one whether it changed or not.
        const auto sentRun = sentDriverRun_.find(id);
        // A wallbox without a recorded run has not taken anything since it was listed, so it does
        // not count as back and goes by the normal comparison.
        const bool driverBack = sentRun != sentDriverRun_.end() && sentRun->second != run && next != Setpoints{};
        // The comparison is with the last set-point taken, not the last one computed, so small
        // steps add up: after 10000 was sent, 10300 is held back and 10600 goes out.
        if (!driverBack && !IsSendingRequired(last, next, w->GetEvParameters().MaxCurrentPerPhase)) continue;
        if (driverBack) log::Infof("Driver of EVSE {} is back: sending its set-point again", id);
        if (auto r = w->SendMaxCurrent(next); !r) {
          log::Errorf("Failed sending max current to evse: {}: {}", id, r.error().message);
          d.failed.insert(id);
          continue;
        }
        d.taken.insert(id);
        sentDriverRun_[id] = run;
        std::lock_guard lock(mutex_);
        lastCurtailmentSetpoints_[id] = next;
      } else {
        // Sent in each cycle without the change test, so a driver that refused the stop is asked
        // again in the next cycle that gives it no set-point.
        const Setpoints zero = ZeroOnPhases();
        if (auto r = w->SendMaxCurrent(zero); !r) {
          log::Errorf("Failed resetting setpoints of EVSE {}: {}", id, r.error().message);
          d.failed.insert(id);
        } else {
          d.taken.insert(id);
          sentDriverRun_[id] = run;
        }
        std::lock_guard lock(mutex_);
        lastCurtailmentSetpoints_[id] = zero;
      }
    }
    // Taking a zero counts as well. A wallbox on hold for its driver gets no probing set-point and
    // so is sent zero each cycle; the first one its driver takes ends the hold.
    for (const auto& id : d.taken) probingHandler_->ReleaseProbing(id);
    return d;
  }

  std::shared_ptr<config::Handler> config_;
  std::shared_ptr<chargemodes::Handler> chargeModeHandler_;
  std::shared_ptr<currentControlAlgorithms::Handler> currCtlAlgoHandler_;
  std::shared_ptr<distributionControlAlgorithms::Handler> distCtlAlgoHandler_;
  std::shared_ptr<evse::Handler> evseHandler_;
  std::shared_ptr<types::GridConnection> gridHandler_;
  std::shared_ptr<overloadprotection::Handler> opHandler_;
  std::unique_ptr<probing::Handler> probingHandler_;
  std::shared_ptr<types::NewChargingProcessQueue> newChargingProcess_;
  Options options_;
  std::shared_ptr<clock::Clock> clock_;

  // Owned by the control task.
  std::vector<probing::NewEV> newEVs_;
  std::string lastChargeMode_;
  std::uint8_t lastMinPVPowerQuota_ = 0;
  std::uint8_t lastMinChargingPowerQuota_ = 0;
  MeterReading evChargingCurrentControl_;
  // Per listed wallbox, its driver's run (GetDriverRun) when the driver last
  // took a set-point.
  std::map<std::string, std::uint64_t> sentDriverRun_;

  // Shared with the REST and D-Bus tasks and the limits' time-outs.
  std::mutex mutex_;
  bool opActive_ = false;
  bool readingMissing_ = false;
  // What each listed wallbox was last given: the base for the change test and the source of the
  // curtailment sum in GetState.
  std::map<std::string, Setpoints> lastCurtailmentSetpoints_;
  configdbus::PowerLimit gridPowerLimit_;
  configdbus::PowerLimit pvPowerLimit_;
  std::unique_ptr<Timeout> externalGridLimitTimer_;
  std::unique_ptr<Timeout> externalPVLimitTimer_;
  std::uint64_t gridLimitGeneration_ = 0;
  std::uint64_t pvLimitGeneration_ = 0;

  std::shared_ptr<void> driverWatch_;  // NameOwnerChanged of the drivers' bus names
  std::once_flag destroyed_;
  // Declared last and so destroyed first, which joins the task before the members its cycles use
  // are gone.
  std::jthread task_;
};

// True when all used phases now reach the vehicle's maximum and at least one was below it before.
// With a maximum of 16000, a step from 15700 to 16000 is sent although 300 is within the
// hysteresis; otherwise the vehicle would stay just short of its maximum. Without a used phase the
// answer is false.
bool IsIMaxUsed(const Setpoints& last, const Setpoints& next, std::uint64_t imax) {
  bool any = false;
  bool lastBelow = false;
  const std::array<std::tuple<bool, std::uint64_t, std::uint64_t>, 3> phases{
      std::tuple{next.UsedPhases.L1, next.Currents.L1, last.Currents.L1},
      std::tuple{next.UsedPhases.L2, next.Currents.L2, last.Currents.L2},
      std::tuple{next.UsedPhases.L3, next.Currents.L3, last.Currents.L3}};
  for (const auto& [used, n, l] : phases) {
    if (!used) continue;
    any = true;
    if (n < imax) return false;
    if (l < imax) lastBelow = true;
  }
  return any && lastBelow;
}

// Picks the order of subtraction because an unsigned result below zero would wrap to a huge
// difference.
std::uint64_t Diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// The empty set-point is ruled out first, since its flags would otherwise count as a change of
// phases. A changed phase selection is sent whatever the currents are; after that, reaching the
// maximum or a large enough step on one phase decides.
bool IsSendingRequired(const Setpoints& last, const Setpoints& next, std::uint64_t imax) {
  if (next == Setpoints{}) return false;
  if (types::Phases(last.UsedPhases) != types::Phases(next.UsedPhases)) return true;
  if (IsIMaxUsed(last, next, imax)) return true;
  for (auto L : types::kPhases)
    if (Diff(last.Currents.*L, next.Currents.*L) > kHysteresis) return true;
  return false;
}

// The ordered JSON type keeps the keys in the order they are set here.
std::string StateJSON(const State& s) {
  nlohmann::ordered_json j;
  j["EvChargingPower"] = s.EvChargingPower;
  j["CurtailmentSetpoint"] = s.CurtailmentSetpoint;
  j["OverloadProtectionActive"] = s.OverloadProtectionActive;
  j["GridPowerLimit"] = s.GridPowerLimit;
  j["PVPowerLimit"] = s.PVPowerLimit;
  j["GridReadingMissing"] = s.GridReadingMissing;
  return j.dump();
}

std::unique_ptr<Supervisor> NewSupervisor(mqtt::Client* mqtt, std::shared_ptr<config::Handler> config,
                                          std::shared_ptr<evse::Handler> evseHandler,
                                          std::shared_ptr<types::NewChargingProcessQueue> newChargingProcess,
                                          dbus::Service* service, Options options) {
  auto s = std::make_unique<SupervisorImpl>(mqtt, std::move(config), std::move(evseHandler),
                                            std::move(newChargingProcess), std::move(options));
  // Started only after construction is complete, because the task and the bus callbacks use the
  // object at once.
  s->Start(service);
  return s;
}

}  // namespace hesk::tavessa::supervisor
