// The MPC and MGCP clients on small remote actors: their identities, every
// adapter callback reaching the listener operation of the same name with the
// very object the adapter passed, silence without a listener, and a
// listener's error passing through.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "pavlon/usecase/generic/client/mgcp.h"
#include "pavlon/usecase/generic/client/mpc.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::usecase::generic::client {
namespace {

using core::client::AdapterReport;

using MeterActor = grid::client::remote::Submeter<Mpc>;
using GcpActor = grid::client::remote::Gcp<Mgcp>;

// One call as a listener saw it: operation and the address of its argument.
struct Call {
  std::string operation;
  // Only compared, never dereferenced, so it does not matter whether the argument still exists
  // when a test checks the call.
  const void* value;
  // The operation compares by text and the value by address, so an equal measurement at another
  // address counts as a different call. A copy made between adapter and listener would therefore
  // fail the comparison.
  bool operator==(const Call&) const = default;
};

// The override makes the compiler check name and argument type against the listener interface, and
// #Op turns the same name into the recorded text. That text is what the tests compare with the
// adapter's operation name. The class using the macro must also derive from Recorder, which
// supplies record().
#define RECORD(Op, T) \
  void Op(const T& v) override { record(#Op, &v); }

struct Recorder {
  std::vector<Call> calls;
  // Empty by default, and then record() returns normally. A test sets it to make each listener
  // operation throw after it was recorded.
  std::function<void()> raise;
  void record(const char* operation, const void* value) {
    // Recording comes before raising, so a call that ends in an exception is still counted. The
    // error test relies on this when it expects two calls after two throws.
    calls.push_back({operation, value});
    if (raise) raise();
  }
};

// The listener interface and the recorder are separate bases, so one object can be handed to the
// use case as its listener and then be read by the test through calls.
struct MpcEvents : Mpc<MeterActor>::EventListener, Recorder {
  virtual ~MpcEvents() = default;
  RECORD(onPowerTotal, Measurement)
  RECORD(onPowerTotalConstraints, MeasurementConstraints)
  RECORD(onPowerPhases, AcPower::Phases)
  RECORD(onPowerPhasesConstraints, MeasurementConstraints)
  RECORD(onEnergyConsumedTotal, Measurement)
  RECORD(onEnergyConsumedTotalConstraints, MeasurementConstraints)
  RECORD(onEnergyProducedTotal, Measurement)
  RECORD(onEnergyProducedTotalConstraints, MeasurementConstraints)
  RECORD(onCurrentPhases, AcCurrent)
  RECORD(onCurrentPhasesConstraints, MeasurementConstraints)
  RECORD(onVoltage, AcVoltage)
  RECORD(onVoltageConstraints, MeasurementConstraints)
  RECORD(onFrequency, Measurement)
  RECORD(onFrequencyConstraints, MeasurementConstraints)
};

struct MgcpEvents : Mgcp<GcpActor>::EventListener, Recorder {
  virtual ~MgcpEvents() = default;
  RECORD(onPvFeedInLimit, Number)
  RECORD(onMomentaryPower, Measurement)
  RECORD(onFeedInEnergy, Measurement)
  RECORD(onConsumedEnergy, Measurement)
  RECORD(onMomentaryCurrent, AcCurrent)
  RECORD(onGridVoltage, AcVoltage)
  RECORD(onGridFrequency, Measurement)
};

#undef RECORD

Json::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

// A value in the form the operation takes, by its name.
Json::Value sampleFor(const std::string& operation) {
  const std::string measurement = R"({"value": {"number": 230, "scale": 0}})";
  // This test must come first: onPowerPhasesConstraints and onCurrentPhasesConstraints also
  // contain "Phases" and would otherwise get a per-phase measurement instead of a constraints
  // record.
  if (operation.find("Constraints") != std::string::npos) return parse(R"({"max": {"number": 32, "scale": 0}})");
  if (operation == "onPvFeedInLimit") return parse(R"({"number": 70, "scale": 0})");
  // The names are compared whole and the plain measurement is nested under a phase pair, giving
  // {"a-n": {"value": {"number": 230, "scale": 0}}}.
  if (operation == "onVoltage" || operation == "onGridVoltage") return parse(R"({"a-n": )" + measurement + "}");
  if (operation.find("Phases") != std::string::npos || operation == "onMomentaryCurrent")
    return parse(R"({"b": )" + measurement + "}");
  // What remains takes a single measurement: the totals, the momentary power, the energies and the
  // frequencies.
  return parse(measurement);
}

// A value that cannot be turned into a report fails the test with the operation and the error
// text, but the function still returns the null pointer. A caller that needs the report has to
// check it.
std::shared_ptr<AdapterReport> report(const std::string& useCase, const std::string& operation) {
  std::string error;
  auto r = remote_sim::makeAdapterReport(useCase, operation, sampleFor(operation), error);
  EXPECT_TRUE(r) << operation << ": " << error;
  return r;
}

dorv_datagram::Datagram datagramOf(std::shared_ptr<dorv_datagram::CmdData> data) {
  dorv_datagram::Header header;
  header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
  return dorv_datagram::Datagram(header, dorv_datagram::Cmd(std::move(data)));
}

// The remote actor hooked to an engine actor, as a client CEM hooks it.
template <class Actor>
struct Hooked {
  // The getter is declared first because the initializers of both engine and actor use it; members
  // are initialized in declaration order.
  std::shared_ptr<core::client::SpineDataGetter> getter = std::make_shared<core::client::SpineDataGetter>();
  core::client::RemoteEngineActor engine{dorv_datagram::EntityAddress("d:meter", {1}), {}, getter};
  Actor actor{getter};
  Hooked() {
    actor.start(&engine);
    engine.setListener(&actor);
  }
  // The engine was given the actor's raw address, and the actor, declared last, is destroyed
  // first. Clearing the listener in the destructor's body takes the address away while both
  // objects still exist.
  ~Hooked() { engine.setListener(nullptr); }
};

TEST(MeasurementClientTest, IdentitiesAndRemoteActorNames) {
  Hooked<MeterActor> meter;
  Hooked<GcpActor> gcp;
  // The cast names the use case among the actor's bases; from there the conversion to Usecase is
  // implicit. The other tests use the same cast to reach the listener field.
  const Usecase& mpc = static_cast<Mpc<MeterActor>&>(meter.actor);
  const Usecase& mgcp = static_cast<Mgcp<GcpActor>&>(gcp.actor);
  EXPECT_EQ(mpc.getUseCaseName(), "monitoringOfPowerConsumption");
  EXPECT_EQ(mgcp.getUseCaseName(), "monitoringOfGridConnectionPoint");
  for (const Usecase* uc : {&mpc, &mgcp}) {
    EXPECT_EQ(uc->getUseCaseVersion(), "1.0.0");
    EXPECT_EQ(uc->getUseCaseDocumentSubRevision(), "release");
    EXPECT_EQ(uc->getUseCaseActor(), "MonitoringAppliance");
  }
  EXPECT_EQ(mpc.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(mgcp.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(meter.actor.actorNames(), (std::set<std::string>{"MonitoredUnit"}));
  EXPECT_EQ(gcp.actor.actorNames(), (std::set<std::string>{"GridConnectionPoint"}));
  ASSERT_EQ(meter.actor.getUseCaseInformation().size(), 1u);
  // The adapters share the remote actor's data getter.
  EXPECT_EQ(static_cast<Mpc<MeterActor>&>(meter.actor).adapter.getSpineDataGetter(), meter.getter);
  EXPECT_EQ(static_cast<Mgcp<GcpActor>&>(gcp.actor).adapter.getSpineDataGetter(), gcp.getter);
}

// Every callback position, through a datagram to the remote actor: one call
// of the operation of the same name, with the object the adapter passed.
template <class Actor, template <class> class UC, class Events, class Adapter>
void everyCallbackReachesItsOperation() {
  Hooked<Actor> hooked;
  Events events;
  static_cast<UC<Actor>&>(hooked.actor).listener = &events;
  // The adapter's own table drives the loop, so an operation added there is tested without a
  // change here, provided sampleFor() gives it a fitting value and the Events class records it.
  for (const auto& operation : Adapter::operations()) {
    SCOPED_TRACE(operation.name);
    // Emptied in every round, so the count of one below speaks for this operation alone.
    events.calls.clear();
    auto r = report(Adapter::kUseCase, operation.name);
    ASSERT_TRUE(r);
    EXPECT_TRUE(hooked.engine.deliverDatagram(datagramOf(r)));
    // Fatal on purpose: with no recorded call, reading calls[0] below would be out of range.
    ASSERT_EQ(events.calls.size(), 1u);
    EXPECT_EQ(events.calls[0].operation, operation.name);
  }
}

TEST(MeasurementClientTest, EveryMpcCallbackReachesTheListenerOperationOfItsName) {
  everyCallbackReachesItsOperation<MeterActor, Mpc, MpcEvents, MpcAdapter>();
}

TEST(MeasurementClientTest, EveryMgcpCallbackReachesTheListenerOperationOfItsName) {
  everyCallbackReachesItsOperation<GcpActor, Mgcp, MgcpEvents, MgcpAdapter>();
}

TEST(MeasurementClientTest, TheListenerGetsTheVeryObjectTheAdapterPassed) {
  Hooked<MeterActor> meter;
  MpcEvents events;
  auto& mpc = static_cast<Mpc<MeterActor>&>(meter.actor);
  mpc.listener = &events;
  // A named object gives an address known before the call. The callback is then invoked directly,
  // because a datagram would carry an object built inside the report.
  const Measurement power(Number(1200, 0));
  static_cast<MpcAdapter::Callback&>(mpc).onPowerTotal(power);
  const AcVoltage voltages{{AcPhasePair::ca, Measurement(Number(400, 0))}};
  static_cast<MpcAdapter::Callback&>(mpc).onVoltage(voltages);
  EXPECT_EQ(events.calls, (std::vector<Call>{{"onPowerTotal", &power}, {"onVoltage", &voltages}}));

  Hooked<GcpActor> gcp;
  MgcpEvents gcpEvents;
  auto& mgcp = static_cast<Mgcp<GcpActor>&>(gcp.actor);
  mgcp.listener = &gcpEvents;
  const Number limit(70, 0);
  static_cast<MgcpAdapter::Callback&>(mgcp).onPvFeedInLimit(limit);
  EXPECT_EQ(gcpEvents.calls, (std::vector<Call>{{"onPvFeedInLimit", &limit}}));
}

TEST(MeasurementClientTest, WithoutListenerValuesAreDroppedSilently) {
  Hooked<MeterActor> meter;
  Hooked<GcpActor> gcp;
  // With the level at Debug, the empty capture at the end also speaks for low-level messages,
  // which a higher level could hide.
  dorv_logging::Logger::getDefaultConsumer().setDefaultLevel(dorv_logging::Level::Debug);
  dorv_logging::CaptureSink capture;
  for (const auto& operation : MpcAdapter::operations())
    EXPECT_TRUE(meter.engine.deliverDatagram(datagramOf(report(MpcAdapter::kUseCase, operation.name))));
  for (const auto& operation : MgcpAdapter::operations())
    EXPECT_TRUE(gcp.engine.deliverDatagram(datagramOf(report(MgcpAdapter::kUseCase, operation.name))));
  // The default consumer is shared by the whole process, so the level is set back for the tests
  // that follow. The expectations above do not leave the test on failure, so this line is still
  // reached.
  dorv_logging::Logger::getDefaultConsumer().setDefaultLevel(dorv_logging::Level::Notice);
  EXPECT_TRUE(capture.records().empty());
}

TEST(MeasurementClientTest, OtherDataAndReportsOfOtherUseCasesPassBy) {
  Hooked<MeterActor> meter;
  MpcEvents events;
  static_cast<Mpc<MeterActor>&>(meter.actor).listener = &events;
  // Three things the meter's MPC client has to ignore: a report of the other use case, measurement
  // data that is no adapter report, and a default-constructed datagram. Only the listener's
  // silence is checked, not what the delivery returns.
  meter.engine.deliverDatagram(datagramOf(report(MgcpAdapter::kUseCase, "onMomentaryPower")));
  meter.engine.deliverDatagram(datagramOf(std::make_shared<dorv_datagram::MeasurementListData>()));
  meter.engine.deliverDatagram(dorv_datagram::Datagram());
  EXPECT_TRUE(events.calls.empty());
}

TEST(MeasurementClientTest, AListenersErrorPassesThroughTheUseCase) {
  Hooked<MeterActor> meter;
  MpcEvents events;
  events.raise = [] { throw std::bad_function_call(); };
  auto& mpc = static_cast<Mpc<MeterActor>&>(meter.actor);
  mpc.listener = &events;
  EXPECT_THROW(static_cast<MpcAdapter::Callback&>(mpc).onFrequency(Measurement(Number(50, 0))),
               std::bad_function_call);
  // The second route goes through the use case's own datagram handling instead of the callback,
  // and it is called directly, without the engine in between.
  EXPECT_THROW(mpc.handleDatagram(datagramOf(report(MpcAdapter::kUseCase, "onFrequencyConstraints"))),
               std::bad_function_call);
  EXPECT_EQ(events.calls.size(), 2u);
}

}  // namespace
}  // namespace dorv::usecase::generic::client
