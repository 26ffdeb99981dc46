#pragma once
// Stand-ins of the framework's six adapters of the inverter domain:
//   CobAdapter   "controlOfBattery"                          (inverter)
//   MoiAdapter   "monitoringOfInverter"                      (inverter)
//   MobAdapter   "monitoringOfBattery"                       (battery)
//   MpsAdapter   "monitoringOfPvString"                      (PV string)
//   VabdAdapter  "visualizationOfAggregatedBatteryData"      (battery system)
//   VapdAdapter  "visualizationOfAggregatedPhotovoltaicData" (PV system)
// A client use case owns one and is its Callback; the remote actor that
// hosts the use case appends the adapter to its SPINE data getter and hands
// it every datagram of its entity (Cob, Moi, Vabd and Vapd with the
// scenarios newly announced since the last datagram, which the stand-in does
// not act on).
//
// Receiving: the stand-in decodes no SPINE records; the values reach it as
// adapter reports (adapter_report.h; the scenario run's "report" command).
// A report of the adapter's use case becomes one call of the named Callback
// operation with the reported value, synchronously on the delivering
// thread; whatever the Callback throws passes to that caller.  Every other
// datagram is passed by.  The operations' names and value forms are those of
// operations() (readers of platform/dorv/json_api/inverter_converters.h).
//
// Writing (CobAdapter): the twelve set operations go to the inverter through
// its remote engine actor as writes whose payload is the command
// (adapter_write.h): the operation's name and its value (a Number, a
// Setpoint, a ControlMode or the failsafe duration as std::uint32_t).  Each
// returns the write's Result: false, and nothing sent, without an engine
// actor, when the engine actor has no listener, or when the inverter has not
// announced "controlOfBattery".
#include <any>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/inverter_values.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::inverter::client {

namespace detail {

// One Callback operation as a report names it: how its value is read from
// the report's JSON, and how the Callback is called with it.
template <class Callback>
struct InverterOperation {
  const char* name;
  std::any (*read)(const Json::Value& value);
  void (*call)(Callback& callback, const std::any& value);
};

// Getter and report dispatch shared by the six adapters.
template <class Callback>
class InverterAdapterBase {
 public:
  explicit InverterAdapterBase(Callback* callback) : callback_(callback) {}
  InverterAdapterBase(const InverterAdapterBase&) = delete;
  InverterAdapterBase& operator=(const InverterAdapterBase&) = delete;

  // Keeps a share of the remote actor's data getter (an empty one for the
  // short-lived actors that only tell their use-case information).
  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const { return getter_; }

 protected:
  // Calls the operation of a report of `useCase`.
  void dispatch(const char* useCase, std::span<const InverterOperation<Callback>> operations,
                dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data);

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

}  // namespace detail

#define DORV_INVERTER_ADAPTER_COMMON(Adapter, UseCaseName)                                                    \
 public:                                                                                                     \
  static constexpr const char* kUseCase = UseCaseName;                                                       \
  explicit Adapter(Callback* callback) : detail::InverterAdapterBase<Callback>(callback) {}                  \
  /* Serves remote entities of the type with the use case's scenario. */                                     \
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory); \
  /* The operations in Callback order. */                                                                    \
  static std::span<const detail::InverterOperation<Callback>> operations();

class CobAdapter;
class MoiAdapter;
class MobAdapter;
class MpsAdapter;
class VabdAdapter;
class VapdAdapter;

namespace callbacks {

class Cob {
 public:
  virtual ~Cob() = default;
  virtual void onAcPowerConstraints(const Constraints& value) = 0;
  virtual void onDcPowerConstraints(const Constraints& value) = 0;
  virtual void onPccPowerConstraints(const Constraints& value) = 0;
  virtual void onAcPower(const Setpoint& value) = 0;
  virtual void onDcPower(const Setpoint& value) = 0;
  virtual void onPccPower(const Setpoint& value) = 0;
  virtual void onMaxAcChargePower(const Number& value) = 0;
  virtual void onMaxAcDischargePower(const Number& value) = 0;
  virtual void onMaxDcChargePower(const Number& value) = 0;
  virtual void onMaxDcDischargePower(const Number& value) = 0;
  virtual void onControlMode(const ControlMode& value) = 0;
  virtual void onControlModeChangeable(bool value) = 0;
  virtual void onDefaultAcPower(const Number& value) = 0;
  virtual void onDefaultDcPower(const Number& value) = 0;
  virtual void onDefaultPccPower(const Number& value) = 0;
  virtual void onFailsafeAcPowerSetpoint(const Number& value) = 0;
  virtual void onFailsafeDcPowerSetpoint(const Number& value) = 0;
  virtual void onFailsafePccPowerSetpoint(const Number& value) = 0;
  virtual void onFailsafeDurationMinimum(std::uint32_t value) = 0;
};

class Moi {
 public:
  virtual ~Moi() = default;
  virtual void onIdentification(const ManufacturerInformation& value) = 0;
  virtual void onIdentification(const std::string& gridCode) = 0;
  virtual void onState(const OperatingState& value) = 0;
  virtual void onVendorStateCode(const std::string& value) = 0;
  virtual void onPvStringAvailability(const PvStringAvailability& value) = 0;
  virtual void onBatteryAvailability(const BatteryAvailability& value) = 0;
  virtual void onGridConnection(const GridConnectionStatus& value) = 0;
  virtual void onDetailedInformation(const DetailedInformation& value) = 0;
  virtual void onAcDetails(const AcDetails& value) = 0;
  virtual void onCumulatedTotalAcYield(const Measurement& value) = 0;
  virtual void onTotalYieldDay(const Measurement& value) = 0;
  virtual void onTotalYieldMonth(const Measurement& value) = 0;
  virtual void onTotalYieldYear(const Measurement& value) = 0;
  virtual void onHistoricalYieldDay(const std::vector<TotalYield>& value) = 0;
  virtual void onHistoricalYieldMonth(const std::vector<TotalYield>& value) = 0;
  virtual void onHistoricalYieldYear(const std::vector<TotalYield>& value) = 0;
  virtual void onCapabilities(const Capabilities& value) = 0;
  virtual void onAcBatteryTimes(const AcBatteryTimes& value) = 0;
  virtual void onInternalTemperature(const Measurement& value) = 0;
};

class Mob {
 public:
  virtual void onIdentification(const ManufacturerInformation& value) = 0;
  virtual void onStateOfCharge(const Measurement& value) = 0;
  virtual void onStateOfHealth(const Measurement& value) = 0;
  virtual void onStateOfEnergy(const Measurement& value) = 0;
  virtual void onUsableCapacity(const Measurement& value) = 0;
  virtual void onState(const OperatingState& value) = 0;
  virtual void onDcPower(const Measurement& value) = 0;
  virtual void onDcCurrent(const Measurement& value) = 0;
  virtual void onDcVoltage(const Measurement& value) = 0;
  virtual void onDcChargeEnergy(const Measurement& value) = 0;
  virtual void onDcDischargeEnergy(const Measurement& value) = 0;
  virtual void onCumulatedLoadCycleCount(const Measurement& value) = 0;
  virtual void onBatteryType(const BatteryType& value) = 0;
  virtual void onBatteryCapacityNominalMax(const Number& value) = 0;
  virtual void onDcChargePowerNominalMax(const Number& value) = 0;
  virtual void onDcDischargePowerNominalMax(const Number& value) = 0;
  virtual void onMaximumChargeDischargeCyclesPerDay(const Number& value) = 0;
  virtual void onInternalTemperature(const Measurement& value) = 0;

 protected:
  ~Mob() = default;
};

class Mps {
 public:
  virtual void onDcPower(const Measurement& value) = 0;
  virtual void onDcCurrent(const Measurement& value) = 0;
  virtual void onDcVoltage(const Measurement& value) = 0;
  virtual void onDcEnergy(const Measurement& value) = 0;
  virtual void onInsulationResistance(const Measurement& value) = 0;
  virtual void onTilt(const Number& value) = 0;
  virtual void onAzimuth(const Number& value) = 0;
  virtual void onInternalTemperature(const Measurement& value) = 0;

 protected:
  ~Mps() = default;
};

class Vabd {
 public:
  virtual ~Vabd() = default;
  virtual void onPower(const Measurement& value) = 0;
  virtual void onChargeEnergy(const Measurement& value) = 0;
  virtual void onDischargeEnergy(const Measurement& value) = 0;
  virtual void onStateOfCharge(const Measurement& value) = 0;
};

class Vapd {
 public:
  virtual ~Vapd() = default;
  virtual void onNominalPeakPower(const Number& value) = 0;
  virtual void onPowerProduction(const Measurement& value) = 0;
  virtual void onYield(const Measurement& value) = 0;
};

}  // namespace callbacks

class CobAdapter : public detail::InverterAdapterBase<callbacks::Cob> {
 public:
  using Callback = callbacks::Cob;
  DORV_INVERTER_ADAPTER_COMMON(CobAdapter, "controlOfBattery")
  // The data id the commands are written through.
  static constexpr int kWriteId = 16001;

  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters, const std::set<std::uint32_t>& newScenarios);

  core::client::Result setAcPower(core::client::RemoteEngineActor* remote, const Setpoint& value);
  core::client::Result setDcPower(core::client::RemoteEngineActor* remote, const Setpoint& value);
  core::client::Result setPccPower(core::client::RemoteEngineActor* remote, const Setpoint& value);
  core::client::Result setControlMode(core::client::RemoteEngineActor* remote, const ControlMode& value);
  core::client::Result setMaxAcChargePower(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setMaxAcDischargePower(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setMaxDcChargePower(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setMaxDcDischargePower(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setFailsafeAcPowerSetpoint(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setFailsafeDcPowerSetpoint(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setFailsafePccPowerSetpoint(core::client::RemoteEngineActor* remote, const Number& value);
  core::client::Result setFailsafeDurationMinimum(core::client::RemoteEngineActor* remote, std::uint32_t value);
};

class MoiAdapter : public detail::InverterAdapterBase<callbacks::Moi> {
 public:
  using Callback = callbacks::Moi;
  DORV_INVERTER_ADAPTER_COMMON(MoiAdapter, "monitoringOfInverter")
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters, const std::set<std::uint32_t>& newScenarios);
};

class MobAdapter : public detail::InverterAdapterBase<callbacks::Mob> {
 public:
  using Callback = callbacks::Mob;
  DORV_INVERTER_ADAPTER_COMMON(MobAdapter, "monitoringOfBattery")
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);
};

class MpsAdapter : public detail::InverterAdapterBase<callbacks::Mps> {
 public:
  using Callback = callbacks::Mps;
  DORV_INVERTER_ADAPTER_COMMON(MpsAdapter, "monitoringOfPvString")
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);
};

class VabdAdapter : public detail::InverterAdapterBase<callbacks::Vabd> {
 public:
  using Callback = callbacks::Vabd;
  DORV_INVERTER_ADAPTER_COMMON(VabdAdapter, "visualizationOfAggregatedBatteryData")
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters, const std::set<std::uint32_t>& newScenarios);
};

class VapdAdapter : public detail::InverterAdapterBase<callbacks::Vapd> {
 public:
  using Callback = callbacks::Vapd;
  DORV_INVERTER_ADAPTER_COMMON(VapdAdapter, "visualizationOfAggregatedPhotovoltaicData")
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters, const std::set<std::uint32_t>& newScenarios);
};

#undef DORV_INVERTER_ADAPTER_COMMON

}  // namespace dorv::usecase::inverter::client
