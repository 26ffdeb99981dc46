#pragma once
// Compressor flexibility ("optimizationOfSelfConsumptionByHeatPumpCompressorFlexibility",
// actor "Compressor", scenarios 1 and 2): a remote energy manager reads the
// compressor's flexible power sequence, schedules it by writing a relative
// start time and pauses, resumes or aborts it by writing its state.  The
// application describes the flexibility (setFlexibilitySettings), reports
// what the compressor does (applyStateChange) and hears of the manager's
// decisions through the EventListener.
//
// The power sequence state:
//   5 inactive    at construction and after every new flexibility setting
//   2 scheduled   a remote start time was accepted (from 5 or 2)
//   0 running     "start" (from any state), a remote resume (from 1)
//   1 paused      "pause" (from 0), a remote pause (from 0)
//   6 completed   "complete": the alternatives are withdrawn
//   7 invalid     "abort", a remote abort (from any other state)
// A remote change is taken only when the listener says the application was
// told.  Every accepted change is scheduled on the framework's use case and
// notified (partially; in full after the withdrawal of the alternatives).
// Reads while running or paused carry active slot 0, and, once a start time
// is agreed, the time that remains until it.
//
// Threads and locks: the provider mutex guards its three fields.  A remote
// write (SPINE delivery thread) holds it across the listener call, so the
// listener must not wait (the messenger only queues what it publishes);
// scheduling and notifying always happen after it is released.  The
// application's requests (JSON API thread) hold it only while they change
// the fields.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/flexibility_settings.h"
#include "platform/dorv/framework/ohpcf_server.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::hvac::server {

// The application's side of the remote manager's decisions; true when the
// application has been told.  The JSON layer owns the object.
class OhpcfEventListener {
 public:
  virtual bool onStartTime(const dorv_datagram::DorvDateTime& startTime) = 0;
  virtual bool onState(StateChange change) = 0;

 protected:
  ~OhpcfEventListener() = default;
};

namespace detail {

inline constexpr const char* kOhpcfLogger = "dorv_uc_api";

using OhpcfFramework = UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer;

// A record with one alternative (id 0, no sequence ids) whose one power
// sequence (id 0) carries the state (active slot 0 when running or paused)
// and, for a valid time, the relative start from now until it.
inline dorv_datagram::SmartEnergyManagementPsData buildPowerSequenceData(
    std::uint32_t state, const dorv_datagram::DorvDateTime& startTime) {
  using namespace dorv_datagram;
  PowerSequenceDescriptionData description;
  description.setSequenceId(0);
  PowerSequenceStateData stateData;
  stateData.setState(PowerSequenceState(state));
  if (state == PowerSequenceState::running || state == PowerSequenceState::paused) stateData.setActiveSlotNumber(0);
  SmartEnergyManagementPsPowerSequence sequence;
  sequence.setDescription(description);
  sequence.setState(stateData);
  if (startTime.isValid()) {
    PowerSequenceScheduleData schedule;
    schedule.setStartTime(AbsoluteOrRelativeTime(DorvDateTime::now().getDuration(startTime)));
    sequence.setSchedule(schedule);
  }
  PowerSequenceAlternativesRelationData relation;
  relation.setAlternativesId(0);
  SmartEnergyManagementPsAlternatives alternative;
  alternative.setRelation(relation);
  alternative.addPowerSequence(sequence);
  SmartEnergyManagementPsData data;
  data.addAlternatives(alternative);
  return data;
}

// The settings' record with its first power sequence inactive.
inline dorv_datagram::SmartEnergyManagementPsData inactiveData(const FlexibilitySettings& settings) {
  auto data = settings.toSmartEnergyManagementPsData();
  auto& alternatives = data.getAlternatives();
  if (!alternatives.empty() && !alternatives.front().getPowerSequence().empty()) {
    auto& sequence = alternatives.front().getPowerSequence().front();
    auto state = sequence.getState();
    state.setState(dorv_datagram::PowerSequenceState(dorv_datagram::PowerSequenceState::inactive));
    sequence.setState(state);
  }
  return data;
}

class OhpcfCore;

class OhpcfProvider : public OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface {
 public:
  explicit OhpcfProvider(OhpcfCore* useCase) : useCase(useCase) {}

  void readSmartEnergyManagementPsData(dorv_datagram::SmartEnergyManagementPsData& data) override {
    fillSmartEnergyManagementPsData(data);
  }
  inline void fillSmartEnergyManagementPsData(dorv_datagram::SmartEnergyManagementPsData& data) override;
  inline dorv_datagram::SpineResultErrors writeSmartEnergyManagementPsData(
      const dorv_datagram::SmartEnergyManagementPsData& data) override;

  // Guards the three fields below.
  std::mutex mutex;
  OhpcfCore* const useCase;
  dorv_datagram::SmartEnergyManagementPsData storedData = inactiveData(FlexibilitySettings());
  dorv_datagram::DorvDateTime startTime;
  std::uint32_t sequenceState = dorv_datagram::PowerSequenceState::inactive;

 private:
  // Both under the mutex; true when the change was taken.
  inline bool writePowerSequenceState(std::uint32_t state);
  inline bool changeStartTime(const dorv_datagram::SmartEnergyManagementPsPowerSequence& sequence);
};

// What the use case does, the same for every host.
class OhpcfCore {
 public:
  using Provider = OhpcfProvider;
  using EventListener = OhpcfEventListener;

  OhpcfCore() : provider(this), useCase(std::make_shared<OhpcfFramework>(&provider)) {}
  OhpcfCore(const OhpcfCore&) = delete;
  OhpcfCore& operator=(const OhpcfCore&) = delete;

  // The application's report of what the compressor does.  The listener is
  // not asked.
  void applyStateChange(StateChange change) {
    using dorv_datagram::PowerSequenceState;
    std::uint32_t state = 0;
    switch (change) {
      case StateChange::complete:
        state = PowerSequenceState::completed;
        break;
      case StateChange::abort:
        state = PowerSequenceState::invalid;
        break;
      case StateChange::pause: {
        std::lock_guard lock(provider.mutex);
        // Only a running sequence pauses; otherwise nothing happens.
        if (provider.sequenceState != PowerSequenceState::running) return;
        provider.sequenceState = state = PowerSequenceState::paused;
        break;
      }
      case StateChange::start:
        state = PowerSequenceState::running;
        break;
    }
    if (change != StateChange::pause) {
      std::lock_guard lock(provider.mutex);
      provider.sequenceState = state;
    }
    useCase->scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(
        buildPowerSequenceData(state, dorv_datagram::DorvDateTime()));
    useCase->notifyScheduledData();
    if (change == StateChange::complete || change == StateChange::abort) {
      auto withdrawn = FlexibilitySettings().toSmartEnergyManagementPsData();
      cleanAlternatives(withdrawn);
      useCase->scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(withdrawn);
      useCase->notifyScheduledDataFull();
    }
  }

  // New flexibility: offered inactive, without start time.
  void setFlexibilitySettings(const FlexibilitySettings& settings) {
    auto data = inactiveData(settings);
    {
      std::lock_guard lock(provider.mutex);
      provider.storedData = data;
      provider.sequenceState = dorv_datagram::PowerSequenceState::inactive;
      provider.startTime = dorv_datagram::DorvDateTime();
    }
    useCase->scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(data);
    useCase->notifyScheduledData();
  }

  // The host's start: keeps the server actor and, when enabled, serves the
  // use case there.
  void setActor(std::shared_ptr<core::server::Actor> serverActor) {
    actor = std::move(serverActor);
    if (ohpcfEnabled()) useCase->setActor(actor);
  }
  void detachFromActor() {
    useCase->detach();
    actor.reset();
  }

  OhpcfFramework& framework() { return *useCase; }

  std::shared_ptr<core::server::Actor> actor;
  std::atomic<EventListener*> listener{nullptr};
  Provider provider;
  const std::shared_ptr<OhpcfFramework> useCase;

 protected:
  virtual ~OhpcfCore() = default;
  virtual bool ohpcfEnabled() const = 0;
};

void OhpcfProvider::fillSmartEnergyManagementPsData(dorv_datagram::SmartEnergyManagementPsData& data) {
  using dorv_datagram::PowerSequenceState;
  std::lock_guard lock(mutex);
  data = storedData;
  auto& alternatives = data.getAlternatives();
  if (alternatives.empty() || alternatives.front().getPowerSequence().empty()) return;
  auto& sequence = alternatives.front().getPowerSequence().front();
  auto state = sequence.getState();
  state.setState(PowerSequenceState(sequenceState));
  if (sequenceState < PowerSequenceState::scheduled) state.setActiveSlotNumber(0);
  sequence.setState(state);
  if (startTime.isValid()) {
    dorv_datagram::PowerSequenceScheduleData schedule;
    schedule.setStartTime(
        dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDateTime::now().getDuration(startTime)));
    sequence.setSchedule(schedule);
  }
}

dorv_datagram::SpineResultErrors OhpcfProvider::writeSmartEnergyManagementPsData(
    const dorv_datagram::SmartEnergyManagementPsData& data) {
  using dorv_datagram::PowerSequenceState;
  using dorv_datagram::SpineResultErrors;
  const auto& alternatives = data.getAlternatives();
  if (alternatives.empty() || alternatives.front().getPowerSequence().empty()) return SpineResultErrors::GENERAL_ERROR;
  const auto& written = alternatives.front().getPowerSequence().front();
  // A sequence without a state changes no state.
  const bool hasState = written.getStateIsSet() && written.getState().getStateIsSet();
  const std::uint32_t state = hasState ? written.getState().getState().getValue() : 0;

  std::unique_lock lock(mutex);
  const std::uint32_t previous = sequenceState;
  std::optional<dorv_datagram::SmartEnergyManagementPsData> record;
  if (hasState && state != sequenceState && writePowerSequenceState(state))
    record = buildPowerSequenceData(state, dorv_datagram::DorvDateTime());
  else if ((previous == PowerSequenceState::inactive || previous == PowerSequenceState::scheduled) &&
           changeStartTime(written))
    record = buildPowerSequenceData(PowerSequenceState::scheduled, startTime);
  lock.unlock();
  if (!record) return SpineResultErrors::GENERAL_ERROR;
  useCase->useCase->scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(*record);
  useCase->useCase->notifyScheduledData();
  return SpineResultErrors::OK;
}

bool OhpcfProvider::writePowerSequenceState(std::uint32_t state) {
  using dorv_datagram::PowerSequenceState;
  StateChange change;
  if (state == PowerSequenceState::invalid)
    change = StateChange::abort;
  else if (state == PowerSequenceState::paused && sequenceState == PowerSequenceState::running)
    change = StateChange::pause;
  else if (state == PowerSequenceState::running && sequenceState == PowerSequenceState::paused)
    change = StateChange::start;
  else {
    dorv_logging::log(kOhpcfLogger, dorv_logging::Level::Warning, "Refusing to write invalid power sequence state: ",
                      PowerSequenceState(state).toString());
    return false;
  }
  OhpcfEventListener* l = useCase->listener.load();
  if (l == nullptr || !l->onState(change)) return false;
  sequenceState = state;
  return true;
}

bool OhpcfProvider::changeStartTime(const dorv_datagram::SmartEnergyManagementPsPowerSequence& sequence) {
  using dorv_datagram::PowerSequenceState;
  if (sequenceState != PowerSequenceState::inactive && sequenceState != PowerSequenceState::scheduled) {
    dorv_logging::log(kOhpcfLogger, dorv_logging::Level::Warning, "Not changing OHPCF start time (invalid state)");
    return false;
  }
  const bool relative = sequence.getScheduleIsSet() && sequence.getSchedule().getStartTimeIsSet() &&
                        sequence.getSchedule().getStartTime().getDurationIsSet();
  if (!relative) {
    dorv_logging::log(kOhpcfLogger, dorv_logging::Level::Warning,
                      "Not changing OHPCF start time (missing relative start time)");
    return false;
  }
  const auto now = dorv_datagram::DorvDateTime::now();
  const auto& duration = sequence.getSchedule().getStartTime().getDuration();
  // A duration too long for the clock raises std::invalid_argument: the
  // write is rejected and nothing changed.
  std::int64_t startMs = 0;
  if (__builtin_add_overflow(now.toEpochMilliSeconds(), duration.getMilliSecondsRelativeTo(now), &startMs))
    throw std::invalid_argument("start time out of range");
  const auto start = dorv_datagram::DorvDateTime::ofEpochMilliSeconds(startMs);
  OhpcfEventListener* l = useCase->listener.load();
  if (l == nullptr || !l->onStartTime(start)) return false;
  startTime = start;
  sequenceState = PowerSequenceState::scheduled;
  return true;
}

}  // namespace detail

template <class Host>
class Ohpcf : public ServerUsecase, CompressorUsecase, public Crtp<Host, Ohpcf>, public detail::OhpcfCore {
 public:
  using Provider = detail::OhpcfProvider;
  using EventListener = OhpcfEventListener;

  std::string getUseCaseName() const override {
    return "optimizationOfSelfConsumptionByHeatPumpCompressorFlexibility";
  }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC2"; }
  std::string getUseCaseActor() const override { return "Compressor"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  void detach() override { detachFromActor(); }

 protected:
  bool ohpcfEnabled() const override { return enabled; }
};

}  // namespace dorv::usecase::hvac::server
