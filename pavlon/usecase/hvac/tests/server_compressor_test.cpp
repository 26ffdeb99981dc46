// The local compressor below a local heat pump: its entity, feature and
// announced use case, and its flexible power sequence as remote managers
// write it and the application changes it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/hvac/server/compressor.h"
#include "pavlon/usecase/hvac/server/heat_pump.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::usecase::hvac::server {
namespace {

using dorv_datagram::PowerSequenceState;
using dorv_datagram::SmartEnergyManagementPsData;
using dorv_datagram::SpineResultErrors;
using Call = UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::Call;

// Keeps what it is told and answers with `answer`.
class Listener final : public OhpcfEventListener {
 public:
  virtual ~Listener() = default;
  // Records the time before giving `answer`, so a refused start time still shows up in
  // `startTimes`; `onState` does the same with `states`.
  bool onStartTime(const dorv_datagram::DorvDateTime& startTime) override {
    startTimes.push_back(startTime);
    return answer;
  }
  bool onState(StateChange change) override {
    states.push_back(change);
    return answer;
  }

  // Read at each callback, so a test can flip it halfway. With false, the remote write ends in
  // GENERAL_ERROR and the sequence keeps its state.
  bool answer = true;
  std::vector<dorv_datagram::DorvDateTime> startTimes;
  std::vector<StateChange> states;
};

// A written record: one alternative with one power sequence, with a state
// and a relative start time when given.
SmartEnergyManagementPsData written(std::optional<std::uint32_t> state, std::optional<std::int64_t> startSeconds) {
  using namespace dorv_datagram;
  SmartEnergyManagementPsPowerSequence sequence;
  // Without a state the whole state element is left out, which is not the same as writing state 0,
  // since 0 is running.
  if (state) {
    PowerSequenceStateData stateData;
    stateData.setState(PowerSequenceState(*state));
    sequence.setState(stateData);
  }
  if (startSeconds) {
    PowerSequenceScheduleData schedule;
    // The start time is a duration counted from the moment of writing, given in milliseconds: 60
    // becomes 60000.
    schedule.setStartTime(AbsoluteOrRelativeTime(DorvDuration::ofMilliSeconds(*startSeconds * 1000)));
    sequence.setSchedule(schedule);
  }
  SmartEnergyManagementPsAlternatives alternative;
  alternative.addPowerSequence(sequence);
  SmartEnergyManagementPsData data;
  data.addAlternatives(alternative);
  return data;
}

// The result refers into `data`, so it lasts only as long as that record: `firstSequence(read())`
// is good within a single expression, and tests that look several times keep the record in a
// local. The record must hold at least one alternative with one sequence.
const dorv_datagram::SmartEnergyManagementPsPowerSequence& firstSequence(const SmartEnergyManagementPsData& data) {
  return data.getAlternatives().at(0).getPowerSequence().at(0);
}

// Runs a heat pump and its compressor on a started domain with a clock that moves only when told.
// Remote managers are played by calling the provider directly, the application by calling
// `ohpcf()`, and what goes out to the SPINE side is read back from the framework's list of calls.
class CompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything starts, so that times are taken from the manual clock from the
    // beginning.
    dorv_datagram::setEngineClock(clock);
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    // The compressor is attached while the heat pump is still outside the domain, so that the one
    // `domain.start` brings up both.
    connectToActor(heatPump, compressor);
    connectToDomain(domain, heatPump);
    domain.start(device);
    compressor.ohpcf().listener = &listener;
  }
  void TearDown() override {
    domain.stop();
    // The engine clock is set through a free function and not held by the fixture, so it is reset
    // here to keep this test's clock from carrying over into the next one.
    dorv_datagram::setEngineClock(nullptr);
  }

  detail::OhpcfProvider& provider() { return compressor.ohpcf().provider; }
  // Reads the way a remote manager does, into a fresh record. Each call gives a new snapshot, so
  // two of them can be compared, and a relative start time is worked out anew each time.
  SmartEnergyManagementPsData read() {
    SmartEnergyManagementPsData data;
    provider().readSmartEnergyManagementPsData(data);
    return data;
  }
  // The raw number of the state. The tests below meet 0 running, 1 paused, 2 scheduled, 5
  // inactive, 6 completed and 7 invalid.
  std::uint32_t state() { return firstSequence(read()).getState().getState().getValue(); }
  // Returns a copy, so calls made later are missing from a list already fetched; tests fetch it
  // again after each step.
  std::vector<Call> calls() { return compressor.ohpcf().framework().calls(); }
  // Brings the sequence to `state` the way the application does.
  void reach(std::uint32_t target) {
    switch (target) {
      case PowerSequenceState::running: compressor.ohpcf().applyStateChange(StateChange::start); break;
      case PowerSequenceState::paused:
        // A pause has an effect only on a running sequence, so it is started first, whatever state
        // it was in.
        compressor.ohpcf().applyStateChange(StateChange::start);
        compressor.ohpcf().applyStateChange(StateChange::pause);
        break;
      case PowerSequenceState::completed: compressor.ohpcf().applyStateChange(StateChange::complete); break;
      case PowerSequenceState::invalid: compressor.ohpcf().applyStateChange(StateChange::abort); break;
      // The way back to inactive is through new settings, which offer a fresh sequence, and not
      // through a state change.
      case PowerSequenceState::inactive: compressor.ohpcf().setFlexibilitySettings(FlexibilitySettings()); break;
      // Other targets, scheduled among them, are not brought about here, so the check below fails
      // unless the sequence is already there.
      default: break;
    }
    // A failed ASSERT leaves only this helper; the calling test carries on with the sequence in
    // the wrong state.
    ASSERT_EQ(state(), target);
  }

  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // Declared from parent to child, so that destruction runs the other way: the compressor goes
  // while its heat pump exists, and the heat pump while its domain exists.
  Hvac domain;
  HeatPump heatPump;
  Compressor compressor;
  Listener listener;
};

TEST_F(CompressorTest, TheCompressorIsASubEntityOfTheHeatPumpOfferingItsPowerSequences) {
  // The entity address is a path, the heat pump's number followed by the compressor's own.
  auto entity = device->getEntity({heatPump.entityId, compressor.entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 1u);
  const auto feature = entity->getFeature(kOhpcfSmartEnergyManagementPsFeatureIndex);
  ASSERT_TRUE(feature);
  const auto d = feature->getFeatureDescription();
  EXPECT_EQ(d.getFeatureType(), dorv_datagram::FeatureType(dorv_datagram::FeatureType::SmartEnergyManagementPs));
  ASSERT_EQ(d.getSupportedFunction().size(), 1u);
  // Remote managers schedule, pause and abort by writing this function, so it has to be offered as
  // writable.
  EXPECT_TRUE(d.getSupportedFunction()[0].getPossibleOperations().getWriteIsSet());

  std::vector<dorv_datagram::UseCaseInformationData> infos;
  domain.fillUseCaseDiscovery(infos);
  std::vector<std::string> useCases;
  for (const auto& info : infos) {
    const auto& support = info.getUseCaseSupport()[0];
    useCases.push_back(info.getActor() + " " + support.getUseCaseName() + " " + support.getUseCaseDocumentSubRevision());
  }
  // The heat pump's own two use cases come first, which puts the compressor's at index 2.
  ASSERT_EQ(useCases.size(), 3u);
  EXPECT_EQ(useCases[2], "Compressor optimizationOfSelfConsumptionByHeatPumpCompressorFlexibility RC2");
  EXPECT_EQ(infos[2].getUseCaseSupport()[0].getScenarioSupport(), (std::vector<std::uint32_t>{1, 2}));

  // Stopped with the heat pump, started again with a new SPINE-side actor.
  const auto first = compressor.coreActor;
  domain.stop();
  EXPECT_FALSE(device->getEntity({heatPump.entityId, compressor.entityId}));
  // Stopping also takes the feature away from the framework, so nothing is left bound to the
  // removed entity.
  EXPECT_FALSE(compressor.ohpcf().framework().getFeature());
  domain.start(device);
  EXPECT_NE(compressor.coreActor, first);
  EXPECT_TRUE(device->getEntity({heatPump.entityId, compressor.entityId}));
}

TEST_F(CompressorTest, ItStartsInactiveWithDefaultFlexibility) {
  const auto data = read();
  const auto& sequence = firstSequence(data);
  EXPECT_EQ(sequence.getState().getState().getValue(), 5u);
  // A slot number appears once the sequence runs and stays while it is paused; an inactive one has
  // none.
  EXPECT_FALSE(sequence.getState().getActiveSlotNumberIsSet());
  // No schedule is reported until somebody has written a start time.
  EXPECT_FALSE(sequence.getScheduleIsSet());
  EXPECT_TRUE(sequence.getOperatingConstraintsInterrupt().getIsPausable());
  EXPECT_TRUE(sequence.getOperatingConstraintsInterrupt().getIsStoppable());
  // Limits the application has not set are left out of the record and not sent as zero.
  EXPECT_FALSE(sequence.getScheduleConstraints().getEarliestStartTimeIsSet());
  EXPECT_FALSE(sequence.getScheduleConstraints().getLatestEndTimeIsSet());
}

TEST_F(CompressorTest, ARemoteStartTimeSchedulesTheSequenceAndCountsDown) {
  // The manual clock stands still between here and the write, so the start time can be compared to
  // the exact millisecond.
  const auto now = dorv_datagram::DorvDateTime::now();
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(std::nullopt, 60)), SpineResultErrors::OK);
  ASSERT_EQ(listener.startTimes.size(), 1u);
  // The remote side wrote a duration, but the application is given a point in time: now plus 60000
  // ms.
  EXPECT_EQ(listener.startTimes[0].toEpochMilliSeconds(), now.toEpochMilliSeconds() + 60000);
  // Scheduling is reported through `onStartTime` alone; the change to scheduled does not come
  // through `onState` as well.
  EXPECT_TRUE(listener.states.empty());

  const auto c = calls();
  // A single write makes two calls in a fixed order: the new record, already scheduled and with
  // the full 60 seconds, then the notify.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, Call::Kind::schedule);
  EXPECT_EQ(firstSequence(c[0].data).getState().getState().getValue(), 2u);
  EXPECT_EQ(firstSequence(c[0].data).getSchedule().getStartTime().getDuration().getSeconds(), 60u);
  EXPECT_EQ(c[1].kind, Call::Kind::notify);

  // The record holds the time left and not the time written: 60 - 20 = 40 seconds.
  clock->Advance(std::chrono::seconds(20));
  auto data = read();
  EXPECT_EQ(firstSequence(data).getState().getState().getValue(), 2u);
  EXPECT_EQ(firstSequence(data).getSchedule().getStartTime().getDuration().getSeconds(), 40u);

  // Scheduled again, from the new now.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(std::nullopt, 10)), SpineResultErrors::OK);
  // The new start time replaces the 40 seconds that were left and is not added to them. It also
  // shows that an already scheduled sequence accepts another start time.
  EXPECT_EQ(firstSequence(read()).getSchedule().getStartTime().getDuration().getSeconds(), 10u);
}

TEST_F(CompressorTest, AStateOfScheduledWithAStartTimeTakesTheStartTimePath) {
  dorv_logging::CaptureSink capture;
  // The record carries both a state and a start time. Scheduled is not a state that can be
  // written, which gives the warning, yet the start time is still taken and the write as a whole
  // answers OK.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(PowerSequenceState::scheduled, 30)),
            SpineResultErrors::OK);
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, "Refusing to write invalid power sequence state: scheduled"));
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(listener.startTimes.size(), 1u);
}

// Each row is one write to be refused from a given state. The rows share one fixture and run in
// order, so each starts from where the row before left the sequence.
TEST_F(CompressorTest, RefusedRemoteWritesChangeNothing) {
  struct Case {
    const char* name;
    std::uint32_t from;
    SmartEnergyManagementPsData data;
    // Null where the row does not check for a log text.
    const char* log;
  };
  const std::vector<Case> cases = {
      {"start time while running", PowerSequenceState::running, written(std::nullopt, 60), nullptr},
      {"start time while paused", PowerSequenceState::paused, written(std::nullopt, 60), nullptr},
      {"start time while completed", PowerSequenceState::completed, written(std::nullopt, 60), nullptr},
      {"start time while invalid", PowerSequenceState::invalid, written(std::nullopt, 60), nullptr},
      {"no relative start time", PowerSequenceState::inactive, written(std::nullopt, std::nullopt),
       "Not changing OHPCF start time (missing relative start time)"},
      {"running while inactive", PowerSequenceState::inactive, written(PowerSequenceState::running, std::nullopt),
       "Refusing to write invalid power sequence state: running"},
      {"paused while inactive", PowerSequenceState::inactive, written(PowerSequenceState::paused, std::nullopt),
       "Refusing to write invalid power sequence state: paused"},
      {"no alternatives", PowerSequenceState::inactive, SmartEnergyManagementPsData(), nullptr},
      {"no power sequence", PowerSequenceState::inactive,
       [] {
         // An alternative that is there but empty, as opposed to the row above, which has no
         // alternative at all.
         SmartEnergyManagementPsData d;
         d.addAlternatives(dorv_datagram::SmartEnergyManagementPsAlternatives());
         return d;
       }(),
       nullptr},
      // Without a state the state is left alone (it would read as running).
      {"no state while paused", PowerSequenceState::paused, written(std::nullopt, std::nullopt), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reach(c.from);
    // Record and call count are taken after `reach`, whose own state changes make calls too; only
    // what the write adds must be nil.
    const auto before = read();
    const std::size_t callsBefore = calls().size();
    // Created after `reach`, so that a matching warning can only come from the write under test.
    dorv_logging::CaptureSink capture;
    EXPECT_EQ(provider().writeSmartEnergyManagementPsData(c.data), SpineResultErrors::GENERAL_ERROR);
    if (c.log) {
      EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, c.log));
    }
    // Compares the whole record, so a refused write that altered any field, not just the state,
    // would fail.
    EXPECT_EQ(read(), before);
    EXPECT_EQ(calls().size(), callsBefore);
    // The listener is not cleared between rows. It stays empty because neither a refused write nor
    // the application's own changes in `reach` call it.
    EXPECT_TRUE(listener.states.empty());
    EXPECT_TRUE(listener.startTimes.empty());
  }
}

TEST_F(CompressorTest, RemotePauseResumeAndAbortReachTheApplication) {
  reach(PowerSequenceState::running);
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(PowerSequenceState::paused, std::nullopt)),
            SpineResultErrors::OK);
  EXPECT_EQ(state(), 1u);
  // Pausing keeps the slot number, so the sequence is still at slot 0.
  EXPECT_EQ(firstSequence(read()).getState().getActiveSlotNumber(), 0u);
  // A change makes two calls, the record and then the notify, so the record with the new state is
  // the last but one.
  EXPECT_EQ(firstSequence(calls().at(calls().size() - 2).data).getState().getState().getValue(), 1u);
  // Running is accepted from paused, as a resume, and reaches the application as
  // `StateChange::start`. From inactive the same write is refused.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(PowerSequenceState::running, std::nullopt)),
            SpineResultErrors::OK);
  EXPECT_EQ(state(), 0u);
  // Writing invalid is how a remote manager aborts; the application sees `StateChange::abort`.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(PowerSequenceState::invalid, std::nullopt)),
            SpineResultErrors::OK);
  EXPECT_EQ(state(), 7u);
  EXPECT_EQ(listener.states, (std::vector<StateChange>{StateChange::pause, StateChange::start, StateChange::abort}));

  // The application could not be told: refused.
  listener.answer = false;
  // Works although the listener now answers false, because changes made by the application do not
  // ask it.
  reach(PowerSequenceState::running);
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(PowerSequenceState::paused, std::nullopt)),
            SpineResultErrors::GENERAL_ERROR);
  EXPECT_EQ(state(), 0u);
  reach(PowerSequenceState::inactive);
  // The start time path asks the listener too: its refusal leaves the sequence inactive and
  // unscheduled.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(std::nullopt, 60)), SpineResultErrors::GENERAL_ERROR);
  EXPECT_EQ(state(), 5u);
}

TEST_F(CompressorTest, ARecordWithoutStateStillSchedules) {
  // A missing state would read as running, so this checks that it is not mistaken for a request to
  // start.
  EXPECT_EQ(provider().writeSmartEnergyManagementPsData(written(std::nullopt, 5)), SpineResultErrors::OK);
  EXPECT_EQ(state(), 2u);
  EXPECT_TRUE(listener.states.empty());
}

TEST_F(CompressorTest, TheApplicationsStateChanges) {
  // Pause while not running: nothing happens.
  compressor.ohpcf().applyStateChange(StateChange::pause);
  // Also shows that starting the domain makes no calls of its own, so the list is empty before the
  // first change.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(state(), 5u);

  compressor.ohpcf().applyStateChange(StateChange::start);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(firstSequence(read()).getState().getActiveSlotNumber(), 0u);
  compressor.ohpcf().applyStateChange(StateChange::pause);
  EXPECT_EQ(state(), 1u);

  FlexibilitySettings settings;
  settings.setMaxPower(Number(3000, 0));
  // New settings replace the paused sequence with an inactive one that has a slot value of 3000.
  compressor.ohpcf().setFlexibilitySettings(settings);
  // Counted after the settings, so that the indices below cover only what completing causes.
  const std::size_t before = calls().size();
  compressor.ohpcf().applyStateChange(StateChange::complete);
  auto c = calls();
  // Completing makes four calls: the completed record and its notify, then a record without
  // alternatives and a full notify.
  ASSERT_EQ(c.size(), before + 4);
  EXPECT_EQ(firstSequence(c[before].data).getState().getState().getValue(), 6u);
  EXPECT_EQ(c[before + 1].kind, Call::Kind::notify);
  EXPECT_TRUE(c[before + 2].data.getAlternatives().empty());
  EXPECT_EQ(c[before + 3].kind, Call::Kind::notifyFull);
  // Reads still carry the old alternative, now completed.
  const auto data = read();
  EXPECT_EQ(firstSequence(data).getState().getState().getValue(), 6u);
  // The maximum power is the only value set, so it is the first in the slot. It is still readable
  // although an empty record has gone out.
  EXPECT_EQ(Number(firstSequence(data).getPowerTimeSlot().at(0).getValueList().getValue().at(0).getValue()),
            Number(3000, 0));
  // The application made these changes itself, so they are not reported back to it.
  EXPECT_TRUE(listener.states.empty());

  // An abort is taken even after completion, turning 6 into 7.
  compressor.ohpcf().applyStateChange(StateChange::abort);
  EXPECT_EQ(state(), 7u);
  // New settings offer an inactive sequence again.
  compressor.ohpcf().setFlexibilitySettings(settings);
  EXPECT_EQ(state(), 5u);
}

TEST_F(CompressorTest, FlexibilitySettingsBecomeConstraintsAndSlotValues) {
  FlexibilitySettings settings;
  settings.setEarliestStartTime(dorv_datagram::DorvDateTime::ofEpochMilliSeconds(1700000000000));
  // Only pausable is switched off; stoppable is not touched and keeps its default of true, as
  // checked below.
  settings.setPausable(false);
  settings.setActiveDurationMin(600);
  settings.setPower(Number(1500, 0));
  // A number and a power of ten: 3 with scale 3 is 3000, and it compares equal to 3000 with scale
  // 0.
  settings.setMaxPower(Number(3, 3));
  compressor.ohpcf().setFlexibilitySettings(settings);
  const auto data = read();
  const auto& sequence = firstSequence(data);
  // The setting was given in milliseconds, so 1700000000000 becomes 1700000000 seconds.
  EXPECT_EQ(sequence.getScheduleConstraints().getEarliestStartTime().getDateTime().toSeconds(), 1700000000);
  EXPECT_FALSE(sequence.getScheduleConstraints().getLatestEndTimeIsSet());
  EXPECT_FALSE(sequence.getOperatingConstraintsInterrupt().getIsPausable());
  EXPECT_TRUE(sequence.getOperatingConstraintsInterrupt().getIsStoppable());
  EXPECT_EQ(sequence.getOperatingConstraintsDuration().getActiveDurationMin().getSeconds(), 600u);
  const auto& values = sequence.getPowerTimeSlot().at(0).getValueList().getValue();
  // One slot holds both values, the plain power before the maximum.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].getValueType().getValue(), dorv_datagram::PowerTimeSlotValueType::power);
  EXPECT_EQ(values[1].getValueType().getValue(), dorv_datagram::PowerTimeSlotValueType::powerMax);
  EXPECT_EQ(Number(values[1].getValue()), Number(3000, 0));
}

TEST_F(CompressorTest, ADestroyedCompressorLeavesItsHeatPump) {
  // Held on the heap so that it can be destroyed in the middle of the test, while the heat pump is
  // running.
  auto second = std::make_unique<Compressor>();
  connectToActor(heatPump, *second);
  // Copied, because the compressor no longer exists when the number is looked up again.
  const auto entity = second->entityId;
  EXPECT_TRUE(device->getEntity({heatPump.entityId, entity}));
  second.reset();
  EXPECT_FALSE(device->getEntity({heatPump.entityId, entity}));
  EXPECT_EQ(heatPump.getExtensionActors().size(), 1u);
  // The number is free again as well; only the fixture's own compressor still holds one.
  EXPECT_EQ(heatPump.entityAddress().taken(), (std::set<std::uint32_t>{compressor.entityId}));
}

}  // namespace
}  // namespace dorv::usecase::hvac::server
