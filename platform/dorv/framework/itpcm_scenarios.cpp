#include "platform/dorv/framework/itpcm_scenarios.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/incentivetable.h"
#include "platform/dorv/spine/timeseries.h"

namespace dorv::usecase::hvac::client {
namespace {

using core::client::SpineDataGetter;
using core::client::Specialization;
using dorv_datagram::CmdData;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;
using SelectorList = SpineDataGetter::SelectorList;
using KeyName = dorv_datagram::DeviceConfigurationKeyName;

template <class T>
std::shared_ptr<const T> cached(const SpineDataGetter& getter) {
  return std::dynamic_pointer_cast<const T>(getter.getCachedDataByFunction(dorv_datagram::functionOfType(T::kDataType)));
}

Specialization::Property property(FeatureType::Value type, Function::Value function, bool mandatory, bool writable) {
  return Specialization::Property{FeatureType(type), Function(function), mandatory, writable};
}

std::vector<Specialization::Property> keyProperties() {
  return {property(FeatureType::DeviceConfiguration, Function::deviceConfigurationKeyValueDescriptionListData, true,
                   false),
          property(FeatureType::DeviceConfiguration, Function::deviceConfigurationKeyValueListData, true, false)};
}

std::vector<Specialization::Property> tableProperties(bool mandatory) {
  return {property(FeatureType::IncentiveTable, Function::incentiveTableConstraintsData, mandatory, false),
          property(FeatureType::IncentiveTable, Function::incentiveTableDescriptionData, mandatory, true),
          property(FeatureType::IncentiveTable, Function::incentiveTableData, mandatory, true)};
}

std::vector<Specialization::Property> planProperties(bool mandatory) {
  return {property(FeatureType::TimeSeries, Function::timeSeriesDescriptionListData, mandatory, false),
          property(FeatureType::TimeSeries, Function::timeSeriesListData, mandatory, false)};
}

// The tariff ids the entity names, ascending: [0] committed, [1] preliminary.
std::vector<std::uint32_t> tariffIds(const SpineDataGetter& getter) {
  std::set<std::uint32_t> ids;
  if (auto list = cached<dorv_datagram::IncentiveTableDescriptionData>(getter))
    for (const auto& d : list->getList())
      if (d.getTariffDescriptionIsSet() && d.getTariffDescription().getTariffIdIsSet())
        ids.insert(d.getTariffDescription().getTariffId());
  if (auto list = cached<dorv_datagram::IncentiveTableData>(getter))
    for (const auto& t : list->getList())
      if (t.getTariffIsSet() && t.getTariff().getTariffIdIsSet()) ids.insert(t.getTariff().getTariffId());
  if (auto list = cached<dorv_datagram::IncentiveTableConstraintsData>(getter))
    for (const auto& c : list->getList())
      if (c.getTariffIsSet() && c.getTariff().getTariffIdIsSet()) ids.insert(c.getTariff().getTariffId());
  return {ids.begin(), ids.end()};
}

// The plan ids among the time-series descriptions, ascending.
std::vector<std::uint32_t> planIds(const SpineDataGetter& getter) {
  std::set<std::uint32_t> ids;
  if (auto list = cached<dorv_datagram::TimeSeriesDescriptionListData>(getter))
    for (const auto& d : list->getList())
      if (d.getTimeSeriesIdIsSet() && d.getTimeSeriesTypeIsSet() &&
          d.getTimeSeriesType() == dorv_datagram::TimeSeriesType::plan)
        ids.insert(d.getTimeSeriesId());
  return {ids.begin(), ids.end()};
}

SelectorList one(std::shared_ptr<dorv_datagram::DataSelectors> selector) {
  SelectorList list;
  list.push_back(std::move(selector));
  return list;
}

std::shared_ptr<dorv_datagram::DataSelectors> constraintsSelector(std::uint32_t tariff) {
  dorv_datagram::TariffListDataSelectors t;
  t.setTariffId(tariff);
  auto s = std::make_shared<dorv_datagram::IncentiveTableConstraintsDataSelectors>();
  s->setTariff(t);
  return s;
}

std::shared_ptr<dorv_datagram::DataSelectors> tableSelector(std::uint32_t tariff) {
  dorv_datagram::TariffListDataSelectors t;
  t.setTariffId(tariff);
  auto s = std::make_shared<dorv_datagram::IncentiveTableDataSelectors>();
  s->setTariff(t);
  return s;
}

std::shared_ptr<dorv_datagram::DataSelectors> descriptionSelector(std::uint32_t tariff) {
  dorv_datagram::TariffDescriptionListDataSelectors t;
  t.setTariffId(tariff);
  auto s = std::make_shared<dorv_datagram::IncentiveTableDescriptionDataSelectors>();
  s->setTariff(t);
  return s;
}

// The selectors of one side's tariff (`index` 0 committed, 1 preliminary),
// or none when the entity names no such tariff.
void tariffSelectors(SpineDataGetter& getter, std::size_t index, int presenceId, bool presenceIsConstraints,
                     int tableId, int descriptionId) {
  const auto ids = tariffIds(getter);
  const bool known = ids.size() > index;
  const std::uint32_t tariff = known ? ids[index] : 0;
  getter.replaceSelectors(presenceId,
                          presenceIsConstraints ? Function(Function::incentiveTableConstraintsData)
                                                : Function(Function::incentiveTableDescriptionData),
                          known ? one(presenceIsConstraints ? constraintsSelector(tariff) : descriptionSelector(tariff))
                                : SelectorList());
  getter.replaceSelectors(tableId, Function::incentiveTableData, known ? one(tableSelector(tariff)) : SelectorList());
  getter.replaceSelectors(descriptionId, Function::incentiveTableDescriptionData,
                          known ? one(descriptionSelector(tariff)) : SelectorList());
}

void planSelectors(SpineDataGetter& getter, std::size_t index, int descriptionId, int valueId) {
  const auto ids = planIds(getter);
  SelectorList descriptions, values;
  if (ids.size() > index) {
    auto d = std::make_shared<dorv_datagram::TimeSeriesDescriptionListDataSelectors>();
    d->setTimeSeriesId(ids[index]);
    descriptions.push_back(d);
    auto v = std::make_shared<dorv_datagram::TimeSeriesListDataSelectors>();
    v->setTimeSeriesId(ids[index]);
    values.push_back(v);
  }
  getter.replaceSelectors(descriptionId, Function::timeSeriesDescriptionListData, std::move(descriptions));
  getter.replaceSelectors(valueId, Function::timeSeriesListData, std::move(values));
}

// Key descriptions of one key name: the description and the value selectors
// of their keyIds.
void keySelectors(SpineDataGetter& getter, KeyName::Value keyName, int descriptionId, int valueId) {
  SelectorList descriptions, values;
  if (auto list = cached<dorv_datagram::DeviceConfigurationKeyValueDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      if (!d.getKeyIdIsSet() || !d.getKeyNameIsSet() || d.getKeyName().getValue() != keyName) continue;
      auto description = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueDescriptionListDataSelectors>();
      description->setKeyId(d.getKeyId());
      descriptions.push_back(description);
      auto value = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListDataSelectors>();
      value->setKeyId(d.getKeyId());
      values.push_back(value);
    }
  }
  getter.replaceSelectors(descriptionId, Function::deviceConfigurationKeyValueDescriptionListData,
                          std::move(descriptions));
  getter.replaceSelectors(valueId, Function::deviceConfigurationKeyValueListData, std::move(values));
}

}  // namespace

ItpcmScenario::ItpcmScenario(std::string identifier, std::vector<Property> properties, bool mandatory)
    : Specialization(std::move(properties)), identifier_(std::move(identifier)), mandatory_(mandatory) {}

bool ItpcmScenario::handlesDataType(CmdData::Type type) const {
  for (const auto& p : getProperties())
    if (dorv_datagram::functionOfType(type) == p.function) return true;
  return false;
}

IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability::
    IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability()
    : ItpcmScenario("itpcmConcurrentSimulationCapability", keyProperties(), false) {}
void IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability::makeSelectors(
    SpineDataGetter& getter) const {
  keySelectors(getter, KeyName::incentivesSimulationConcurrent, itpcm_ids::kConcurrentDescription,
               itpcm_ids::kConcurrent);
}

IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles::
    IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles()
    : ItpcmScenario("itpcmMaxSimulationCycles", keyProperties(), false) {}
void IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles::makeSelectors(SpineDataGetter& getter) const {
  keySelectors(getter, KeyName::incentivesSimulationCyclesMax, itpcm_ids::kCyclesDescription, itpcm_ids::kCycles);
}

IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest::
    IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest()
    : ItpcmScenario("itpcmTimeoutIncentiveRequest", keyProperties(), false) {}
void IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest::makeSelectors(
    SpineDataGetter& getter) const {
  keySelectors(getter, KeyName::incentivesTimeoutIncentiveRequest, itpcm_ids::kRequestTimeoutDescription,
               itpcm_ids::kRequestTimeout);
}

IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable::
    IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable()
    : ItpcmScenario("itpcmTimeoutWaitWriteable", keyProperties(), false) {}
void IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable::makeSelectors(SpineDataGetter& getter) const {
  keySelectors(getter, KeyName::incentivesWaitIncentiveWriteable, itpcm_ids::kWaitWriteableDescription,
               itpcm_ids::kWaitWriteable);
}

IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable::
    IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable()
    : ItpcmScenario("itpcmCommittedIncentiveTable", tableProperties(true), true) {}
void IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable::makeSelectors(
    SpineDataGetter& getter) const {
  tariffSelectors(getter, 0, itpcm_ids::kConstraints, true, itpcm_ids::kCommittedTable,
                  itpcm_ids::kCommittedDescription);
}

IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan::
    IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan()
    : ItpcmScenario("itpcmCommittedPowerPlan", planProperties(false), false) {}
void IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan::makeSelectors(SpineDataGetter& getter) const {
  planSelectors(getter, 0, itpcm_ids::kCommittedPlanDescription, itpcm_ids::kCommittedPlan);
}

IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable::
    IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable()
    : ItpcmScenario("itpcmPreliminaryIncentiveTable", tableProperties(false), false) {}
void IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable::makeSelectors(
    SpineDataGetter& getter) const {
  tariffSelectors(getter, 1, itpcm_ids::kPreliminarySide, false, itpcm_ids::kPreliminaryTable,
                  itpcm_ids::kPreliminaryDescription);
}

IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan::
    IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan()
    : ItpcmScenario("itpcmPreliminaryPowerPlan", planProperties(false), false) {}
void IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan::makeSelectors(SpineDataGetter& getter) const {
  planSelectors(getter, 1, itpcm_ids::kPreliminaryPlanDescription, itpcm_ids::kPreliminaryPlan);
}

IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate::
    IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate()
    : ItpcmScenario("itpcmCommittedIncentiveTableUnsolicitedUpdate", tableProperties(false), false) {}

IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate::
    IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate()
    : ItpcmScenario("itpcmCommittedPowerPlanUnsolicitedUpdate", planProperties(false), false) {}

}  // namespace dorv::usecase::hvac::client
