#pragma once
// The client of "incentiveTableBasedPowerConsumptionManagement" (Itpcm), the
// CEM side towards a heat pump: its incentive-table constraints, committed
// and preliminary incentive tables with their descriptions and power plans,
// four configuration values, and the writes of tables and descriptions.
//
// All SPINE work is the use case's own, through the data ids of
// platform/dorv/framework/itpcm_scenarios.h (35 committed side known, 36
// committed table, 37 committed description, 41/42 committed plan,
// 45/46 concurrent simulation, 47/48 simulation cycles, 49 preliminary side
// known, 50/51 preliminary table and description, 52/53 preliminary plan,
// 54/55 incentive-request timeout, 56/57 wait-writeable timeout).
//
// Receiving side (receivedData, on the framework's delivery thread,
// serialised with updateScenarioSupport; nothing happens without a
// listener):
//   - constraints, tables or descriptions (types 40, 41, 42) arriving while
//     scenarios are pending: a pending 2 re-reads the committed table,
//     description and constraints from the cached data, then a pending 3
//     the preliminary ones; when 2 or 3 was pending the set is emptied and
//     the datagram is not handled on its own, else the set stays;
//   - otherwise by type: 17 key descriptions, 18 key values, 40 constraints,
//     41 committed then preliminary tables, 42 committed then preliminary
//     descriptions, 137 plan descriptions, 138 plans.
// A changed element of a list makes the whole held list be reported again.
// Tables need their side known (35, 49).  A description element reports
// the held descriptions only when it carries a tariff description with a
// scope type or slot-id support, or tiers; its writeable flag (either side)
// and the committed update-required flag are reported when first seen and
// then only when they change.
// A record the value types refuse (std::invalid_argument, also one the
// listener raises) is logged at level 2 on "dorv_uc_api" as
// "Ignoring invalid <what> (<reason>)" and dropped; the text is built only
// when that level is active.  Other exceptions pass to the host.
//
// Writing side (the messenger's thread; reads only the getter's selectors):
// a table or description goes to the tariff of its side's description
// selector (37 committed, 51 preliminary), the tariff id in place of what
// the caller gave.  Refused (Result false, nothing sent) while the side is
// not known ("Cannot set <what> to actor <address> (scenario not
// discovered)", level 2) or while the selector names no tariff id.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/incentive_tables.h"
#include "platform/dorv/framework/itpcm_scenarios.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/incentivetable.h"
#include "platform/dorv/spine/timeseries.h"

namespace dorv::usecase::hvac::client {

namespace itpcm_detail {

inline constexpr const char* kUcLogger = "dorv_uc_api";

// One "Ignoring invalid ..." line; the text is only put together when
// level 2 is active on "dorv_uc_api".
inline void ignoring(const char* what, const std::invalid_argument& e) {
  if (!dorv_logging::Logger::isLevelActive(kUcLogger, dorv_logging::Level::Warning)) return;
  dorv_logging::log(kUcLogger, dorv_logging::Level::Warning, what, e.what(), ")");
}

// The write of one table to a tariff: the table with a tariff record of
// only that id; a delete filter of that tariff's table, then a partial one.
inline dorv_datagram::Cmd tableWrite(const IncentiveTable& table, std::uint32_t tariffId) {
  dorv_datagram::IncentiveTable record = table.toSpine();
  dorv_datagram::TariffData tariff;
  tariff.setTariffId(tariffId);
  record.setTariff(tariff);
  auto payload = std::make_shared<dorv_datagram::IncentiveTableData>();
  payload->addIncentiveTable(record);
  dorv_datagram::TariffListDataSelectors tariffSelector;
  tariffSelector.setTariffId(tariffId);
  auto selector = std::make_shared<dorv_datagram::IncentiveTableDataSelectors>();
  selector->setTariff(tariffSelector);
  dorv_datagram::Cmd cmd(payload);
  cmd.setFunction(dorv_datagram::Function(dorv_datagram::Function::incentiveTableData));
  cmd.addFilter(dorv_datagram::Filter(dorv_datagram::CmdControl::DELETE, {selector}));
  cmd.addFilter(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
  return cmd;
}

// The write of one description: its tariff description reduced to the
// tariff id; a delete filter of the selected description's tier part
// (tier, boundary and incentive descriptions), then a partial one.
inline dorv_datagram::Cmd descriptionWrite(const IncentiveTableDescription& description, std::uint32_t tariffId,
                                           const std::shared_ptr<dorv_datagram::DataSelectors>& selector) {
  dorv_datagram::IncentiveTableDescription record = description.toSpine();
  dorv_datagram::TariffDescriptionData tariff;
  tariff.setTariffId(tariffId);
  record.setTariffDescription(tariff);
  auto payload = std::make_shared<dorv_datagram::IncentiveTableDescriptionData>();
  payload->addIncentiveTableDescription(record);
  dorv_datagram::IncentiveTableDescriptionTierElements tier;
  tier.setTierDescription();
  tier.setBoundaryDescription();
  tier.setIncentiveDescription();
  auto elements = std::make_shared<dorv_datagram::IncentiveTableDescriptionDataElements>();
  elements->setTier(tier);
  dorv_datagram::Cmd cmd(payload);
  cmd.setFunction(dorv_datagram::Function(dorv_datagram::Function::incentiveTableDescriptionData));
  cmd.addFilter(dorv_datagram::Filter(dorv_datagram::CmdControl::DELETE, {selector}, elements));
  cmd.addFilter(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
  return cmd;
}

}  // namespace itpcm_detail

template <class Host>
class Itpcm : public Usecase, HeatPumpUsecase, public Crtp<Host, Itpcm> {
 public:
  // The use case's events, called on the delivery thread with temporaries
  // the listener copies if it keeps them.  The JSON API implements it; never
  // deleted through this interface.
  class EventListener {
   public:
    virtual void onMaxSimulationCycles(int cycles) = 0;
    virtual void onConcurrentSimulationCapability(bool supported) = 0;
    virtual void onTimeoutIncentiveRequest(const dorv_datagram::DorvDuration& timeout) = 0;
    virtual void onTimeoutWaitWriteable(const dorv_datagram::DorvDuration& timeout) = 0;
    virtual void onCommittedIncentiveTableWriteable(bool writeable) = 0;
    virtual void onCommittedIncentiveTableUpdateRequired(bool required) = 0;
    virtual void onCommittedIncentiveTable(const IncentiveTable& table) = 0;
    virtual void onCommittedIncentiveTableDescription(const IncentiveTableDescription& description) = 0;
    virtual void onCommittedPowerPlan(const PowerPlan& plan) = 0;
    virtual void onPreliminaryIncentiveTableWriteable(bool writeable) = 0;
    virtual void onPreliminaryIncentiveTable(const IncentiveTable& table) = 0;
    virtual void onPreliminaryIncentiveTableDescription(const IncentiveTableDescription& description) = 0;
    virtual void onPreliminaryPowerPlan(const PowerPlan& plan) = 0;
    virtual void onIncentiveTableConstraints(const IncentiveTableConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return "incentiveTableBasedPowerConsumptionManagement"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC3"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4, 5}; }
  // The heat pump's role (node information).
  std::string getRemoteActorName() const { return "EnergyConsumer"; }

  // The ten scenarios, registered for one entity type in this order.
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    const dorv_datagram::EntityType entity(type);
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability>());
    factory.addUsecaseScenario(entity, std::make_shared<IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles>());
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest>());
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable>());
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable>());
    factory.addUsecaseScenario(entity, std::make_shared<IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan>());
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable>());
    factory.addUsecaseScenario(entity,
                               std::make_shared<IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan>());
    factory.addUsecaseScenario(
        entity, std::make_shared<IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate>());
    factory.addUsecaseScenario(
        entity, std::make_shared<IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate>());
  }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { dataGetter = std::move(getter); }

  // The use case's step of a datagram (see above).
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    using Type = dorv_datagram::CmdData::Type;
    if (listener == nullptr) return;
    const bool tableData = type == Type::incentiveTableConstraintsData || type == Type::incentiveTableData ||
                           type == Type::incentiveTableDescriptionData;
    if (tableData && !pendingScenarios.empty()) {
      const bool committed = pendingScenarios.count(2) != 0;
      const bool preliminary = pendingScenarios.count(3) != 0;
      if (committed) {
        reread(dorv_datagram::Function::incentiveTableData, &Itpcm::handleItCommitted);
        reread(dorv_datagram::Function::incentiveTableDescriptionData, &Itpcm::handleItDescriptionCommitted);
        reread(dorv_datagram::Function::incentiveTableConstraintsData, &Itpcm::handleItConstraints);
      }
      if (preliminary) {
        reread(dorv_datagram::Function::incentiveTableData, &Itpcm::handleItPrelim);
        reread(dorv_datagram::Function::incentiveTableDescriptionData, &Itpcm::handleItDescriptionPrelim);
        reread(dorv_datagram::Function::incentiveTableConstraintsData, &Itpcm::handleItConstraints);
      }
      if (committed || preliminary) {
        pendingScenarios.clear();
        return;
      }
    }
    switch (type) {
      case Type::deviceConfigurationKeyValueDescriptionListData:
        handleDcDescription(data);
        break;
      case Type::deviceConfigurationKeyValueListData:
        handleDc(data);
        break;
      case Type::incentiveTableConstraintsData:
        handleItConstraints(data);
        break;
      case Type::incentiveTableData:
        handleItCommitted(data);
        handleItPrelim(data);
        break;
      case Type::incentiveTableDescriptionData:
        handleItDescriptionCommitted(data);
        handleItDescriptionPrelim(data);
        break;
      case Type::timeSeriesDescriptionListData:
        handleTsDescription(data);
        break;
      case Type::timeSeriesListData:
        handleTs(data);
        break;
      default:
        break;
    }
  }

  // The heat pump announced its scenarios: those not announced last time
  // become pending (and stay so until a table datagram serves them).
  void updateScenarioSupport(const core::client::ScenarioSupport& support) {
    const std::set<std::uint32_t> numbers = support.getScenarioNumbers(getUseCaseName());
    for (std::uint32_t n : numbers)
      if (knownScenarios.count(n) == 0) pendingScenarios.insert(n);
    knownScenarios = numbers;
  }

  using Data = std::shared_ptr<const dorv_datagram::CmdData>;

  void handleItConstraints(const Data& data) {
    core::client::handlePartialListData<dorv_datagram::IncentiveTableConstraintsData>(
        dataGetter, data, itpcm_ids::kConstraints,
        [this](const dorv_datagram::IncentiveTableConstraints& e) { constraintsStep(e); });
  }
  void handleItCommitted(const Data& data) {
    core::client::handlePartialListData<dorv_datagram::IncentiveTableData>(
        dataGetter, data, itpcm_ids::kCommittedTable, [this](const dorv_datagram::IncentiveTable& e) {
          tableStep(e, itpcm_ids::kConstraints, &EventListener::onCommittedIncentiveTable,
                    "Ignoring invalid committed incentive table (");
        });
  }
  void handleItPrelim(const Data& data) {
    core::client::handlePartialListData<dorv_datagram::IncentiveTableData>(
        dataGetter, data, itpcm_ids::kPreliminaryTable, [this](const dorv_datagram::IncentiveTable& e) {
          tableStep(e, itpcm_ids::kPreliminarySide, &EventListener::onPreliminaryIncentiveTable,
                    "Ignoring invalid preliminary incentive table (");
        });
  }
  void handleItDescriptionCommitted(const Data& data) {
    core::client::handleListData<dorv_datagram::IncentiveTableDescriptionData>(
        dataGetter, data, itpcm_ids::kCommittedDescription,
        [this, &data](const dorv_datagram::IncentiveTableDescription& e) { descriptionElement(e, data, true); });
  }
  void handleItDescriptionPrelim(const Data& data) {
    core::client::handleListData<dorv_datagram::IncentiveTableDescriptionData>(
        dataGetter, data, itpcm_ids::kPreliminaryDescription,
        [this, &data](const dorv_datagram::IncentiveTableDescription& e) { descriptionElement(e, data, false); });
  }
  void handleTs(const Data& data) {
    core::client::handlePartialListData<dorv_datagram::TimeSeriesListData>(
        dataGetter, data, itpcm_ids::kCommittedPlan, [this](const dorv_datagram::TimeSeriesData& e) {
          planStep(e, &EventListener::onCommittedPowerPlan, "Ignoring invalid committed power plan (");
        });
    core::client::handlePartialListData<dorv_datagram::TimeSeriesListData>(
        dataGetter, data, itpcm_ids::kPreliminaryPlan, [this](const dorv_datagram::TimeSeriesData& e) {
          planStep(e, &EventListener::onPreliminaryPowerPlan, "Ignoring invalid preliminary power plan (");
        });
  }
  void handleTsDescription(const Data& data) {
    using Descriptions = dorv_datagram::TimeSeriesDescriptionListData;
    using Plans = dorv_datagram::TimeSeriesListData;
    const auto descriptions = core::client::castListData<Descriptions>(data);
    core::client::handleDescribedListData<Descriptions, Plans>(
        dataGetter, descriptions, itpcm_ids::kCommittedPlanDescription, itpcm_ids::kCommittedPlan, &Itpcm::samePlan,
        [this](const dorv_datagram::TimeSeriesData& e) {
          // This road's line keeps its old spelling; log watchers match it.
          planStep(e, &EventListener::onCommittedPowerPlan, "Ignoring invalid comitted power plan (");
        });
    core::client::handleDescribedListData<Descriptions, Plans>(
        dataGetter, descriptions, itpcm_ids::kPreliminaryPlanDescription, itpcm_ids::kPreliminaryPlan,
        &Itpcm::samePlan, [this](const dorv_datagram::TimeSeriesData& e) {
          planStep(e, &EventListener::onPreliminaryPowerPlan, "Ignoring invalid preliminary power plan (");
        });
  }
  void handleDc(const Data& data) {
    using Values = dorv_datagram::DeviceConfigurationKeyValueListData;
    core::client::handlePartialListData<Values>(dataGetter, data, itpcm_ids::kCycles,
                                                [this](const KeyValue& v) { cycles(v); });
    core::client::handlePartialListData<Values>(dataGetter, data, itpcm_ids::kConcurrent,
                                                [this](const KeyValue& v) { concurrent(v); });
    core::client::handlePartialListData<Values>(dataGetter, data, itpcm_ids::kRequestTimeout,
                                                [this](const KeyValue& v) { requestTimeout(v); });
    core::client::handlePartialListData<Values>(dataGetter, data, itpcm_ids::kWaitWriteable,
                                                [this](const KeyValue& v) { waitWriteable(v); });
  }
  void handleDcDescription(const Data& data) {
    using Descriptions = dorv_datagram::DeviceConfigurationKeyValueDescriptionListData;
    using Values = dorv_datagram::DeviceConfigurationKeyValueListData;
    const auto descriptions = core::client::castListData<Descriptions>(data);
    core::client::handleDescribedListData<Descriptions, Values>(dataGetter, descriptions, itpcm_ids::kCyclesDescription,
                                                                itpcm_ids::kCycles, &Itpcm::sameKey,
                                                                [this](const KeyValue& v) { cycles(v); });
    core::client::handleDescribedListData<Descriptions, Values>(
        dataGetter, descriptions, itpcm_ids::kConcurrentDescription, itpcm_ids::kConcurrent, &Itpcm::sameKey,
        [this](const KeyValue& v) { concurrent(v); });
    core::client::handleDescribedListData<Descriptions, Values>(
        dataGetter, descriptions, itpcm_ids::kRequestTimeoutDescription, itpcm_ids::kRequestTimeout, &Itpcm::sameKey,
        [this](const KeyValue& v) { requestTimeout(v); });
    core::client::handleDescribedListData<Descriptions, Values>(
        dataGetter, descriptions, itpcm_ids::kWaitWriteableDescription, itpcm_ids::kWaitWriteable, &Itpcm::sameKey,
        [this](const KeyValue& v) { waitWriteable(v); });
  }

  core::client::Result setCommittedIncentiveTable(const IncentiveTable& table) {
    if (known(itpcm_ids::kCommittedDescription, itpcm_ids::kConstraints))
      return writeIncentiveTable(itpcm_ids::kCommittedDescription, table);
    notDiscovered("Cannot set committed incentive table to actor ");
    return core::client::Result(false);
  }
  core::client::Result setPreliminaryIncentiveTable(const IncentiveTable& table) {
    if (known(itpcm_ids::kPreliminaryDescription, itpcm_ids::kPreliminarySide))
      return writeIncentiveTable(itpcm_ids::kPreliminaryDescription, table);
    notDiscovered("Cannot set preliminary incentive table to actor ");
    return core::client::Result(false);
  }
  core::client::Result setCommittedIncentiveTableDescription(const IncentiveTableDescription& description) {
    if (known(itpcm_ids::kCommittedDescription, itpcm_ids::kConstraints))
      return writeIncentiveTableDescription(itpcm_ids::kCommittedDescription, description);
    notDiscovered("Cannot set committed incentive table description to actor ");
    return core::client::Result(false);
  }
  core::client::Result setPreliminaryIncentiveTableDescription(const IncentiveTableDescription& description) {
    if (known(itpcm_ids::kPreliminaryDescription, itpcm_ids::kPreliminarySide))
      return writeIncentiveTableDescription(itpcm_ids::kPreliminaryDescription, description);
    notDiscovered("Cannot set preliminary incentive table description to actor ");
    return core::client::Result(false);
  }

  core::client::Result writeIncentiveTable(int id, const IncentiveTable& table) {
    std::shared_ptr<dorv_datagram::IncentiveTableDescriptionDataSelectors> selector;
    const auto tariffId = tariffOf(id, "incentive table", selector);
    if (!tariffId) return core::client::Result(false);
    return send(id, itpcm_detail::tableWrite(table, *tariffId));
  }
  core::client::Result writeIncentiveTableDescription(int id, const IncentiveTableDescription& description) {
    std::shared_ptr<dorv_datagram::IncentiveTableDescriptionDataSelectors> selector;
    const auto tariffId = tariffOf(id, "incentive table description", selector);
    if (!tariffId) return core::client::Result(false);
    return send(id, itpcm_detail::descriptionWrite(description, *tariffId, selector));
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
  std::shared_ptr<core::client::SpineDataGetter> dataGetter;
  std::set<std::uint32_t> knownScenarios;
  std::set<std::uint32_t> pendingScenarios;
  std::optional<bool> committedWriteable;
  std::optional<bool> preliminaryWriteable;
  std::optional<bool> committedUpdateRequired;

 private:
  using KeyValue = dorv_datagram::DeviceConfigurationKeyValueData;

  bool hasSelectors(int id) const { return dataGetter && dataGetter->hasSelectors(id); }
  bool known(int descriptionId, int sideId) const { return hasSelectors(descriptionId) && hasSelectors(sideId); }

  void notDiscovered(const char* text) const {
    if (!dorv_logging::Logger::isLevelActive(itpcm_detail::kUcLogger, dorv_logging::Level::Warning)) return;
    const auto* remote = this->host().getRemoteAccess();
    dorv_logging::log(itpcm_detail::kUcLogger, dorv_logging::Level::Warning, text,
                      remote != nullptr ? remote->getId().toString() : std::string("(not started)"),
                      " (scenario not discovered)");
  }

  // The tariff id of the first description selector under the id; none
  // (logged) while that selector names no tariff id.
  std::optional<std::uint32_t> tariffOf(int id, const char* what,
                                        std::shared_ptr<dorv_datagram::IncentiveTableDescriptionDataSelectors>& first) {
    const auto selectors = dataGetter->template getSelectors<dorv_datagram::IncentiveTableDescriptionDataSelectors>(id);
    if (!selectors.empty() && selectors.front() && selectors.front()->getTariffIsSet() &&
        selectors.front()->getTariff().getTariffIdIsSet()) {
      first = selectors.front();
      return selectors.front()->getTariff().getTariffId();
    }
    if (dorv_logging::Logger::isLevelActive(itpcm_detail::kUcLogger, dorv_logging::Level::Warning)) {
      const auto* remote = this->host().getRemoteAccess();
      dorv_logging::log(itpcm_detail::kUcLogger, dorv_logging::Level::Warning, "Cannot write ", what, " to actor ",
                        remote != nullptr ? remote->getId().toString() : std::string("(not started)"),
                        " (no tariff id)");
    }
    return std::nullopt;
  }

  core::client::Result send(int id, const dorv_datagram::Cmd& cmd) {
    auto* remote = this->host().getRemoteAccess();
    if (remote == nullptr) return core::client::Result(false);
    return remote->sendWrite(id, cmd, dorv_datagram::Header());
  }

  void reread(dorv_datagram::Function::Value function, void (Itpcm::*handler)(const Data&)) {
    if (!dataGetter) return;
    const Data cached = dataGetter->getCachedDataByFunction(dorv_datagram::Function(function));
    if (cached) (this->*handler)(cached);
  }

  // One element's report: `f` builds and reports; a refusal is logged.
  template <class F>
  void report(const char* what, F&& f) {
    EventListener* l = listener;
    if (l == nullptr) return;
    try {
      f(*l);
    } catch (const std::invalid_argument& e) {
      itpcm_detail::ignoring(what, e);
    }
  }

  void constraintsStep(const dorv_datagram::IncentiveTableConstraints& element) {
    report("Ignoring invalid incentive table constraints (",
           [&](EventListener& l) { l.onIncentiveTableConstraints(IncentiveTableConstraints(element)); });
  }

  void tableStep(const dorv_datagram::IncentiveTable& element, int sideId,
                 void (EventListener::*slot)(const IncentiveTable&), const char* what) {
    if (!hasSelectors(sideId)) return;
    report(what, [&](EventListener& l) { (l.*slot)(IncentiveTable(element)); });
  }

  void planStep(const dorv_datagram::TimeSeriesData& element, void (EventListener::*slot)(const PowerPlan&),
                const char* what) {
    report(what, [&](EventListener& l) { (l.*slot)(PowerPlan(element)); });
  }

  void descriptionValue(const dorv_datagram::IncentiveTableDescription& element, bool committed) {
    if (committed)
      report("Ignoring invalid committed incentive table description (", [&](EventListener& l) {
        l.onCommittedIncentiveTableDescription(IncentiveTableDescription(element));
      });
    else
      report("Ignoring invalid preliminary incentive table description (", [&](EventListener& l) {
        l.onPreliminaryIncentiveTableDescription(IncentiveTableDescription(element));
      });
  }

  // One received description element of a side (see above).
  void descriptionElement(const dorv_datagram::IncentiveTableDescription& element, const Data& received,
                          bool committed) {
    if (!hasSelectors(committed ? itpcm_ids::kConstraints : itpcm_ids::kPreliminarySide)) return;
    const bool hasTariff = element.getTariffDescriptionIsSet();
    const dorv_datagram::TariffDescriptionData& tariff = element.getTariffDescription();
    if ((hasTariff && (tariff.getScopeTypeIsSet() || tariff.getSlotIdSupportIsSet())) || element.getTierIsSet()) {
      core::client::handlePartialListData<dorv_datagram::IncentiveTableDescriptionData>(
          dataGetter, received, committed ? itpcm_ids::kCommittedDescription : itpcm_ids::kPreliminaryDescription,
          [this, committed](const dorv_datagram::IncentiveTableDescription& e) { descriptionValue(e, committed); });
    }
    if (!hasTariff || listener == nullptr) return;
    if (tariff.getTariffWriteableIsSet()) {
      std::optional<bool>& stored = committed ? committedWriteable : preliminaryWriteable;
      const bool writeable = tariff.getTariffWriteable();
      if (!stored || *stored != writeable) {
        if (committed)
          listener->onCommittedIncentiveTableWriteable(writeable);
        else
          listener->onPreliminaryIncentiveTableWriteable(writeable);
        stored = writeable;
      }
    }
    if (committed && tariff.getUpdateRequiredIsSet()) {
      const bool required = tariff.getUpdateRequired();
      if (!committedUpdateRequired || *committedUpdateRequired != required) {
        listener->onCommittedIncentiveTableUpdateRequired(required);
        committedUpdateRequired = required;
      }
    }
  }

  // Key values: the value of the kind named by the data id; a value without
  // it is not reported.
  void cycles(const KeyValue& v) {
    if (listener != nullptr && v.getValueIsSet() && v.getValue().getIntegerIsSet())
      listener->onMaxSimulationCycles(static_cast<int>(v.getValue().getInteger()));
  }
  void concurrent(const KeyValue& v) {
    if (listener != nullptr && v.getValueIsSet() && v.getValue().getBooleanIsSet())
      listener->onConcurrentSimulationCapability(v.getValue().getBoolean());
  }
  void requestTimeout(const KeyValue& v) {
    if (listener != nullptr && v.getValueIsSet() && v.getValue().getDurationIsSet())
      listener->onTimeoutIncentiveRequest(v.getValue().getDuration());
  }
  void waitWriteable(const KeyValue& v) {
    if (listener != nullptr && v.getValueIsSet() && v.getValue().getDurationIsSet())
      listener->onTimeoutWaitWriteable(v.getValue().getDuration());
  }

  static bool sameKey(std::shared_ptr<const dorv_datagram::DeviceConfigurationKeyValueDescriptionListDataSelectors> s,
                      const KeyValue& value) {
    return s->getKeyIdIsSet() && value.getKeyIdIsSet() && s->getKeyId() == value.getKeyId();
  }
  static bool samePlan(std::shared_ptr<const dorv_datagram::TimeSeriesDescriptionListDataSelectors> s,
                       const dorv_datagram::TimeSeriesData& plan) {
    return s->getTimeSeriesIdIsSet() && plan.getTimeSeriesIdIsSet() && s->getTimeSeriesId() == plan.getTimeSeriesId();
  }
};

}  // namespace dorv::usecase::hvac::client
