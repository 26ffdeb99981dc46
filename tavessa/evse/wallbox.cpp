// The wallbox object: what a driver reports of one wallbox, what the charging
// control knows and decided about its vehicle, and the D-Bus target of its
// driver.  Every field is guarded by the object's own lock.
#include <mutex>
#include <shared_mutex>

#include "foundation/log/log.h"
#include "tavessa/evse/evse.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::evse {
namespace {

using types::MeterReading;
using types::Setpoints;
using types::State;

// Keeps the record of one wallbox and turns reports into decisions. Plain setters and getters copy
// single fields in and out under the lock, while state and current reports first run through a
// check. A state report is compared with the previous state and the last requested set-points, and
// may start the protective timeout. A current report is compared with the set-points the driver
// took, and may send reduced ones itself. Calls to the driver need a client, which SetDbusInfo
// makes, and are addressed with the ID from SetEVSEInfo.
constexpr std::uint64_t kPhaseCurrentThreshold = 1000;  // mA

// The mutex is not recursive. The private helpers that touch fields without locking, from
// CheckProtectiveTimeoutLocked down to HandleStoppedCharging, need the caller to hold it
// exclusively, and must not call a public method, Read, Write or Target.
class Wallbox final : public types::EVSE {
 public:
  explicit Wallbox(const WallboxOptions& options)
      : clock_(options.clock ? options.clock : clock::NewSystemClock()),
        factory_(options.clientFactory ? options.clientFactory : ClientFactory(&DefaultClient)) {}

  void CheckProtectiveTimeout(State state) override {
    std::unique_lock lock(mutex_);
    CheckProtectiveTimeoutLocked(state);
  }
  void Destructor() override {}
  // Ends a running period at once. With userInput true it also stops the next
  // charging-to-connected change under a pause from starting one; ActivateProtectiveTimeout uses
  // that mark up.
  void DisableProtectiveTimeout(bool userInput) override {
    std::unique_lock lock(mutex_);
    userInputActive_ = userInput;
    protectionActive_ = false;
  }
  // Blocks new periods only; one that is already running goes on.
  void HoldProtectiveTimeout(bool hold) override {
    std::unique_lock lock(mutex_);
    protectionHeld_ = hold;
  }
  void DriverSeen() override {
    std::unique_lock lock(mutex_);
    ++driverRun_;
    takenSetpoints_ = {};  // a driver that started anew holds none
  }
  std::uint64_t GetDriverRun() override { return Read(driverRun_); }
  MeterReading GetCurrentMeasurement() override { return Read(currents_); }
  types::Information GetEVSEInfo() override { return Read(information_); }
  types::EvParameters GetEvParameters() override { return Read(evParameters_); }
  std::uint64_t GetHwImax() override { return Read(hwImax_); }
  std::string GetModel() override { return Read(model_); }
  types::EvPhaseUsed GetPhaseUsage() override { return Read(phaseUsage_); }
  types::PhaseUsageResult GetPhaseUsageResult() override { return Read(phaseUsageResult_); }
  types::PhaseUsageState GetPhaseUsageState() override { return Read(phaseUsageState_); }
  MeterReading GetPowerMeasurement() override { return Read(power_); }
  types::ProbingState GetProbingState() override { return Read(probingState_); }
  // Takes the exclusive lock although it reads, because the check may clear protectionActive_.
  State GetState() override {
    std::unique_lock lock(mutex_);
    CheckProtectiveTimeoutLocked(state_);
    return state_;
  }
  bool GetSupportsPhaseSwitching() override { return Read(supportsPhaseSwitching_); }
  bool GetUpdateable() override { return Read(updateable_); }
  bool IsCharging() override { return Read(state_) == types::StateCharging; }
  // Returns the stored flag without looking at the clock. An elapsed period still shows as active
  // until GetState or CheckProtectiveTimeout has run.
  bool ProtectiveTimeoutActive() override { return Read(protectionActive_); }

  Result<void> SendMaxCurrent(const Setpoints& setpoints) override {
    std::shared_ptr<evsedbus::Client> client;
    std::string id;
    {
      std::unique_lock lock(mutex_);
      // Stored before the call and kept if it fails, so a state report arriving meanwhile is
      // already judged against the new request.
      currentSetpoints_ = setpoints;
      client = client_;
      id = information_.ID;
    }
    // Called without the lock, so a slow driver does not block the getters. The copied pointer
    // keeps the client alive if SetDbusInfo replaces it meanwhile.
    Result<void> r = Send(client, id, setpoints);
    if (r) {
      std::unique_lock lock(mutex_);
      takenSetpoints_ = setpoints;
    }
    return r;
  }

  void SetCurrentMeasurement(const MeterReading& m) override {
    std::unique_lock lock(mutex_);
    DetectPhaseUsage(m);
    currents_ = m;
  }

  Result<void> SetDbusInfo(const std::string& interfaceName, const std::string& pathName) override {
    std::unique_lock lock(mutex_);
    // An unchanged target keeps its client, and with the default client also its memory of a call
    // the driver has not answered yet.
    if (interfaceName == dbusInterfaceName_ && pathName == dbusPathName_) return {};
    dbusInterfaceName_ = interfaceName;
    dbusPathName_ = pathName;
    client_.reset();
    // Runs under the exclusive lock, so a factory must not call back into this wallbox. If it
    // fails, client_ stays null.
    auto made = factory_(interfaceName, pathName);
    if (!made) return tl::unexpected(made.error());
    client_ = std::move(*made);
    return {};
  }

  Result<void> SetEVSEInfo(const types::Information& info) override {
    Write(information_, info);
    return {};
  }
  // Replaces the whole struct, including the PhasesUsed flags that DetectPhaseUsage maintains.
  void SetEvParameters(const types::EvParameters& p) override { Write(evParameters_, p); }
  void SetHwImax(std::uint64_t v) override { Write(hwImax_, v); }
  void SetModel(const std::string& v) override { Write(model_, v); }
  void SetPhaseUsage(types::EvPhaseUsed v) override { Write(phaseUsage_, v); }

  Result<void> SetPhaseUsageDBUS(types::PhaseUsage phaseUsage) override {
    auto [client, id] = Target();
    log::Infof("Update PhaseUsage to ID {} with phaseUsage {}", id, phaseUsage);
    if (!client) return NoClient(id);
    return client->SetPhaseUsageDBUS(id, phaseUsage);
  }

  void SetPhaseUsageResult(types::PhaseUsageResult v) override { Write(phaseUsageResult_, v); }
  void SetPhaseUsageState(types::PhaseUsageState v) override { Write(phaseUsageState_, v); }
  void SetPowerMeasurement(const MeterReading& v) override { Write(power_, v); }
  void SetProbingState(types::ProbingState v) override { Write(probingState_, v); }

  void SetState(State state) override {
    std::unique_lock lock(mutex_);
    // Must come before the assignment: it needs the old value in state_ to recognise the change.
    ActivateProtectiveTimeout(state);
    state_ = state;
  }

  Result<void> SetStateOverride(bool override, State state) override {
    auto [client, id] = Target();
    log::Infof("SendState to ID {} with state {} and override {}", id, state, override);
    if (!client) return NoClient(id);
    // A negative state goes out as 0; the cast alone would turn -1 into 18446744073709551615.
    return client->SetStateOverride(id, override, static_cast<std::uint64_t>(state < 0 ? 0 : state));
  }

  void SetSupportsPhaseSwitching(bool v) override { Write(supportsPhaseSwitching_, v); }
  void SetUpdateable(bool v) override { Write(updateable_, v); }

 private:
  // Fits the two-argument factory type: the default time-out of NewClient is not part of its
  // function type.
  static Result<std::shared_ptr<evsedbus::Client>> DefaultClient(const std::string& name, const std::string& path) {
    return evsedbus::NewClient(name, path);
  }

  static Result<void> NoClient(const std::string& id) {
    return Fail("No D-Bus client for EVSE " + id);
  }

  static Result<void> Send(const std::shared_ptr<evsedbus::Client>& client, const std::string& id,
                           const Setpoints& s) {
    log::Infof("SendMaxCurrent to ID {} with setpoints: {}", id, s);
    if (!client) return NoClient(id);
    return client->SetMaxChargingCurrent(id, s.Currents.L1, s.Currents.L2, s.Currents.L3, s.UsedPhases.L1,
                                         s.UsedPhases.L2, s.UsedPhases.L3);
  }

  // Copies the field before the lock is released. Two getters called in a row may show different
  // moments.
  template <class T>
  T Read(const T& field) const {
    std::shared_lock lock(mutex_);
    return field;
  }
  template <class T>
  void Write(T& field, const T& value) {
    std::unique_lock lock(mutex_);
    field = value;
  }

  // Takes both values under one lock, so they belong to the same moment.
  std::pair<std::shared_ptr<evsedbus::Client>, std::string> Target() const {
    std::shared_lock lock(mutex_);
    return {client_, information_.ID};
  }

  void CheckProtectiveTimeoutLocked(State state) {
    if (!protectionActive_) return;
    if (state == types::StateCharging || state == types::StateProbing ||
        clock_->Since(protectiveStart_) > kProtectiveTimeout) {
      protectionActive_ = false;
      log::Debugf("De-activate protective timeout for: {}", information_.ID);
    }
  }

  // A change from charging to connected right after the control paused the
  // wallbox keeps it out of the distribution for a while, unless the user
  // changed the settings since.
  void ActivateProtectiveTimeout(State newState) {
    const auto& c = currentSetpoints_.Currents;
    const auto& f = currentSetpoints_.UsedPhases;
    // Zero current alone is no pause: 0/0/0 with L1 flagged counts, 0/0/0 with no phase flagged
    // does not.
    bool paused = c.Total == 0 && c.L1 == 0 && c.L2 == 0 && c.L3 == 0 && (f.Total || f.L1 || f.L2 || f.L3);
    // Leaves before the reset below, so the user's mark survives until a state report arrives
    // under a pause that is not held.
    if (!paused || protectionHeld_) return;
    // A period already running is not restarted, so it cannot be prolonged from here.
    if (!userInputActive_ && newState == types::StateConnected && !protectionActive_ &&
        state_ == types::StateCharging) {
      protectiveStart_ = clock_->Now();
      protectionActive_ = true;
      log::Debugf("Activate protective timeout for: {}", information_.ID);
    }
    userInputActive_ = false;
  }

  // Follows the phases on which the vehicle draws current; a flagged phase
  // that stops drawing while it is offered at least the vehicle's minimum
  // for longer than kPhaseDropTime runs the stopped-charging fallback.
  // Offered is what the driver took: a set-point that never reached the
  // wallbox (its driver gone, or started anew since) offers nothing.
  void DetectPhaseUsage(const MeterReading& m) {
    auto& p = evParameters_.PhasesUsed;
    const std::uint64_t measured[3] = {m.L1, m.L2, m.L3};
    const std::uint64_t offered[3] = {takenSetpoints_.Currents.L1, takenSetpoints_.Currents.L2,
                                      takenSetpoints_.Currents.L3};
    // Pointers into evParameters_, so flags set here show in GetEvParameters.
    bool* flags[3] = {&p.L1, &p.L2, &p.L3};
    for (int i = 0; i < 3; ++i) {
      // A reading of 1001 flags the phase; exactly 1000 neither flags it nor counts as stopped
      // below.
      if (!*flags[i] && measured[i] > kPhaseCurrentThreshold) *flags[i] = true;
    }
    bool drop = false;
    for (int i = 0; i < 3; ++i) {
      // With L2 flagged, a minimum of 6000 and a reading of 400, an offer of 6000 counts as a
      // drop, an offer of 5000 does not.
      if (*flags[i] && measured[i] < kPhaseCurrentThreshold && offered[i] >= evParameters_.MinCurrentPerPhase) {
        drop = true;
      }
    }
    if (!drop) {
      // One reading without a drop restarts the wait. The timer is shared by the three phases.
      timingActive_ = false;
      return;
    }
    // Time is tested only when a reading arrives; the first one with a drop just starts the timer.
    if (timingActive_ && clock_->Since(measuredTimestamp_) > kPhaseDropTime) {
      HandleStoppedCharging();
    } else if (!timingActive_) {
      timingActive_ = true;
      measuredTimestamp_ = clock_->Now();
    }
    log::Infof("Detected changed phase usage: {}, {}, {}", information_.ID, evParameters_, m);
  }

  // Offers the vehicle its minimum on every phase it was flagged on and
  // forgets the flags; the next records flag the phases that still draw.
  void HandleStoppedCharging() {
    const auto& p = evParameters_.PhasesUsed;
    const std::uint64_t min = evParameters_.MinCurrentPerPhase;
    Setpoints s;
    // With L1 and L2 flagged and a minimum of 6000 this gives 6000, 6000, 0.
    s.Currents.L1 = p.L1 ? min : 0;
    s.Currents.L2 = p.L2 ? min : 0;
    s.Currents.L3 = p.L3 ? min : 0;
    s.UsedPhases = p;
    // Stored and sent directly, because SendMaxCurrent would lock the mutex again and deadlock.
    currentSetpoints_ = s;
    // Sent under the lock held by SetCurrentMeasurement: other users of this
    // wallbox wait at most the call time-out.
    if (auto r = Send(client_, information_.ID, s); !r) {
      log::Errorf("Failed sending max current: {}", r.error().message);
    } else {
      takenSetpoints_ = s;
    }
    // Done even when sending failed, so the fallback does not repeat with each reading. If L2 has
    // stopped, a next reading of 6000/0/0 flags L1 alone.
    evParameters_.PhasesUsed = types::UsedPhases{};
    timingActive_ = false;
  }

  mutable std::shared_mutex mutex_;
  types::Information information_;
  MeterReading currents_;
  MeterReading power_;
  State state_ = types::StateUnknown;
  std::string dbusInterfaceName_;
  std::string dbusPathName_;
  std::shared_ptr<evsedbus::Client> client_;
  types::EvParameters evParameters_;
  // Meaningful only while timingActive_ is true.
  clock::TimePoint measuredTimestamp_{};
  bool timingActive_ = false;
  std::uint64_t hwImax_ = 0;
  // The last set-point requested, whether or not the driver took it; the pause test uses this one.
  Setpoints currentSetpoints_;
  Setpoints takenSetpoints_;  // the last set-point its driver took
  std::shared_ptr<clock::Clock> clock_;
  types::ProbingState probingState_ = 0;
  clock::TimePoint protectiveStart_{};
  bool protectionActive_ = false;
  bool userInputActive_ = false;
  bool protectionHeld_ = false;
  std::uint64_t driverRun_ = 0;
  std::string model_;
  bool updateable_ = false;
  bool supportsPhaseSwitching_ = false;
  types::PhaseUsageState phaseUsageState_ = 0;
  types::PhaseUsageResult phaseUsageResult_ = 0;
  types::EvPhaseUsed phaseUsage_ = 0;
  ClientFactory factory_;
};

}  // namespace

EVSEPtr NewEVSE(const WallboxOptions& options) { return std::make_shared<Wallbox>(options); }

}  // namespace hesk::tavessa::evse
