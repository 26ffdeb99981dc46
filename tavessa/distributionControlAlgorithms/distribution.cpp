/*
 * Divides the available current among the vehicles of a priority list. CalculateEVSetpoints either
 * gives out minimum currents directly or copies the eligible wallboxes into entries, counts them
 * per phase and hands both to the fair-energy process. There GenerateCurrentPerPhase computes
 * equal shares, ControlCurrentPerPhase drops entries and recomputes while a share is too small,
 * and process turns the remaining shares into set-points. Shares and counters are changed by
 * reference and must stay in step with the list of kept entries. Currents are whole mA, so
 * divisions round down.
 */
#include "tavessa/distributionControlAlgorithms/distribution.h"

#include <algorithm>
#include <mutex>

#include "foundation/log/log.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::distributionControlAlgorithms {

using types::EvParameters;
using types::MeterReading;
using types::Setpoints;
using types::UsedPhases;

namespace {

std::string Ids(const std::vector<Entry>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) s += (i ? " " : "") + list[i].ID;
  return s + "]";
}

// Per phase the largest minimum current among the vehicles that use it, and
// at least 6000 mA.
Shares GetMaxIMin(const std::vector<Entry>& w) {
  // One vehicle can raise the bar for the others on its phases: with minimums of 8000 and 6000 mA
  // and 15000 mA available, the share of 7500 for two is too small, although the second vehicle
  // would accept it.
  Shares t{kMinThreshold, kMinThreshold, kMinThreshold};
  for (const auto& e : w) {
    const auto used = types::Phases(e.Ev.PhasesUsed);
    for (std::size_t x = 0; x < 3; ++x) {
      if (used[x]) t[x] = std::max(t[x], e.Ev.MinCurrentPerPhase);
    }
  }
  return t;
}

std::array<bool, 3> BelowThreshold(const Shares& q, const Shares& threshold) {
  return {q[0] < threshold[0], q[1] < threshold[1], q[2] < threshold[2]};
}

bool Any(const std::array<bool, 3>& b) { return b[0] || b[1] || b[2]; }

// Lowers the counter of each phase the dropped vehicle used, so that the next
// GenerateCurrentPerPhase divides by the vehicles left. An ID that is not listed changes nothing,
// and the test for 0 keeps the unsigned counters from wrapping.
void RemovePrioEVSE(std::vector<Entry>& charged, const Entry& v, PhaseCounters& n) {
  auto it = std::find_if(charged.begin(), charged.end(), [&](const Entry& e) { return e.ID == v.ID; });
  if (it == charged.end()) return;
  // Read before the erase, so v may even refer to an element of charged.
  const auto used = types::Phases(v.Ev.PhasesUsed);
  charged.erase(it);
  for (std::size_t x = 0; x < 3; ++x) {
    if (used[x] && n[x] > 0) --n[x];
  }
}

Setpoints ZeroWithFlags(const UsedPhases& flags) { return Setpoints{MeterReading{}, flags}; }

class algorithmInterface {
 public:
  virtual ~algorithmInterface() = default;
  virtual void destructor() = 0;
  virtual std::int64_t getType() const = 0;
  virtual SetpointMap process(const MeterReading& available, const types::ChargeModeCurrents& totals, PhaseCounters n,
                              const std::vector<Entry>& w) = 0;
};

class fairEnergy final : public algorithmInterface {
 public:
  void destructor() override {}
  std::int64_t getType() const override { return 0; }

  SetpointMap process(const MeterReading& available, const types::ChargeModeCurrents& totals, PhaseCounters n,
                      const std::vector<Entry>& w) override {
    // Copied first because ControlCurrentPerPhase lowers n, while the debug line shows the counts
    // of the full list.
    const PhaseCounters counted = n;
    Shares q{0, 0, 0};
    GenerateCurrentPerPhase(available, totals, q, n);
    const std::vector<Entry> charged = ControlCurrentPerPhase(available, totals, q, n, w);
    hesk::log::Debugf("ChargedEVSEs: {} <--> Evseprio: {}, phaseEvCount: {}", Ids(charged), Ids(w), counted);

    SetpointMap result;
    // Dropped vehicles keep this zero entry, so each entry of w appears in the result.
    for (const auto& e : w) result[e.ID] = ZeroWithFlags(e.Ev.PhasesUsed);
    for (const auto& e : charged) {
      // An un-probed vehicle was counted in the division, so the share it is refused here is not
      // passed on to the others.
      if (!e.Ev.ProbingSuccessful) {
        hesk::log::Debug("Not charging un-probed car: ", e.ID);
        result[e.ID] = ZeroWithFlags(UsedPhases{false, true, true, true});
        continue;
      }
      Setpoints& s = result[e.ID];
      const auto used = types::Phases(e.Ev.PhasesUsed);
      for (std::size_t x = 0; x < types::kPhases.size(); ++x) {
        if (!used[x]) continue;
        // A share above the vehicle's maximum is cut and the excess stays unused: 15000 with a
        // maximum of 10000 gives 10000.
        s.Currents.*types::kPhases[x] = q[x] < e.Ev.MinCurrentPerPhase ? 0 : std::min(q[x], e.Ev.MaxCurrentPerPhase);
      }
    }
    hesk::log::Debugf("currentPerEV: {}, phaseEvCount: {}", q, n);
    if (hesk::log::Enabled(hesk::log::kDebug)) {
      std::string text;
      for (const auto& [id, s] : result) text += fmt::format("{}:{} ", id, s);
      hesk::log::Debugf("FairEnergy evElectricalConnection: map[{}]", text);
    }
    return result;
  }
};

class handler final : public Handler {
 public:
  explicit handler(std::shared_ptr<config::ConfigurationSource> cfg) : config_(std::move(cfg)) {}

  SetpointMap CalculateEVSetpoints(const MeterReading& available, const types::ChargeModeCurrents& totals,
                                   const EVSEList& evses, bool minCurrents) override {
    // Looks at neither state nor available current and touches no member, so it needs no lock.
    if (minCurrents) return chargeIMin(evses);
    std::lock_guard lock(mutex_);
    if (!activeAlgo_ || activeAlgo_->getType() != 0) {
      if (activeAlgo_) activeAlgo_->destructor();
      activeAlgo_ = std::make_unique<fairEnergy>();
    }
    std::vector<Entry> w;
    w.reserve(evses.size());
    PhaseCounters n{0, 0, 0};
    for (const auto& evse : evses) {
      if (!evse) continue;
      const types::State state = evse->GetState();
      // Wallboxes failing this test get no entry in the result at all, unlike dropped ones, which
      // get zeros.
      const bool eligible = state == types::StateCharging || state == types::StateConnected ||
                            (state == types::StateProbing && evse->GetProbingState() == types::ProbingDone);
      if (!eligible) continue;
      Entry e{evse->GetEVSEInfo().ID, evse->GetEvParameters()};
      const auto used = types::Phases(e.Ev.PhasesUsed);
      for (std::size_t x = 0; x < 3; ++x) n[x] += used[x] ? 1 : 0;
      w.push_back(std::move(e));
    }
    return activeAlgo_->process(available, totals, n, w);
  }

  void Destructor() override {
    std::lock_guard lock(mutex_);
    if (activeAlgo_) activeAlgo_->destructor();
  }

 private:
  static SetpointMap chargeIMin(const EVSEList& evses) {
    SetpointMap result;
    for (const auto& evse : evses) {
      if (!evse) continue;
      const EvParameters ev = evse->GetEvParameters();
      Setpoints s;
      s.Currents.L1 = ev.PhasesUsed.L1 ? ev.MinCurrentPerPhase : 0;
      s.Currents.L2 = ev.PhasesUsed.L2 ? ev.MinCurrentPerPhase : 0;
      s.Currents.L3 = ev.PhasesUsed.L3 ? ev.MinCurrentPerPhase : 0;
      s.UsedPhases = ev.PhasesUsed;
      result[evse->GetEVSEInfo().ID] = s;
    }
    return result;
  }

  // Guards activeAlgo_ and is held for a whole fair-energy calculation.
  std::mutex mutex_;
  std::unique_ptr<algorithmInterface> activeAlgo_;
  std::shared_ptr<config::ConfigurationSource> config_;
};

}  // namespace

void GenerateCurrentPerPhase(const MeterReading& available, const types::ChargeModeCurrents& totals, Shares& q,
                             const PhaseCounters& n) {
  const auto a = types::Phases(available);
  for (std::size_t x = 0; x < 3; ++x) {
    if (n[x] != 0) q[x] = a[x] / n[x];  // a phase without vehicles keeps its previous share
  }
  // Adds up used phases, not vehicles: two three-phase vehicles make 6, so a total of 30000 mA
  // allows 5000 on each phase, even where 16000 / 2 = 8000 is available.
  const std::uint64_t total = n[0] + n[1] + n[2];
  const std::uint64_t s = total == 0 ? 0 : totals.Controlled / total;
  // Caps a kept share as well; with no vehicle left s is 0 and so is every share.
  for (auto& share : q) share = std::min(share, s);
  hesk::log::Debugf("currentPerEV: L1: {}, L2: {}, L3 {}", q[0], q[1], q[2]);
}

// Expects q and n to describe w already, and leaves them describing the returned list. Vehicles
// are tried from the end of the list: with two three-phase vehicles at 5000 against a threshold of
// 6000, the last is dropped, n goes from 2 to 1 per phase and the share becomes min(16000, 30000 /
// 3) = 10000, which ends the loop.
std::vector<Entry> ControlCurrentPerPhase(const MeterReading& available, const types::ChargeModeCurrents& totals,
                                          Shares& q, PhaseCounters& n, const std::vector<Entry>& w) {
  std::vector<Entry> charged = w;
  if (charged.empty()) return charged;
  // Thresholds stay those of the whole list, also after vehicles were dropped.
  const Shares threshold = GetMaxIMin(w);
  auto below = BelowThreshold(q, threshold);
  std::int64_t position = static_cast<std::int64_t>(charged.size()) - 1;
  std::int64_t passedOver = 0;
  while (Any(below) && !charged.empty()) {
    // A copy, since RemovePrioEVSE erases the element.
    const Entry candidate = charged[static_cast<std::size_t>(position)];
    const auto used = types::Phases(candidate.Ev.PhasesUsed);
    if ((used[0] && below[0]) || (used[1] && below[1]) || (used[2] && below[2])) {
      RemovePrioEVSE(charged, candidate, n);
    } else {
      // Dropping this vehicle would not relieve a short phase, so it stays. This also covers
      // unused phases, whose share of 0 counts as below: a lone L1 vehicle is passed over and the
      // loop breaks.
      ++passedOver;
    }
    GenerateCurrentPerPhase(available, totals, q, n);
    below = BelowThreshold(q, threshold);
    // The vehicles passed over sit at the end, so the next candidate is just ahead of them: with 3
    // listed and 1 passed over, index 1. It is signed because it reaches -1 when none is left.
    position = static_cast<std::int64_t>(charged.size()) - passedOver - 1;
    if (position < 0) break;
  }
  return charged;
}

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config) {
  return std::make_unique<handler>(std::move(config));
}

}  // namespace hesk::tavessa::distributionControlAlgorithms
