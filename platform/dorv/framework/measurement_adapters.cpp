#include "platform/dorv/framework/measurement_adapters.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::generic::client {

namespace report_json {

namespace {

const Json::Value& member(const Json::Value& object, const char* name) {
  static const Json::Value null;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null;
}

void requireObject(const Json::Value& value, const char* what) {
  if (!value.isObject()) throw std::invalid_argument(std::string(what) + " is not an object");
}

template <class Map, class Key>
Map readPhases(const Json::Value& value, std::initializer_list<std::pair<const char*, Key>> keys) {
  requireObject(value, "phase values");
  Map phases;
  for (const auto& name : value.getMemberNames()) {
    bool known = false;
    for (const auto& [text, key] : keys) {
      if (name != text) continue;
      try {
        phases.emplace(key, readMeasurement(value[name]));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(name + ": " + e.what());
      }
      known = true;
    }
    if (!known) throw std::invalid_argument("unknown phase \"" + name + "\"");
  }
  return phases;
}

}  // namespace

Number readNumber(const Json::Value& value) {
  requireObject(value, "number");
  const Json::Value& number = member(value, "number");
  const Json::Value& scale = member(value, "scale");
  if (!number.isInt64()) throw std::invalid_argument("number without integral \"number\"");
  if (!scale.isInt() || scale.asInt() < std::numeric_limits<std::int16_t>::min() ||
      scale.asInt() > std::numeric_limits<std::int16_t>::max())
    throw std::invalid_argument("number without integral \"scale\"");
  return Number(number.asInt64(), static_cast<std::int16_t>(scale.asInt()));
}

Measurement readMeasurement(const Json::Value& value) {
  requireObject(value, "measurement");
  const Number number = readNumber(member(value, "value"));
  const Json::Value& state = member(value, "valueState");
  if (state.isNull()) return Measurement(number);
  using State = Measurement::State;
  for (State known : {State(State::normal), State(State::outOfRange), State(State::error)})
    if (state.isString() && state.asString() == known.toString()) return Measurement(number, known);
  throw std::invalid_argument("measurement with unknown \"valueState\"");
}

MeasurementConstraints readConstraints(const Json::Value& value) {
  requireObject(value, "constraints");
  auto optional = [&](const char* name) -> std::optional<Number> {
    const Json::Value& m = member(value, name);
    if (m.isNull()) return std::nullopt;
    return readNumber(m);
  };
  return MeasurementConstraints(optional("min"), optional("max"), optional("stepSize"));
}

AcPower::Phases readPowerPhases(const Json::Value& value) {
  return readPhases<AcPower::Phases, AcPhase>(value, {{"a", AcPhase::a}, {"b", AcPhase::b}, {"c", AcPhase::c}});
}

AcCurrent readCurrents(const Json::Value& value) {
  return readPhases<AcCurrent, AcPhase>(value, {{"a", AcPhase::a}, {"b", AcPhase::b}, {"c", AcPhase::c}});
}

AcVoltage readVoltages(const Json::Value& value) {
  return readPhases<AcVoltage, AcPhasePair>(value, {{"a-n", AcPhasePair::an},
                                                    {"b-n", AcPhasePair::bn},
                                                    {"c-n", AcPhasePair::cn},
                                                    {"a-b", AcPhasePair::ab},
                                                    {"b-c", AcPhasePair::bc},
                                                    {"c-a", AcPhasePair::ca}});
}

}  // namespace report_json

namespace {

template <auto Reader>
std::any readAs(const Json::Value& value) {
  return std::any(Reader(value));
}

// The row of Callback operation Op taking a T read by Reader.
#define DORV_ADAPTER_OPERATION(Callback, Op, T, Reader) \
  detail::AdapterOperation<Callback> {                   \
    #Op, &readAs<&report_json::Reader>,                  \
        [](Callback& callback, const std::any& value) { callback.Op(std::any_cast<const T&>(value)); } \
  }

const detail::AdapterOperation<MpcAdapter::Callback> kMpcOperations[] = {
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerTotal, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerTotalConstraints, MeasurementConstraints, readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerPhases, AcPower::Phases, readPowerPhases),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onPowerPhasesConstraints, MeasurementConstraints, readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyConsumedTotal, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyConsumedTotalConstraints, MeasurementConstraints,
                           readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyProducedTotal, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onEnergyProducedTotalConstraints, MeasurementConstraints,
                           readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onCurrentPhases, AcCurrent, readCurrents),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onCurrentPhasesConstraints, MeasurementConstraints, readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onVoltage, AcVoltage, readVoltages),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onVoltageConstraints, MeasurementConstraints, readConstraints),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onFrequency, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MpcAdapter::Callback, onFrequencyConstraints, MeasurementConstraints, readConstraints),
};

const detail::AdapterOperation<MgcpAdapter::Callback> kMgcpOperations[] = {
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onPvFeedInLimit, Number, readNumber),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onMomentaryPower, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onFeedInEnergy, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onConsumedEnergy, Measurement, readMeasurement),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onMomentaryCurrent, AcCurrent, readCurrents),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onGridVoltage, AcVoltage, readVoltages),
    DORV_ADAPTER_OPERATION(MgcpAdapter::Callback, onGridFrequency, Measurement, readMeasurement),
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
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override {
    using T = dorv_datagram::CmdData::Type;
    return type == T::measurementDescriptionListData || type == T::measurementListData ||
           type == T::measurementConstraintsListData || type == T::electricalConnectionParameterDescriptionListData;
  }
  bool needsBinding() const override { return false; }

 private:
  std::string identifier_;
  std::string name_;
};

using Property = core::client::Specialization::Property;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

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

template <class Callback>
bool MeasurementAdapter<Callback>::dispatch(const char* useCase,
                                            std::span<const AdapterOperation<Callback>> operations,
                                            dorv_datagram::CmdData::Type type,
                                            const std::shared_ptr<const dorv_datagram::CmdData>& data) {
  if (type != core::client::AdapterReport::kType || !data) return false;
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != useCase) return false;
  for (const auto& operation : operations)
    if (report->getOperation() == operation.name) {
      operation.call(*callback_, report->getValue());
      return true;
    }
  return false;
}

template class MeasurementAdapter<MpcAdapter::Callback>;
template class MeasurementAdapter<MgcpAdapter::Callback>;

}  // namespace detail

void MpcAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<MeasurementSpecialization>("mpc", "MonitoringOfPowerConsumption",
                                                                         measurementProperties()));
}

void MpcAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                  const std::vector<dorv_datagram::Filter>&) {
  impl_.dispatch(kUseCase, operations(), type, data);
}

std::span<const detail::AdapterOperation<MpcAdapter::Callback>> MpcAdapter::operations() { return kMpcOperations; }

void MgcpAdapter::appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  auto properties = measurementProperties();
  // The PV feed-in limit is a key value of the device configuration.
  properties.push_back(Property{FeatureType(FeatureType::DeviceConfiguration),
                                Function(Function::deviceConfigurationKeyValueListData), false, false});
  factory.addUsecaseScenario(dorv_datagram::EntityType(type),
                             std::make_shared<MeasurementSpecialization>("mgcp", "MonitoringOfGridConnectionPoint",
                                                                         std::move(properties)));
}

void MgcpAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                   const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                   const std::vector<dorv_datagram::Filter>&) {
  impl_.dispatch(kUseCase, operations(), type, data);
}

std::span<const detail::AdapterOperation<MgcpAdapter::Callback>> MgcpAdapter::operations() {
  return kMgcpOperations;
}

}  // namespace dorv::usecase::generic::client

namespace dorv::usecase::core::client {

namespace {

template <class Adapter>
std::shared_ptr<AdapterReport> reportOf(const std::string& operation, const Json::Value& value, std::string& error) {
  for (const auto& row : Adapter::operations()) {
    if (operation != row.name) continue;
    try {
      return std::make_shared<AdapterReport>(Adapter::kUseCase, operation, row.read(value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  error = "unknown operation";
  return nullptr;
}

}  // namespace

bool AdapterReport::equals(const dorv_datagram::CmdData& other) const {
  const auto* o = dynamic_cast<const AdapterReport*>(&other);
  return o != nullptr && o->useCase_ == useCase_ && o->operation_ == operation_;
}

std::shared_ptr<dorv_datagram::CmdData> AdapterReport::clone() const { return std::make_shared<AdapterReport>(*this); }

std::shared_ptr<AdapterReport> makeAdapterReport(const std::string& useCase, const std::string& operation,
                                                 const Json::Value& value, std::string& error) {
  using generic::client::MgcpAdapter;
  using generic::client::MpcAdapter;
  if (useCase == MpcAdapter::kUseCase) return reportOf<MpcAdapter>(operation, value, error);
  if (useCase == MgcpAdapter::kUseCase) return reportOf<MgcpAdapter>(operation, value, error);
  error = "unknown use case";
  return nullptr;
}

}  // namespace dorv::usecase::core::client
