/*
 * Keeps the last reported data of wallboxes and vehicles behind one mutex per object and turns a
 * wallbox set-point into a limits message for each vehicle. A set-point is stored first by
 * SetMaxChargingCurrent or SetOpLimits; nothing leaves until HandleOpLimits divides it and calls
 * SendOpLimits on each vehicle, which marshals and publishes it. State flows the other way, from
 * the vehicles up through GetStateDetail, unless an error or a probing override decides. Both
 * paths copy the vehicle pointers under the wallbox's lock and release it before calling a
 * vehicle, so the two locks never nest.
 */
#include "kaviro/emobility/emobility.h"

#include <mutex>

#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "lumora/msghandler/msghandler.h"

namespace hesk::kaviro::emobility {
namespace {

using evse::evseinterface::StateCharging;
using evse::evseinterface::StateError;
using evse::evseinterface::StateNoVehicle;
using evse::evseinterface::StateUnreachable;

// The largest of the values by scaled value; the earlier wins a tie.
std::optional<api::ScaledValue> Maximum(const std::vector<api::ScaledValue>& values) {
  // Stays empty for an empty input, so DetermineCurrentConstraint can assign the result directly;
  // GetScaledValuesMinimum returns {0, 0} there instead and needs a guard.
  std::optional<api::ScaledValue> best;
  for (const auto& v : values) {
    if (!best || api::GetScaledValue(v) > api::GetScaledValue(*best)) best = v;
  }
  return best;
}

// The wallbox side: owns its vehicles through shared pointers, and every getter hands out a copy,
// so a caller never holds a reference into guarded data.
class Evse final : public EVSE, public std::enable_shared_from_this<Evse> {
 public:
  explicit Evse(std::string id) : evseID_(std::move(id)) {
    // With a default error record in place, a new wallbox reports "no vehicle" rather than
    // "unreachable".
    errorState_ = api::EvseErrorStateData{};
    // Zero and inactive on each phase until a set-point is stored; HandleOpLimits called before
    // that sends exactly these values.
    for (auto* p : {&oplimits_.a, &oplimits_.b, &oplimits_.c}) *p = api::CurrentLimit{{0, 0}, false};
  }

  void AddEv(std::shared_ptr<EV> ev) override {
    if (!ev) return;
    std::lock_guard g(mutex_);
    // try_emplace leaves an existing entry alone, so a second object with the same id is dropped
    // and the first stays in use. std::move is only a cast here, so GetEvID still sees a valid
    // pointer.
    evs_.try_emplace(ev->GetEvID(), std::move(ev));
  }
  api::EvseErrorStateData GetEVSEErrorState() const override {
    std::lock_guard g(mutex_);
    return errorState_.value_or(api::EvseErrorStateData{});
  }
  std::vector<std::shared_ptr<EV>> GetEvs() const override {
    std::lock_guard g(mutex_);
    std::vector<std::shared_ptr<EV>> out;
    for (const auto& [id, ev] : evs_) out.push_back(ev);
    return out;
  }
  std::string GetEvseID() const override { return evseID_; }
  std::optional<api::EvseManufacturerInformationData> GetManufacturerData() const override {
    std::lock_guard g(mutex_);
    return manufacturerData_;
  }
  api::CurrentLimits GetOpLimits() const override {
    std::lock_guard g(mutex_);
    return oplimits_;
  }
  api::EvseErrorStateData GetOperatingState() const override { return GetEVSEErrorState(); }
  ProbingState GetProbingState() const override {
    std::lock_guard g(mutex_);
    return probingState_;
  }
  State GetState() const override { return GetStateDetail().state; }
  // Takes one consistent snapshot under the lock, then decides in strict order: missing error
  // record, error, override, no vehicle, vehicles. Reordering these checks changes what the
  // charging control sees; an override, for example, must not hide an error.
  StateDetail GetStateDetail() const override {
    std::optional<api::EvseErrorStateData> error;
    ProbingState probing;
    std::vector<std::shared_ptr<EV>> evs;
    {
      std::lock_guard g(mutex_);
      error = errorState_;
      probing = probingState_;
      for (const auto& [id, ev] : evs_) evs.push_back(ev);
    }
    if (!error) return {StateUnreachable, false};
    if (error->error) return {StateError, false};
    // Applies even when no vehicle is present, since the map is checked only afterwards.
    if (probing.Override) return {probing.State, false};
    if (evs.empty()) return {StateNoVehicle, true};
    State s = StateCharging;
    // The map is ordered by id, so with several vehicles the one with the greatest id decides; the
    // initial value is always overwritten because the list is not empty here.
    for (const auto& ev : evs) s = ev->GetState();  // the vehicles' lock, not ours
    return {s, true};
  }
  // Works on copies of the vehicle list and the set-point, so the stored set-point stays whole and
  // a repeated call divides the full value again, not an already divided one.
  Result<void> HandleOpLimits() override {
    std::vector<std::shared_ptr<EV>> evs = GetEvs();
    // No vehicle counts as success, and this return also keeps the divisor below from being zero.
    if (evs.empty()) return {};
    api::CurrentLimits split = GetOpLimits();
    const auto n = static_cast<std::int64_t>(evs.size());
    // Integer division of the number with the scale unchanged: {16000, -3} for three vehicles
    // becomes {5333, -3}, and the remainder is dropped, so the shares of a positive set-point
    // never add up to more than it. Inactive phases are divided too.
    for (auto* p : {&split.a, &split.b, &split.c}) p->value.number /= n;
    for (const auto& ev : evs) {
      // The first failure ends the loop: vehicles earlier in id order already have their new
      // limits, later ones are not sent any.
      if (auto r = ev->SendOpLimits(split); !r) return r;
    }
    return {};
  }
  void RemoveEv(const std::string& evId) override {
    std::lock_guard g(mutex_);
    // An unknown id is ignored. The vehicle object lives on while someone else still holds a
    // pointer to it.
    evs_.erase(evId);
  }
  void SetEVSEErrorState(const api::EvseErrorStateData& state) override {
    std::lock_guard g(mutex_);
    errorState_ = state;
  }
  void SetManufacturerData(const api::EvseManufacturerInformationData& data) override {
    std::lock_guard g(mutex_);
    manufacturerData_ = data;
  }
  Result<void> SetMaxChargingCurrent(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool a1, bool a2,
                                     bool a3) override {
    std::lock_guard g(mutex_);
    // Checked before any assignment, so a refused call leaves the previous set-point in force.
    if (!manufacturerData_) return Fail("No ManufacturerData found for EVSE ID:" + evseID_);
    oplimits_.a = {{static_cast<std::int64_t>(l1), -3}, a1};
    oplimits_.b = {{static_cast<std::int64_t>(l2), -3}, a2};
    oplimits_.c = {{static_cast<std::int64_t>(l3), -3}, a3};
    return {};
  }
  void SetOpLimits(const api::CurrentLimits& limits) override {
    std::lock_guard g(mutex_);
    oplimits_ = limits;
  }
  void SetProbingState(const ProbingState& state) override {
    std::lock_guard g(mutex_);
    probingState_ = state;
  }

 private:
  mutable std::mutex mutex_;
  // Constant after construction, which is why GetEvseID reads it without the lock.
  const std::string evseID_;
  std::optional<api::EvseManufacturerInformationData> manufacturerData_;
  std::optional<api::EvseErrorStateData> errorState_;
  api::CurrentLimits oplimits_;
  ProbingState probingState_;
  std::map<std::string, std::shared_ptr<EV>> evs_;
};

// The vehicle side: stores reports phase by phase, derives the combined current range on request
// and sends its own limits. The handler, client, ids and start time are const and read without the
// lock; the other data goes through it.
class Ev final : public EV {
 public:
  Ev(std::string evId, std::shared_ptr<EVSE> evse, clock::TimePoint started,
     std::shared_ptr<const lumora::msghandler::MsgHandler> msg, std::shared_ptr<mqtt::Client> mqtt)
      : msg_(std::move(msg)),
        mqtt_(std::move(mqtt)),
        evID_(std::move(evId)),
        evseID_(evse ? evse->GetEvseID() : std::string()),
        evse_(std::move(evse)),
        timestampStarted_(started) {
    // Present but zero phases, so a reader that dereferences a phase before the first measurement
    // finds a zero value instead of an empty optional.
    for (auto* m : {&current_, &power_}) {
      m->a = api::PhaseValue{};
      m->b = api::PhaseValue{};
      m->c = api::PhaseValue{};
    }
  }

  // Computed only when called, so it has to follow SetCurrentConstraints for GetCurrentConstraint
  // to reflect the new phases. Minimum 6 on one phase and {8000, -3} on another give {8000, -3};
  // maxima 16 and 32 give 16.
  void DetermineCurrentConstraint() override {
    std::lock_guard g(mutex_);
    std::vector<api::ScaledValue> minima, maxima;
    for (const auto* p : {&currentConstraints_.permittedValues.a, &currentConstraints_.permittedValues.b,
                          &currentConstraints_.permittedValues.c}) {
      if (!*p) continue;
      if ((*p)->min) minima.push_back(*(*p)->min);
      if ((*p)->max) maxima.push_back(*(*p)->max);
    }
    api::CurrentConstraint combined;
    combined.min = Maximum(minima);
    // Without this guard, a vehicle that reported no maximum would get {0, 0}, a limit of zero,
    // instead of an absent one.
    if (!maxima.empty()) combined.max = GetScaledValuesMinimum(maxima);
    currentConstraint_ = combined;
  }
  api::EvCommunicationStandardData GetCommunicationStandard() const override { return Get(communicationStandard_); }
  api::CurrentConstraint GetCurrentConstraint() const override { return Get(currentConstraint_); }
  api::ChargingCurrentConstraintsData GetCurrentConstraints() const override { return Get(currentConstraints_); }
  // Null once the wallbox has been freed; GetEvseID keeps working because the id was copied at
  // construction.
  std::shared_ptr<EVSE> GetEVSE() const override { return evse_.lock(); }
  std::string GetEvID() const override { return evID_; }
  std::string GetEvseID() const override { return evseID_; }
  api::EvIdentificationData GetIdentification() const override { return Get(identification_); }
  api::PhaseValues GetLatestCurrentMeasurement() const override { return Get(current_); }
  api::EnergyValue GetLatestEnergyMeasurement() const override { return Get(energy_); }
  api::PhaseValues GetLatestPowerMeasurement() const override { return Get(power_); }
  api::EvManufacturerInformationData GetManufacturerData() const override { return Get(manufacturerData_); }
  std::optional<api::EvChargingPowerLimitsData> GetOPParameters() const override { return Get(opParameters_); }
  evse::configuration::types::EvPhaseUsed GetPhasesUsed() const override { return Get(phasesUsed_); }
  bool GetSleepMode() const override { return Get(sleepMode_); }
  State GetState() const override { return Get(evState_); }
  clock::TimePoint GetTimestampStarted() const override { return timestampStarted_; }
  bool IsAsymmetricChargingSupported() const override { return Get(asymmetric_); }

  Result<void> SendOpLimits(const api::CurrentLimits& limits) override {
    // Read once, so the choice of values and the wording of a later error agree even if the flag
    // changes meanwhile.
    const bool asym = IsAsymmetricChargingSupported();
    api::ChargingCurrentLimitsData data{evseID_, evID_, limits};
    if (!asym) {
      std::vector<api::ScaledValue> active;
      for (const auto* p : {&limits.a, &limits.b, &limits.c}) {
        if (p->active) active.push_back(p->value);
      }
      // Phases of 16000, 10000 and an inactive 6000 give 10000. With no active phase the list is
      // empty and the result is {0, 0}.
      const api::ScaledValue common = GetScaledValuesMinimum(active);
      // Only the values are levelled; each phase keeps its own active flag.
      for (auto* p : {&data.limits.a, &data.limits.b, &data.limits.c}) p->value = common;
    }
    if (!msg_) return Fail("no message handler");
    auto text = msg_->Marshal("opev.chargingCurrentLimits", "backend", data);
    if (!text) {
      log::Error(std::string(asym ? "Error on sending asymmetric charging current limits message: "
                                  : "Error on sending symmetric charging current limits message: ") +
                 text.error().message);
      return tl::unexpected(text.error());
    }
    if (!mqtt_) return Fail("Failed to publish message");
    return mqtt_->PublishRaw(lumora::msghandler::kToEebus, 0, false, text->bytes);
  }
  void SetAsymmetricChargingSupported(bool supported) override { Set(asymmetric_, supported); }
  void SetCommunicationStandard(const api::EvCommunicationStandardData& d) override { Set(communicationStandard_, d); }
  void SetCurrentConstraint(const api::CurrentConstraint& c) override { Set(currentConstraint_, c); }
  void SetCurrentConstraints(const std::optional<api::ChargingCurrentConstraintsData>& data) override {
    // An absent record changes nothing, not even the used-phases bits.
    if (!data) return;
    std::lock_guard g(mutex_);
    // The bits are rebuilt from this record alone, while stored values of phases it lacks stay and
    // still count in DetermineCurrentConstraint.
    phasesUsed_ = 0;
    currentConstraints_.parentId = data->parentId;
    currentConstraints_.actorId = data->actorId;
    const auto& in = data->permittedValues;
    auto& stored = currentConstraints_.permittedValues;
    if (in.a) stored.a = in.a, phasesUsed_ |= evse::configuration::types::EvPhaseL1;
    if (in.b) stored.b = in.b, phasesUsed_ |= evse::configuration::types::EvPhaseL2;
    if (in.c) stored.c = in.c, phasesUsed_ |= evse::configuration::types::EvPhaseL3;
  }
  void SetIdentification(const api::EvIdentificationData& d) override { Set(identification_, d); }
  void SetLatestCurrentMeasurement(const api::PhaseValues& v) override { Set(current_, v); }
  void SetLatestEnergyMeasurement(const api::EnergyValue& v) override { Set(energy_, v); }
  void SetLatestPowerMeasurement(const api::PhaseValues& v) override { Set(power_, v); }
  void SetManufacturerData(const api::EvManufacturerInformationData& d) override { Set(manufacturerData_, d); }
  void SetOPParameters(const api::EvChargingPowerLimitsData& d) override {
    std::lock_guard g(mutex_);
    // Assigned directly because Set deduces one type from both arguments, and the optional field
    // and the plain value differ.
    opParameters_ = d;
  }
  void SetSleepMode(bool sleeping) override { Set(sleepMode_, sleeping); }
  void SetState(State state) override { Set(evState_, state); }
  void MergeCurrentMeasurement(const api::PhaseValues& v) override { Merge(current_, v); }
  void MergePowerMeasurement(const api::PhaseValues& v) override { Merge(power_, v); }

 private:
  template <class T>
  T Get(const T& field) const {
    std::lock_guard g(mutex_);
    return field;
  }
  // Replaces the whole field; for measurements this also clears phases the new value lacks, which
  // Merge would keep.
  template <class T>
  void Set(T& field, const T& value) {
    std::lock_guard g(mutex_);
    field = value;
  }
  void Merge(api::PhaseValues& stored, const api::PhaseValues& in) {
    std::lock_guard g(mutex_);
    if (in.a) stored.a = in.a;
    if (in.b) stored.b = in.b;
    if (in.c) stored.c = in.c;
  }

  mutable std::mutex mutex_;
  const std::shared_ptr<const lumora::msghandler::MsgHandler> msg_;
  const std::shared_ptr<mqtt::Client> mqtt_;
  const std::string evID_;
  const std::string evseID_;
  // The wallbox holds its vehicles; a vehicle only refers back to it, so the
  // two are freed when the wallbox leaves the registry.
  const std::weak_ptr<EVSE> evse_;
  api::EvManufacturerInformationData manufacturerData_;
  api::EvIdentificationData identification_;
  api::EvCommunicationStandardData communicationStandard_;
  bool asymmetric_ = false;
  bool sleepMode_ = false;
  // A vehicle counts as charging until SetState is called, and its wallbox reports the same.
  State evState_ = StateCharging;
  std::optional<api::EvChargingPowerLimitsData> opParameters_;
  const clock::TimePoint timestampStarted_;
  api::PhaseValues current_, power_;
  api::EnergyValue energy_;
  api::ChargingCurrentConstraintsData currentConstraints_;
  api::CurrentConstraint currentConstraint_;
  evse::configuration::types::EvPhaseUsed phasesUsed_ = 0;
};

}  // namespace

// Compares the scaled values but returns the winner in its own scale, so {6500, -3} beats {7, 0}
// and comes back as {6500, -3}.
api::ScaledValue GetScaledValuesMinimum(const std::vector<api::ScaledValue>& values) {
  if (values.empty()) return {0, 0};
  api::ScaledValue best = values.front();
  for (const auto& v : values) {
    if (api::GetScaledValue(v) < api::GetScaledValue(best)) best = v;
  }
  return best;
}

std::shared_ptr<EVSE> NewEvse(const std::string& evseId) { return std::make_shared<Evse>(evseId); }

// Links the vehicle to its wallbox in one direction only; the caller must also call AddEv, or the
// wallbox will neither see its state nor send it limits.
std::shared_ptr<EV> NewEv(const std::string& evId, std::shared_ptr<EVSE> evse, clock::TimePoint started,
                          std::shared_ptr<const lumora::msghandler::MsgHandler> msg,
                          std::shared_ptr<mqtt::Client> mqtt) {
  return std::make_shared<Ev>(evId, std::move(evse), started, std::move(msg), std::move(mqtt));
}

}  // namespace hesk::kaviro::emobility
