/*
 * Turns the tariff and plan ids found in an entity's cached data into the selectors for its
 * committed and preliminary sides. Each makeSelectors call collects the ids afresh in ascending
 * order, picks one by position, wraps it in the selector class that fits the function, and
 * replaces what the getter holds under fixed data ids. The scenarios keep only the side and data
 * ids given at construction, so the result depends on the cache alone. The key scenarios and the
 * unsolicited-update ones merely configure their base class.
 */
#include "platform/dorv/framework/itpcm_scenarios.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/incentivetable.h"
#include "platform/dorv/spine/timeseries.h"

namespace dorv::usecase::hvac::client {
namespace {

using core::client::cachedList;
using core::client::scenarioProperty;
using core::client::Specialization;
using core::client::SpineDataGetter;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;
using SelectorList = SpineDataGetter::SelectorList;
using KeyName = dorv_datagram::DeviceConfigurationKeyName;

// The key functions, needed and only read.
constexpr core::client::KeyScenario::Access kKeyAccess{true, false};

// One flag covers all three functions, so a scenario requires them together or takes them together
// as optional. Only the committed table scenario passes true.
std::vector<Specialization::Property> tableProperties(bool mandatory) {
  return {scenarioProperty(FeatureType::IncentiveTable, Function::incentiveTableConstraintsData, mandatory, false),
          scenarioProperty(FeatureType::IncentiveTable, Function::incentiveTableDescriptionData, mandatory, true),
          scenarioProperty(FeatureType::IncentiveTable, Function::incentiveTableData, mandatory, true)};
}

// Takes no flag, unlike tableProperties: no plan scenario makes these functions mandatory.
std::vector<Specialization::Property> planProperties() {
  return {scenarioProperty(FeatureType::TimeSeries, Function::timeSeriesDescriptionListData, false, false),
          scenarioProperty(FeatureType::TimeSeries, Function::timeSeriesListData, false, false)};
}

// The tariff ids the entity names, ascending: [0] committed, [1] preliminary.
std::vector<std::uint32_t> tariffIds(const SpineDataGetter& getter) {
  // The set does two jobs: it sorts, and it merges a tariff named in several lists. Without the
  // merging, a repeated id would take position 1 and pass for the preliminary tariff. Example:
  // descriptions name 7 and 3, tables 3, constraints 7; the result is 3, 7, so 3 is committed and
  // 7 preliminary.
  std::set<std::uint32_t> ids;
  // Each of the three lists may be missing from the cache and is then skipped; an id found in just
  // one of them is enough. Entries without a tariff or tariff id add nothing.
  if (auto list = cachedList<dorv_datagram::IncentiveTableDescriptionData>(getter))
    for (const auto& d : list->getList())
      if (d.getTariffDescriptionIsSet() && d.getTariffDescription().getTariffIdIsSet())
        ids.insert(d.getTariffDescription().getTariffId());
  if (auto list = cachedList<dorv_datagram::IncentiveTableData>(getter))
    for (const auto& t : list->getList())
      if (t.getTariffIsSet() && t.getTariff().getTariffIdIsSet()) ids.insert(t.getTariff().getTariffId());
  // Positions are relative to what is cached at the moment. While only 7 is known it is the
  // committed tariff; once 3 turns up in any list, 3 takes that place and 7 becomes the
  // preliminary one.
  if (auto list = cachedList<dorv_datagram::IncentiveTableConstraintsData>(getter))
    for (const auto& c : list->getList())
      if (c.getTariffIsSet() && c.getTariff().getTariffIdIsSet()) ids.insert(c.getTariff().getTariffId());
  return {ids.begin(), ids.end()};
}

// The plan ids among the time-series descriptions, ascending.
std::vector<std::uint32_t> planIds(const SpineDataGetter& getter) {
  // Only ids of type plan may enter, since other time series would shift the positions. Example: 2
  // of another type, 4 and 9 of type plan give 4, 9, so 4 is the committed plan although 2 is
  // lower.
  std::set<std::uint32_t> ids;
  if (auto list = cachedList<dorv_datagram::TimeSeriesDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getTimeSeriesIdIsSet() && d.getTimeSeriesTypeIsSet() &&
          d.getTimeSeriesType() == dorv_datagram::TimeSeriesType::plan)
        ids.insert(d.getTimeSeriesId());
  return {ids.begin(), ids.end()};
}

// The ids of the side (`index` 0 committed, 1 preliminary), none or one.
std::vector<std::uint32_t> sideOf(const std::vector<std::uint32_t>& ids, std::size_t index) {
  // Expects ids sorted and free of duplicates, as tariffIds and planIds return them. With the
  // single id 3, index 0 gives 3, while index 1 fails the test 1 > 1 and gives an empty vector,
  // which the selector builders turn into an empty list.
  if (ids.size() > index) return {ids[index]};
  return {};
}

// A selector of class S with the tariff (of selector class T) of each id.
template <class S, class T>
SelectorList tariffSelectors(const std::vector<std::uint32_t>& tariffs) {
  SelectorList selectors;
  for (const std::uint32_t tariff : tariffs) {
    T t;
    t.setTariffId(tariff);
    // Every id gets a selector object of its own, because the list holds pointers and a shared
    // object would end up carrying the last tariff for all entries.
    auto s = std::make_shared<S>();
    s->setTariff(t);
    selectors.push_back(std::move(s));
  }
  return selectors;
}

SelectorList constraintsSelectors(const std::vector<std::uint32_t>& tariffs) {
  return tariffSelectors<dorv_datagram::IncentiveTableConstraintsDataSelectors, dorv_datagram::TariffListDataSelectors>(
      tariffs);
}

// The nested tariff selector is a different class here than for constraints and tables, so the two
// template arguments have to be changed as a pair.
SelectorList descriptionSelectors(const std::vector<std::uint32_t>& tariffs) {
  return tariffSelectors<dorv_datagram::IncentiveTableDescriptionDataSelectors,
                         dorv_datagram::TariffDescriptionListDataSelectors>(tariffs);
}

}  // namespace

// The identifier serves for both text arguments of the base, and the mandatory flag goes to the
// scenario as well as to its table functions, which keeps the two in agreement.
ItpcmTariffScenario::ItpcmTariffScenario(std::string identifier, bool mandatory, std::size_t side, Ids ids)
    : ScenarioBase(identifier, identifier, mandatory, tableProperties(mandatory)), side_(side), ids_(ids) {}

// The tariff is determined once, so the three selector sets of a call refer to the same one. There
// is no early return when the side has no tariff: the empty lists must still be handed over to
// replace selectors of an earlier call.
void ItpcmTariffScenario::makeSelectors(SpineDataGetter& getter) const {
  const auto tariff = sideOf(tariffIds(getter), side_);
  // The same flag chooses the function and the selector class, which must match. The committed
  // side thus puts a constraints selector under 35, the preliminary side a description selector
  // under 49.
  getter.replaceSelectors(ids_.presence,
                          ids_.presenceIsConstraints ? Function(Function::incentiveTableConstraintsData)
                                                     : Function(Function::incentiveTableDescriptionData),
                          ids_.presenceIsConstraints ? constraintsSelectors(tariff) : descriptionSelectors(tariff));
  getter.replaceSelectors(
      ids_.table, Function::incentiveTableData,
      tariffSelectors<dorv_datagram::IncentiveTableDataSelectors, dorv_datagram::TariffListDataSelectors>(tariff));
  getter.replaceSelectors(ids_.description, Function::incentiveTableDescriptionData, descriptionSelectors(tariff));
}

ItpcmPlanScenario::ItpcmPlanScenario(std::string identifier, std::size_t side, int descriptionId, int valueId)
    : ScenarioBase(identifier, identifier, false, planProperties()),
      side_(side),
      descriptionId_(descriptionId),
      valueId_(valueId) {}

void ItpcmPlanScenario::makeSelectors(SpineDataGetter& getter) const {
  using core::client::selectorsOf;
  // Same scheme as for tariffs: one lookup feeds both the description and the value selectors, and
  // an empty result clears both.
  const auto plan = sideOf(planIds(getter), side_);
  getter.replaceSelectors(descriptionId_, Function::timeSeriesDescriptionListData,
                          selectorsOf(plan, &dorv_datagram::TimeSeriesDescriptionListDataSelectors::setTimeSeriesId));
  getter.replaceSelectors(valueId_, Function::timeSeriesListData,
                          selectorsOf(plan, &dorv_datagram::TimeSeriesListDataSelectors::setTimeSeriesId));
}

// The description id comes before the value id in the base's arguments; both are plain integers,
// so the compiler would not notice a swap.
IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability::
    IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability()
    : KeyScenario("itpcmConcurrentSimulationCapability", "itpcmConcurrentSimulationCapability",
                  KeyName::incentivesSimulationConcurrent, itpcm_ids::kConcurrentDescription, itpcm_ids::kConcurrent,
                  kKeyAccess) {}

IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles::
    IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles()
    : KeyScenario("itpcmMaxSimulationCycles", "itpcmMaxSimulationCycles", KeyName::incentivesSimulationCyclesMax,
                  itpcm_ids::kCyclesDescription, itpcm_ids::kCycles, kKeyAccess) {}

IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest::
    IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest()
    : KeyScenario("itpcmTimeoutIncentiveRequest", "itpcmTimeoutIncentiveRequest",
                  KeyName::incentivesTimeoutIncentiveRequest, itpcm_ids::kRequestTimeoutDescription,
                  itpcm_ids::kRequestTimeout, kKeyAccess) {}

IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable::
    IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable()
    : KeyScenario("itpcmTimeoutWaitWriteable", "itpcmTimeoutWaitWriteable", KeyName::incentivesWaitIncentiveWriteable,
                  itpcm_ids::kWaitWriteableDescription, itpcm_ids::kWaitWriteable, kKeyAccess) {}

// The braces fill Ids by position: presence, its kind, table, description. Exchanging the table
// and description ids would still compile.
IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable::
    IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable()
    : ItpcmTariffScenario("itpcmCommittedIncentiveTable", true, 0,
                          {itpcm_ids::kConstraints, true, itpcm_ids::kCommittedTable,
                           itpcm_ids::kCommittedDescription}) {}

// Side 1 yields selectors only once the entity names at least two different tariff ids.
IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable::
    IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable()
    : ItpcmTariffScenario("itpcmPreliminaryIncentiveTable", false, 1,
                          {itpcm_ids::kPreliminarySide, false, itpcm_ids::kPreliminaryTable,
                           itpcm_ids::kPreliminaryDescription}) {}

IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan::
    IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan()
    : ItpcmPlanScenario("itpcmCommittedPowerPlan", 0, itpcm_ids::kCommittedPlanDescription,
                        itpcm_ids::kCommittedPlan) {}

IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan::
    IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan()
    : ItpcmPlanScenario("itpcmPreliminaryPowerPlan", 1, itpcm_ids::kPreliminaryPlanDescription,
                        itpcm_ids::kPreliminaryPlan) {}

// Derives from ScenarioBase directly, not from ItpcmTariffScenario, so it shares the table
// functions but leaves ids 35 to 37 to the committed table scenario.
IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate::
    IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate()
    : ScenarioBase("itpcmCommittedIncentiveTableUnsolicitedUpdate", "itpcmCommittedIncentiveTableUnsolicitedUpdate",
                   false, tableProperties(false)) {}

IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate::
    IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate()
    : ScenarioBase("itpcmCommittedPowerPlanUnsolicitedUpdate", "itpcmCommittedPowerPlanUnsolicitedUpdate", false,
                   planProperties()) {}

}  // namespace dorv::usecase::hvac::client
