/*
 * Turns reports about measurements into typed callback calls, and registers the scenarios that say
 * which SPINE data each monitoring use case needs. Each use case has a table that pairs an
 * operation name with a function calling the callback method of that name; the shared
 * receivedDatagram looks up the report's operation there and passes the value on. The
 * appendScenarios functions work separately from this path: they hand the factory a specialization
 * built from a common list of measurement functions. The two AdapterReport methods at the end
 * compare and copy reports.
 */
#include "platform/dorv/framework/measurement_adapters.h"

#include <stdexcept>
#include <string>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/spine/deviceconfiguration.h"

namespace dorv::usecase::generic::client {

namespace {

// Has no definition on purpose of the tables below: a row whose value type lacks a specialization
// does not build. A new value type needs its specialization here, ahead of the first table using
// it.
template <class T>
constexpr detail::ValueKind kindOf();
template <>
constexpr detail::ValueKind kindOf<Number>() { return detail::ValueKind::number; }
template <>
constexpr detail::ValueKind kindOf<Measurement>() { return detail::ValueKind::measurement; }
template <>
constexpr detail::ValueKind kindOf<MeasurementConstraints>() { return detail::ValueKind::constraints; }
template <>
constexpr detail::ValueKind kindOf<AcPower::Phases>() { return detail::ValueKind::powerPhases; }
template <>
constexpr detail::ValueKind kindOf<AcCurrent>() { return detail::ValueKind::currents; }
template <>
constexpr detail::ValueKind kindOf<AcVoltage>() { return detail::ValueKind::voltages; }

// The row of Callback operation Op taking a T.
#define DORV_ADAPTER_OPERATION(Callback, Op, T)                                                 \
  detail::AdapterOperation<Callback> {                                                          \
    #Op, kindOf<T>(), [](Callback& callback, const std::any& value) {                           \
      callback.Op(std::any_cast<const T&>(value));                                              \
    }                                                                                           \
  }

// The macro makes the row's name from the method's own name, so a report must spell the operation
// exactly like the method. A report "onPowerTotal" holding a Measurement ends in
// callback.onPowerTotal; if it held MeasurementConstraints instead, std::any_cast would throw
// std::bad_any_cast, as it demands the exact type.
const detail::AdapterOperation<MpcAdapter::Callback> kMpcOperations[] = {
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerTotal, Measurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerTotalConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerPhases, AcPower::Phases),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerPhasesConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyConsumedTotal, Measurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyConsumedTotalConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyProducedTotal, Measurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyProducedTotalConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onCurrentPhases, AcCurrent),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onCurrentPhasesConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onVoltage, AcVoltage),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onVoltageConstraints, MeasurementConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onFrequency, Measurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onFrequencyConstraints, MeasurementConstraints),
};

// Unlike the table above, this one has no constraints rows, so a report naming such an operation
// for this use case finds no match.
const detail::AdapterOperation<MgcpAdapter::Callback> kMgcpOperations[] = {
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onPvFeedInLimit, Number),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onMomentaryPower, Measurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onFeedInEnergy, Measurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onConsumedEnergy, Measurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onMomentaryCurrent, AcCurrent),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onGridVoltage, AcVoltage),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onGridFrequency, Measurement),
};

const detail::AdapterOperation<hvac::client::MotAdapter::Callback> kMotOperations[] = {
    DORV_ADAPTER_OPERATION(hvac::client::MotAdapter::Callback, onTemperature, Measurement),
    DORV_ADAPTER_OPERATION(hvac::client::MotAdapter::Callback, onTemperatureConstraints, MeasurementConstraints),
};

#undef DORV_ADAPTER_OPERATION

// The scenario of a measurement use case: the entity's measurement
// descriptions and values, and optionally its constraints and parameters.
class MeasurementSpecialization : public core::client::Specialization {
 public:
  MeasurementSpecialization(std::string identifier, std::string name, std::vector<Property> properties)
      : Specialization(std::move(properties)), identifier_(std::move(identifier)), name_(std::move(name)) {}
  std::string getIdentifier() const override { return identifier_; }
  bool isMandatory() const override { return true; }
  std::string getName() const override { return name_; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  // Covers the data types of the four functions listed in measurementProperties. It does not look
  // at the properties given to the constructor, so the answer is the same for each use case.
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override {
    using T = dorv_datagram::CmdData::Type;
    return type == T::measurementDescriptionListData || type == T::measurementListData ||
           type == T::measurementConstraintsListData || type == T::electricalConnectionParameterDescriptionListData;
  }
  // In SPINE a client needs a binding to write to a server feature; reading and subscribing, which
  // these scenarios ask for, do without one.
  bool needsBinding() const override { return false; }

 private:
  std::string identifier_;
  std::string name_;
};

using Property = core::client::Specialization::Property;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

// The first flag separates what a scenario needs, descriptions and values, from the optional
// constraints and parameters. Values refer to their description by measurement id, and the
// description tells what is measured and in which unit. Each call returns a new vector, so a
// caller may extend it without affecting the others.
std::vector<Property> measurementProperties() {
  return {
      Property{FeatureType(FeatureType::Measurement), Function(Function::measurementDescriptionListData), true, false},
      Property{FeatureType(FeatureType::Measurement), Function(Function::measurementListData), true, false},
      Property{FeatureType(FeatureType::Measurement), Function(Function::measurementConstraintsListData), false,
               false},
      Property{FeatureType(FeatureType::ElectricalConnection),
               Function(Function::electricalConnectionParameterDescriptionListData), false, false},
  };
}

}  // namespace

namespace detail {

// Drops whatever is not a report for this adapter's own use case: an mgcp report that reaches the
// mpc adapter ends at the kUseCase check. An operation name missing from the table is ignored
// without an error.
template <class UseCase>
void MeasurementAdapter<UseCase>::receivedDatagram(dorv_datagram::CmdData::Type type,
                                                   const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                                   const std::vector<dorv_datagram::Filter>&) {
  if (type != core::client::AdapterReport::kType || !data) return;
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != kUseCase) return;
  for (const auto& operation : operations())
    if (report->getOperation() == operation.name) {
      // Runs the callback on the calling thread, and an exception from it or from the value's cast
      // leaves through receivedDatagram.
      operation.call(*callback_, report->getValue());
      return;
    }
}

std::span<const AdapterOperation<MpcUseCase::Callback>> MpcUseCase::operations() { return kMpcOperations; }

void MpcUseCase::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<MeasurementSpecialization>("mpc", "MonitoringOfPowerConsumption",
                                                                         measurementProperties()));
}

std::span<const AdapterOperation<MgcpUseCase::Callback>> MgcpUseCase::operations() { return kMgcpOperations; }

// Extends its own copy of the common list, so the other two use cases do not ask for the key
// values.
void MgcpUseCase::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  auto properties = measurementProperties();
  // The PV feed-in limit is a key value of the device configuration.
  properties.push_back(Property{FeatureType(FeatureType::DeviceConfiguration),
                                Function(Function::deviceConfigurationKeyValueListData), false, false});
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<MeasurementSpecialization>("mgcp", "MonitoringOfGridConnectionPoint",
                                                                         std::move(properties)));
}

// The body of receivedDatagram is defined in this source file, so other files can link only
// against the adapters instantiated here. Another use case needs its own line.
template class MeasurementAdapter<MpcUseCase>;
template class MeasurementAdapter<MgcpUseCase>;
template class MeasurementAdapter<hvac::client::detail::MotUseCase>;

}  // namespace detail

}  // namespace dorv::usecase::generic::client

namespace dorv::usecase::hvac::client::detail {

// kMotOperations sits in an unnamed namespace, so only code in this source file can name it; other
// code gets the table through this function.
std::span<const generic::client::detail::AdapterOperation<MotUseCase::Callback>> MotUseCase::operations() {
  return generic::client::kMotOperations;
}

void MotUseCase::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<generic::client::MeasurementSpecialization>(
                                 "mot", "MonitoringOfOutdoorTemperature", generic::client::measurementProperties()));
}

}  // namespace dorv::usecase::hvac::client::detail

namespace dorv::usecase::core::client {

// The value takes no part, and std::any has no operator== to compare it with: two mpc reports of
// onPowerTotal with 1000 W and 2000 W are equal. Data of another class gives a null pointer and is
// unequal.
bool AdapterReport::equals(const dorv_datagram::CmdData& other) const {
  const auto* o = dynamic_cast<const AdapterReport*>(&other);
  return o != nullptr && o->useCase_ == useCase_ && o->operation_ == operation_;
}

// The copy is again an AdapterReport, so the dynamic_cast in receivedDatagram recognises a clone
// just like the original.
std::shared_ptr<dorv_datagram::CmdData> AdapterReport::clone() const { return std::make_shared<AdapterReport>(*this); }

}  // namespace dorv::usecase::core::client
