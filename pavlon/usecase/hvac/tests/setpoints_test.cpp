// Temperature setpoints of a room: setpoints reported per resolvable mode,
// heating and cooling kept apart, what is dropped and logged, the cache
// served after scenario 1, the partial write of one mode's setpoint and the
// writes refused; writes against relation rebuilds on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/usecase/hvac/client_cem.h"
#include "pavlon/usecase/hvac/setpoints.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::hvac::client {
namespace {

using namespace test_support;
using Mode = OperationMode;

using Room = remote::HvacRoom<Crht, Crct>;

// Heating and cooling write into one list, so a test sees their order and also notices a value
// that arrives on the wrong side. Numbers are kept as number and scale: 21.5 appears as 215e-1.
class Recorder : public Crht<Room>::EventListener, public Crct<Room>::EventListener {
 public:
  virtual ~Recorder() = default;
  void onHeatingTemperatureSetpoint(const Mode& mode, const Number& value) override {
    seen.push_back("heating " + mode.toString() + " " + value.toString());
  }
  void onHeatingTemperatureSetpointConstraints(const SetpointConstraints& c) override {
    seen.push_back("heating constraints " + c.getMin().toString() + " " + c.getMax().toString());
  }
  void onCoolingTemperatureSetpoint(const Mode& mode, const Number& value) override {
    seen.push_back("cooling " + mode.toString() + " " + value.toString());
  }
  void onCoolingTemperatureSetpointConstraints(const SetpointConstraints& c) override {
    seen.push_back("cooling constraints " + c.getMin().toString() + " " + c.getMax().toString());
  }
  std::vector<std::string> seen;
};

// Heating function 1: auto (mode 1) cycles between setpoints 3 and 4, on
// (mode 2) has setpoint 5, eco (mode 4) setpoint 6; cooling function 2: on
// has setpoint 7.
const std::vector<std::pair<std::string, std::string>> kRoom = {
    {"HvacSystemFunctionDescriptionListData", R"({"hvacSystemFunctionDescriptionData": [
        {"systemFunctionId": 1, "systemFunctionType": "heating"},
        {"systemFunctionId": 2, "systemFunctionType": "cooling"}]})"},
    {"HvacOperationModeDescriptionListData", R"({"hvacOperationModeDescriptionData": [
        {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "on"},
        {"operationModeId": 3, "operationModeType": "off"}, {"operationModeId": 4, "operationModeType": "eco"}]})"},
    {"HvacSystemFunctionSetpointRelationListData", R"({"hvacSystemFunctionSetpointRelationData": [
        {"systemFunctionId": 1, "operationModeId": 1, "setpointId": [3, 4]},
        {"systemFunctionId": 1, "operationModeId": 2, "setpointId": [5]},
        {"systemFunctionId": 1, "operationModeId": 4, "setpointId": [6]},
        {"systemFunctionId": 2, "operationModeId": 2, "setpointId": [7]}]})"},
};

class RoomSetpoints : public UcLogTest {
 protected:
  void SetUp() override {
    UcLogTest::SetUp();
    // Only fills the cache. The actor is not told, so its maps of setpoints by mode stay empty
    // until a list is delivered.
    for (const auto& [name, text] : kRoom) getter->storeReceivedData(record(name, text));
    core::client::RemoteActorFactory factory;
    detail::Registration<Room, Hosted<Crht, Crct>>::run(20, factory);
    // The scenarios registered for entity type 20 are handed to the engine before the actor starts
    // on it.
    engine.setSpecializations(factory.getUsecaseScenarios(dd::EntityType(20)));
    actor.start(&engine);
    engine.setListener(&actor);
    heating().listener = &listener;
    cooling().listener = &listener;
  }
  void TearDown() override {
    // The actor is declared after the engine and so destroyed before it; without this the engine
    // would be left with a pointer to a dead listener.
    engine.setListener(nullptr);
    UcLogTest::TearDown();
  }

  // The room derives from both sides, which have members of the same name such as
  // `setpointsByMode` and `listener`; going through one base picks the side that is meant.
  Crht<Room>& heating() { return actor; }
  Crct<Room>& cooling() { return actor; }
  // A full list: cached, then delivered.
  void notify(const std::string& name, const std::string& text) { notifyList(*getter, engine, name, text); }
  // Delivers the relation list that `SetUp` had only cached, which makes the actor rebuild its
  // maps.
  void relationsArrive() { notify(kRoom[2].first, kRoom[2].second); }

  std::shared_ptr<SpineDataGetter> getter = std::make_shared<SpineDataGetter>();
  // Takes each write the engine would send, so tests can look at it or check that there was none.
  std::vector<SentWrite> writes;
  RemoteEngineActor engine{dd::EntityAddress("d:room", {1}), {}, getter,
                           [this](const SentWrite& w) { writes.push_back(w); }};
  // Uses the same getter as the engine, so it reads from the cache that the tests fill.
  Room actor{getter};
  Recorder listener;
};

TEST_F(RoomSetpoints, SetpointsAreReportedPerResolvableModeHeatingAndCoolingApart) {
  relationsArrive();
  // Auto is missing because it cycles between setpoints 3 and 4, so no single setpoint stands for
  // it; off has no relation at all.
  EXPECT_EQ(heating().setpointsByMode(), (std::map<Mode, std::uint32_t>{{Mode(Mode::Value::on), 5},
                                                                        {Mode(Mode::Value::eco), 6}}));
  EXPECT_EQ(cooling().setpointsByMode(), (std::map<Mode, std::uint32_t>{{Mode(Mode::Value::on), 7}}));
  notify("SetpointListData", R"({"setpointData": [
      {"setpointId": 3, "value": {"number": 18, "scale": 0}}, {"setpointId": 5, "value": {"number": 215, "scale": -1}},
      {"setpointId": 6, "value": {"scale": 0}}, {"setpointId": 7, "value": {"number": 24, "scale": 0}}]})");
  // Two of the four setpoints get through: 3 belongs only to auto, and 6 has a scale but no
  // number. The dropped ones leave debug logs and do not hold up the others.
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"heating on 215e-1", "cooling on 24e0"}));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Cannot determine operation mode for setpoint 3"));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Ignoring invalid setpoint 6"));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Operation mode auto cycles between 2 modes"));

  listener.seen.clear();
  notify("SetpointConstraintsListData", R"({"setpointConstraintsData": [
      {"setpointId": 5, "setpointRangeMin": {"number": 16, "scale": 0}, "setpointRangeMax": {"number": 28, "scale": 0}},
      {"setpointId": 6, "setpointRangeMin": {"number": 16, "scale": 0}}]})");
  // A constraint needs both ends of its range; setpoint 6 has only a minimum and is dropped.
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"heating constraints 16e0 28e0"}));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Ignoring invalid setpoint constraint 6"));
}

TEST_F(RoomSetpoints, ScenarioOneRebuildsTheMapsAtOnceAndServesTheCacheOnTheNextDatagram) {
  // Stored but not delivered, so these values can reach the listener only from the cache.
  getter->storeReceivedData(record("SetpointListData", R"({"setpointData": [
      {"setpointId": 6, "value": {"number": 190, "scale": -1}}, {"setpointId": 7, "value": {"number": 25, "scale": 0}}]})"));
  ScenarioSupport support;
  // Only the heating side gets its scenario 1, so cooling has nothing pending and its maps stay
  // empty.
  support.setScenarioNumbers("configurationOfRoomHeatingTemperature", {1});
  engine.deliverScenarioSupport(support);
  EXPECT_EQ(heating().setpointsByMode().size(), 2u) << "rebuilt with the pending scenario";
  EXPECT_TRUE(cooling().setpointsByMode().empty()) << "nothing pending for cooling";
  // The heartbeat has nothing to do with setpoints; it is merely the next datagram, which sets off
  // the pending scenario.
  engine.deliverDatagram(datagramOf(record("DeviceDiagnosisHeartbeatData", "{}")));
  // Setpoint 7 was cached too, but cooling has no relations yet and so reports nothing.
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"heating eco 190e-1"}));
  // The scenario is no longer pending once served.
  EXPECT_TRUE(heating().pendingScenarios.empty());
}

TEST_F(RoomSetpoints, AWriteIsOnePartialElementWithIdAndValueOnlyAndRefusalsSendNothing) {
  // The relations are in the cache since `SetUp`, but a write goes by the maps, and those are
  // still empty.
  EXPECT_FALSE(heating().setHeatingTemperatureSetpoint(Mode(Mode::Value::eco), Number(190, -1)))
      << "before the relations arrived";
  relationsArrive();
  // Clears what the relations logged, so that the empty log below speaks for the auto write alone.
  logs.clear();
  EXPECT_FALSE(heating().setHeatingTemperatureSetpoint(Mode(Mode::Value::auto_), Number(20, 0)));
  EXPECT_TRUE(logs.texts("dorv_uc_api").empty()) << "auto is refused silently";
  // Off is a known mode but has no setpoint, so unlike auto its refusal is logged as a warning.
  EXPECT_FALSE(heating().setHeatingTemperatureSetpoint(Mode(Mode::Value::off), Number(20, 0)));
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Warning, "Cannot determine setpoint for operation mode off"));
  EXPECT_TRUE(writes.empty());

  EXPECT_TRUE(heating().setHeatingTemperatureSetpoint(Mode(Mode::Value::eco), Number(190, -1)));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].id, 34);
  EXPECT_EQ(writes[0].cmd.getFunction().getValue(), 80u);
  // One filter that is marked partial and has no selectors: the element is identified by the
  // setpoint id inside the data.
  ASSERT_EQ(writes[0].cmd.getFilter().size(), 1u);
  EXPECT_TRUE(writes[0].cmd.getFilter()[0].getCmdControl().getPartialIsSet());
  EXPECT_TRUE(writes[0].cmd.getFilter()[0].getDataSelectors().empty());
  const auto list = std::dynamic_pointer_cast<const dd::SetpointListData>(writes[0].cmd.getData());
  ASSERT_TRUE(list);
  dd::SetpointData expected;
  expected.setSetpointId(6);
  expected.setValue(dd::ScaledNumber(190, -1));
  // Compares whole elements, so any field beyond id and value would fail the test.
  EXPECT_EQ(list->getList(), std::vector<dd::SetpointData>{expected});

  EXPECT_TRUE(cooling().setCoolingTemperatureSetpoint(Mode(Mode::Value::on), Number(24, 0)));
  ASSERT_EQ(writes.size(), 2u);
  // Cooling writes go out with id 24 where heating ones carry 34.
  EXPECT_EQ(writes[1].id, 24);
}

// Writes on one thread while the delivery thread rebuilds the relations
// (run it in a thread-sanitizer build to see the maps are guarded).
TEST_F(RoomSetpoints, WritesRaceRelationRebuildsSafely) {
  // Delivered once before the thread starts, so the maps are filled from the first write on.
  relationsArrive();
  std::atomic<bool> done{false};
  std::thread rebuilds([&] {
    // Delivers the same list each time, so on keeps its setpoint 5 and a write has no reason to be
    // refused, unless it caught a map halfway through a rebuild.
    for (int i = 0; i < 300; ++i) relationsArrive();
    done = true;
  });
  int sent = 0;
  while (!done) {
    if (heating().setHeatingTemperatureSetpoint(Mode(Mode::Value::on), Number(21, 0))) ++sent;
  }
  // Joined before the results are compared, so that no delivery is still going on.
  rebuilds.join();
  EXPECT_GT(sent, 0);
  // Each accepted call must have produced exactly one write, none lost and none doubled.
  EXPECT_EQ(writes.size(), static_cast<std::size_t>(sent));
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
