// The MPC and MGCP JSON listeners on small remote actors: one table over the
// 21 callback positions (message name, data key, converted value), phases
// without a name, empty maps, the trace line, an empty notify function, and
// deliveries racing the bundle's removal.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavlon/json_api/core/listener_bundle.h"
#include "pavlon/json_api/generic/client/mgcp.h"
#include "pavlon/json_api/generic/client/mpc.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::json_api::generic::client {
namespace {

using dorv_logging::Level;
using usecase::AcCurrent;
using usecase::AcPhase;
using usecase::AcPhasePair;
using usecase::AcPower;
using usecase::AcVoltage;
using usecase::Measurement;
using usecase::Number;
using usecase::test_support::parse;

using MeterActor = usecase::grid::client::remote::Submeter<usecase::generic::client::Mpc>;
using GcpActor = usecase::grid::client::remote::Gcp<usecase::generic::client::Mgcp>;

// One call of the notify function, kept by value so that a test can compare it after the listener
// call has returned.
struct Notification {
  std::string name;
  jsoncpp::Value data;
};

// A remote actor with its listener bundle attached, as an actor container
// attaches it; its notifications are collected.
template <class Actor, template <class> class JsonUC>
struct Bound {
  // The members depend on their order here: engine and actor are both built from this getter, so
  // it has to be declared, and thus initialised, before them.
  std::shared_ptr<usecase::core::client::SpineDataGetter> getter =
      std::make_shared<usecase::core::client::SpineDataGetter>();
  usecase::core::client::RemoteEngineActor engine{dorv_datagram::EntityAddress("d:meter", {1}), {}, getter};
  std::shared_ptr<Actor> actor = std::make_shared<Actor>(getter);
  std::unique_ptr<RemoteActor<Actor, JsonUC>> bundle = std::make_unique<RemoteActor<Actor, JsonUC>>();
  std::vector<Notification> sent;

  // Notify is set before attach, so that no callback can find the bundle attached but its notify
  // function empty. The lambda captures this and the engine holds a bare pointer to the actor, so
  // a Bound has to stay where it was built; the unique_ptr member rules out copying and the
  // declared destructor keeps a move from being generated.
  Bound() {
    actor->start(&engine);
    engine.setListener(actor.get());
    bundle->setNotify([this](const std::string& name, const jsoncpp::Value& data) {
      sent.push_back({name, data});
      return true;
    });
    bundle->attach(actor);
  }
  // Runs before the members are destroyed: the bundle lets go of the actor while sent still
  // exists, and the engine drops its bare pointer before the actor is released.
  ~Bound() {
    bundle->detach();
    engine.setListener(nullptr);
  }
  // JsonUC is the one use case in the bundle, so its listener has index 0. The template keyword is
  // needed because the type of bundle depends on the template parameters.
  auto& listener() { return bundle->template listener<0>(); }
  // Sends a value down the path of a remote notification: JSON to adapter report, report to a
  // datagram marked notify, datagram to the engine, which has the actor as its listener. Gives
  // false if the report could not be built, after recording the error text as a test failure, or
  // if the engine does not take the datagram.
  bool report(const std::string& useCase, const std::string& operation, const jsoncpp::Value& value) {
    std::string error;
    auto r = remote_sim::makeAdapterReport(useCase, operation, value, error);
    EXPECT_TRUE(r) << error;
    dorv_datagram::Header header;
    header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
    // The check of r comes first, so a report that failed to build is never wrapped in a command.
    return r && engine.deliverDatagram(dorv_datagram::Datagram(header, dorv_datagram::Cmd(r)));
  }
};

using MeterBound = Bound<MeterActor, Mpc>;
using GcpBound = Bound<GcpActor, Mgcp>;

// A scaled number stands for number times ten to the power of scale, so 2305 with scale -1 is
// 230.5. kM and kC have to stay above kRows: its initialiser reads them, and objects in one source
// file are initialised in the order of their definitions.
const std::string kM = R"({"value": {"number": 2305, "scale": -1}, "valueState": "normal"})";
const std::string kC = R"({"min": {"number": 0, "scale": 0}, "stepSize": {"number": 1, "scale": -1}})";

// One callback with its input and the notification expected for it. The value serves as both: it
// is parsed for the report and again makes up the expected data.
struct Row {
  const char* useCase;
  const char* operation;
  std::string value;
  const char* message;
  const char* key;  // null: the value is the data
};

// Fourteen MPC rows and seven MGCP rows. The constraints rows have no key, as their value is
// itself the data. The other keys are written out because they do not follow from the message
// name: gridVoltage uses "voltage", but momentaryCurrent uses "momentaryCurrent". Some maps are
// partial on purpose, such as currents for a and c without b, to show that a missing phase is not
// filled in.
const std::vector<Row> kRows = {
    {"monitoringOfPowerConsumption", "onPowerTotal", kM, "generic.mpc.powerTotal", "power"},
    {"monitoringOfPowerConsumption", "onPowerTotalConstraints", kC, "generic.mpc.powerTotalConstraints", nullptr},
    {"monitoringOfPowerConsumption", "onPowerPhases", R"({"a": )" + kM + R"(, "b": )" + kM + R"(, "c": )" + kM + "}",
     "generic.mpc.powerPhases", "power"},
    {"monitoringOfPowerConsumption", "onPowerPhasesConstraints", kC, "generic.mpc.powerPhasesConstraints", nullptr},
    {"monitoringOfPowerConsumption", "onEnergyConsumedTotal", kM, "generic.mpc.energyConsumedTotal", "energy"},
    {"monitoringOfPowerConsumption", "onEnergyConsumedTotalConstraints", kC,
     "generic.mpc.energyConsumedTotalConstraints", nullptr},
    {"monitoringOfPowerConsumption", "onEnergyProducedTotal", kM, "generic.mpc.energyProducedTotal", "energy"},
    {"monitoringOfPowerConsumption", "onEnergyProducedTotalConstraints", kC,
     "generic.mpc.energyProducedTotalConstraints", nullptr},
    {"monitoringOfPowerConsumption", "onCurrentPhases", R"({"a": )" + kM + R"(, "c": )" + kM + "}",
     "generic.mpc.currentPhases", "current"},
    {"monitoringOfPowerConsumption", "onCurrentPhasesConstraints", "{}", "generic.mpc.currentPhasesConstraints",
     nullptr},
    {"monitoringOfPowerConsumption", "onVoltage",
     R"({"a-n": )" + kM + R"(, "b-n": )" + kM + R"(, "c-n": )" + kM + R"(, "a-b": )" + kM + R"(, "b-c": )" + kM +
         R"(, "c-a": )" + kM + "}",
     "generic.mpc.voltage", "voltage"},
    {"monitoringOfPowerConsumption", "onVoltageConstraints", kC, "generic.mpc.voltageConstraints", nullptr},
    {"monitoringOfPowerConsumption", "onFrequency", R"({"value": {"number": 50, "scale": 0}})", "generic.mpc.frequency",
     "frequency"},
    {"monitoringOfPowerConsumption", "onFrequencyConstraints", kC, "generic.mpc.frequencyConstraints", nullptr},
    {"monitoringOfGridConnectionPoint", "onPvFeedInLimit", R"({"number": 70, "scale": 0})",
     "generic.mgcp.pvFeedInLimit", "pvFeedInLimit"},
    {"monitoringOfGridConnectionPoint", "onMomentaryPower", kM, "generic.mgcp.momentaryPower", "momentaryPower"},
    {"monitoringOfGridConnectionPoint", "onFeedInEnergy", kM, "generic.mgcp.feedInEnergy", "feedInEnergy"},
    {"monitoringOfGridConnectionPoint", "onConsumedEnergy", kM, "generic.mgcp.consumedEnergy", "consumedEnergy"},
    {"monitoringOfGridConnectionPoint", "onMomentaryCurrent", R"({"b": )" + kM + "}", "generic.mgcp.momentaryCurrent",
     "momentaryCurrent"},
    {"monitoringOfGridConnectionPoint", "onGridVoltage", R"({"a-b": )" + kM + "}", "generic.mgcp.gridVoltage",
     "voltage"},
    {"monitoringOfGridConnectionPoint", "onGridFrequency", R"({"value": {"number": 4998, "scale": -2}})",
     "generic.mgcp.gridFrequency", "frequency"},
};

TEST(MeasurementListenerTest, EveryCallbackGivesItsNotificationWithTheValueUnchanged) {
  // Guards the table itself: a row lost in an edit would otherwise just go untested.
  ASSERT_EQ(kRows.size(), 21u);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.operation);
    const jsoncpp::Value value = parse(row.value);
    jsoncpp::Value expected = value;
    // With a key the value is wrapped: onFrequency with 50 at scale 0 is expected as {"frequency":
    // {"value": {"number": 50, "scale": 0}}}. Without one, as for onVoltageConstraints, the parsed
    // kC is compared as it stands.
    if (row.key != nullptr) {
      expected = jsoncpp::Value(jsoncpp::objectValue);
      expected[row.key] = value;
    }
    std::vector<Notification> sent;
    // The conversion to std::string makes this compare characters; two const char pointers would
    // be compared by address. Each row gets a new Bound, so sent holds the notifications of that
    // row alone.
    if (std::string(row.useCase) == "monitoringOfPowerConsumption") {
      MeterBound meter;
      ASSERT_TRUE(meter.report(row.useCase, row.operation, value));
      ASSERT_TRUE(meter.report(row.useCase, row.operation, value));
      sent = meter.sent;
    } else {
      GcpBound gcp;
      ASSERT_TRUE(gcp.report(row.useCase, row.operation, value));
      ASSERT_TRUE(gcp.report(row.useCase, row.operation, value));
      sent = gcp.sent;
    }
    // The same report twice: two equal notifications.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& n : sent) {
      EXPECT_EQ(n.name, row.message);
      EXPECT_EQ(n.data, expected) << n.data.toStyledString();
    }
  }
}

TEST(MeasurementListenerTest, PhasesWithoutANameAreLeftOutAndLoggedButForMomentaryCurrents) {
  MeterBound meter;
  GcpBound gcp;
  // Created after both actors, so that the count below covers what the listener calls log and not
  // the set-up.
  dorv_logging::CaptureSink capture;
  const Measurement m(Number(16, 0));
  // The listener is called directly, since a phase made by a cast has no name that could be
  // written in a JSON report.
  meter.listener().onCurrentPhases(AcCurrent{{AcPhase::a, m}, {static_cast<AcPhase>(3), m}});
  meter.listener().onPowerPhases(AcPower::Phases{{static_cast<AcPhase>(3), m}, {static_cast<AcPhase>(7), m}});
  meter.listener().onVoltage(AcVoltage{{AcPhasePair::an, m}, {static_cast<AcPhasePair>(6), m}});
  gcp.listener().onMomentaryCurrent(AcCurrent{{AcPhase::a, m}, {static_cast<AcPhase>(3), m}});
  gcp.listener().onGridVoltage(AcVoltage{{static_cast<AcPhasePair>(6), m}});
  // The five lines are one for the current, two for the power, one for the voltage and one for the
  // grid voltage. The momentary current drops its unnamed phase too, but adds no line.
  EXPECT_EQ(capture.texts("pavlon", Level::Error), std::vector<std::string>(5, "Unexpected phase."));
  ASSERT_EQ(meter.sent.size(), 3u);
  EXPECT_EQ(meter.sent[0].data, parse(R"({"current": {"a": {"value": {"number": 16, "scale": 0}}}})"));
  // Both power phases were dropped, yet the notification still goes out, with an empty object
  // under its key.
  EXPECT_EQ(meter.sent[1].data, parse(R"({"power": {}})"));
  EXPECT_EQ(meter.sent[2].data, parse(R"({"voltage": {"a-n": {"value": {"number": 16, "scale": 0}}}})"));
  ASSERT_EQ(gcp.sent.size(), 2u);
  EXPECT_EQ(gcp.sent[0].data, parse(R"({"momentaryCurrent": {"a": {"value": {"number": 16, "scale": 0}}}})"));
  EXPECT_EQ(gcp.sent[1].data, parse(R"({"voltage": {}})"));
}

TEST(MeasurementListenerTest, AnEmptyMapGivesAnEmptyObject) {
  MeterBound meter;
  GcpBound gcp;
  meter.listener().onPowerPhases({});
  meter.listener().onCurrentPhases({});
  meter.listener().onVoltage({});
  gcp.listener().onMomentaryCurrent({});
  gcp.listener().onGridVoltage({});
  // Name and data are joined into one string per notification, so a single comparison checks
  // names, contents, order and number. The meter's come first, whatever the order of the calls.
  std::vector<std::string> data;
  for (const auto& n : meter.sent) data.push_back(n.name + " " + n.data.toStyledString());
  for (const auto& n : gcp.sent) data.push_back(n.name + " " + n.data.toStyledString());
  EXPECT_EQ(data, (std::vector<std::string>{
                      "generic.mpc.powerPhases " + parse(R"({"power": {}})").toStyledString(),
                      "generic.mpc.currentPhases " + parse(R"({"current": {}})").toStyledString(),
                      "generic.mpc.voltage " + parse(R"({"voltage": {}})").toStyledString(),
                      "generic.mgcp.momentaryCurrent " + parse(R"({"momentaryCurrent": {}})").toStyledString(),
                      "generic.mgcp.gridVoltage " + parse(R"({"voltage": {}})").toStyledString(),
                  }));
}

TEST(MeasurementListenerTest, TheTraceLineComesFirstOnlyAtLevelFive) {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  MeterBound meter;
  {
    dorv_logging::CaptureSink capture;
    meter.listener().onPowerTotal(Measurement(Number(1, 0)));
    // Without a level set for "pavlon" nothing is recorded, but the notification is sent all the
    // same: tracing and sending do not depend on each other.
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(meter.sent.size(), 1u);
  }
  consumer.setLevel("pavlon", Level::Debug);
  dorv_logging::CaptureSink capture;
  meter.listener().onPowerTotal(Measurement(Number(1, 0)));
  meter.listener().onFrequencyConstraints({});
  // The consumer is shared by the whole process, so the level is taken back before the first
  // ASSERT, which could leave the test early and let the level leak into later tests.
  consumer.clearLevels();
  const auto traces = capture.texts("pavlon", Level::Debug);
  ASSERT_EQ(traces.size(), 2u);
  // The function's name as the compiler spells it: GCC's (the device's
  // build) or clang's (the sanitizer build).
#if defined(__clang__)
  EXPECT_EQ(traces[0].rfind("virtual void dorv::json_api::generic::client::detail::Mpc<", 0), 0u) << traces[0];
  EXPECT_NE(traces[0].find(">::Listener::onPowerTotal(const usecase::Measurement &) [_ApiUsecase = "
                           "dorv::json_api::generic::client::Mpc<"),
            std::string::npos)
      << traces[0];
  EXPECT_NE(traces[0].find(", _ApiActor = dorv::usecase::grid::client::remote::Submeter<"), std::string::npos);
  EXPECT_NE(traces[1].find("::onFrequencyConstraints(const usecase::MeasurementConstraints &)"), std::string::npos);
#else
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(traces[0].rfind("void dorv::json_api::generic::client::detail::Mpc<_ApiUsecase, _ApiActor>::Listener::"
                            "onPowerTotal(const dorv::usecase::Measurement&) [with _ApiUsecase = "
                            "dorv::json_api::generic::client::Mpc<",
                            0),
            0u)
      << traces[0];
  EXPECT_NE(traces[0].find("; _ApiActor = dorv::usecase::grid::client::remote::Submeter<"), std::string::npos);
  EXPECT_NE(traces[1].find("::onFrequencyConstraints(const dorv::usecase::MeasurementConstraints&)"),
            std::string::npos);
#endif
  // One notification from the block without tracing and two from the calls at debug level.
  EXPECT_EQ(meter.sent.size(), 3u);
}

TEST(MeasurementListenerTest, AnEmptyNotifyRaisesAfterTheTraceAndSendsNothing) {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setLevel("pavlon", Level::Debug);
  dorv_logging::CaptureSink capture;
  // These listeners stand alone, with no bundle and no notify function set. Calling an empty
  // std::function throws bad_function_call, so the three trace lines found at the end must have
  // been written before notify was called.
  Mpc<MeterActor>::Listener mpc;
  Mgcp<GcpActor>::Listener mgcp;
  EXPECT_THROW(mpc.onVoltageConstraints({}), std::bad_function_call);
  EXPECT_THROW(mpc.onCurrentPhases({}), std::bad_function_call);
  EXPECT_THROW(mgcp.onPvFeedInLimit(Number(1, 0)), std::bad_function_call);
  consumer.clearLevels();
  EXPECT_EQ(capture.texts("pavlon", Level::Debug).size(), 3u);
}

// A delivery that races the bundle's withdrawal never reaches the listener
// after the bundle has gone (run under the sanitizer build to see it).
TEST(MeasurementListenerTest, ADatagramRacingTheRemovalNeverReachesADestroyedListener) {
  MeterBound meter;
  // Takes away the fixture's own bundle, so that deliveries can meet only the short-lived ones
  // made in the loop. The fixture's destructor calls detach once more, so detach has to bear being
  // called twice.
  meter.bundle->detach();
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::string error;
  auto report = remote_sim::makeAdapterReport("monitoringOfPowerConsumption", "onPowerTotal", parse(kM), error);
  ASSERT_TRUE(report);
  dorv_datagram::Datagram datagram{dorv_datagram::Header(), dorv_datagram::Cmd(report)};
  std::atomic<int> notified{0};
  // Everything that can end the test early stands above this line: destroying a thread that has
  // not been joined terminates the program.
  std::thread deliverer([&] {
    while (!stop) {
      // The result is ignored, as a delivery may well fall between two bundles. The counter
      // therefore counts attempts, not notifications.
      meter.engine.deliverDatagram(datagram);
      ++delivered;
    }
  });
  // Rounds until the deliverer has run a while through them.
  for (int round = 0; round < 200 || delivered < 2000; ++round) {
    // The loop needs both 200 rounds and 2000 deliveries: if round 200 is reached after 1500
    // deliveries, it goes on until the deliverer has caught up.
    auto bundle = std::make_unique<RemoteActor<MeterActor, Mpc>>();
    bundle->setNotify([&](const std::string&, const jsoncpp::Value&) { return ++notified, true; });
    bundle->attach(meter.actor);
    // Offers the deliverer a chance to run while the bundle is attached, which makes it likelier
    // that detach meets a delivery under way.
    std::this_thread::yield();
    // Detach has to come before the reset, so that the actor no longer refers to the listener when
    // its memory is freed.
    bundle->detach();
    bundle.reset();
  }
  stop = true;
  // The thread uses meter, datagram and the counters by reference, so it must have ended before
  // they go out of scope.
  deliverer.join();
  EXPECT_GT(delivered.load(), 0);
}

}  // namespace
}  // namespace dorv::json_api::generic::client
