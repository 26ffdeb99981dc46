/*
 * Connects the EV charging adapters to reports coming in and writes going out. A datagram enters
 * through an adapter's receivedDatagram, and dispatchReport looks up the reported operation in
 * that adapter's constant table, whose entry unpacks the std::any and calls the Callback. In the
 * other direction a setter passes through adapterWrite, which packs a copy of the value with the
 * use case and operation name, and then sendAdapterWrite, which hands it to the engine actor. The
 * setters use no adapter state, so they depend neither on append nor on an earlier report. Apart
 * from both paths, appendScenarios tells the factory which SPINE functions a use case needs.
 */
#include "platform/dorv/remote/emobility_adapters.h"

#include <utility>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::core::client {

// Takes the write by value and moves it into the command, so after the call the caller holds no
// share of it unless it kept its own copy of the pointer.
Result sendAdapterWrite(RemoteEngineActor* remote, int dataId, std::shared_ptr<AdapterWrite> write) {
  // Without a remote actor the write is dropped here and the caller gets a Result that converts to
  // false; nothing is queued for later.
  if (remote == nullptr) return Result(false);
  return remote->sendWrite(dataId, dorv_datagram::Cmd(std::move(write)), dorv_datagram::Header());
}

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::emobility::client {

namespace {

using core::client::Specialization;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;
using Property = Specialization::Property;

// A use case's scenario as the factory matches it: the functions it needs.
class EmobilitySpecialization : public Specialization {
 public:
  // The strings are taken by value and moved in, so the object owns its texts and does not depend
  // on the caller's buffers. The property list goes to the base class, which leaves only the
  // identifier and name to this one.
  EmobilitySpecialization(std::string identifier, std::string name, std::vector<Property> properties)
      : Specialization(std::move(properties)), identifier_(std::move(identifier)), name_(std::move(name)) {}
  std::string getIdentifier() const override { return identifier_; }
  // No scenario registered in this file is mandatory, since they all share this class and its
  // fixed answers.
  bool isMandatory() const override { return false; }
  std::string getName() const override { return name_; }
  // Subscription and initial read are requested for all these scenarios alike, also for those
  // whose properties include a write; a binding is not.
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  // The specialization claims no data type for itself; the reports reach the adapter through its
  // receivedDatagram instead.
  bool handlesDataType(dorv_datagram::CmdData::Type) const override { return false; }
  bool needsBinding() const override { return false; }

 private:
  std::string identifier_;
  std::string name_;
};

void addScenario(core::client::RemoteActorFactory& factory, dorv_datagram::EntityType::Value type,
                 const char* identifier, const char* name, std::vector<Property> properties) {
  // A new specialization is created per call and shared with the factory, so registering the same
  // use case for two entity types yields two independent objects.
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<EmobilitySpecialization>(identifier, name, std::move(properties)));
}

// Differs from write() only in the last flag, which stays false here.
Property read(FeatureType::Value feature, Function::Value function) {
  return Property{FeatureType(feature), Function(function), true, false};
}
// Keeps the first flag set as well: a function that is written is also listed as one to be read,
// so it needs no second read() entry.
Property write(FeatureType::Value feature, Function::Value function) {
  return Property{FeatureType(feature), Function(function), true, true};
}

// One operation taking a T.
#define DORV_OP1(Callback, Op, T)                                                                                \
  detail::EmobilityOperation<Callback> {                                                                         \
    #Op, [](Callback& callback, const std::any& value) { callback.Op(std::any_cast<const T&>(value)); }          \
  }

// An entry's name is the Callback method's own name, turned into text by the macro, so renaming a
// method also changes the name a report must carry. The lambdas capture nothing, which is what
// lets them convert to the plain function pointer in EmobilityOperation.
const detail::EmobilityOperation<EvseccAdapter::Callback> kEvseccOperations[] = {
    DORV_OP1(EvseccAdapter::Callback, onManufacturerInformation, ManufacturerInformation),
};

// The any_cast asks for exactly the listed type, without conversions: a report of
// onRequireBillUpdate holding the int 1 instead of the bool true throws std::bad_any_cast.
const detail::EmobilityOperation<EvcsAdapter::Callback> kEvcsOperations[] = {
    DORV_OP1(EvcsAdapter::Callback, onRequireBillUpdate, bool),
    DORV_OP1(EvcsAdapter::Callback, onChargingSessionSummary, ChargingSummary),
};

// The communication standard has to be stored as a std::string; a string literal put straight into
// the std::any is held as const char* and the cast throws.
const detail::EmobilityOperation<EvccAdapter::Callback> kEvccOperations[] = {
    DORV_OP1(EvccAdapter::Callback, onCommunicationStandard, std::string),
    DORV_OP1(EvccAdapter::Callback, onAsymmetricChargingSupported, bool),
    detail::EmobilityOperation<EvccAdapter::Callback>{"onIdentification",
                                                      [](EvccAdapter::Callback& callback, const std::any& value) {
                                                        // A report carries one value but this method takes
                                                        // two, so the pair travels as an EvIdentification
                                                        // and is split up here.
                                                        const auto& id = std::any_cast<const EvIdentification&>(value);
                                                        callback.onIdentification(id.value, id.type);
                                                      }},
    DORV_OP1(EvccAdapter::Callback, onManufacturerInformation, ManufacturerInformation),
    DORV_OP1(EvccAdapter::Callback, onChargingPowerLimits, PowerLimits),
    DORV_OP1(EvccAdapter::Callback, onSleepMode, bool),
};

// Both entries are written out because the macro can pass on one argument only; the reported
// struct is spread over the three parameters.
const detail::EmobilityOperation<EvcemAdapter::Callback> kEvcemOperations[] = {
    detail::EmobilityOperation<EvcemAdapter::Callback>{
        "onChargingMeasurementConstraints",
        [](EvcemAdapter::Callback& callback, const std::any& value) {
          // The cast yields a reference into the std::any, so the phase maps are not copied on the
          // way to the Callback.
          const auto& c = std::any_cast<const ChargingMeasurementConstraints&>(value);
          // current and power have the same type, so swapping them would still compile; the order
          // has to follow the Callback's declaration. An unset energy is passed on as it is.
          callback.onChargingMeasurementConstraints(c.current, c.power, c.energy);
        }},
    detail::EmobilityOperation<EvcemAdapter::Callback>{"onChargingMeasurements",
                                                       [](EvcemAdapter::Callback& callback, const std::any& value) {
                                                         // Expects ChargingMeasurements, not the similar
                                                         // constraints struct; the two are unrelated types to
                                                         // any_cast.
                                                         const auto& m = std::any_cast<const ChargingMeasurements&>(value);
                                                         callback.onChargingMeasurements(m.current, m.power, m.energy);
                                                       }},
};

// The limits arrive in the same PhaseLimits type that setChargingCurrentLimits sends.
const detail::EmobilityOperation<OpevAdapter::Callback> kOpevOperations[] = {
    DORV_OP1(OpevAdapter::Callback, onCurrentConstraints, PhaseConstraints),
    DORV_OP1(OpevAdapter::Callback, onChargingCurrentLimits, PhaseLimits),
};

// onCurrentConstraints also stands in the table above with the same argument type. The use case
// check in dispatchReport is what keeps a report for one adapter from being taken by the other.
const detail::EmobilityOperation<OscevAdapter::Callback> kOscevOperations[] = {
    DORV_OP1(OscevAdapter::Callback, onCurrentConstraints, PhaseConstraints),
    DORV_OP1(OscevAdapter::Callback, onSelfProducedCurrent, PhaseLimits),
};

// Five of these operations take a bool, so mixing up their names would raise no type error; the
// reported name alone tells them apart.
const detail::EmobilityOperation<CevcAdapter::Callback> kCevcOperations[] = {
    DORV_OP1(CevcAdapter::Callback, onEnergyDemandUpdateRequired, bool),
    DORV_OP1(CevcAdapter::Callback, onChargingEnergyDemand, DemandTable),
    DORV_OP1(CevcAdapter::Callback, onPowerLimitationCurveConstraints, PowerLimitationCurveConstraints),
    DORV_OP1(CevcAdapter::Callback, onPowerLimitationCurve, PowerLimitationCurve),
    DORV_OP1(CevcAdapter::Callback, onRequirePowerLimitationCurveUpdate, bool),
    DORV_OP1(CevcAdapter::Callback, onIncentiveTableDescription, IncentiveTableDescription),
    DORV_OP1(CevcAdapter::Callback, onIncentiveTableConstraints, IncentiveTableConstraints),
    DORV_OP1(CevcAdapter::Callback, onIncentiveTable, IncentiveTable),
    DORV_OP1(CevcAdapter::Callback, onRequireIncentiveTableUpdate, bool),
    DORV_OP1(CevcAdapter::Callback, onIncentiveTableWriteable, bool),
    DORV_OP1(CevcAdapter::Callback, onChargingPlanUpdateRequired, bool),
    DORV_OP1(CevcAdapter::Callback, onChargingPlan, ChargingPlan),
};

#undef DORV_OP1

// The caller names Adapter explicitly, since it appears in no parameter, while Value is deduced.
// For example, setChargingCurrentLimits yields data id 20002, OpevAdapter's use case name and a
// PhaseLimits value.
template <class Adapter, class Value>
core::client::Result adapterWrite(core::client::RemoteEngineActor* remote, int dataId, const char* operation,
                                  const Value& value) {
  // std::any(value) copies the value, so the caller's object may change or go away once the setter
  // returns. Whoever unpacks it has to ask for exactly the type Value.
  return core::client::sendAdapterWrite(
      remote, dataId, std::make_shared<core::client::AdapterWrite>(Adapter::kUseCase, operation, std::any(value)));
}

}  // namespace

namespace detail {

// Defined here and not in the header, so its implicit instantiations come from the adapter
// definitions below; code elsewhere cannot instantiate it from the declaration alone.
template <class Callback>
bool dispatchReport(Callback* callback, const char* useCase, std::span<const EmobilityOperation<Callback>> operations,
                    dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
  // Other datagrams of the entity arrive here too, so a foreign type is a normal case and leaves
  // quietly, as do missing data and an adapter without a Callback.
  if (type != core::client::AdapterReport::kType || !data || callback == nullptr) return false;
  // The type tag alone does not prove the class; the dynamic_cast gives null if the object is
  // something else.
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != useCase) return false;
  // A linear search that stops at the first match; names within a table are distinct, so the order
  // of entries does not affect the result.
  for (const auto& operation : operations)
    if (report->getOperation() == operation.name) {
      // The Callback gets references that are good for the duration of this call; to keep a value
      // it has to copy it.
      operation.call(*callback, report->getValue());
      return true;
    }
  // The report was for this use case but names no operation in the table. receivedDatagram
  // discards the return value, so such a report has no effect.
  return false;
}

}  // namespace detail

// Generates the two members that differ between adapters only by class and table. The filters
// parameter is left unnamed because reports are dispatched without looking at it.
#define DORV_ADAPTER_DEFINITIONS(Adapter, table)                                                              \
  void Adapter::receivedDatagram(dorv_datagram::CmdData::Type type,                                           \
                                 const std::shared_ptr<const dorv_datagram::CmdData>& data,                   \
                                 const std::vector<dorv_datagram::Filter>&) {                                 \
    detail::dispatchReport<Callback>(base_.callback(), kUseCase, operations(), type, data);                  \
  }                                                                                                           \
  std::span<const detail::EmobilityOperation<Adapter::Callback>> Adapter::operations() { return table; }

// The expansions have to follow the tables and dispatchReport, which they use by name. A new
// adapter needs its table above and a line here.
DORV_ADAPTER_DEFINITIONS(EvseccAdapter, kEvseccOperations)
DORV_ADAPTER_DEFINITIONS(EvcsAdapter, kEvcsOperations)
DORV_ADAPTER_DEFINITIONS(EvccAdapter, kEvccOperations)
DORV_ADAPTER_DEFINITIONS(EvcemAdapter, kEvcemOperations)
DORV_ADAPTER_DEFINITIONS(OpevAdapter, kOpevOperations)
DORV_ADAPTER_DEFINITIONS(OscevAdapter, kOscevOperations)
DORV_ADAPTER_DEFINITIONS(CevcAdapter, kCevcOperations)

#undef DORV_ADAPTER_DEFINITIONS

void EvseccAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // Manufacturer data and operating state are registered as two scenarios, each with its own
  // function list, rather than as one that needs both.
  addScenario(factory, type, "evseManufacturerData", "EVSE manufacturer data",
              {read(FeatureType::DeviceClassification, Function::deviceClassificationManufacturerData)});
  addScenario(factory, type, "evseOperatingState", "EVSE operating state",
              {read(FeatureType::DeviceDiagnosis, Function::deviceDiagnosisStateData)});
}

void EvcsAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // The bill list is marked for writing because setChargingSessionSummary sends a summary to the
  // wallbox.
  addScenario(factory, type, "evChargingSummary", "EV charging summary",
              {write(FeatureType::Bill, Function::billListData)});
}

void EvccAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // A single scenario that lists five functions, each from a different feature.
  addScenario(factory, type, "evCommissioning", "EV commissioning and configuration",
              {read(FeatureType::DeviceConfiguration, Function::deviceConfigurationKeyValueListData),
               read(FeatureType::Identification, Function::identificationListData),
               read(FeatureType::DeviceClassification, Function::deviceClassificationManufacturerData),
               read(FeatureType::ElectricalConnection, Function::electricalConnectionParameterDescriptionListData),
               read(FeatureType::DeviceDiagnosis, Function::deviceDiagnosisStateData)});
}

void EvcemAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // All three functions belong to the one Measurement feature: descriptions, values and
  // constraints.
  addScenario(factory, type, "evChargingMeasurements", "Measurement of electricity during EV charging",
              {read(FeatureType::Measurement, Function::measurementDescriptionListData),
               read(FeatureType::Measurement, Function::measurementListData),
               read(FeatureType::Measurement, Function::measurementConstraintsListData)});
}

void OpevAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // Of the three functions only the limit list is marked for writing; the limit descriptions and
  // permitted values are read.
  addScenario(factory, type, "opevCurrentLimits", "Overload protection by EV charging current curtailment",
              {read(FeatureType::LoadControl, Function::loadControlLimitDescriptionListData),
               write(FeatureType::LoadControl, Function::loadControlLimitListData),
               read(FeatureType::ElectricalConnection, Function::electricalConnectionPermittedValueSetListData)});
}

void OscevAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  // Needs the same functions as the overload protection scenario, so identifier and name are all
  // that tells the two apart in the factory.
  addScenario(factory, type, "oscevSelfProducedCurrent", "Optimization of self consumption during EV charging",
              {read(FeatureType::LoadControl, Function::loadControlLimitDescriptionListData),
               write(FeatureType::LoadControl, Function::loadControlLimitListData),
               read(FeatureType::ElectricalConnection, Function::electricalConnectionPermittedValueSetListData)});
}

void CevcAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  addScenario(factory, type, "cevcEnergyDemand", "Coordinated EV charging: energy demand",
              {read(FeatureType::TimeSeries, Function::timeSeriesListData)});
  // The table and its description are marked for writing, matching the two incentive setters,
  // while the constraints are read only.
  addScenario(factory, type, "cevcIncentives", "Coordinated EV charging: incentives",
              {write(FeatureType::IncentiveTable, Function::incentiveTableDescriptionData),
               write(FeatureType::IncentiveTable, Function::incentiveTableData),
               read(FeatureType::IncentiveTable, Function::incentiveTableConstraintsData)});
}

core::client::Result EvcsAdapter::setChargingSessionSummary(core::client::RemoteEngineActor* remote,
                                                            const ChargingSummary& summary) {
  return adapterWrite<EvcsAdapter>(remote, emobility_ids::kChargingSessionSummary, "setChargingSessionSummary",
                                   summary);
}

core::client::Result OpevAdapter::setChargingCurrentLimits(core::client::RemoteEngineActor* remote,
                                                           const PhaseLimits& limits) {
  // Sends the same value type as setSelfProducedCurrent; the data id, 20002 here against 20003
  // there, the use case and the operation name keep the two writes apart.
  return adapterWrite<OpevAdapter>(remote, emobility_ids::kChargingCurrentLimits, "setChargingCurrentLimits", limits);
}

core::client::Result OscevAdapter::setSelfProducedCurrent(core::client::RemoteEngineActor* remote,
                                                          const PhaseLimits& limits) {
  return adapterWrite<OscevAdapter>(remote, emobility_ids::kSelfProducedCurrent, "setSelfProducedCurrent", limits);
}

core::client::Result CevcAdapter::setPowerLimitationCurve(core::client::RemoteEngineActor* remote,
                                                          const PowerLimitationCurve& curve) {
  return adapterWrite<CevcAdapter>(remote, emobility_ids::kPowerLimitationCurve, "setPowerLimitationCurve", curve);
}

core::client::Result CevcAdapter::setIncentiveTableDescription(core::client::RemoteEngineActor* remote,
                                                               const IncentiveTableDescription& description) {
  // Description and table go out as separate writes with their own data ids, 20005 and 20006, so
  // each returns its own Result and one can fail without the other.
  return adapterWrite<CevcAdapter>(remote, emobility_ids::kIncentiveTableDescription, "setIncentiveTableDescription",
                                   description);
}

core::client::Result CevcAdapter::setIncentiveTable(core::client::RemoteEngineActor* remote,
                                                    const IncentiveTable& table) {
  return adapterWrite<CevcAdapter>(remote, emobility_ids::kIncentiveTable, "setIncentiveTable", table);
}

}  // namespace dorv::usecase::emobility::client
