// The priority list: the wallboxes that take part in charging, in the order
// in which they joined.  Its lock may be held while a wallbox's lock is taken.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "tavessa/evse/evse.h"
#include "tavessa/types/arith.h"

namespace hesk::tavessa::evse {
namespace {

// The floor of GetEVSEMaxIMinTotal, also returned for an empty list.
constexpr std::uint64_t kLeastMaxIMinTotal = 6000;  // mA

// Counts the single phases only; the total flag is ignored.
std::uint64_t UsedPhaseCount(const types::UsedPhases& p) { return (p.L1 ? 1 : 0) + (p.L2 ? 1 : 0) + (p.L3 ? 1 : 0); }

// Wallbox getters are called with the list's lock held, so a wallbox must not call back into the
// list while holding its own lock.
class PrioListImpl final : public PrioList {
 public:
  void AddEVSEtoPrioList(const EVSEPtr& evse) override {
    if (!evse) return;
    const std::string id = evse->GetEVSEInfo().ID;
    std::unique_lock lock(mutex_);
    // A wallbox whose ID is already listed keeps its place; adding it again changes nothing.
    if (FindLocked(id) != list_.end()) return;
    list_.push_back(evse);
  }
  void Destructor() override {}
  std::vector<EVSEPtr> GetEVSEs() override {
    std::shared_lock lock(mutex_);
    return list_;
  }
  std::uint64_t GetEVSEMaxIMinTotal() override {
    std::shared_lock lock(mutex_);
    std::uint64_t most = kLeastMaxIMinTotal;
    for (const auto& e : list_) {
      auto ev = e->GetEvParameters();
      // A minimum of 6000 mA on three phases counts as 18000, on one phase as 6000.
      most = std::max(most, types::MulDiv(ev.MinCurrentPerPhase, UsedPhaseCount(ev.PhasesUsed), 1));
    }
    return most;
  }
  // Adds up the minimum currents, in total and per phase. 6000 mA on three phases and 7000 mA on
  // one make a total of 25000.
  std::pair<std::uint64_t, types::MeterReading> GetSumIMin() override {
    std::shared_lock lock(mutex_);
    std::uint64_t sum = 0;
    types::MeterReading perPhase;
    for (const auto& e : list_) {
      auto ev = e->GetEvParameters();
      const std::uint64_t m = ev.MinCurrentPerPhase;
      sum = types::AddSat(sum, types::MulDiv(m, UsedPhaseCount(ev.PhasesUsed), 1));
      types::AddSatOnPhases(perPhase, ev.PhasesUsed, m);
    }
    return {sum, perPhase};
  }
  bool IsEVSEInPrioList(const std::string& id) override {
    std::shared_lock lock(mutex_);
    return FindLocked(id) != list_.end();
  }
  void RemoveEVSEFromPrioList(const std::string& id) override {
    // Held while the 0 mA set-point is sent, so the wallbox is never sent a
    // set-point by the list after it has left it.
    std::unique_lock lock(mutex_);
    auto it = FindLocked(id);
    // An unknown ID ends here, so no set-point is sent for it.
    if (it == list_.end()) return;
    types::Setpoints zero;
    zero.UsedPhases = {true, true, true, true};
    // A failed set-point is only logged, and the wallbox leaves the list all the same.
    if (auto r = (*it)->SendMaxCurrent(zero); !r) log::Errorf("Failed sending max current: {}", r.error().message);
    // Logged before the erase, so the printed list still contains the wallbox being removed.
    log::Debugf("Removing EVSE from and e.evsesPrioList with ID: {}, e.evsePrioList: [{}]", id, IdsLocked());
    list_.erase(it);
  }
  Result<void> SendMaxCurrent(const std::string& id, const types::Setpoints& setpoints) override {
    EVSEPtr evse;
    {
      // Only the lookup needs the lock. The shared pointer keeps the wallbox alive for the call
      // below, so a slow driver does not hold up the list.
      std::shared_lock lock(mutex_);
      auto it = FindLocked(id);
      if (it != list_.end()) evse = *it;
    }
    if (!evse) return Fail("Cannot find evse-id (" + id + ") to send max current");
    return evse->SendMaxCurrent(setpoints);
  }

 private:
  // The caller must hold mutex_ and may use the iterator only as long as it does.
  std::vector<EVSEPtr>::iterator FindLocked(const std::string& id) {
    return std::find_if(list_.begin(), list_.end(), [&](const EVSEPtr& e) { return e->GetEVSEInfo().ID == id; });
  }
  std::string IdsLocked() {
    std::vector<std::string> ids;
    for (const auto& e : list_) ids.push_back(e->GetEVSEInfo().ID);
    return fmt::format("{}", fmt::join(ids, " "));
  }

  std::shared_mutex mutex_;
  std::vector<EVSEPtr> list_;
};

}  // namespace

std::shared_ptr<PrioList> NewPrioList() { return std::make_shared<PrioListImpl>(); }

}  // namespace hesk::tavessa::evse
