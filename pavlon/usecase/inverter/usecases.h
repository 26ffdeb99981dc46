#pragma once
// The client roles of the inverter domain's six use cases, each a template
// over the remote actor that hosts it:
//
//   use case  name                                          doc  actor                   scenarios  remote role
//   Cob       "controlOfBattery"                            RC3  "CEM"                   1-5        "Inverter"
//   Moi       "monitoringOfInverter"                        RC3  "MonitoringAppliance"   1-9        "Inverter"
//   Mob       "monitoringOfBattery"                         RC4  "MonitoringAppliance"   1-9        "Battery"
//   Mps       "monitoringOfPvString"                        RC3  "MonitoringAppliance"   1-6        "PVString"
//   Vabd      "visualizationOfAggregatedBatteryData"        RC1  "VisualizationAppliance" 1-4       "BatterySystem"
//   Vapd      "visualizationOfAggregatedPhotovoltaicData"   RC1  "VisualizationAppliance" 1-3       "PVSystem"
// all of version "1.0.0".
//
// Each owns its framework adapter (platform/dorv/remote/inverter_adapters.h)
// and is its Callback: every value the adapter reports goes unchanged to the
// operation at the same place of the bound listener (EventListener, the same
// operations in the same order), or is dropped while none is bound; nothing
// is kept for a listener bound later, nothing is caught.
//
// Cob, Moi, Vabd and Vapd track the remote entity's scenario support:
// `supportedScenarios` is what it last announced for the use case,
// `newScenarios` what it announced since the last datagram; each datagram
// goes to the adapter with `newScenarios`, which is emptied afterwards (also
// when the adapter throws).  Announcements and datagrams of one entity are
// delivered one at a time by its engine actor.
//
// `listener` is read on the delivering thread; the JSON side binds it
// serialised with that delivery.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/inverter_values.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/inverter_adapters.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"

// The Callback operations of each use case: X(operation, argument type).
#define DORV_COB_OPERATIONS(X)                              \
  X(onAcPowerConstraints, const Constraints&)               \
  X(onDcPowerConstraints, const Constraints&)               \
  X(onPccPowerConstraints, const Constraints&)              \
  X(onAcPower, const Setpoint&)                             \
  X(onDcPower, const Setpoint&)                             \
  X(onPccPower, const Setpoint&)                            \
  X(onMaxAcChargePower, const Number&)                      \
  X(onMaxAcDischargePower, const Number&)                   \
  X(onMaxDcChargePower, const Number&)                      \
  X(onMaxDcDischargePower, const Number&)                   \
  X(onControlMode, const ControlMode&)                      \
  X(onControlModeChangeable, bool)                          \
  X(onDefaultAcPower, const Number&)                        \
  X(onDefaultDcPower, const Number&)                        \
  X(onDefaultPccPower, const Number&)                       \
  X(onFailsafeAcPowerSetpoint, const Number&)               \
  X(onFailsafeDcPowerSetpoint, const Number&)               \
  X(onFailsafePccPowerSetpoint, const Number&)              \
  X(onFailsafeDurationMinimum, std::uint32_t)

#define DORV_MOI_OPERATIONS(X)                              \
  X(onIdentification, const ManufacturerInformation&)       \
  X(onIdentification, const std::string&)                   \
  X(onState, const OperatingState&)                         \
  X(onVendorStateCode, const std::string&)                  \
  X(onPvStringAvailability, const PvStringAvailability&)    \
  X(onBatteryAvailability, const BatteryAvailability&)      \
  X(onGridConnection, const GridConnectionStatus&)          \
  X(onDetailedInformation, const DetailedInformation&)      \
  X(onAcDetails, const AcDetails&)                          \
  X(onCumulatedTotalAcYield, const Measurement&)            \
  X(onTotalYieldDay, const Measurement&)                    \
  X(onTotalYieldMonth, const Measurement&)                  \
  X(onTotalYieldYear, const Measurement&)                   \
  X(onHistoricalYieldDay, const std::vector<TotalYield>&)   \
  X(onHistoricalYieldMonth, const std::vector<TotalYield>&) \
  X(onHistoricalYieldYear, const std::vector<TotalYield>&)  \
  X(onCapabilities, const Capabilities&)                    \
  X(onAcBatteryTimes, const AcBatteryTimes&)                \
  X(onInternalTemperature, const Measurement&)

#define DORV_MOB_OPERATIONS(X)                              \
  X(onIdentification, const ManufacturerInformation&)       \
  X(onStateOfCharge, const Measurement&)                    \
  X(onStateOfHealth, const Measurement&)                    \
  X(onStateOfEnergy, const Measurement&)                    \
  X(onUsableCapacity, const Measurement&)                   \
  X(onState, const OperatingState&)                         \
  X(onDcPower, const Measurement&)                          \
  X(onDcCurrent, const Measurement&)                        \
  X(onDcVoltage, const Measurement&)                        \
  X(onDcChargeEnergy, const Measurement&)                   \
  X(onDcDischargeEnergy, const Measurement&)                \
  X(onCumulatedLoadCycleCount, const Measurement&)          \
  X(onBatteryType, const BatteryType&)                      \
  X(onBatteryCapacityNominalMax, const Number&)             \
  X(onDcChargePowerNominalMax, const Number&)               \
  X(onDcDischargePowerNominalMax, const Number&)            \
  X(onMaximumChargeDischargeCyclesPerDay, const Number&)    \
  X(onInternalTemperature, const Measurement&)

#define DORV_MPS_OPERATIONS(X)                              \
  X(onDcPower, const Measurement&)                          \
  X(onDcCurrent, const Measurement&)                        \
  X(onDcVoltage, const Measurement&)                        \
  X(onDcEnergy, const Measurement&)                         \
  X(onInsulationResistance, const Measurement&)             \
  X(onTilt, const Number&)                                  \
  X(onAzimuth, const Number&)                               \
  X(onInternalTemperature, const Measurement&)

#define DORV_VABD_OPERATIONS(X)                             \
  X(onPower, const Measurement&)                            \
  X(onChargeEnergy, const Measurement&)                     \
  X(onDischargeEnergy, const Measurement&)                  \
  X(onStateOfCharge, const Measurement&)

#define DORV_VAPD_OPERATIONS(X)                             \
  X(onNominalPeakPower, const Number&)                      \
  X(onPowerProduction, const Measurement&)                  \
  X(onYield, const Measurement&)

#define DORV_INVERTER_PURE(op, T) virtual void op(T value) = 0;
#define DORV_INVERTER_FORWARD(op, T) \
  void op(T value) override {        \
    if (EventListener* l = listener) l->op(value); \
  }

namespace dorv::usecase::inverter::client {

namespace detail {

// Identity, adapter and scenario bookkeeping of one use case.  `Tracks`
// says whether the adapter takes the newly announced scenarios.
template <class Adapter, bool Tracks>
class InverterUsecaseBase : public Usecase {
 public:
  InverterUsecaseBase(typename Adapter::Callback* self, const char* doc, const char* actor, std::uint32_t scenarios,
                      const char* remoteRole)
      : adapter(self), doc_(doc), actor_(actor), scenarios_(scenarios), remoteRole_(remoteRole) {}

  std::string getUseCaseName() const override { return Adapter::kUseCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return doc_; }
  std::string getUseCaseActor() const override { return actor_; }
  std::vector<std::uint32_t> getScenarioSupport() const override {
    std::vector<std::uint32_t> all;
    for (std::uint32_t n = 1; n <= scenarios_; ++n) all.push_back(n);
    return all;
  }
  // The remote entity's role (node information).
  std::string getRemoteActorName() const { return remoteRole_; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }

  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    if constexpr (Tracks) {
      struct ForgetNew {
        std::set<std::uint32_t>& scenarios;
        ~ForgetNew() { scenarios.clear(); }
      } forget{newScenarios};
      adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter(),
                               newScenarios);
    } else {
      adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
    }
  }

  Adapter adapter;
  // Kept only by the tracking use cases (Cob, Moi, Vabd, Vapd).
  std::set<std::uint32_t> supportedScenarios;
  std::set<std::uint32_t> newScenarios;

 protected:
  // The entity announced its scenarios: those it did not announce last time
  // count as new until the next datagram.
  void trackScenarios(const core::client::ScenarioSupport& support) {
    const std::set<std::uint32_t> reported = support.getScenarioNumbers(getUseCaseName());
    for (std::uint32_t n : reported)
      if (supportedScenarios.count(n) == 0) newScenarios.insert(n);
    supportedScenarios = reported;
  }

 private:
  const char* doc_;
  const char* actor_;
  std::uint32_t scenarios_;
  const char* remoteRole_;
};

}  // namespace detail

template <class Host>
class Cob : public detail::InverterUsecaseBase<CobAdapter, true>, public Crtp<Host, Cob>, public CobAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_COB_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Cob() : InverterUsecaseBase(this, "RC3", "CEM", 5, "Inverter") {}

  void updateScenarioSupport(const core::client::ScenarioSupport& support) { trackScenarios(support); }

  DORV_COB_OPERATIONS(DORV_INVERTER_FORWARD)

  // The writes, through the inverter's engine actor.
  core::client::Result setAcPower(const Setpoint& v) { return adapter.setAcPower(remote(), v); }
  core::client::Result setDcPower(const Setpoint& v) { return adapter.setDcPower(remote(), v); }
  core::client::Result setPccPower(const Setpoint& v) { return adapter.setPccPower(remote(), v); }
  core::client::Result setControlMode(const ControlMode& v) { return adapter.setControlMode(remote(), v); }
  core::client::Result setMaxAcChargePower(const Number& v) { return adapter.setMaxAcChargePower(remote(), v); }
  core::client::Result setMaxAcDischargePower(const Number& v) { return adapter.setMaxAcDischargePower(remote(), v); }
  core::client::Result setMaxDcChargePower(const Number& v) { return adapter.setMaxDcChargePower(remote(), v); }
  core::client::Result setMaxDcDischargePower(const Number& v) { return adapter.setMaxDcDischargePower(remote(), v); }
  core::client::Result setFailsafeAcPowerSetpoint(const Number& v) {
    return adapter.setFailsafeAcPowerSetpoint(remote(), v);
  }
  core::client::Result setFailsafeDcPowerSetpoint(const Number& v) {
    return adapter.setFailsafeDcPowerSetpoint(remote(), v);
  }
  core::client::Result setFailsafePccPowerSetpoint(const Number& v) {
    return adapter.setFailsafePccPowerSetpoint(remote(), v);
  }
  core::client::Result setFailsafeDurationMinimum(std::uint32_t v) {
    return adapter.setFailsafeDurationMinimum(remote(), v);
  }

  EventListener* listener = nullptr;

 private:
  core::client::RemoteEngineActor* remote() { return this->host().getRemoteAccess(); }
};

template <class Host>
class Moi : public detail::InverterUsecaseBase<MoiAdapter, true>, public Crtp<Host, Moi>, public MoiAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_MOI_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Moi() : InverterUsecaseBase(this, "RC3", "MonitoringAppliance", 9, "Inverter") {}

  void updateScenarioSupport(const core::client::ScenarioSupport& support) { trackScenarios(support); }

  DORV_MOI_OPERATIONS(DORV_INVERTER_FORWARD)

  EventListener* listener = nullptr;
};

template <class Host>
class Mob : public detail::InverterUsecaseBase<MobAdapter, false>, public Crtp<Host, Mob>, public MobAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_MOB_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Mob() : InverterUsecaseBase(this, "RC4", "MonitoringAppliance", 9, "Battery") {}

  DORV_MOB_OPERATIONS(DORV_INVERTER_FORWARD)

  EventListener* listener = nullptr;
};

template <class Host>
class Mps : public detail::InverterUsecaseBase<MpsAdapter, false>, public Crtp<Host, Mps>, public MpsAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_MPS_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Mps() : InverterUsecaseBase(this, "RC3", "MonitoringAppliance", 6, "PVString") {}

  DORV_MPS_OPERATIONS(DORV_INVERTER_FORWARD)

  EventListener* listener = nullptr;
};

template <class Host>
class Vabd : public detail::InverterUsecaseBase<VabdAdapter, true>,
             public Crtp<Host, Vabd>,
             public VabdAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_VABD_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Vabd() : InverterUsecaseBase(this, "RC1", "VisualizationAppliance", 4, "BatterySystem") {}

  void updateScenarioSupport(const core::client::ScenarioSupport& support) { trackScenarios(support); }

  DORV_VABD_OPERATIONS(DORV_INVERTER_FORWARD)

  EventListener* listener = nullptr;
};

template <class Host>
class Vapd : public detail::InverterUsecaseBase<VapdAdapter, true>,
             public Crtp<Host, Vapd>,
             public VapdAdapter::Callback {
 public:
  class EventListener {
   public:
    DORV_VAPD_OPERATIONS(DORV_INVERTER_PURE)

   protected:
    ~EventListener() = default;
  };

  Vapd() : InverterUsecaseBase(this, "RC1", "VisualizationAppliance", 3, "PVSystem") {}

  void updateScenarioSupport(const core::client::ScenarioSupport& support) { trackScenarios(support); }

  DORV_VAPD_OPERATIONS(DORV_INVERTER_FORWARD)

  EventListener* listener = nullptr;
};

}  // namespace dorv::usecase::inverter::client

#undef DORV_INVERTER_PURE
#undef DORV_INVERTER_FORWARD
