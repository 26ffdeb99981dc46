// The six inverter-domain use cases on their remote actors: every Callback
// slot reaches the listener operation at the same place with the same value
// (and nothing while none is bound), their identities, and the bookkeeping
// of newly announced scenarios.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "pavlon/usecase/inverter/client_cem.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::usecase::inverter::client {
namespace {

namespace dd = dorv_datagram;

// One call that reached a listener: the operation's name and a test of whether a given value
// equals the one that came with it. The test is a closure, so calls with different argument types
// fit in one vector.
struct Recorded {
  std::string op;
  // False when the any holds another type, even if the number would match, so a value sent through
  // the wrong overload or converted on the way is noticed.
  std::function<bool(const std::any&)> same;
};

class Notes {
 public:
  virtual ~Notes() = default;
  // T is deduced without const or reference, so any_cast looks for the plain type, such as
  // Setpoint for a const Setpoint& argument. The closure keeps its own copy because the argument
  // may be gone when the test compares it.
  template <class T>
  void note(const char* op, const T& value) {
    records.push_back({op, [v = value](const std::any& a) {
                         const auto* p = std::any_cast<T>(&a);
                         return p != nullptr && *p == v;
                       }});
  }
  std::vector<Recorded> records;
};

// Turns one entry of an operation list into an override that notes its own name. As the lists also
// declare the pure operations of EventListener, the recorders below follow any entry added there.
#define DORV_TEST_RECORD(op, T) \
  void op(T value) override { note(#op, value); }

class CobNotes : public Cob<InverterFull>::EventListener, public Notes {
 public:
  DORV_COB_OPERATIONS(DORV_TEST_RECORD)
};
// Both onIdentification overloads are noted under the same name here; only the type held by the
// record tells them apart.
class MoiNotes : public Moi<InverterFull>::EventListener, public Notes {
 public:
  DORV_MOI_OPERATIONS(DORV_TEST_RECORD)
};
class MobNotes : public Mob<Battery>::EventListener, public Notes {
 public:
  DORV_MOB_OPERATIONS(DORV_TEST_RECORD)
};
class MpsNotes : public Mps<PvString>::EventListener, public Notes {
 public:
  DORV_MPS_OPERATIONS(DORV_TEST_RECORD)
};
class VabdNotes : public Vabd<BatterySystem>::EventListener, public Notes {
 public:
  DORV_VABD_OPERATIONS(DORV_TEST_RECORD)
};
class VapdNotes : public Vapd<PvSystem>::EventListener, public Notes {
 public:
  DORV_VAPD_OPERATIONS(DORV_TEST_RECORD)
};
#undef DORV_TEST_RECORD

Json::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

// One object that every object form reads with something in it, then the
// yields, an integer, a boolean and a string.
std::vector<Json::Value> samples() {
  const Json::Value object = parse(R"({"number": 7, "scale": -1, "value": {"number": 12, "scale": 0},
    "valueState": "normal", "isActive": true, "min": {"number": 1, "scale": 0}, "max": {"number": 9, "scale": 3},
    "deviceName": "X1", "serialNumber": "S-9", "current": {"a": {"value": {"number": 3, "scale": 0}}},
    "power": {"active": {"total": {"value": {"number": 5, "scale": 2}}}},
    "functionality": [{"value": 2, "isActive": true, "timeOfLastChange": 1700000000}], "failure": [{"isActive": false}],
    "activePowerProductionNominalMax": {"value": {"number": 10, "scale": 3}},
    "batteryTimeToAcChargePowerMax": {"value": {"number": 30, "scale": 0}}, "timestamp": 1700000000})");
  // The list form for operations that take a vector, holding the same object as its single
  // element.
  Json::Value yields(Json::arrayValue);
  yields.append(object);
  return {object, yields, Json::Value(3), Json::Value(true), Json::Value("GC-1")};
}

// Returns the first candidate the row can read, so the order in samples() decides which value is
// used. The list is built anew on each call, so two calls for one row start from equal input.
template <class Row>
std::any sample(const Row& row) {
  for (const auto& candidate : samples()) {
    try {
      return row.read(candidate);
    } catch (const std::invalid_argument&) {
    }
  }
  // Marks the test as failed without leaving the function, which still has to return a value.
  ADD_FAILURE() << "no sample for " << row.name;
  return {};
}

// Calls every slot of the adapter's Callback on the use case: unbound
// first (nothing may arrive, then or later), then bound.
template <class Adapter, class UseCase, class Listener>
std::size_t checkSlots(UseCase& useCase, Listener& listener) {
  // Calls go through the Callback base, the way the adapter sees the use case, so the virtual
  // forwarding is what gets tested.
  auto& callback = static_cast<typename Adapter::Callback&>(useCase);
  const auto rows = Adapter::operations();
  useCase.listener = nullptr;
  for (const auto& row : rows) row.call(callback, sample(row));
  useCase.listener = &listener;
  // Checked after binding but before the next call, so it covers both a value that slipped through
  // unbound and one held back for the new listener. It also ensures that record i below belongs to
  // row i.
  EXPECT_TRUE(listener.records.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::any value = sample(rows[i]);
    rows[i].call(callback, value);
    EXPECT_EQ(listener.records.size(), i + 1) << rows[i].name;
    // EXPECT_EQ does not stop the test. Without the break, a lost call would make records[i] read
    // past the end, and a doubled one would shift all later comparisons.
    if (listener.records.size() != i + 1) break;
    // The one row whose name differs from the listener operation it ends in.
    const std::string expected = std::string(rows[i].name) == "onGridCode" ? "onIdentification" : rows[i].name;
    EXPECT_EQ(listener.records[i].op, expected);
    EXPECT_TRUE(listener.records[i].same(value)) << rows[i].name;
  }
  return rows.size();
}

TEST(InverterUsecases, EverySlotForwardsTheSameValueToTheSamePlaceAndNothingUnbound) {
  InverterFull inverter(nullptr);
  Battery battery(nullptr, "d:i:[1]");
  PvString pvString(nullptr, "d:i:[1]");
  BatterySystem batterySystem(nullptr);
  PvSystem pvSystem(nullptr);
  CobNotes cob;
  MoiNotes moi;
  MobNotes mob;
  MpsNotes mps;
  VabdNotes vabd;
  VapdNotes vapd;
  std::size_t slots = 0;
  // The cast selects one use case of the host. InverterFull holds both Cob and Moi, each with its
  // own listener pointer, so binding one leaves the other unbound.
  slots += checkSlots<CobAdapter>(static_cast<Cob<InverterFull>&>(inverter), cob);
  slots += checkSlots<MoiAdapter>(static_cast<Moi<InverterFull>&>(inverter), moi);
  slots += checkSlots<MobAdapter>(static_cast<Mob<Battery>&>(battery), mob);
  slots += checkSlots<MpsAdapter>(static_cast<Mps<PvString>&>(pvString), mps);
  slots += checkSlots<VabdAdapter>(static_cast<Vabd<BatterySystem>&>(batterySystem), vabd);
  slots += checkSlots<VapdAdapter>(static_cast<Vapd<PvSystem>&>(pvSystem), vapd);
  // 19 for Cob, 19 for Moi, 18 for Mob, 8 for Mps, 4 for Vabd and 3 for Vapd. A new operation
  // changes this sum.
  EXPECT_EQ(slots, 71u);
}

TEST(InverterUsecases, IdentitiesAreTheSameOnEveryHost) {
  struct Row {
    const Usecase* usecase;
    std::string name, doc, actor;
    // The highest scenario number; the expected list runs from 1 up to it, so 5 stands for 1, 2,
    // 3, 4, 5.
    std::uint32_t scenarios;
  };
  InverterFull full(nullptr);
  InverterWithGeneric withGeneric(nullptr);
  Battery battery(nullptr, "");
  PvString pvString(nullptr, "");
  BatterySystem batterySystem(nullptr);
  PvSystem pvSystem(nullptr);
  const Row rows[] = {
      {&static_cast<Cob<InverterFull>&>(full), "controlOfBattery", "RC3", "CEM", 5},
      {&static_cast<Cob<InverterWithGeneric>&>(withGeneric), "controlOfBattery", "RC3", "CEM", 5},
      {&static_cast<Moi<InverterFull>&>(full), "monitoringOfInverter", "RC3", "MonitoringAppliance", 9},
      {&static_cast<Moi<InverterWithGeneric>&>(withGeneric), "monitoringOfInverter", "RC3", "MonitoringAppliance", 9},
      {&static_cast<Mob<Battery>&>(battery), "monitoringOfBattery", "RC4", "MonitoringAppliance", 9},
      {&static_cast<Mps<PvString>&>(pvString), "monitoringOfPvString", "RC3", "MonitoringAppliance", 6},
      {&static_cast<Vabd<BatterySystem>&>(batterySystem), "visualizationOfAggregatedBatteryData", "RC1",
       "VisualizationAppliance", 4},
      {&static_cast<Vapd<PvSystem>&>(pvSystem), "visualizationOfAggregatedPhotovoltaicData", "RC1",
       "VisualizationAppliance", 3},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.usecase->getUseCaseName(), row.name);
    EXPECT_EQ(row.usecase->getUseCaseVersion(), "1.0.0");
    EXPECT_EQ(row.usecase->getUseCaseDocumentSubRevision(), row.doc) << row.name;
    EXPECT_EQ(row.usecase->getUseCaseActor(), row.actor) << row.name;
    std::vector<std::uint32_t> all;
    for (std::uint32_t n = 1; n <= row.scenarios; ++n) all.push_back(n);
    EXPECT_EQ(row.usecase->getScenarioSupport(), all) << row.name;
  }
  // Cob and Moi both name "Inverter" as their remote role, and the set holds it once.
  EXPECT_EQ(full.actorNames(), (std::set<std::string>{"Inverter"}));
  EXPECT_EQ(withGeneric.actorNames(), (std::set<std::string>{"ControllableSystem", "Inverter", "MonitoredUnit"}));
  EXPECT_EQ(InverterGenericOnly(nullptr).actorNames(), (std::set<std::string>{"ControllableSystem", "MonitoredUnit"}));
  EXPECT_EQ(battery.actorNames(), (std::set<std::string>{"Battery"}));
  EXPECT_EQ(pvString.actorNames(), (std::set<std::string>{"PVString"}));
  EXPECT_EQ(batterySystem.actorNames(), (std::set<std::string>{"BatterySystem"}));
  EXPECT_EQ(pvSystem.actorNames(), (std::set<std::string>{"PVSystem"}));
}

// Lists scenarios for one use case only; the tests rely on the others then counting as announced
// with none.
core::client::ScenarioSupport support(const std::string& name, std::set<std::uint32_t> numbers) {
  core::client::ScenarioSupport s;
  s.setScenarioNumbers(name, numbers);
  return s;
}

TEST(InverterUsecases, NewScenariosAreTheUnionUntilTheNextDatagramOfAnyType) {
  InverterWithGeneric inverter(nullptr);
  auto& cob = static_cast<Cob<InverterWithGeneric>&>(inverter);
  auto& moi = static_cast<Moi<InverterWithGeneric>&>(inverter);
  auto& lpc = static_cast<generic::client::Lpc<InverterWithGeneric>&>(inverter);
  std::vector<core::client::ScenarioSupport> heard;
  inverter.setScenarioSupportListener([&](const core::client::ScenarioSupport& s) { heard.push_back(s); });

  core::client::ScenarioSupport first = support("controlOfBattery", {1, 2});
  first.setScenarioNumbers("limitationOfPowerConsumption", {1});
  inverter.scenarioSupportChanged(first);
  inverter.scenarioSupportChanged(support("controlOfBattery", {2, 3}));
  // The first support makes 1 and 2 new. In the second, 2 is already supported and only 3 is
  // added, while 1 stays new although it is no longer announced.
  EXPECT_EQ(cob.newScenarios, (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(cob.supportedScenarios, (std::set<std::uint32_t>{2, 3}));
  // The second support lists nothing for the limitation: nothing supported,
  // what was new stays new.
  EXPECT_TRUE(lpc.supportedScenarios.empty());
  EXPECT_EQ(lpc.newScenarios, (std::set<std::uint32_t>{1}));
  EXPECT_TRUE(moi.newScenarios.empty());
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], first);

  // An empty datagram is enough: the new scenarios are cleared after the adapter returns, whatever
  // the datagram carried. What is supported stays.
  inverter.receivedDatagram(dd::Datagram());
  EXPECT_TRUE(cob.newScenarios.empty());
  EXPECT_TRUE(lpc.newScenarios.empty());
  EXPECT_EQ(cob.supportedScenarios, (std::set<std::uint32_t>{2, 3}));

  // Announced again: not new; dropped and back: new again.
  inverter.scenarioSupportChanged(support("controlOfBattery", {2, 3}));
  EXPECT_TRUE(cob.newScenarios.empty());
  // Shrinks the supported set to 3 alone, so the next announcement finds 2 missing from it and
  // counts it as new.
  inverter.scenarioSupportChanged(support("controlOfBattery", {3}));
  inverter.scenarioSupportChanged(support("controlOfBattery", {2, 3}));
  EXPECT_EQ(cob.newScenarios, (std::set<std::uint32_t>{2}));

  // The same bookkeeping on a host of another kind, starting from nothing supported, so 4 is new
  // at once.
  BatterySystem system(nullptr);
  auto& vabd = static_cast<Vabd<BatterySystem>&>(system);
  system.scenarioSupportChanged(support("visualizationOfAggregatedBatteryData", {4}));
  EXPECT_EQ(vabd.newScenarios, (std::set<std::uint32_t>{4}));
  system.receivedDatagram(dd::Datagram());
  EXPECT_TRUE(vabd.newScenarios.empty());
}

// The host gets a null engine actor, which Cob passes to the adapter with each write. The result
// must then convert to false rather than the call crash, tried with a mode, a Number and a plain
// integer.
TEST(InverterUsecases, TheBatteryControlWritesNothingWithoutAnEngineActor) {
  InverterFull inverter(nullptr);
  auto& cob = static_cast<Cob<InverterFull>&>(inverter);
  EXPECT_FALSE(cob.setControlMode(ControlMode(ControlMode::pcc)));
  EXPECT_FALSE(cob.setMaxAcChargePower(Number(3000, 0)));
  EXPECT_FALSE(cob.setFailsafeDurationMinimum(7200));
}

}  // namespace
}  // namespace dorv::usecase::inverter::client
