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
#include <cstdint>
#include <string>

#include "platform/dorv/framework/client_feature.h"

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

// One ITPCM scenario: its name, what it needs of the entity and the data
// types it takes.
class ItpcmScenario : public core::client::Specialization {
 public:
  ItpcmScenario(std::string identifier, std::vector<Property> properties, bool mandatory);
  std::string getIdentifier() const override { return identifier_; }
  std::string getName() const override { return identifier_; }
  bool isMandatory() const override { return mandatory_; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override;

 private:
  std::string identifier_;
  bool mandatory_;
};

class IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan();
  void makeSelectors(core::client::SpineDataGetter& getter) const override;
};

class IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate();
};

class IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate : public ItpcmScenario {
 public:
  IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate();
};

}  // namespace dorv::usecase::hvac::client
