/*
 * Turns reports about inverters, batteries and PV strings into typed callback calls, and battery
 * control settings into writes. Each of the six adapters has a table that pairs an operation name
 * with a JSON reader and a call. receivedDatagram gives its table and use case to the shared
 * dispatch, which finds the row and calls the method with the report's value. A row works only
 * while its reader, its argument type and the Callback method agree on one type. In the other
 * direction the setters of CobAdapter go through cobWrite to the engine actor.
 */
#include "platform/dorv/remote/inverter_adapters.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/inverter_converters.h"
#include "platform/dorv/remote/report_scenario.h"

namespace dorv::usecase::inverter::client {
namespace {

// Readers of report values.
std::any readNumber(const Json::Value& v) { return json_api::toNumber(v); }
// What a reader puts into the std::any must have exactly the type T of the rows that name it.
// any_cast does no conversion, not even between number types, and the compiler cannot see a
// mismatch.
std::any readMeasurement(const Json::Value& v) { return json_api::toMeasurement(v); }
std::any readSetpoint(const Json::Value& v) { return json_api::inverter::toSetpoint(v); }
std::any readConstraints(const Json::Value& v) { return json_api::inverter::toConstraints(v); }
// The number is made a ControlMode here because the onControlMode row casts to that type.
std::any readControlMode(const Json::Value& v) { return ControlMode(json_api::inverter::toUInt32(v)); }
std::any readBool(const Json::Value& v) {
  // asBool would also convert other JSON values, such as 1 to true or null to false. The test
  // refuses them, so that a wrong value raises an error instead of becoming a setting.
  if (!v.isBool()) throw std::invalid_argument("not a boolean");
  return v.asBool();
}
std::any readUInt32(const Json::Value& v) { return json_api::inverter::toUInt32(v); }
std::any readString(const Json::Value& v) {
  // Same reason as in readBool: asString would turn the number 7 into "7" and null into an empty
  // string.
  if (!v.isString()) throw std::invalid_argument("not a string");
  return v.asString();
}
std::any readManufacturer(const Json::Value& v) { return json_api::toManufacturerInformation(v); }
// One instance per enumeration, so that each row gets a plain function pointer whose result holds
// that row's own type. The cast itself checks no range: whatever number toEnumValue lets through
// becomes an E.
template <class E>
std::any readEnum(const Json::Value& v) {
  return E(json_api::inverter::toEnumValue(v));
}
std::any readDetailed(const Json::Value& v) { return json_api::inverter::toDetailedInformation(v); }
std::any readAcDetails(const Json::Value& v) { return json_api::toAcDetails(v); }
std::any readYields(const Json::Value& v) { return json_api::inverter::toTotalYields(v); }
std::any readCapabilities(const Json::Value& v) { return json_api::inverter::toCapabilities(v); }
std::any readBatteryTimes(const Json::Value& v) { return json_api::inverter::toAcBatteryTimes(v); }

// The row of Callback operation Op taking a T (by constant reference, or by
// value for bool and std::uint32_t), read with Read.
#define DORV_OP(Callback, Op, T, Read)                                                               \
  detail::InverterOperation<Callback> {                                                              \
    #Op, &Read, [](Callback& callback, const std::any& value) { callback.Op(std::any_cast<const T&>(value)); } \
  }

// The operation `Name` of an overloaded Callback method, told apart by its
// argument type.
#define DORV_OP_NAMED(Callback, Name, Op, T, Read)                                                   \
  detail::InverterOperation<Callback> {                                                              \
    Name, &Read, [](Callback& callback, const std::any& value) { callback.Op(std::any_cast<const T&>(value)); } \
  }

using CobCb = callbacks::Cob;
using MoiCb = callbacks::Moi;
using MobCb = callbacks::Mob;
using MpsCb = callbacks::Mps;
using VabdCb = callbacks::Vabd;
using VapdCb = callbacks::Vapd;

// DORV_OP makes the report name from the method name, so renaming a Callback method also renames
// the operation that reports must carry. For example, a report "onAcPower" holding a Setpoint ends
// in callback.onAcPower(setpoint). The limits, defaults and failsafe values are plain Numbers,
// apart from the failsafe duration, which is a std::uint32_t.
const detail::InverterOperation<CobCb> kCob[] = {
    DORV_OP(CobCb, onAcPowerConstraints, Constraints, readConstraints),
    DORV_OP(CobCb, onDcPowerConstraints, Constraints, readConstraints),
    DORV_OP(CobCb, onPccPowerConstraints, Constraints, readConstraints),
    DORV_OP(CobCb, onAcPower, Setpoint, readSetpoint),
    DORV_OP(CobCb, onDcPower, Setpoint, readSetpoint),
    DORV_OP(CobCb, onPccPower, Setpoint, readSetpoint),
    DORV_OP(CobCb, onMaxAcChargePower, Number, readNumber),
    DORV_OP(CobCb, onMaxAcDischargePower, Number, readNumber),
    DORV_OP(CobCb, onMaxDcChargePower, Number, readNumber),
    DORV_OP(CobCb, onMaxDcDischargePower, Number, readNumber),
    DORV_OP(CobCb, onControlMode, ControlMode, readControlMode),
    DORV_OP(CobCb, onControlModeChangeable, bool, readBool),
    DORV_OP(CobCb, onDefaultAcPower, Number, readNumber),
    DORV_OP(CobCb, onDefaultDcPower, Number, readNumber),
    DORV_OP(CobCb, onDefaultPccPower, Number, readNumber),
    DORV_OP(CobCb, onFailsafeAcPowerSetpoint, Number, readNumber),
    DORV_OP(CobCb, onFailsafeDcPowerSetpoint, Number, readNumber),
    DORV_OP(CobCb, onFailsafePccPowerSetpoint, Number, readNumber),
    DORV_OP(CobCb, onFailsafeDurationMinimum, std::uint32_t, readUInt32),
};

// The two identifications are reported as "onIdentification" (manufacturer
// information) and "onGridCode" (the grid code).
const detail::InverterOperation<MoiCb> kMoi[] = {
    DORV_OP_NAMED(MoiCb, "onIdentification", onIdentification, ManufacturerInformation, readManufacturer),
    DORV_OP_NAMED(MoiCb, "onGridCode", onIdentification, std::string, readString),
    DORV_OP(MoiCb, onState, OperatingState, readEnum<OperatingState>),
    DORV_OP(MoiCb, onVendorStateCode, std::string, readString),
    DORV_OP(MoiCb, onPvStringAvailability, PvStringAvailability, readEnum<PvStringAvailability>),
    DORV_OP(MoiCb, onBatteryAvailability, BatteryAvailability, readEnum<BatteryAvailability>),
    DORV_OP(MoiCb, onGridConnection, GridConnectionStatus, readEnum<GridConnectionStatus>),
    DORV_OP(MoiCb, onDetailedInformation, DetailedInformation, readDetailed),
    DORV_OP(MoiCb, onAcDetails, AcDetails, readAcDetails),
    DORV_OP(MoiCb, onCumulatedTotalAcYield, Measurement, readMeasurement),
    DORV_OP(MoiCb, onTotalYieldDay, Measurement, readMeasurement),
    DORV_OP(MoiCb, onTotalYieldMonth, Measurement, readMeasurement),
    DORV_OP(MoiCb, onTotalYieldYear, Measurement, readMeasurement),
    DORV_OP(MoiCb, onHistoricalYieldDay, std::vector<TotalYield>, readYields),
    DORV_OP(MoiCb, onHistoricalYieldMonth, std::vector<TotalYield>, readYields),
    DORV_OP(MoiCb, onHistoricalYieldYear, std::vector<TotalYield>, readYields),
    DORV_OP(MoiCb, onCapabilities, Capabilities, readCapabilities),
    DORV_OP(MoiCb, onAcBatteryTimes, AcBatteryTimes, readBatteryTimes),
    DORV_OP(MoiCb, onInternalTemperature, Measurement, readMeasurement),
};

// onIdentification, onState and onInternalTemperature also stand in kMoi. The names need to be
// unique within one table only, since dispatch compares the use case before it looks at a row.
const detail::InverterOperation<MobCb> kMob[] = {
    DORV_OP(MobCb, onIdentification, ManufacturerInformation, readManufacturer),
    DORV_OP(MobCb, onStateOfCharge, Measurement, readMeasurement),
    DORV_OP(MobCb, onStateOfHealth, Measurement, readMeasurement),
    DORV_OP(MobCb, onStateOfEnergy, Measurement, readMeasurement),
    DORV_OP(MobCb, onUsableCapacity, Measurement, readMeasurement),
    DORV_OP(MobCb, onState, OperatingState, readEnum<OperatingState>),
    DORV_OP(MobCb, onDcPower, Measurement, readMeasurement),
    DORV_OP(MobCb, onDcCurrent, Measurement, readMeasurement),
    DORV_OP(MobCb, onDcVoltage, Measurement, readMeasurement),
    DORV_OP(MobCb, onDcChargeEnergy, Measurement, readMeasurement),
    DORV_OP(MobCb, onDcDischargeEnergy, Measurement, readMeasurement),
    DORV_OP(MobCb, onCumulatedLoadCycleCount, Measurement, readMeasurement),
    DORV_OP(MobCb, onBatteryType, BatteryType, readEnum<BatteryType>),
    DORV_OP(MobCb, onBatteryCapacityNominalMax, Number, readNumber),
    DORV_OP(MobCb, onDcChargePowerNominalMax, Number, readNumber),
    DORV_OP(MobCb, onDcDischargePowerNominalMax, Number, readNumber),
    DORV_OP(MobCb, onMaximumChargeDischargeCyclesPerDay, Number, readNumber),
    DORV_OP(MobCb, onInternalTemperature, Measurement, readMeasurement),
};

// onDcPower takes a Measurement here but a Setpoint in kCob. Searching the table of the wrong use
// case would therefore find a row by name and then fail in its any_cast.
const detail::InverterOperation<MpsCb> kMps[] = {
    DORV_OP(MpsCb, onDcPower, Measurement, readMeasurement),
    DORV_OP(MpsCb, onDcCurrent, Measurement, readMeasurement),
    DORV_OP(MpsCb, onDcVoltage, Measurement, readMeasurement),
    DORV_OP(MpsCb, onDcEnergy, Measurement, readMeasurement),
    DORV_OP(MpsCb, onInsulationResistance, Measurement, readMeasurement),
    DORV_OP(MpsCb, onTilt, Number, readNumber),
    DORV_OP(MpsCb, onAzimuth, Number, readNumber),
    DORV_OP(MpsCb, onInternalTemperature, Measurement, readMeasurement),
};

// All rows take a Measurement, so the name alone tells them apart: a report sent under a
// neighbour's name passes the cast and reaches the neighbour's method.
const detail::InverterOperation<VabdCb> kVabd[] = {
    DORV_OP(VabdCb, onPower, Measurement, readMeasurement),
    DORV_OP(VabdCb, onChargeEnergy, Measurement, readMeasurement),
    DORV_OP(VabdCb, onDischargeEnergy, Measurement, readMeasurement),
    DORV_OP(VabdCb, onStateOfCharge, Measurement, readMeasurement),
};

// The nominal peak power is a bare Number while the other two are Measurements, so a Measurement
// reported as onNominalPeakPower throws std::bad_any_cast.
const detail::InverterOperation<VapdCb> kVapd[] = {
    DORV_OP(VapdCb, onNominalPeakPower, Number, readNumber),
    DORV_OP(VapdCb, onPowerProduction, Measurement, readMeasurement),
    DORV_OP(VapdCb, onYield, Measurement, readMeasurement),
};

#undef DORV_OP
#undef DORV_OP_NAMED

// Common path of the CobAdapter setters. A null engine actor or an appliance that has not
// announced the use case yields a false Result before any command is built; otherwise the Result
// is that of sendWrite. value arrives by value and is moved on, so the command owns its argument
// and does not depend on the setter's reference after the call.
core::client::Result cobWrite(core::client::RemoteEngineActor* remote, const char* operation, std::any value) {
  if (remote == nullptr || !remote->announcesUseCase(CobAdapter::kUseCase)) return core::client::Result(false);
  dorv_datagram::Cmd cmd(
      std::make_shared<core::client::AdapterWrite>(CobAdapter::kUseCase, operation, std::move(value)));
  return remote->sendWrite(CobAdapter::kWriteId, cmd, dorv_datagram::Header());
}

}  // namespace

namespace detail {

// Finds the table row for a report and runs it synchronously on the calling thread. Other
// datagrams, reports of another use case and unknown operation names are dropped without an error,
// so a misspelt name shows up only as a callback that stays silent. The JSON reader of a row is
// not used here, because the report already carries the typed value.
template <class Callback>
void InverterAdapterBase<Callback>::dispatch(const char* useCase, std::span<const InverterOperation<Callback>> operations,
                                             dorv_datagram::CmdData::Type type,
                                             const std::shared_ptr<const dorv_datagram::CmdData>& data) {
  if (type != core::client::AdapterReport::kType || !data || callback_ == nullptr) return;
  // The tag in type is only a first filter; the cast confirms that the data really is a report
  // before its fields are read.
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != useCase) return;
  // A linear search in which the first equal name wins, so a second row with the same name in one
  // table would not be reached.
  for (const auto& operation : operations)
    if (report->getOperation() == operation.name) {
      // The row's any_cast runs inside this call. If the value has another type, std::bad_any_cast
      // leaves dispatch and receivedDatagram and reaches whoever delivered the datagram, as does
      // an exception from the callback. The reference handed over is good for the duration of the
      // call.
      operation.call(*callback_, report->getValue());
      return;
    }
}

// The body of dispatch stands in this source file, so these lines emit it for each Callback type
// and other translation units can link to it. An adapter with a further Callback type needs its
// own line.
template class InverterAdapterBase<callbacks::Cob>;
template class InverterAdapterBase<callbacks::Moi>;
template class InverterAdapterBase<callbacks::Mob>;
template class InverterAdapterBase<callbacks::Mps>;
template class InverterAdapterBase<callbacks::Vabd>;
template class InverterAdapterBase<callbacks::Vapd>;

}  // namespace detail

// Writes the two static methods of an adapter. appendScenarios makes a new ReportScenario on each
// call, so two factories do not share one. operations returns a view of the table and copies
// nothing; the view stays valid because the tables are constants at namespace scope. The macro
// must be used after the tables and outside namespace detail, since the adapters belong to the
// enclosing namespace.
#define DORV_ADAPTER_STATICS(Adapter, Table, Identifier, Name)                                                 \
  void Adapter::appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) { \
    factory.addUsecaseScenario(type, std::make_shared<core::client::ReportScenario>(Identifier, Name));              \
  }                                                                                                            \
  std::span<const detail::InverterOperation<Adapter::Callback>> Adapter::operations() { return Table; }

// A table of the wrong adapter does not compile, because its rows are typed by their Callback. The
// identifier and the name are plain strings without such a check, so keep them in step with the
// adapter by hand.
DORV_ADAPTER_STATICS(CobAdapter, kCob, "cob", "ControlOfBattery")
DORV_ADAPTER_STATICS(MoiAdapter, kMoi, "moi", "MonitoringOfInverter")
DORV_ADAPTER_STATICS(MobAdapter, kMob, "mob", "MonitoringOfBattery")
DORV_ADAPTER_STATICS(MpsAdapter, kMps, "mps", "MonitoringOfPvString")
DORV_ADAPTER_STATICS(VabdAdapter, kVabd, "vabd", "VisualizationOfAggregatedBatteryData")
DORV_ADAPTER_STATICS(VapdAdapter, kVapd, "vapd", "VisualizationOfAggregatedPhotovoltaicData")
#undef DORV_ADAPTER_STATICS

void CobAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                  const std::vector<dorv_datagram::Filter>&, const std::set<std::uint32_t>&) {
  // kUseCase and operations are this adapter's own, which keeps the use case and the table paired.
  // Filters and the number set do not influence the dispatch.
  dispatch(kUseCase, operations(), type, data);
}
void MoiAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                  const std::vector<dorv_datagram::Filter>&, const std::set<std::uint32_t>&) {
  dispatch(kUseCase, operations(), type, data);
}
// The signature has no number set here or in MpsAdapter, unlike the other four adapters, so a
// caller cannot treat all six alike.
void MobAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                  const std::vector<dorv_datagram::Filter>&) {
  dispatch(kUseCase, operations(), type, data);
}
void MpsAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                  const std::vector<dorv_datagram::Filter>&) {
  dispatch(kUseCase, operations(), type, data);
}
// The method stays a thin wrapper: checks that hold for every adapter belong in dispatch, where
// one change reaches all six.
void VabdAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                   const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                   const std::vector<dorv_datagram::Filter>&, const std::set<std::uint32_t>&) {
  dispatch(kUseCase, operations(), type, data);
}
void VapdAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                   const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                   const std::vector<dorv_datagram::Filter>&, const std::set<std::uint32_t>&) {
  dispatch(kUseCase, operations(), type, data);
}

// The setters differ only in operation name and argument type. The name is the sole thing that
// tells a receiver which setting is meant, since setAcPower, setDcPower and setPccPower all carry
// a Setpoint. The argument is copied into the std::any, so the caller may let go of it when the
// call returns.
core::client::Result CobAdapter::setAcPower(core::client::RemoteEngineActor* remote, const Setpoint& value) {
  return cobWrite(remote, "setAcPower", value);
}
core::client::Result CobAdapter::setDcPower(core::client::RemoteEngineActor* remote, const Setpoint& value) {
  return cobWrite(remote, "setDcPower", value);
}
core::client::Result CobAdapter::setPccPower(core::client::RemoteEngineActor* remote, const Setpoint& value) {
  return cobWrite(remote, "setPccPower", value);
}
// The receiver has to cast to ControlMode and not to the number behind it, as the std::any keeps
// the argument's own type.
core::client::Result CobAdapter::setControlMode(core::client::RemoteEngineActor* remote, const ControlMode& value) {
  return cobWrite(remote, "setControlMode", value);
}
// The four charge and discharge limits carry a Number, not a Setpoint as the power setters do.
// Passing the value on with no sign or range check leaves both to the caller.
core::client::Result CobAdapter::setMaxAcChargePower(core::client::RemoteEngineActor* remote, const Number& value) {
  return cobWrite(remote, "setMaxAcChargePower", value);
}
core::client::Result CobAdapter::setMaxAcDischargePower(core::client::RemoteEngineActor* remote, const Number& value) {
  return cobWrite(remote, "setMaxAcDischargePower", value);
}
core::client::Result CobAdapter::setMaxDcChargePower(core::client::RemoteEngineActor* remote, const Number& value) {
  return cobWrite(remote, "setMaxDcChargePower", value);
}
core::client::Result CobAdapter::setMaxDcDischargePower(core::client::RemoteEngineActor* remote, const Number& value) {
  return cobWrite(remote, "setMaxDcDischargePower", value);
}
// The failsafe power values are Numbers although their names end in Setpoint, so a receiver that
// casts to Setpoint gets std::bad_any_cast. They match the onFailsafe rows of kCob, which take
// Numbers as well.
core::client::Result CobAdapter::setFailsafeAcPowerSetpoint(core::client::RemoteEngineActor* remote,
                                                            const Number& value) {
  return cobWrite(remote, "setFailsafeAcPowerSetpoint", value);
}
core::client::Result CobAdapter::setFailsafeDcPowerSetpoint(core::client::RemoteEngineActor* remote,
                                                            const Number& value) {
  return cobWrite(remote, "setFailsafeDcPowerSetpoint", value);
}
core::client::Result CobAdapter::setFailsafePccPowerSetpoint(core::client::RemoteEngineActor* remote,
                                                             const Number& value) {
  return cobWrite(remote, "setFailsafePccPowerSetpoint", value);
}
// The one setter with a bare integer. A call with 7200 stores a std::uint32_t of 7200, which
// any_cast to int would refuse; the onFailsafeDurationMinimum row of kCob uses the same type.
core::client::Result CobAdapter::setFailsafeDurationMinimum(core::client::RemoteEngineActor* remote,
                                                            std::uint32_t value) {
  return cobWrite(remote, "setFailsafeDurationMinimum", value);
}

}  // namespace dorv::usecase::inverter::client
