#pragma once
// The ten scenarios of the incentive-table based power consumption
// management ("incentiveTableBasedPowerConsumptionManagement") that the HVAC
// client CEM registers for heat pumps, and the data ids under which the
// stand-in makes their selectors from the entity's cached data (before each
// datagram of the entity reaches its remote actor).
//
// Committed and preliminary side: the tariff ids the entity names in its
// cached incentive-table descriptions, tables and constraints, in ascending
// order; the lowest is the committed tariff, the next one the preliminary
// tariff (an entity with one tariff has no preliminary side).  Power plans
// alike: among the time-series descriptions of type plan, the lowest
// timeSeriesId is the committed plan, the next one the preliminary plan.
//
//   35  IncentiveTableConstraintsDataSelectors {tariff {tariffId}} of the
//       committed tariff (its presence: the committed side is known)
//   36  IncentiveTableDataSelectors {tariff {tariffId}}, committed
//   37  IncentiveTableDescriptionDataSelectors {tariff {tariffId}}, committed
//   41, 42  TimeSeriesDescriptionListDataSelectors / TimeSeriesListDataSelectors
//       {timeSeriesId} of the committed plan
//   45, 46  key description / key value selectors {keyId} of the key named
//       incentivesSimulationConcurrent
//   47, 48  the same for incentivesSimulationCyclesMax
//   49  IncentiveTableDescriptionDataSelectors {tariff {tariffId}} of the
//       preliminary tariff (its presence: the preliminary side is known)
//   50, 51  table and description selectors of the preliminary tariff
//   52, 53  the plan selectors of the preliminary plan
//   54, 55  the key selectors of incentivesTimeoutIncentiveRequest
//   56, 57  the key selectors of incentivesWaitIncentiveWriteable
// The two unsolicited-update scenarios make no selectors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dorv/framework/scenario_base.h"

namespace dorv::usecase::hvac::client {

namespace itpcm_ids {
inline constexpr int kConstraints = 35;
inline constexpr int kCommittedTable = 36;
inline constexpr int kCommittedDescription = 37;
inline constexpr int kCommittedPlanDescription = 41;
inline constexpr int kCommittedPlan = 42;
inline constexpr int kConcurrentDescription = 45;
inline constexpr int kConcurrent = 46;
inline constexpr int kCyclesDescription = 47;
inline constexpr int kCycles = 48;
inline constexpr int kPreliminarySide = 49;
inline constexpr int kPreliminaryTable = 50;
inline constexpr int kPreliminaryDescription = 51;
inline constexpr int kPreliminaryPlanDescription = 52;
inline constexpr int kPreliminaryPlan = 53;
inline constexpr int kRequestTimeoutDescription = 54;
inline constexpr int kRequestTimeout = 55;
inline constexpr int kWaitWriteableDescription = 56;
inline constexpr int kWaitWriteable = 57;
}  // namespace itpcm_ids

// The four key scenarios (optional; the entity must offer the key
// functions, which they only read).
class IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability : public core::client::KeyScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability();
};

class IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles : public core::client::KeyScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles();
};

class IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest : public core::client::KeyScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest();
};

class IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable : public core::client::KeyScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable();
};

// The incentive tables of one side (0 committed, 1 preliminary): the
// selectors of the side's tariff under the ids, or none while the entity
// names no such tariff.  The presence id takes a constraints selector or a
// description selector.  A mandatory scenario needs the table functions of
// the entity, another one takes them when offered.
class ItpcmTariffScenario : public core::client::ScenarioBase {
 public:
  struct Ids {
    int presence;
    bool presenceIsConstraints;
    int table;
    int description;
  };

  ItpcmTariffScenario(std::string identifier, bool mandatory, std::size_t side, Ids ids);
  void makeSelectors(core::client::SpineDataGetter& getter) const override;

 private:
  std::size_t side_;
  Ids ids_;
};

class IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable : public ItpcmTariffScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable();
};

class IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable : public ItpcmTariffScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable();
};

// The power plan of one side (0 committed, 1 preliminary), optional: its
// description and value selectors, or none while there is no such plan.
class ItpcmPlanScenario : public core::client::ScenarioBase {
 public:
  ItpcmPlanScenario(std::string identifier, std::size_t side, int descriptionId, int valueId);
  void makeSelectors(core::client::SpineDataGetter& getter) const override;

 private:
  std::size_t side_;
  int descriptionId_;
  int valueId_;
};

class IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan : public ItpcmPlanScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan();
};

class IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan : public ItpcmPlanScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan();
};

// The two unsolicited-update scenarios (optional) need the table and the plan
// functions and make no selectors.
class IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate
    : public core::client::ScenarioBase {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate();
};

class IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate
    : public core::client::ScenarioBase {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate();
};

}  // namespace dorv::usecase::hvac::client
