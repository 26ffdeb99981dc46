// Operation modes of a remote room or hot-water circuit from its HVAC data:
// duplicate ids, types without a mode, relations to undescribed modes, and
// modes related to several setpoints (auto and others).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/hvac/operation_modes.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"

namespace dorv::usecase::hvac::client::operation_modes {
namespace {

using namespace client::test_support;
using Mode = OperationMode;

// Builds a typed list from JSON text, finding the record name through the list's own type
// constant, so a caller names just the C++ type. The result is null if the parsed data is of
// another type, and the helpers below dereference it at once.
template <class List>
std::shared_ptr<const List> listOf(const std::string& text) {
  const std::string name = dd::CmdData::getStringFromType(List::kDataType);
  // The lookup gets the type name with its first letter in upper case, so a name beginning with
  // "hvac" is passed as "Hvac". The name must not be empty: substr(1) would throw.
  auto data = dd::cmdDataFromJsonByName(std::string(1, static_cast<char>(std::toupper(name[0]))) + name.substr(1),
                                        parse(text), "test");
  return std::dynamic_pointer_cast<const List>(std::shared_ptr<const dd::CmdData>(std::move(data)));
}

// Wraps a bare JSON array in the object the list type expects, so the test cases state just their
// items. The entries are returned by value because the list object itself is released when the
// function ends.
std::vector<Description> descriptions(const std::string& items) {
  return listOf<dd::HvacOperationModeDescriptionListData>(R"({"hvacOperationModeDescriptionData": )" + items + "}")
      ->getList();
}
std::vector<ModeRelation> modeRelations(const std::string& items) {
  return listOf<dd::HvacSystemFunctionOperationModeRelationListData>(
             R"({"hvacSystemFunctionOperationModeRelationData": )" + items + "}")
      ->getList();
}
std::vector<SetpointRelation> setpointRelationList(const std::string& items) {
  return listOf<dd::HvacSystemFunctionSetpointRelationListData>(
             R"({"hvacSystemFunctionSetpointRelationData": )" + items + "}")
      ->getList();
}

Mode m(Mode::Value v) { return Mode(v); }

// Adds nothing to the base; it is needed for the Debug level set there, without which the expected
// debug lines could be missing.
class OperationModes : public UcLogTest {};

// Ids 1 to 4 stand for auto, on, off and eco. The tests below use these ids in their relations, so
// changing one here changes their expected modes.
const char* kFourModes = R"([{"operationModeId": 1, "operationModeType": "auto"},
  {"operationModeId": 2, "operationModeType": "on"}, {"operationModeId": 3, "operationModeType": "off"},
  {"operationModeId": 4, "operationModeType": "eco"}])";

// A mode counts as supported when a relation names its id and a usable description gives that id a
// mode. The cases drop one or the other side and list the debug lines this must leave.
TEST_F(OperationModes, SupportedModesFollowTheRelations) {
  const struct {
    const char* name;
    const char* descriptions;
    const char* relations;
    // A set, so the order of ids in a relation does not matter: [4, 2, 1, 3] gives the same result
    // as any other order.
    std::set<Mode> expected;
    std::vector<std::string> lines;
  } kCases[] = {
      {"all related", kFourModes, R"([{"systemFunctionId": 1, "operationModeId": [4, 2, 1, 3]}])",
       {m(Mode::Value::auto_), m(Mode::Value::on), m(Mode::Value::off), m(Mode::Value::eco)}, {}},
      {"only the related", kFourModes, R"([{"systemFunctionId": 1, "operationModeId": [3]}])",
       {m(Mode::Value::off)}, {}},
      {"a later description of an id replaces an earlier one",
       R"([{"operationModeId": 1, "operationModeType": "on"}, {"operationModeId": 1, "operationModeType": "eco"}])",
       R"([{"systemFunctionId": 1, "operationModeId": [1]}])", {m(Mode::Value::eco)}, {}},
      {"a refused type between two valid ones",
       R"([{"operationModeId": 1, "operationModeType": "on"}, {"operationModeId": 2, "operationModeType": 7},
           {"operationModeId": 3, "operationModeType": "off"}])",
       R"([{"systemFunctionId": 1, "operationModeId": [1, 2, 3]}])", {m(Mode::Value::on), m(Mode::Value::off)},
       {"Ignoring invalid operation mode description (no operation mode for the type \"7\")",
        "System function 1 is mapped to unknown operation mode 2. Ignoring..."}},
      {"an undescribed id", R"([{"operationModeId": 1, "operationModeType": "on"},
           {"operationModeId": 2, "operationModeType": "off"}])",
       R"([{"systemFunctionId": 5, "operationModeId": [1, 2, 7]}])", {m(Mode::Value::on), m(Mode::Value::off)},
       {"System function 5 is mapped to unknown operation mode 7. Ignoring..."}},
      {"no relations", kFourModes, "[]", {}, {}},
      {"no descriptions", "[]", R"([{"systemFunctionId": 1, "operationModeId": [1]}])", {},
       {"System function 1 is mapped to unknown operation mode 1. Ignoring..."}},
      {"a description without type or id", R"([{"operationModeId": 1}, {"operationModeType": "on"}])",
       R"([{"systemFunctionId": 1, "operationModeId": [0, 1]}])", {},
       {"Ignoring invalid operation mode description (no operation mode type)",
        "Ignoring invalid operation mode description (no operation mode id)",
        "System function 1 is mapped to unknown operation mode 0. Ignoring...",
        "System function 1 is mapped to unknown operation mode 1. Ignoring..."}},
  };
  for (const auto& c : kCases) {
    // The sink lives for the whole test, so without this a case would also see the lines of the
    // cases before it.
    logs.clear();
    // In the case of the refused type, id 2 has type 7 and gets no mode. The relation [1, 2, 3]
    // then finds on and off, and id 2 is logged a second time as unknown: a bad description costs
    // its own mode and leaves the neighbours intact.
    EXPECT_EQ(supportedModes(descriptions(c.descriptions), modeRelations(c.relations)), c.expected) << c.name;
    auto lines = logs.texts(kLogger, dorv_logging::Level::Debug);
    // Both sides are sorted, so the test fixes which lines appear and how often, but not their
    // order.
    std::sort(lines.begin(), lines.end());
    auto expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << c.name;
  }
}

// Checks the two maps between modes and setpoints. A mode enters them when its relations together
// name exactly one distinct setpoint: 9 given twice counts as one, while eco with 6 and 7 from two
// separate relations counts as two and is left out.
TEST_F(OperationModes, SetpointRelationsResolveModesWithOneSetpoint) {
  const auto list = listOf<dd::HvacOperationModeDescriptionListData>(
      std::string(R"({"hvacOperationModeDescriptionData": )") + kFourModes + "}");
  const struct {
    const char* name;
    const char* relations;
    // Not simply the reverse of `byMode`. With setpoint 20 shared by eco and on, this map keeps 20
    // for eco alone, while `byMode` has 20 for both. Eco stands first in those relations, so
    // "later" does not mean the position there.
    std::map<std::uint32_t, Mode> bySetpoint;
    std::map<Mode, std::uint32_t> byMode;
    // The level depends on the mode: several setpoints are expected of auto and give a debug line,
    // whereas for another mode they give a warning. A relation with an unknown or absent mode id
    // gives a debug line, and an empty setpoint list gives none.
    std::vector<std::string> debug;
    std::vector<std::string> warnings;
  } kCases[] = {
      {"one each",
       R"([{"operationModeId": 2, "setpointId": [10]}, {"operationModeId": 4, "setpointId": [11]}])",
       {{10, m(Mode::Value::on)}, {11, m(Mode::Value::eco)}},
       {{m(Mode::Value::on), 10}, {m(Mode::Value::eco), 11}}, {}, {}},
      {"auto cycles between two",
       R"([{"operationModeId": 1, "setpointId": [3, 4]}, {"operationModeId": 2, "setpointId": [5]}])",
       {{5, m(Mode::Value::on)}}, {{m(Mode::Value::on), 5}}, {"Operation mode auto cycles between 2 modes"}, {}},
      {"another mode with several",
       R"([{"operationModeId": 4, "setpointId": [6]}, {"operationModeId": 4, "setpointId": [7]},
           {"operationModeId": 3, "setpointId": [8]}])",
       {{8, m(Mode::Value::off)}}, {{m(Mode::Value::off), 8}}, {},
       {"Operation mode \"eco\" is mapped to multiple setpoints"}},
      {"the same setpoint twice counts once",
       R"([{"operationModeId": 2, "setpointId": [9]}, {"operationModeId": 2, "setpointId": [9]}])",
       {{9, m(Mode::Value::on)}}, {{m(Mode::Value::on), 9}}, {}, {}},
      {"an undescribed mode and an empty setpoint list",
       R"([{"operationModeId": 12, "setpointId": [1]}, {"operationModeId": 3, "setpointId": []},
           {"setpointId": [2]}])",
       {},
       {},
       {"Encountered unknown operation mode ID in system function setpoint relations",
        "Encountered unknown operation mode ID in system function setpoint relations"},
       {}},
      {"two modes share a setpoint: the later mode owns it",
       R"([{"operationModeId": 4, "setpointId": [20]}, {"operationModeId": 2, "setpointId": [20]}])",
       {{20, m(Mode::Value::eco)}}, {{m(Mode::Value::on), 20}, {m(Mode::Value::eco), 20}}, {}, {}},
  };
  for (const auto& c : kCases) {
    logs.clear();
    const auto maps = setpointRelations(list, setpointRelationList(c.relations));
    // Filled from the descriptions, so it has four entries even in the case where no relation
    // leads to a setpoint.
    EXPECT_EQ(maps.operationModesById.size(), 4u) << c.name;
    EXPECT_EQ(maps.operationModesBySetpoint, c.bySetpoint) << c.name;
    EXPECT_EQ(maps.setpointsByOperationMode, c.byMode) << c.name;
    // Unlike the test above, the lines are compared unsorted, so their order counts here.
    EXPECT_EQ(logs.texts(kLogger, dorv_logging::Level::Debug), c.debug) << c.name;
    EXPECT_EQ(logs.texts(kLogger, dorv_logging::Level::Warning), c.warnings) << c.name;
  }
}

// Either input missing gives an empty result, and that includes the map by id.
TEST_F(OperationModes, SetpointRelationsWithoutDataStayEmpty) {
  const auto some = setpointRelationList(R"([{"operationModeId": 2, "setpointId": [10]}])");
  EXPECT_TRUE(setpointRelations(nullptr, some).operationModesById.empty());
  const auto list = listOf<dd::HvacOperationModeDescriptionListData>(
      std::string(R"({"hvacOperationModeDescriptionData": )") + kFourModes + "}");
  const auto none = setpointRelations(list, {});
  // The four descriptions are present, yet without relations even the map by id stays empty; the
  // test before this one gets four entries from the same list as soon as there are relations.
  EXPECT_TRUE(none.operationModesById.empty());
  EXPECT_TRUE(none.setpointsByOperationMode.empty());

  // From a getter: the whole cached description list, the selected relations.
  core::client::SpineDataGetter getter;
  // Selects system function 1 under the id 31 that is passed to readSetpointRelations. The cached
  // relations also hold function 2, so that the effect of the selection can be seen.
  auto selector = std::make_shared<dd::HvacSystemFunctionSetpointRelationListDataSelectors>();
  selector->setSystemFunctionId(1);
  getter.registerSelector(31, dd::Function::hvacSystemFunctionSetpointRelationListData, selector);
  getter.storeReceivedData(listOf<dd::HvacSystemFunctionSetpointRelationListData>(
      R"({"hvacSystemFunctionSetpointRelationData": [{"systemFunctionId": 1, "operationModeId": 2, "setpointId": [10]},
          {"systemFunctionId": 2, "operationModeId": 4, "setpointId": [11]}]})"));
  // The relations are cached but no description list is, which gives the same empty result as
  // passing null.
  EXPECT_TRUE(readSetpointRelations(getter, 31).operationModesById.empty());
  getter.storeReceivedData(list);
  const auto maps = readSetpointRelations(getter, 31);
  EXPECT_EQ(maps.operationModesById.size(), 4u);
  // Mode 2 is on, with setpoint 10. The entry for mode 4 and setpoint 11 belongs to function 2 and
  // is filtered out by the selector.
  EXPECT_EQ(maps.setpointsByOperationMode, (std::map<Mode, std::uint32_t>{{m(Mode::Value::on), 10}}));
}

TEST_F(OperationModes, LookupsTakeTheFirstMatchingDescription) {
  // Id 4 occurs three times, first with a refused type, then as eco, then as off; eco occurs under
  // the ids 4 and 9. The last entry has a type but no id. Each lookup below depends on this order.
  const auto list = descriptions(R"([{"operationModeId": 4, "operationModeType": 7},
    {"operationModeId": 4, "operationModeType": "eco"}, {"operationModeId": 9, "operationModeType": "eco"},
    {"operationModeId": 4, "operationModeType": "off"}, {"operationModeType": "on"}])");
  SystemFunction function;
  function.setSystemFunctionId(1);
  EXPECT_FALSE(currentMode(list, function)) << "no current mode id";
  function.setCurrentOperationModeId(4);
  // The first entry with id 4 has no usable type and is passed over with a debug line; the next
  // gives eco. The entry with off is not taken, as the search ends at the first usable match.
  EXPECT_EQ(currentMode(list, function), m(Mode::Value::eco));
  EXPECT_EQ(logs.texts(kLogger, dorv_logging::Level::Debug),
            std::vector<std::string>{"Ignoring invalid operation mode description (no operation mode for the type \"7\")"});
  function.setCurrentOperationModeId(5);
  EXPECT_FALSE(currentMode(list, function));

  int refused = 0;
  // modeIdOf leaves it to the caller what happens with a refused description; here it is counted
  // in place of being logged.
  const auto count = [&refused](const std::invalid_argument&) { ++refused; };
  EXPECT_EQ(modeIdOf(m(Mode::Value::eco), list, count), 4u);
  // Just the entry with type 7 was refused on the way to eco, which is found under id 4, ahead of
  // the one under id 9.
  EXPECT_EQ(refused, 1);
  // Going from mode to id, off also leads to 4. The lookup by id gave eco for 4, so the two
  // directions need not agree when an id is described more than once.
  EXPECT_EQ(modeIdOf(m(Mode::Value::off), list, count), 4u);
  EXPECT_FALSE(modeIdOf(m(Mode::Value::auto_), list, count));
  EXPECT_FALSE(modeIdOf(m(Mode::Value::on), list, count)) << "a description without id gives none";
}

}  // namespace
}  // namespace dorv::usecase::hvac::client::operation_modes
