/*
 * Drives the probing of queued vehicles from a control loop. In each cycle PerformProbing brings a
 * vehicle whose try has come to the front of the queue, keeps one attempt object for it and lets
 * that object compute set-points and a state. It turns the outcome into changes of the queue, the
 * retry time, the priority list and the currents left over. Holds set between cycles block or
 * interrupt an attempt and leave its vehicle queued. Destructor stores the wallbox of an open
 * attempt in a small file, which ReadContinueProbingFile reads and removes.
 */
#include "tavessa/probing/probing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "tavessa/evse/handler.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::probing {
namespace {

class HandlerRegistry final : public Registry {
 public:
  explicit HandlerRegistry(evse::Handler& h) : h_(h) {}
  EVSEMap GetEVSEList() override { return h_.GetEVSEList(); }
  bool GetEvPausedState(const std::string& id) override { return h_.GetEvPausedState(id); }
  void RemoveEVSEFromPrioList(const std::string& id) override { h_.RemoveEVSEFromPrioList(id); }
  void AddEVSEToPrioList(const EVSEPtr& evse) override { h_.AddEVSEToPrioList(evse); }

 private:
  evse::Handler& h_;
};

// Relies on the numeric order of the enum: a value outside ProbingIdle to ProbingFailedOffline
// counts as no probing state, and RequestIfUnset then replaces it.
bool IsProbingState(types::ProbingState s) { return s >= types::ProbingIdle && s <= types::ProbingFailedOffline; }

std::string FormatQueue(const std::vector<NewEV>& q) {
  std::string out = "[";
  for (const auto& e : q) {
    if (out.size() > 1) out += " ";
    out += "{ID:" + e.ID + " NextProbingTry:";
    out += e.NextProbingTry ? fmt::format("{}", e.NextProbingTry->time_since_epoch().count()) : "unset";
    out += "}";
  }
  return out + "]";
}

class ProbingHandler final : public Handler {
 public:
  ProbingHandler(std::shared_ptr<config::ConfigurationSource> config, std::shared_ptr<Registry> registry,
                 std::uint64_t index, Options options)
      : config_(std::move(config)), evseHandler_(std::move(registry)), probingFailedIndex_(index),
        clock_(options.clock ? options.clock : clock::NewSystemClock()),
        file_(options.continueProbingFile.empty() ? paths::Under(kContinueProbingFile)
                                                  : options.continueProbingFile) {}

  std::uint64_t ProbingFailedIndex() const override { return probingFailedIndex_; }

  ProbingResult PerformProbing(const EVSEList& active, const EVSEList& prioList, types::OverloadProtectionCurrents& op,
                               std::vector<NewEV>& newEVs, const types::ProbingParameters& parameters) override {
    if (!newEVs.empty()) log::Debugf("NewEV List: {}", FormatQueue(newEVs));
    const config::Config cfg = config_->GetConfiguration();
    // This returns before the queue or op is touched, so a running attempt stays in place while
    // the mode is lock and goes on from the same object afterwards.
    if (cfg.ChargeMode.Mode == "lock") return {};
    const clock::TimePoint now = clock_->Now();
    PutDueVehicleFirst(newEVs, now);
    if (!newEVs.empty() && !activeProbing_) {
      activeProbing_ = NewProbing(clock_, newEVs.front().ID, parameters.MinStepIndex);
      interrupted_.clear();
      RequestIfUnset(activeProbing_->GetProbedEV());
    }
    if (!activeProbing_) return {};
    if (newEVs.empty()) {  // the queue was emptied under a running attempt
      activeProbing_.reset();
      return {};
    }
    const std::string id = activeProbing_->GetProbedEV();
    NewEV& first = newEVs.front();
    if (IsDue(first, now)) {
      // A wallbox named by the continue-probing file before the registry knew
      // it has no probing state yet: without one the attempt would wait forever.
      RequestIfUnset(id);
      const EVSEMap evses = evseHandler_->GetEVSEList();
      CalcResult r = activeProbing_->CalcProbingSetpoints(evses, cfg, active, &op);
      log::Debugf("probingSetpoints: {}", r.setpoints);
      if (!r.held.empty()) {
        // Made again in the next cycle, from its first step: where the room
        // is still lacking, that step says so and waits its short retry.
        Interrupt(r.held);
        return {};
      }
      if (r.finished) {
        log::Debug("Probing has finished");
        if (r.state == types::ProbingDone || r.state == types::ProbingFailedOffline) {
          newEVs.erase(newEVs.begin());
          if (evseHandler_->GetEvPausedState(id)) {
            evseHandler_->RemoveEVSEFromPrioList(id);
            if (auto it = evses.find(id); it != evses.end() && it->second) {
              if (auto s = it->second->SetStateOverride(true, types::StatePausedManual); !s) {
                log::Errorf("Failed setting state override to {}: {}", "StatePausedManual", s.error().message);
              }
            }
          }
          // The index is shared, so one vehicle that leaves the queue here puts the next failure
          // of another back to the 4 minute delay.
          probingFailedIndex_ = 0;
        } else if (r.state == types::ProbingFailed) {
          // Lack of current says nothing about the vehicle, so it gets the 30 second delay and the
          // shared index does not advance.
          if (activeProbing_->IMinInsufficient()) {
            log::Debug("Available Current was insufficient to probe iMin");
            first.NextProbingTry = now + kInsufficientRetryDelay;
          } else {
            // Successive failures wait 4, 5, 10, 30, 60 and 120 minutes; at index 5 the increment
            // stops, so later ones stay at 120 and the array is not overrun.
            first.NextProbingTry = now + kProbingRetryDelays[probingFailedIndex_];
            if (probingFailedIndex_ + 1 < kProbingRetryDelays.size()) ++probingFailedIndex_;
          }
          // The attempt left the wallbox in ProbingFailed. A new attempt that finds this state
          // ends at once as failed, so the state goes back to ProbingRequested.
          if (auto it = evses.find(id); it != evses.end() && it->second) {
            it->second->SetProbingState(types::ProbingRequested);
          }
          // Moves the failed vehicle to the back: [A, B, C] becomes [B, C, A]. The reference first
          // names another entry from here on, so the retry time has to be written before.
          std::rotate(newEVs.begin(), newEVs.begin() + 1, newEVs.end());
        }
        HandleProbingExit(prioList, id, r.setpoints, op);
        activeProbing_.reset();
      } else if (r.state == types::ProbingMinCurrent || r.state == types::ProbingMaxCurrent) {
        HandleProbingExit(prioList, id, r.setpoints, op);
      }
      // Emptied only after op has been lowered: while the attempt settles, its current is already
      // reserved although the result carries no set-points yet.
      if (!r.ok) r.setpoints = {};
      return {id, r.setpoints, r.state};
    }
    // The front vehicle waits or is held. It is only checked for being still there: a missing
    // wallbox or StateNoVehicle ends the entry, anything else leaves queue and attempt for a later
    // cycle.
    const EVSEMap evses = evseHandler_->GetEVSEList();
    auto it = evses.find(id);
    if (it == evses.end() || !it->second || it->second->GetState() == types::StateNoVehicle) {
      newEVs.erase(newEVs.begin());
      activeProbing_.reset();
    }
    return {};
  }

  // Holds do not nest: a second one on the same id only replaces the reason, and a single
  // ReleaseProbing ends it. The entry outlives the attempt and keeps IsDue false.
  void HoldProbing(const std::string& id, const std::string& reason) override {
    holds_[id] = reason;
    if (activeProbing_ && (id.empty() || id == activeProbing_->GetProbedEV())) Interrupt(reason);
  }

  // Erases just the exact key. Releasing the empty id leaves holds on single wallboxes in force,
  // and releasing one wallbox does not lift a hold on all.
  void ReleaseProbing(const std::string& id) override {
    if (holds_.erase(id) != 0) log::Debugf("Probing hold ended: {}", id.empty() ? "every vehicle" : id);
  }

  // An ordinary method, not run when the object is destroyed. A current attempt goes before
  // interrupted_, and an id that the registry no longer lists is not written.
  void Destructor() override {
    if (!activeProbing_ && interrupted_.empty()) return;
    const std::string id = activeProbing_ ? activeProbing_->GetProbedEV() : interrupted_;
    const EVSEMap evses = evseHandler_->GetEVSEList();
    if (!evses.contains(id)) return;
    if (auto r = WriteContinueProbingFile(file_, id); !r) {
      log::Errorf("writing continue probing file failed with error: {}", r.error().message);
    }
  }

 private:
  bool Held(const std::string& id) const { return holds_.contains("") || holds_.contains(id); }

  // Its try has come and the control does not hold its vehicle back.
  bool IsDue(const NewEV& e, clock::TimePoint now) const {
    // The comparison is strict: at exactly NextProbingTry the vehicle is not due yet.
    return (!e.NextProbingTry || now > *e.NextProbingTry) && !Held(e.ID);
  }

  // A vehicle that waits for its retry (or is held) does not keep a later
  // one whose try has come from being probed: that one moves to the front,
  // the others keep their order.  An attempt object of the waiting one has
  // not begun (it runs only while due) and is dropped.
  void PutDueVehicleFirst(std::vector<NewEV>& queue, clock::TimePoint now) {
    if (queue.size() < 2 || IsDue(queue.front(), now)) return;
    auto due = std::find_if(queue.begin() + 1, queue.end(), [&](const NewEV& e) { return IsDue(e, now); });
    if (due == queue.end()) return;
    log::Debugf("Probing {} first: {} waits for its next try", due->ID, queue.front().ID);
    if (activeProbing_ && activeProbing_->GetProbedEV() == queue.front().ID) activeProbing_.reset();
    // With [A, B, C, D] and C the first due entry, the queue becomes [C, A, B, D].
    std::rotate(queue.begin(), due, due + 1);
  }

  // Ends the attempt without a verdict: its wallbox waits for probing again
  // and keeps its place at the front of the queue.
  void Interrupt(const std::string& reason) {
    const std::string id = activeProbing_->GetProbedEV();
    activeProbing_.reset();
    const EVSEMap evses = evseHandler_->GetEVSEList();
    auto it = evses.find(id);
    if (it == evses.end() || !it->second) return;
    const types::ProbingState ps = it->second->GetProbingState();
    if (ps != types::ProbingMinCurrent && ps != types::ProbingMaxCurrent) return;  // had not begun
    log::Infof("Probing of {} interrupted ({}): it is made again once that is over", id, reason);
    it->second->SetProbingState(types::ProbingRequested);
    interrupted_ = id;
  }

  void RequestIfUnset(const std::string& id) {
    const EVSEMap evses = evseHandler_->GetEVSEList();
    auto it = evses.find(id);
    if (it == evses.end() || !it->second) return;
    if (!IsProbingState(it->second->GetProbingState())) it->second->SetProbingState(types::ProbingRequested);
  }

  // Runs in each cycle of the minimum and maximum steps as well as at the end of an attempt, so
  // the wallbox gets onto the priority list as soon as its probing runs.
  void HandleProbingExit(const EVSEList& prioList, const std::string& id, const types::Setpoints& s,
                         types::OverloadProtectionCurrents& op) {
    if (!id.empty()) {
      const bool listed = std::any_of(prioList.begin(), prioList.end(),
                                      [&](const EVSEPtr& w) { return w && w->GetEVSEInfo().ID == id; });
      if (!listed) {
        const EVSEMap evses = evseHandler_->GetEVSEList();
        if (auto it = evses.find(id); it != evses.end() && it->second) {
          evseHandler_->AddEVSEToPrioList(it->second);
          log::Debugf("Added EVSE {} to allEVSEList", id);
        }
      }
    }
    op.ControlledValues = SubtractProbingCurrent(op.ControlledValues, s);
    op.RawValues = SubtractProbingCurrent(op.RawValues, s);
  }

  std::unique_ptr<ProbingInterface> activeProbing_;
  std::map<std::string, std::string> holds_;  // wallbox id ("" every one) -> why
  std::string interrupted_;                   // the wallbox of an attempt that was held, until the next starts
  std::shared_ptr<config::ConfigurationSource> config_;
  std::shared_ptr<Registry> evseHandler_;
  std::uint64_t probingFailedIndex_;
  std::shared_ptr<clock::Clock> clock_;
  std::string file_;
};

}  // namespace

std::shared_ptr<Registry> RegistryOf(evse::Handler& handler) { return std::make_shared<HandlerRegistry>(handler); }

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config,
                                    std::shared_ptr<Registry> registry, std::uint64_t probingFailedIndex,
                                    Options options) {
  // The index is used unchecked on the delay array, so it is limited here: 9 becomes 5, which is
  // 120 minutes.
  return std::make_unique<ProbingHandler>(std::move(config), std::move(registry),
                                          std::min<std::uint64_t>(probingFailedIndex, kProbingRetryDelays.size() - 1),
                                          std::move(options));
}

// With 16000 available and 6000 probing, 10000 stay; with 5000 and 6000 the result is 0 instead of
// an unsigned wrap. Zero probing currents with flags set change only the flags.
types::Setpoints SubtractProbingCurrent(const types::Setpoints& a, const types::Setpoints& p) {
  types::Setpoints r;
  r.Currents = {types::SubSat(a.Currents.Total, p.Currents.Total), types::SubSat(a.Currents.L1, p.Currents.L1),
                types::SubSat(a.Currents.L2, p.Currents.L2), types::SubSat(a.Currents.L3, p.Currents.L3)};
  r.UsedPhases = {a.UsedPhases.Total || p.UsedPhases.Total, a.UsedPhases.L1 || p.UsedPhases.L1,
                  a.UsedPhases.L2 || p.UsedPhases.L2, a.UsedPhases.L3 || p.UsedPhases.L3};
  return r;
}

// Reading consumes the file, so that an id is not resumed again at each later start. The content
// is taken without trimming, which fits the writer, as it adds no line end.
ContinueProbing ReadContinueProbingFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::Debug("could not read continue probing file");
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  in.close();
  const std::string content = ss.str();
  std::error_code ec;
  if (content.empty()) {
    // An empty file would fail every later start as well.
    std::filesystem::remove(path, ec);
    return {"", Error{"failed to read EVSE interrupted while probing"}};
  }
  // The id goes back together with the error, so a failed removal does not lose it. A file that
  // has gone in the meantime gives false without an error code, hence the second text.
  if (!std::filesystem::remove(path, ec) || ec) {
    return {content, Error{fmt::format("could not remove continue probing file: {}", ec ? ec.message() : "not removed")}};
  }
  return {content, std::nullopt};
}

Result<void> WriteContinueProbingFile(const std::string& path, const std::string& id) {
  std::error_code ec;
  // The file is read-only: remove it first, so that it can be written again.
  std::filesystem::remove(path, ec);
  if (ec) return Fail("could not remove continue probing file: " + ec.message());
  if (id.empty()) return {};
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // O_EXCL makes the open fail if the file has appeared again since the removal. The mode 0444
  // does not bar this descriptor from writing, and fchmod sets it again because the umask may have
  // cut bits.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  ::fchmod(fd, 0444);
  std::size_t done = 0;
  while (done < id.size()) {
    const ssize_t n = ::write(fd, id.data() + done, id.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      // A partial file would later be read as a complete but wrong id.
      std::filesystem::remove(path, ec);
      return Fail(fmt::format("write {}: {}", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path, std::strerror(errno)));
  return {};
}

}  // namespace hesk::tavessa::probing
