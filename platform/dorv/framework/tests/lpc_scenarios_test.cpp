// The selectors that the five scenarios of the limitation of power
// consumption make from an entity's cached data.
#include "platform/dorv/framework/lpc_scenarios.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::generic::client {
namespace {

using core::client::SpineDataGetter;
namespace dd = dorv_datagram;

// Makes new scenario objects on each call. What outlasts two rounds of makeSelectors is therefore
// held by the getter, not by the scenarios. The last test addresses them by position, so the order
// here has to stay.
std::vector<std::shared_ptr<core::client::Specialization>> all() {
  return {std::make_shared<LimitationOfPowerConsumptionConsumptionPowerLimit>(),
          std::make_shared<LimitationOfPowerConsumptionPowerConsumptionNominalMax>(),
          std::make_shared<LimitationOfPowerConsumptionFailsafeDurationMinimum>(),
          std::make_shared<LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit>(),
          std::make_shared<LimitationOfPowerConsumptionContractualConsumptionNominalMax>()};
}

// Scope and direction are the two properties that decide whether a limit is selected; the id shows
// afterwards which ones were.
dd::LoadControlLimitDescriptionData limitDescription(std::uint32_t id, std::uint32_t scope, dd::EnergyDirection d) {
  dd::LoadControlLimitDescriptionData description;
  description.setLimitId(id);
  description.setScopeType(dd::ScopeType(scope));
  description.setLimitDirection(d);
  return description;
}

dd::DeviceConfigurationKeyValueDescriptionData keyDescription(std::uint32_t id, std::uint32_t name) {
  dd::DeviceConfigurationKeyValueDescriptionData description;
  description.setKeyId(id);
  description.setKeyName(dd::DeviceConfigurationKeyName(name));
  return description;
}

// Context and type decide the selection. The value only repeats the id, and no expectation reads
// it.
dd::ElectricalConnectionCharacteristicData characteristic(std::uint32_t id, std::uint32_t context, std::uint32_t type) {
  dd::ElectricalConnectionCharacteristicData c;
  c.setCharacteristicId(id);
  c.setCharacteristicContext(dd::ElectricalConnectionCharacteristicContext(context));
  c.setCharacteristicType(dd::ElectricalConnectionCharacteristicType(type));
  c.setValue(dd::ScaledNumber(id, 0));
  return c;
}

std::vector<std::uint32_t> limitIds(const SpineDataGetter& getter) {
  std::vector<std::uint32_t> ids;
  // The cast is unchecked, so it holds only as long as the list under kLimit contains selectors of
  // this one type.
  for (const auto& s : getter.getSelectorList(lpc_ids::kLimit))
    ids.push_back(static_cast<const dd::LoadControlLimitListDataSelectors&>(*s).getLimitId());
  return ids;
}

// The description list and the value list use different selector classes, hence the template. S
// has to be the class stored under the given id, because the cast does not check it.
template <class S>
std::vector<std::uint32_t> keyIds(const SpineDataGetter& getter, int id) {
  std::vector<std::uint32_t> ids;
  for (const auto& s : getter.getSelectorList(id)) ids.push_back(static_cast<const S&>(*s).getKeyId());
  return ids;
}

// Runs the scenarios three times over one getter: with nothing cached, with all three lists
// cached, and after only the limits have changed.
TEST(LpcScenarios, SelectorsComeFromTheEntitysCachedData) {
  SpineDataGetter getter;
  for (const auto& s : all()) s->makeSelectors(getter);
  // Without descriptions no scenario may leave a selector behind, not even one that selects
  // everything.
  for (int id : {10003, 10004, 10005, 10006, 10007, 10008, 10009}) EXPECT_FALSE(getter.hasSelectors(id)) << id;

  auto limits = std::make_shared<dd::LoadControlLimitDescriptionListData>();
  // Limit 1 fails on its direction and limit 3 on its scope, which leaves 2 and 4. Two matches
  // also show that the search does not stop at the first.
  limits->setLoadControlLimitDescriptionData({limitDescription(1, 73, dd::EnergyDirection::produce),
                                              limitDescription(2, 73, dd::EnergyDirection::consume),
                                              limitDescription(3, 72, dd::EnergyDirection::consume),
                                              limitDescription(4, 73, dd::EnergyDirection::consume)});
  getter.storeReceivedData(limits);
  auto keys = std::make_shared<dd::DeviceConfigurationKeyValueDescriptionListData>();
  // Name 14 occurs twice and leads to keys 5 and 8, name 31 leads to key 6, and no scenario asks
  // for 15. Each match is expected in two lists, one for the descriptions and one for the values.
  keys->setDeviceConfigurationKeyValueDescriptionData(
      {keyDescription(5, 14), keyDescription(6, 31), keyDescription(7, 15), keyDescription(8, 14)});
  getter.storeReceivedData(keys);
  auto characteristics = std::make_shared<dd::ElectricalConnectionCharacteristicListData>();
  // The first entry has a wanted type but context 0, so only the second and third may lead to
  // selectors.
  characteristics->setElectricalConnectionCharacteristicData(
      {characteristic(1, 0, 3), characteristic(2, 1, 3), characteristic(3, 1, 9)});
  getter.storeReceivedData(characteristics);
  for (const auto& s : all()) s->makeSelectors(getter);

  EXPECT_EQ(limitIds(getter), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ((keyIds<dd::DeviceConfigurationKeyValueDescriptionListDataSelectors>(getter, 10005)),
            (std::vector<std::uint32_t>{5, 8}));
  EXPECT_EQ((keyIds<dd::DeviceConfigurationKeyValueListDataSelectors>(getter, 10006)), (std::vector<std::uint32_t>{5, 8}));
  EXPECT_EQ((keyIds<dd::DeviceConfigurationKeyValueDescriptionListDataSelectors>(getter, 10007)),
            (std::vector<std::uint32_t>{6}));
  EXPECT_EQ((keyIds<dd::DeviceConfigurationKeyValueListDataSelectors>(getter, 10008)), (std::vector<std::uint32_t>{6}));
  // The characteristics in the entity's own context: one selector each, by context and type.
  for (auto [id, type] : {std::pair{10009, 3u}, std::pair{10004, 9u}}) {
    const auto selectors = getter.getSelectorList(id);
    ASSERT_EQ(selectors.size(), 1u) << id;
    const auto& s = static_cast<const dd::ElectricalConnectionCharacteristicListDataSelectors&>(*selectors.front());
    EXPECT_EQ(s.getCharacteristicType().getValue(), type);
    // For type 3 this record differs in its context alone, so the context must be part of the
    // comparison.
    EXPECT_FALSE(s.selects(characteristic(1, 0, 3)));
    // Id 7 was never cached; that it is selected shows that the selector does not compare ids.
    EXPECT_TRUE(s.selects(characteristic(7, 1, type)));
  }

  // New descriptions replace the selectors; unchanged ones leave them as they are.
  limits->setLoadControlLimitDescriptionData({limitDescription(9, 73, dd::EnergyDirection::consume)});
  getter.storeReceivedData(limits);
  // A copy of the list, so the old selector is still at hand for comparison after the next round.
  auto before = getter.getSelectorList(10006);
  for (const auto& s : all()) s->makeSelectors(getter);
  // The new id takes the place of 2 and 4 instead of joining them.
  EXPECT_EQ(limitIds(getter), (std::vector<std::uint32_t>{9}));
  // The key descriptions did not change, so the same selector object has to be there, not merely
  // an equal one.
  EXPECT_EQ(getter.getSelectorList(10006).front(), before.front());
}

// The indexes follow the order in all(). The last scenario is asked about a type that belongs to
// the first and has to decline it.
TEST(LpcScenarios, AllFiveAnswerForTheirData) {
  const auto scenarios = all();
  EXPECT_TRUE(scenarios[0]->handlesDataType(dd::CmdData::Type::loadControlLimitListData));
  EXPECT_TRUE(scenarios[1]->handlesDataType(dd::CmdData::Type::electricalConnectionCharacteristicListData));
  EXPECT_TRUE(scenarios[2]->handlesDataType(dd::CmdData::Type::deviceConfigurationKeyValueListData));
  EXPECT_TRUE(scenarios[3]->handlesDataType(dd::CmdData::Type::deviceConfigurationKeyValueDescriptionListData));
  EXPECT_FALSE(scenarios[4]->handlesDataType(dd::CmdData::Type::loadControlLimitListData));
  for (const auto& s : scenarios) EXPECT_FALSE(s->getIdentifier().empty());
}

}  // namespace
}  // namespace dorv::usecase::generic::client
