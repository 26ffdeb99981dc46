// Properties every generated record must have, checked over the whole table:
// default construction leaves every member absent, filling sets every flag,
// copies are deep and equal, equality sees every member, selectors pick what
// they name and nothing else, enumerations map numbers and texts both ways.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dorv/spine/testing/sample.h"

namespace dorv_datagram {
namespace {

using testing::fillSample;
using testing::flagsOf;

// False for an empty list, so a record type without members counts as having nothing set.
bool AnyOf(const std::vector<bool>& v) {
  for (bool b : v) {
    if (b) return true;
  }
  return false;
}
// True for an empty list, so a record type without members passes the check after filling as well.
bool AllOf(const std::vector<bool>& v) {
  for (bool b : v) {
    if (!b) return false;
  }
  return true;
}

// The checks collect the names of the properties that do not hold (plain
// code per record type, one assertion per type: keeps this file quick to
// compile over the whole table).
using Problems = std::vector<std::string>;

// Needs a Problems variable named `out` in the calling function. It records the condition's own
// text and carries on, so one run can report several broken properties of a type; the do/while
// makes it a single statement.
#define DORV_CHECK(cond)           \
  do {                             \
    if (!(cond)) out.push_back(#cond); \
  } while (false)

// Runs the checks for one record type and returns the conditions that failed. The samples are told
// apart by their seed: 1 in `a`, 2 in `copy` and `other`, 3 in `assigned`.
template <class T>
Problems CheckRecord() {
  Problems out;
  const T empty;
  DORV_CHECK(empty.isEmpty());
  DORV_CHECK(!AnyOf(flagsOf(empty)));
  // The number of flags stands for the number of members, so an empty list marks a type that has
  // none.
  const bool hasMembers = !flagsOf(empty).empty();
  // Where this is false, samples of different seeds need not differ, so the inequality checks
  // below are guarded with it. A guard of the form !x || y reads as "if x, then y".
  const bool hasValues = testing::kHasValues<T>;

  T a;
  fillSample(a, 1);
  DORV_CHECK(AllOf(flagsOf(a)));
  // A type without members stays empty even after filling; any other must not.
  DORV_CHECK(a.isEmpty() == !hasMembers);
  DORV_CHECK(a == a);

  // Copy construction and assignment give equal, independent records.
  const T reference(a);
  // `reference` is never changed after this. Refilling both copies with other seeds and then
  // comparing `a` with it reveals a copy that shares nested data with `a`.
  T copy(a);
  DORV_CHECK(copy == a);
  T assigned;
  assigned = a;
  DORV_CHECK(assigned == a);
  fillSample(copy, 2);
  fillSample(assigned, 3);
  DORV_CHECK(a == reference);
  // Shows that the refill really changed the copy; otherwise the comparison with `reference` would
  // prove nothing.
  DORV_CHECK(!hasValues || !(copy == a));
  DORV_CHECK(!hasValues || !(assigned == a));
  DORV_CHECK(!hasMembers || !(empty == a));

  // Moving keeps the content; destruction through the polymorphic root.
  T moved(std::move(copy));
  T other;
  fillSample(other, 2);
  DORV_CHECK(moved == other);
  // The cast back is valid because the object was made as a T. reset() then deletes it through the
  // base pointer, which requires a virtual destructor there.
  std::unique_ptr<DorvJsonTransformable> owned = std::make_unique<T>(a);
  DORV_CHECK(*static_cast<T*>(owned.get()) == a);
  owned.reset();

  // if constexpr keeps the calls in this block from being compiled for records that are not
  // payloads and lack them.
  if constexpr (std::is_base_of_v<CmdData, T>) {
    DORV_CHECK(a.getDataType() == T::kDataType);
    std::shared_ptr<CmdData> clone = a.clone();
    // Asked in both directions, because equals is called through the base on one side and on the
    // record on the other.
    DORV_CHECK(clone->equals(a));
    DORV_CHECK(a.equals(*clone));
    // Samples 1 and 2 must differ exactly when the type has values; without values they must be
    // equal.
    DORV_CHECK(a.equals(other) == !hasValues);
  }
  if constexpr (std::is_base_of_v<DataSelectors, T>) {
    DORV_CHECK(a.clone()->equals(a));
    // No hasValues guard here: for every selector type, samples 1 and 2 have to differ.
    DORV_CHECK(!a.clone()->equals(other));
  }
  return out;
}

// The name a payload or selector reports for itself, taken from a default-constructed one. Other
// records give an empty text, which the test below accepts.
template <class T>
std::string TypeName() {
  if constexpr (std::is_base_of_v<CmdData, T>) return CmdData::getStringFromType(T().getDataType());
  if constexpr (std::is_base_of_v<DataSelectors, T>) return DataSelectors::getStringFromType(T().getDataType());
  return {};
}

TEST(GeneratedRecords, DefaultFlagsCopyEqualityAndDestruction) {
  struct Case {
    const char* name;
    Problems (*check)();
    std::string (*typeName)();
  };
// Makes one table row, including its trailing comma, so that the table macro can expand rows
// straight into the braces; #T is the name the reported one is compared with.
#define DORV_RECORD_CASE(T) {#T, &CheckRecord<T>, &TypeName<T>},
  const std::vector<Case> cases = {DORV_DATAGRAM_FOR_EACH_RECORD(DORV_RECORD_CASE)};
#undef DORV_RECORD_CASE
  // A table macro that expanded to little or nothing would let the loop below pass without
  // checking much.
  EXPECT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const Problems problems = c.check();
    std::string text;
    for (const auto& p : problems) text += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << c.name << ":" << text;
    const std::string typeName = c.typeName();
    EXPECT_TRUE(typeName.empty() || typeName == c.name) << c.name << " names itself " << typeName;
  }
}

// S is the selector type and E the element type it picks from; the static_assert stops the build
// if the table pairs them wrongly.
template <class S, class E>
Problems CheckSelector() {
  static_assert(std::is_same_v<typename S::TargetType, E>);
  Problems out;
  E e1, e2;
  fillSample(e1, 1);
  // The last part relies on samples 1 and 2 differing in at least one member that the selector
  // covers.
  fillSample(e2, 2);
  const E none;

  // A selector with nothing set picks every element.
  const S all;
  DORV_CHECK(all.selects(e1));
  DORV_CHECK(all.selects(none));

  S s;
  // Sets the selector's members from e1, so e1 must match and e2 must not.
  testing::selectorFromElement(s, e1);
  DORV_CHECK(s.selects(e1));
  // If nothing had been set, the selector would pick everything and the match with e1 would say
  // nothing.
  DORV_CHECK(!s.isEmpty());
  DORV_CHECK(!s.selects(e2));
  // An element lacking a selected member is not picked.
  DORV_CHECK(!s.selects(none));
  E copy(e1);
  // Matching goes by value: an equal element at another address is picked too.
  DORV_CHECK(s.selects(copy));
  return out;
}

TEST(GeneratedRecords, SelectorsPickWhatTheyName) {
  struct Case {
    const char* name;
    Problems (*check)();
  };
// Takes the pair from the table, but names the case after the selector alone.
#define DORV_SELECTOR_CASE(S, E) {#S, &CheckSelector<S, E>},
  const std::vector<Case> cases = {DORV_DATAGRAM_FOR_EACH_SELECTOR(DORV_SELECTOR_CASE)};
#undef DORV_SELECTOR_CASE
  for (const auto& c : cases) {
    const Problems problems = c.check();
    std::string text;
    for (const auto& p : problems) text += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << c.name << ":" << text;
  }
}

// Asserts directly instead of returning problems; it has to return void because ASSERT_EQ leaves
// the function with a plain return.
template <class L>
void CheckList() {
  // The elements a list holds must be the very type its selectors are made for.
  static_assert(std::is_same_v<typename L::ListType, typename L::SelectorsType::TargetType>);
  static_assert(std::is_base_of_v<CmdData, L>);
  L l;
  EXPECT_TRUE(l.isEmpty());
  EXPECT_TRUE(l.getList().empty());
  fillSample(l, 1);
  EXPECT_FALSE(l.isEmpty());
  // A filled list has two elements; the ASSERT protects the indexing below.
  ASSERT_EQ(l.getList().size(), 2u);
  // The two must differ, or code that mixes up or repeats elements would go unnoticed with such a
  // sample.
  EXPECT_FALSE(l.getList()[0] == l.getList()[1]);
}

TEST(GeneratedRecords, ListPayloadsExposeTheirElements) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
#define DORV_LIST_CASE(L) {#L, [] { CheckList<L>(); }},
  const std::vector<Case> cases = {DORV_DATAGRAM_FOR_EACH_LIST(DORV_LIST_CASE)};
#undef DORV_LIST_CASE
  for (const auto& c : cases) {
    // The checks stand in one template, so a failure has the same source line for every list; the
    // trace adds which list it was.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Checks one enumeration type: numbers to texts and back, then a text it does not know, which
// extendable types keep and the others refuse. values() must not be empty, since front() is used.
template <class E>
Problems CheckEnum() {
  Problems out;
  const auto values = E::values();
  DORV_CHECK(values.size() == E::kValueCount);
  // The default is the first value.
  DORV_CHECK(E().getValue() == values.front());
  for (std::uint32_t v : values) {
    const E e(v);
    DORV_CHECK(e.getValue() == v);
    // The trip from number to text to number also fails when two numbers share one text, because
    // one of them would come back as the other.
    const E back = E::fromString(e.toString());
    DORV_CHECK(back.getValue() == v);
    DORV_CHECK(back == e);
  }
  // Extendable enumerations must carry an unknown text unchanged, so that it can be written out
  // again as it was read.
  if constexpr (std::is_base_of_v<ExtendableSpineEnum, E>) {
    const E odd = E::fromString("notInTheSchema");
    DORV_CHECK(!odd.isKnown());
    DORV_CHECK(odd.toString() == "notInTheSchema");
    DORV_CHECK(odd == E::fromString("notInTheSchema"));
    // Equality has to look at the text: comparing only a common "unknown" state would make these
    // two equal.
    DORV_CHECK(!(odd == E::fromString("otherOddText")));
    // An unknown text must not pass for the first value, which is also the default.
    DORV_CHECK(!(odd == E(values.front())));
    const E copy(odd);
    DORV_CHECK(copy == odd);
  } else {
    bool refused = false;
    try {
      (void)E::fromString("notInTheSchema");
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    DORV_CHECK(refused);
  }
  return out;
}

TEST(GeneratedRecords, EnumerationsMapNumbersAndTexts) {
  struct Case {
    const char* name;
    Problems (*check)();
  };
#define DORV_ENUM_CASE(E) {#E, &CheckEnum<E>},
  const std::vector<Case> cases = {DORV_DATAGRAM_FOR_EACH_ENUM(DORV_ENUM_CASE)};
#undef DORV_ENUM_CASE
  for (const auto& c : cases) {
    const Problems problems = c.check();
    std::string text;
    for (const auto& p : problems) text += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << c.name << ":" << text;
  }
}

// Numbers the engine passes as plain integers must name these values.
TEST(GeneratedRecords, PinnedEnumerationNumbers) {
  // CheckEnum cannot notice a renumbering, since its round trip holds for any consistent
  // numbering; these literals can. The enumerator is wrapped in its class to reach getValue().
  EXPECT_EQ(EntityType(EntityType::Compressor).getValue(), 1u);
  EXPECT_EQ(EntityType(EntityType::ElectricalImmersionHeater).getValue(), 7u);
  EXPECT_EQ(EntityType(EntityType::HeatPumpAppliance).getValue(), 15u);
  EXPECT_EQ(EntityType(EntityType::Inverter).getValue(), 22u);
  EXPECT_EQ(EntityType(EntityType::SubMeterElectricity).getValue(), 29u);
  EXPECT_EQ(EntityType(EntityType::GridConnectionPointOfPremises).getValue(), 35u);
  EXPECT_EQ(EntityType(EntityType::EV).getValue(), 38u);
  EXPECT_EQ(EntityType(EntityType::EVSE).getValue(), 39u);
  EXPECT_EQ(EntityType(EntityType::CEM).getValue(), 41u);
  EXPECT_EQ(FeatureType(FeatureType::DeviceDiagnosis).getValue(), 5u);
  EXPECT_EQ(FeatureType(FeatureType::Generic).getValue(), 8u);
  EXPECT_EQ(FeatureType(FeatureType::LoadControl).getValue(), 10u);
  EXPECT_EQ(Role(Role::client).getValue(), 0u);
  EXPECT_EQ(Role(Role::server).getValue(), 1u);
  EXPECT_EQ(Function(Function::deviceDiagnosisHeartbeatData).getValue(), 11u);
  EXPECT_EQ(Function(Function::deviceDiagnosisStateData).getValue(), 13u);
  EXPECT_EQ(Function(Function::hvacOperationModeDescriptionListData).getValue(), 19u);
  EXPECT_EQ(Function(Function::hvacOverrunListData).getValue(), 21u);
  EXPECT_EQ(Function(Function::hvacSystemFunctionListData).getValue(), 23u);
  EXPECT_EQ(Function(Function::setpointListData).getValue(), 80u);
  EXPECT_EQ(Function(Function::incentiveTableData).getValue(), 129u);
  EXPECT_EQ(Function(Function::incentiveTableDescriptionData).getValue(), 130u);
  EXPECT_EQ(Function(Function::incentiveTableConstraintsData).getValue(), 131u);
  EXPECT_EQ(UnitOfMeasurement(UnitOfMeasurement::W).getValue(), 10u);
  EXPECT_EQ(UnitOfMeasurement(UnitOfMeasurement::pct).getValue(), 24u);
  EXPECT_EQ(ScopeType(ScopeType::activePowerLimit).getValue(), 73u);
  // A number has meaning only within its class: 10 is acPowerTotal here, W in UnitOfMeasurement
  // and LoadControl in FeatureType.
  EXPECT_EQ(ScopeType(ScopeType::acPowerTotal).getValue(), 10u);
  EXPECT_EQ(ScopeType(ScopeType::gridConsumption).getValue(), 34u);
  EXPECT_EQ(ScopeType(ScopeType::gridFeedIn).getValue(), 35u);
  EXPECT_EQ(ScopeType(ScopeType::acPower).getValue(), 38u);
  EXPECT_EQ(ScopeType(ScopeType::acCurrent).getValue(), 40u);
  EXPECT_EQ(ScopeType(ScopeType::acVoltage).getValue(), 41u);
  EXPECT_EQ(ScopeType(ScopeType::acFrequency).getValue(), 52u);
  EXPECT_EQ(ScopeType(ScopeType::acEnergyConsumed).getValue(), 67u);
  EXPECT_EQ(ScopeType(ScopeType::acEnergyProduced).getValue(), 68u);
  EXPECT_EQ(MeasurementType(MeasurementType::current).getValue(), 8u);
  EXPECT_EQ(MeasurementType(MeasurementType::energy).getValue(), 12u);
  EXPECT_EQ(MeasurementType(MeasurementType::frequency).getValue(), 14u);
  EXPECT_EQ(MeasurementType(MeasurementType::power).getValue(), 26u);
  EXPECT_EQ(MeasurementType(MeasurementType::voltage).getValue(), 39u);
  EXPECT_EQ(DeviceConfigurationKeyName(DeviceConfigurationKeyName::pvCurtailmentLimitFactor).getValue(), 1u);
  EXPECT_EQ(DeviceConfigurationKeyName(DeviceConfigurationKeyName::failsafeConsumptionActivePowerLimit).getValue(), 14u);
  EXPECT_EQ(DeviceConfigurationKeyName(DeviceConfigurationKeyName::failsafeDurationMinimum).getValue(), 31u);
  EXPECT_EQ(DeviceConfigurationKeyValueType(DeviceConfigurationKeyValueType::scaledNumber).getValue(), 6u);
  EXPECT_EQ(LoadControlLimitType(LoadControlLimitType::signDependentAbsValueLimit).getValue(), 2u);
  EXPECT_EQ(PowerSequenceState(PowerSequenceState::inactive).getValue(), 5u);
  EXPECT_EQ(PowerSequenceState(PowerSequenceState::invalid).getValue(), 7u);
  EXPECT_EQ(HvacOverrunStatus(HvacOverrunStatus::inactive).getValue(), 3u);
  EXPECT_EQ(DeviceDiagnosisOperatingState(DeviceDiagnosisOperatingState::failure).getValue(), 2u);
  EXPECT_EQ(ElectricalConnectionPhaseName(ElectricalConnectionPhaseName::ca).getValue(), 5u);

  // Payload types are numbered apart from Function even where the names agree:
  // deviceDiagnosisHeartbeatData is 19 here but 11 as a Function, so the two must not be cast into
  // each other. The list pins selected types, which is why the numbers have gaps.
  const std::vector<std::pair<CmdData::Type, std::uint32_t>> types = {
      {CmdData::Type::deviceConfigurationKeyValueDescriptionListData, 17},
      {CmdData::Type::deviceConfigurationKeyValueListData, 18},
      {CmdData::Type::deviceDiagnosisHeartbeatData, 19},
      {CmdData::Type::deviceDiagnosisStateData, 21},
      {CmdData::Type::electricalConnectionCharacteristicListData, 24},
      {CmdData::Type::hvacOperationModeDescriptionListData, 29},
      {CmdData::Type::hvacOverrunDescriptionListData, 30},
      {CmdData::Type::hvacOverrunListData, 31},
      {CmdData::Type::hvacSystemFunctionDescriptionListData, 32},
      {CmdData::Type::hvacSystemFunctionListData, 33},
      {CmdData::Type::hvacSystemFunctionOperationModeRelationListData, 34},
      {CmdData::Type::hvacSystemFunctionSetpointRelationListData, 36},
      {CmdData::Type::incentiveTableConstraintsData, 40},
      {CmdData::Type::incentiveTableData, 41},
      {CmdData::Type::incentiveTableDescriptionData, 42},
      {CmdData::Type::loadControlLimitDescriptionListData, 45},
      {CmdData::Type::loadControlLimitListData, 46},
      {CmdData::Type::measurementConstraintsListData, 49},
      {CmdData::Type::measurementDescriptionListData, 50},
      {CmdData::Type::measurementListData, 51},
      {CmdData::Type::nodeManagementSubscriptionRequestCall, 74},
      {CmdData::Type::setpointConstraintsListData, 100},
      {CmdData::Type::setpointListData, 102},
      {CmdData::Type::timeSeriesDescriptionListData, 137},
      {CmdData::Type::timeSeriesListData, 138},
  };
  for (const auto& [type, number] : types) {
    // Compares the raw number and puts the type's name in the message, as the loop's source line
    // is the same for every row.
    EXPECT_EQ(static_cast<std::uint32_t>(type), number) << CmdData::getStringFromType(type);
  }
}

}  // namespace
}  // namespace dorv_datagram
