// System functions of remote rooms and hot-water circuits: supported modes
// once per rise of scenario 1 and per relevant description list, per
// system-function type; the mode and overrun writes and their refusals; the
// adapters' current modes; the hot-water circuit's current mode and overrun
// reports and which data types count for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/hvac/client_cem.h"
#include "pavlon/usecase/hvac/system_function_configuration.h"
#include "pavlon/usecase/hvac/system_function_monitoring.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"
#include "platform/dorv/framework/adapter_report.h"

namespace dorv::usecase::hvac::client {
namespace {

using namespace test_support;
using Mode = OperationMode;

// Collects the filter parts into one JSON array, so that a test compares the whole filter with a
// single parsed literal. A command without filters gives an empty array, not null.
Json::Value filterOf(const dd::Cmd& cmd) {
  Json::Value filters(Json::arrayValue);
  for (const auto& f : cmd.getFilter()) filters.append(dd::toJson(f));
  return filters;
}

// The order of the text is the set's, not that of the ids in the test data, so expected strings
// follow the ordering of Mode: auto before on, on before eco. An empty set gives an empty text.
std::string modesText(const std::set<Mode>& modes) {
  std::string text;
  for (const auto& m : modes) text += (text.empty() ? "" : ",") + m.toString();
  return text;
}

using Room = remote::HvacRoom<Mrcsf, Mrhsf, Crcsf, Crhsf>;
using Dhw = remote::DhwCircuit<Mdsf, Cdsf>;

// Records every event of the room's and the circuit's use cases as text.
class Events : public Mrcsf<Room>::EventListener,
               public Mrhsf<Room>::EventListener,
               public Crcsf<Room>::EventListener,
               public Crhsf<Room>::EventListener,
               public Mdsf<Dhw>::EventListener,
               public Cdsf<Dhw>::EventListener {
 public:
  virtual ~Events() = default;
  void onCoolingOperationMode(const Mode& m) override { seen.push_back("cooling " + m.toString()); }
  void onHeatingOperationMode(const Mode& m) override { seen.push_back("heating " + m.toString()); }
  void onSupportedCoolingOperationModes(const std::set<Mode>& m) override {
    seen.push_back("cooling modes " + modesText(m));
  }
  void onSupportedHeatingOperationModes(const std::set<Mode>& m) override {
    seen.push_back("heating modes " + modesText(m));
  }
  // The prefix matters: ModeReportsFollowRelevantDataOnly recognises a current mode by "dhw " not
  // followed by "modes", so a new event text must not blur the two.
  void onOperationMode(const Mode& m) override { seen.push_back("dhw " + m.toString()); }
  void onOverrun(const OverrunStatus& s) override {
    // The status's numeric value is the index, so the names must stay in the order of that
    // enumeration and cover each of its values.
    static const char* kNames[] = {"on", "off", "unexpectedOff"};
    seen.push_back(std::string("overrun ") + kNames[static_cast<int>(s.getValue())]);
  }
  void onSupportedOperationModes(const std::set<Mode>& m) override { seen.push_back("dhw modes " + modesText(m)); }
  // Hands over what was recorded and leaves the list empty, so each expectation sees just the
  // events since the previous take(). The table tests need this, because their cases share one
  // recorder.
  std::vector<std::string> take() { return std::exchange(seen, {}); }
  // One list for all the listener interfaces, in call order; comparing it as a vector therefore
  // also checks the order in which the use cases report.
  std::vector<std::string> seen;
};

// One remote entity: its cached data, its engine actor with the scenarios
// the CEM registers for the kind (they make the selectors), and the writes
// it is sent.
template <class Kind>
class Entity {
 public:
  // The write callback captures this, so an Entity has to stay where it was constructed. The
  // callback fills `writes`, which is declared before the engine and so exists before it.
  Entity(const std::vector<std::pair<std::string, std::string>>& data, std::uint32_t type)
      : engine(dd::EntityAddress("d:x", {1}), {}, getter, [this](const SentWrite& w) { writes.push_back(w); }),
        actor(getter) {
    // Seed data is only stored, not delivered. The tests thus start from a filled cache about
    // which nothing has been reported yet.
    for (const auto& [name, text] : data) getter->storeReceivedData(record(name, text));
    core::client::RemoteActorFactory factory;
    // Fills the factory with the scenarios of the use cases that Kind hosts. They are registered
    // under the given entity type, and the next line must ask for the same type to get them back.
    detail::Registration<Kind, typename Hosting<Kind>::List>::run(type, factory);
    engine.setSpecializations(factory.getUsecaseScenarios(dd::EntityType(type)));
    // The actor is started before it becomes the engine's listener, so no delivery can reach an
    // actor that has not been started.
    actor.start(&engine);
    engine.setListener(&actor);
  }
  // Members are destroyed in reverse order, the actor before the engine. Detaching here keeps the
  // engine from holding a pointer to an actor that is already gone.
  ~Entity() { engine.setListener(nullptr); }

  // A full list: cached, then delivered.
  void notify(const std::string& name, const std::string& text) { notifyList(*getter, engine, name, text); }
  // Announces one use case with its complete set of scenarios. Each call builds a new
  // ScenarioSupport, so an earlier number that is not repeated counts as withdrawn: {1} followed
  // by {2} takes scenario 1 away.
  void scenarios(const std::string& useCase, std::set<std::uint32_t> numbers) {
    ScenarioSupport support;
    support.setScenarioNumbers(useCase, numbers);
    engine.deliverScenarioSupport(support);
  }

  // Recovers the list of use cases from the remote kind's template arguments. The primary template
  // has no definition, so an Entity of a kind without a specialization below does not compile.
  template <class T>
  struct Hosting;
  template <template <class> class... UCs>
  struct Hosting<remote::HvacRoom<UCs...>> {
    using List = Hosted<UCs...>;
  };
  template <template <class> class... UCs>
  struct Hosting<remote::DhwCircuit<UCs...>> {
    using List = Hosted<UCs...>;
  };

  // Must be declared before the engine and the actor, as both receive it in the constructor's
  // initializer list and members are built in declaration order.
  std::shared_ptr<SpineDataGetter> getter = std::make_shared<SpineDataGetter>();
  // What the actor sent, in sending order. Nothing clears it, so the tests count cumulatively.
  std::vector<SentWrite> writes;
  RemoteEngineActor engine;
  Kind actor;
};

// Function 1 (heating) offers ids 1, 2 and 4, that is auto, on and eco; function 2 (cooling)
// offers 3 and 5, off and eco. Eco is described twice on purpose of telling the functions apart: a
// write for heating must carry 4 and one for cooling 5. The order of the records matters too,
// since tests below replace entries 1 and 2 and remove the last one.
const std::vector<std::pair<std::string, std::string>> kRoomData = {
    {"HvacSystemFunctionDescriptionListData", R"({"hvacSystemFunctionDescriptionData": [
       {"systemFunctionId": 1, "systemFunctionType": "heating"}, {"systemFunctionId": 2, "systemFunctionType": "cooling"}]})"},
    {"HvacSystemFunctionOperationModeRelationListData", R"({"hvacSystemFunctionOperationModeRelationData": [
       {"systemFunctionId": 1, "operationModeId": [1, 2, 4]}, {"systemFunctionId": 2, "operationModeId": [3, 5]}]})"},
    {"HvacOperationModeDescriptionListData", R"({"hvacOperationModeDescriptionData": [
       {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "on"},
       {"operationModeId": 3, "operationModeType": "off"}, {"operationModeId": 4, "operationModeType": "eco"},
       {"operationModeId": 5, "operationModeType": "eco"}]})"},
    {"HvacSystemFunctionListData", R"({"hvacSystemFunctionData": [
       {"systemFunctionId": 1, "currentOperationModeId": 2}, {"systemFunctionId": 2, "currentOperationModeId": 3}]})"},
};

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each hosted use case has a listener pointer of its own, and the cast picks the one meant.
    // All four point to the same recorder, so a report made by the wrong use case would show up in
    // the event list.
    static_cast<Mrcsf<Room>&>(room.actor).listener = &events;
    static_cast<Mrhsf<Room>&>(room.actor).listener = &events;
    static_cast<Crcsf<Room>&>(room.actor).listener = &events;
    static_cast<Crhsf<Room>&>(room.actor).listener = &events;
  }
  Entity<Room> room{kRoomData, 20};
  Events events;
  dorv_logging::CaptureSink log;
};

TEST_F(RoomTest, SupportedModesOncePerRiseOfScenarioOneAndNeverAcrossFunctions) {
  room.scenarios("configurationOfRoomHeatingSystemFunction", {1});
  EXPECT_EQ(events.take(), std::vector<std::string>{"heating modes auto,on,eco"});
  // Scenario 1 was there before and still is, so adding scenario 2 is no rise and reports nothing.
  room.scenarios("configurationOfRoomHeatingSystemFunction", {1, 2});
  EXPECT_TRUE(events.take().empty());
  // Dropping scenario 1 re-arms the report. The single take() after the next call covers both
  // deliveries, so it also shows that {2} alone reports nothing.
  room.scenarios("configurationOfRoomHeatingSystemFunction", {2});
  room.scenarios("configurationOfRoomHeatingSystemFunction", {1});
  EXPECT_EQ(events.take(), std::vector<std::string>{"heating modes auto,on,eco"});

  ScenarioSupport both;
  both.setScenarioNumbers("configurationOfRoomHeatingSystemFunction", {1});
  both.setScenarioNumbers("configurationOfRoomCoolingSystemFunction", {1});
  // Heating already had scenario 1 from the call before, so only cooling rises. Its modes come
  // from relation [3, 5] and contain none of heating's.
  room.engine.deliverScenarioSupport(both);
  EXPECT_EQ(events.take(), std::vector<std::string>{"cooling modes off,eco"});
}

// Compared with kRoomData, id 2 changes from on to off. Heating selects ids 1, 2 and 4 and so
// becomes auto, off, eco, while cooling with 3 and 5 stays off, eco and is reported all the same:
// relevance counts here, not change.
TEST_F(RoomTest, ADescriptionListOfASelectedModeReportsTheSupportedModes) {
  room.notify("HvacOperationModeDescriptionListData", R"({"hvacOperationModeDescriptionData": [
       {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "off"},
       {"operationModeId": 3, "operationModeType": "off"}, {"operationModeId": 4, "operationModeType": "eco"},
       {"operationModeId": 5, "operationModeType": "eco"}]})");
  // The list must match exactly, so it also shows that no current mode is reported here, although
  // heating's current id 2 now means off. For rooms the current mode arrives as an adapter report,
  // as the next test shows.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"cooling modes off,eco", "heating modes auto,off,eco"}));
  // Only modes nobody selected, or descriptions without id: nothing.
  room.notify("HvacOperationModeDescriptionListData", R"({"hvacOperationModeDescriptionData": [
       {"operationModeId": 9, "operationModeType": "on"}, {"operationModeType": "on"}]})");
  EXPECT_TRUE(events.take().empty());
}

TEST_F(RoomTest, AdaptersReportTheCurrentModeOfTheirFunction) {
  // The cache still names id 2 (on) as heating's current mode, yet eco is expected: the value
  // comes from the report itself. Use case and operation decide which listener method hears it.
  room.engine.deliverDatagram(datagramOf(std::make_shared<core::client::AdapterReport>(
      MrhsfAdapter::kUseCase, MrhsfAdapter::kOperation, Mode(Mode::Value::eco))));
  room.engine.deliverDatagram(datagramOf(std::make_shared<core::client::AdapterReport>(
      MrcsfAdapter::kUseCase, MrcsfAdapter::kOperation, Mode(Mode::Value::off))));
  EXPECT_EQ(events.take(), (std::vector<std::string>{"heating eco", "cooling off"}));
}

TEST_F(RoomTest, AModeWriteNamesTheFunctionAndTheFirstDescriptionOfTheMode) {
  // The setters belong to the configuration use cases, so the actor is viewed through each of them
  // in turn.
  auto& heating = static_cast<Crhsf<Room>&>(room.actor);
  auto& cooling = static_cast<Crcsf<Room>&>(room.actor);
  EXPECT_TRUE(heating.setHeatingOperationMode(Mode(Mode::Value::eco)));
  ASSERT_EQ(room.writes.size(), 1u);
  const auto& w = room.writes[0];
  EXPECT_EQ(w.id, 27);
  EXPECT_EQ(w.cmd.getFunction(), dd::Function::hvacSystemFunctionListData);
  // The partial control marks the list as an excerpt. The write holds a single function, and
  // without the mark it would read as the complete list.
  EXPECT_EQ(filterOf(w.cmd), parse(R"([{"cmdControl": {"partial": {}}}])"));
  // Eco is described by ids 4 and 5, but function 1 offers only 1, 2 and 4, so 4 is written.
  EXPECT_EQ(dd::cmdDataToJson(*w.cmd.getData()),
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 4}]})"));

  // Cooling: its own function and its own description of eco.
  EXPECT_TRUE(cooling.setCoolingOperationMode(Mode(Mode::Value::eco)));
  ASSERT_EQ(room.writes.size(), 2u);
  EXPECT_EQ(room.writes[1].id, 17);
  EXPECT_EQ(dd::cmdDataToJson(*room.writes[1].cmd.getData()),
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 2, "currentOperationModeId": 5}]})"));

  // A mode the function does not offer.
  EXPECT_FALSE(cooling.setCoolingOperationMode(Mode(Mode::Value::on)));
  // On exists as id 2, but only heating's relation lists it. The refusal is logged as a notice,
  // returns false and leaves the number of writes at two.
  EXPECT_TRUE(log.contains(dorv_logging::Level::Notice, "Device does not support room cooling operation mode \"on\""));
  EXPECT_EQ(room.writes.size(), 2u);
}

TEST(RoomWrites, RefusalsSendNothing) {
  // Descriptions but no system function.
  auto data = kRoomData;
  // Removes HvacSystemFunctionListData, which has to remain the last record of kRoomData for this
  // to work.
  data.pop_back();
  Entity<Room> room(data, 20);
  dorv_logging::CaptureSink log;
  EXPECT_FALSE(static_cast<Crhsf<Room>&>(room.actor).setHeatingOperationMode(Mode(Mode::Value::on)));
  EXPECT_TRUE(room.writes.empty());
  // This refusal is silent, unlike that of an unsupported mode, which logs a notice.
  EXPECT_TRUE(log.texts("dorv_uc_api").empty());

  // A system function without id (selected by a selector that takes all).
  room.getter->pinSelectors(27, dd::Function::hvacSystemFunctionListData,
                            {std::make_shared<dd::HvacSystemFunctionListDataSelectors>()});
  // On is still a mode that heating offers, so the absent id is what makes the write fail. Without
  // the pinned selector the entry could not be picked by function id, and the test would only
  // repeat the case above.
  room.notify("HvacSystemFunctionListData", R"({"hvacSystemFunctionData": [{"currentOperationModeId": 2}]})");
  EXPECT_FALSE(static_cast<Crhsf<Room>&>(room.actor).setHeatingOperationMode(Mode(Mode::Value::on)));
  EXPECT_TRUE(room.writes.empty());
}

TEST(RoomWrites, ADescriptionWithoutModeIsLoggedAndALaterOneStillWritten) {
  auto data = kRoomData;
  // Heating now offers ids 6 and 4, in that order, so the unusable description is met before the
  // good one.
  data[1].second = R"({"hvacSystemFunctionOperationModeRelationData": [{"systemFunctionId": 1, "operationModeId": [6, 4]}]})";
  // The type of id 6 is a number instead of a mode name, which leaves that description without a
  // mode. Id 4 is the eco that the request can still be matched with.
  data[2].second = R"({"hvacOperationModeDescriptionData": [{"operationModeId": 6, "operationModeType": 7},
       {"operationModeId": 4, "operationModeType": "eco"}]})";
  Entity<Room> room(data, 20);
  dorv_logging::CaptureSink log;
  EXPECT_TRUE(static_cast<Crhsf<Room>&>(room.actor).setHeatingOperationMode(Mode(Mode::Value::eco)));
  // The warning names the requested mode, not the id of the description that could not be used.
  EXPECT_TRUE(log.contains(dorv_logging::Level::Warning, "Cannot set invalid room heating operation mode \"eco\""));
  // One bad description does not end the search: id 6 is logged and passed over, then id 4 matches
  // and exactly one write goes out.
  ASSERT_EQ(room.writes.size(), 1u);
  EXPECT_EQ(room.writes[0].cmd.getData()->getDataType(), dd::CmdData::Type::hvacSystemFunctionListData);
}

// Function 7 offers auto (id 1) and eco (id 2) and is currently on eco. Overrun 3 is described as
// affecting it, but no HvacOverrunListData is cached, so the overrun's status is unknown until a
// test delivers one; the first refusal in the overrun write test depends on that.
const std::vector<std::pair<std::string, std::string>> kDhwData = {
    {"HvacSystemFunctionDescriptionListData", R"({"hvacSystemFunctionDescriptionData": [
       {"systemFunctionId": 7, "systemFunctionType": "dhw"}]})"},
    {"HvacSystemFunctionOperationModeRelationListData", R"({"hvacSystemFunctionOperationModeRelationData": [
       {"systemFunctionId": 7, "operationModeId": [1, 2]}]})"},
    {"HvacOperationModeDescriptionListData", R"({"hvacOperationModeDescriptionData": [
       {"operationModeId": 1, "operationModeType": "auto"}, {"operationModeId": 2, "operationModeType": "eco"}]})"},
    {"HvacSystemFunctionListData", R"({"hvacSystemFunctionData": [
       {"systemFunctionId": 7, "currentOperationModeId": 2, "isOverrunActive": false}]})"},
    {"HvacOverrunDescriptionListData", R"({"hvacOverrunDescriptionData": [
       {"overrunId": 3, "overrunType": "oneTimeDhw", "affectedSystemFunctionId": [7]}]})"},
};

class DhwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static_cast<Mdsf<Dhw>&>(dhw.actor).listener = &events;
    static_cast<Cdsf<Dhw>&>(dhw.actor).listener = &events;
  }
  // Delivers the status of overrun 3. The id must agree with the overrun description in kDhwData,
  // which is what ties the overrun to function 7.
  void overrun(const char* status) {
    dhw.notify("HvacOverrunListData",
               std::string(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": ")") + status + "\"}]}");
  }
  Entity<Dhw> dhw{kDhwData, 3};
  Events events;
};

TEST_F(DhwTest, OverrunStatusesAreReportedOncePerChange) {
  // In the first case running gives on, the second running changes nothing, finished gives off,
  // and inactive after it is still off. In the second case inactive follows running without a
  // finished between them, hence unexpectedOff. An inactive that comes first is a plain off, and
  // active and running both count as on, so the last case reports once.
  const struct {
    std::vector<const char*> statuses;
    std::vector<std::string> reports;
  } kCases[] = {
      {{"running", "running", "finished", "inactive"}, {"overrun on", "overrun off"}},
      {{"running", "inactive"}, {"overrun on", "overrun unexpectedOff"}},
      {{"inactive"}, {"overrun off"}},
      {{"active", "running"}, {"overrun on"}},
  };
  for (const auto& c : kCases) {
    // A new entity for each case, because the last overrun status is remembered and would
    // otherwise decide what the next case reports first.
    Entity<Dhw> fresh(kDhwData, 3);
    static_cast<Mdsf<Dhw>&>(fresh.actor).listener = &events;
    for (const char* s : c.statuses)
      fresh.notify("HvacOverrunListData",
                   std::string(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": ")") + s + "\"}]}");
    EXPECT_EQ(events.take(), c.reports) << c.statuses.size();
  }
}

TEST_F(DhwTest, AnOverrunWithoutIdOrStatusReportsNothing) {
  // Empty selectors match any entry, so the overrun without an id really reaches the use case
  // instead of being filtered out beforehand.
  dhw.getter->pinSelectors(67, dd::Function::hvacOverrunListData,
                           {std::make_shared<dd::HvacOverrunListDataSelectors>()});
  dhw.notify("HvacOverrunListData", R"({"hvacOverrunData": [{"overrunStatus": "running"}]})");
  dhw.notify("HvacOverrunListData", R"({"hvacOverrunData": [{"overrunId": 3}]})");
  EXPECT_TRUE(events.take().empty());
  // Neither incomplete overrun was remembered as a status, so the complete one below still counts
  // as a first change and is reported.
  EXPECT_FALSE(static_cast<Mdsf<Dhw>&>(dhw.actor).lastOverrunStatus);
  overrun("running");
  EXPECT_EQ(events.take(), std::vector<std::string>{"overrun on"});
}

// Which received data count for the current mode: a datagram about the
// selected function or its described modes, nothing else.
TEST_F(DhwTest, ModeReportsFollowRelevantDataOnly) {
  // The first three cases carry no current mode id themselves, so the mode comes from the cached
  // function data. In the third, function 7 stands second in the list and still counts. A relation
  // for function 9 is of no concern to this circuit, nor is a heartbeat.
  const struct {
    const char* record;
    const char* data;
    bool reported;
  } kCases[] = {
      {"HvacOperationModeDescriptionListData",
       R"({"hvacOperationModeDescriptionData": [{"operationModeId": 1, "operationModeType": "auto"},
           {"operationModeId": 2, "operationModeType": "eco"}]})", true},
      {"HvacSystemFunctionDescriptionListData",
       R"({"hvacSystemFunctionDescriptionData": [{"systemFunctionId": 7, "systemFunctionType": "dhw"}]})", true},
      {"HvacSystemFunctionDescriptionListData",
       R"({"hvacSystemFunctionDescriptionData": [{"systemFunctionId": 8, "systemFunctionType": "heating"},
           {"systemFunctionId": 7, "systemFunctionType": "dhw"}]})", true},
      {"HvacSystemFunctionListData",
       R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]})", true},
      {"HvacSystemFunctionOperationModeRelationListData",
       R"({"hvacSystemFunctionOperationModeRelationData": [{"systemFunctionId": 7, "operationModeId": [1, 2]}]})", true},
      {"HvacSystemFunctionOperationModeRelationListData",
       R"({"hvacSystemFunctionOperationModeRelationData": [{"systemFunctionId": 9, "operationModeId": [1, 2]}]})", false},
      {"DeviceDiagnosisHeartbeatData", "{}", false},
  };
  for (const auto& c : kCases) {
    // Delivered lists go into the cache, so each case gets its own entity to start again from
    // kDhwData.
    Entity<Dhw> fresh(kDhwData, 3);
    static_cast<Mdsf<Dhw>&>(fresh.actor).listener = &events;
    fresh.notify(c.record, c.data);
    const auto seen = events.take();
    // rfind with position 0 is a starts-with test. "dhw modes ..." also starts with "dhw " and has
    // to be excluded, as it lists supported modes and not the current one.
    const bool mode = std::find_if(seen.begin(), seen.end(), [](const std::string& s) {
                        return s.rfind("dhw ", 0) == 0 && s.rfind("dhw modes", 0) != 0;
                      }) != seen.end();
    EXPECT_EQ(mode, c.reported) << c.record << " " << c.data;
  }
  // The current mode goes with the system function's current mode id.
  dhw.notify("HvacSystemFunctionListData",
             R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]})");
  EXPECT_EQ(events.take(), std::vector<std::string>{"dhw auto"});
  // A description of another mode only: not relevant.
  dhw.notify("HvacOperationModeDescriptionListData",
             R"({"hvacOperationModeDescriptionData": [{"operationModeId": 5, "operationModeType": "on"}]})");
  // Id 5 is not in function 7's relation [1, 2], so its description concerns nobody here.
  EXPECT_TRUE(events.take().empty());
}

// Which received data count for the overrun: its description naming the
// function, the overrun itself, the function's description, the function
// with its overrun flag.
TEST_F(DhwTest, OverrunReportsFollowRelevantDataOnly) {
  // An overrun description counts only if it names function 7 and belongs to the cached overrun:
  // number 3 for function 8 fails the first condition, number 4 for function 7 the second. The two
  // function records differ in isOverrunActive alone, and only the one that has the flag leads to
  // a report.
  const struct {
    const char* record;
    const char* data;
    bool reported;
  } kCases[] = {
      {"HvacOverrunDescriptionListData",
       R"({"hvacOverrunDescriptionData": [{"overrunId": 3, "affectedSystemFunctionId": [7]}]})", true},
      {"HvacOverrunDescriptionListData",
       R"({"hvacOverrunDescriptionData": [{"overrunId": 3, "affectedSystemFunctionId": [8]}]})", false},
      {"HvacOverrunDescriptionListData",
       R"({"hvacOverrunDescriptionData": [{"overrunId": 4, "affectedSystemFunctionId": [7]}]})", false},
      {"HvacOverrunListData", R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "running"}]})", true},
      {"HvacSystemFunctionDescriptionListData",
       R"({"hvacSystemFunctionDescriptionData": [{"systemFunctionId": 7, "systemFunctionType": "dhw"}]})", true},
      {"HvacSystemFunctionListData",
       R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 2, "isOverrunActive": true}]})",
       true},
      {"HvacSystemFunctionListData",
       R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 2}]})", false},
      {"HvacSystemFunctionOperationModeRelationListData",
       R"({"hvacSystemFunctionOperationModeRelationData": [{"systemFunctionId": 7, "operationModeId": [1, 2]}]})",
       false},
  };
  for (const auto& c : kCases) {
    auto data = kDhwData;
    // The running overrun is cached but not delivered, so it is still unreported. The first record
    // that counts therefore brings out "overrun on", even if it holds no status itself.
    data.emplace_back("HvacOverrunListData", R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "running"}]})");
    Entity<Dhw> fresh(data, 3);
    static_cast<Mdsf<Dhw>&>(fresh.actor).listener = &events;
    fresh.notify(c.record, c.data);
    const auto seen = events.take();
    // Looks for this one event only, because the same record may also lead to mode reports, which
    // are not the subject here.
    const bool overrun = std::find(seen.begin(), seen.end(), "overrun on") != seen.end();
    EXPECT_EQ(overrun, c.reported) << c.record << " " << c.data;
  }
}

TEST_F(DhwTest, NoModeWithoutTheCurrentModeId) {
  // The new list replaces the cached one, so function 7 no longer has the current mode id 2.
  dhw.notify("HvacSystemFunctionListData", R"({"hvacSystemFunctionData": [{"systemFunctionId": 7}]})");
  // With a current mode id this record would report the mode, as in the table above. Nothing about
  // an overrun is expected either, since none is cached.
  dhw.notify("HvacSystemFunctionDescriptionListData",
             R"({"hvacSystemFunctionDescriptionData": [{"systemFunctionId": 7, "systemFunctionType": "dhw"}]})");
  EXPECT_TRUE(events.take().empty());
}

TEST_F(DhwTest, OverrunWritesCarryTheOverrunIdAndTheStatus) {
  auto& cdsf = static_cast<Cdsf<Dhw>&>(dhw.actor);
  // The description of overrun 3 is cached, but that is not enough: the id for the write is taken
  // from the overrun's own data.
  EXPECT_FALSE(cdsf.setOverrun(dd::HvacOverrunStatus::active)) << "no overrun cached";
  EXPECT_TRUE(dhw.writes.empty());
  overrun("inactive");
  EXPECT_TRUE(cdsf.setOverrun(dd::HvacOverrunStatus::active));
  // The last delivered status is already inactive, and the request is sent all the same.
  EXPECT_TRUE(cdsf.setOverrun(dd::HvacOverrunStatus::inactive));
  ASSERT_EQ(dhw.writes.size(), 2u);
  EXPECT_EQ(dhw.writes[0].id, 6);
  EXPECT_EQ(dhw.writes[0].cmd.getFunction(), dd::Function::hvacOverrunListData);
  EXPECT_EQ(filterOf(dhw.writes[0].cmd), parse(R"([{"cmdControl": {"partial": {}}}])"));
  EXPECT_EQ(dd::cmdDataToJson(*dhw.writes[0].cmd.getData()),
            parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "active"}]})"));
  EXPECT_EQ(dd::cmdDataToJson(*dhw.writes[1].cmd.getData()),
            parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "inactive"}]})"));

  dhw.getter->pinSelectors(6, dd::Function::hvacOverrunListData,
                           {std::make_shared<dd::HvacOverrunListDataSelectors>()});
  // Replaces the usable overrun with one that has no id. The selectors pinned above let it be
  // found, so the refusal comes from the absent id and not from an empty selection.
  dhw.notify("HvacOverrunListData", R"({"hvacOverrunData": [{"overrunStatus": "running"}]})");
  EXPECT_FALSE(cdsf.setOverrun(dd::HvacOverrunStatus::active)) << "an overrun without id";
  EXPECT_EQ(dhw.writes.size(), 2u);

  // A mode write does not depend on the overrun, so it succeeds while the overrun is unusable.
  // Auto is id 1 of function 7.
  EXPECT_TRUE(cdsf.setOperationMode(Mode(Mode::Value::auto_)));
  ASSERT_EQ(dhw.writes.size(), 3u);
  EXPECT_EQ(dhw.writes[2].id, 3);
  EXPECT_EQ(dd::cmdDataToJson(*dhw.writes[2].cmd.getData()),
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 7, "currentOperationModeId": 1}]})"));
}

TEST_F(DhwTest, SupportedModesOfTheHotWaterFunction) {
  dhw.scenarios("configurationOfDhwSystemFunction", {1, 2, 3});
  // Three scenarios announced together give one report. The exact match also shows that the
  // current mode is not reported along with it.
  EXPECT_EQ(events.take(), std::vector<std::string>{"dhw modes auto,eco"});
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
