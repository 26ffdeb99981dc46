// Stand-in of the framework's EV charging adapters: EvseccAdapter and
// EvcsAdapter (a remote wallbox), EvccAdapter, EvcemAdapter, OpevAdapter,
// OscevAdapter and CevcAdapter (the vehicle plugged into it).  A client use
// case owns one and is its Callback; the remote actor hands the adapter its
// entity's data getter (append) and every datagram of the entity
// (receivedDatagram), and the adapter calls the Callback with what it finds,
// synchronously, on the delivering thread; what the Callback throws passes to
// that caller.
//
// As the measurement adapters do (measurement_adapters.h), the stand-in
// decodes no SPINE data: the values reach it as adapter reports
// (adapter_report.h) of its use case, one Callback call per report.
//
// Writes (OpevAdapter::setChargingCurrentLimits, OscevAdapter::
// setSelfProducedCurrent, the three CevcAdapter writes and EvcsAdapter::
// setChargingSessionSummary) go out through the entity's engine actor as one
// SPINE write each whose payload is an AdapterWrite (adapter_write.h) naming
// the use case, the write operation and the value; the Result converts to true when the write
// went out (false without a remote access or while the engine actor has no
// listener) and carries the device's verdict.  The write's data id is the
// use case's (emobility_ids).
#pragma once

#include <any>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/emobility_values.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::core::client {
class RemoteEngineActor;

// Sends an adapter write through the engine actor (null: not sent).
Result sendAdapterWrite(RemoteEngineActor* remote, int dataId, std::shared_ptr<AdapterWrite> write);

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::emobility::client {

using PhaseLimits = std::map<AcPhase, Limit>;
using PhaseConstraints = std::map<AcPhase, Constraints>;
using PhaseNumbers = std::map<AcPhase, Number>;
using PhaseMeasurementConstraints = std::map<AcPhase, MeasurementConstraints>;
using DemandTable = TimeTable<DemandSlot>;
using PowerLimitationCurve = TimeTable<PowerLimitationSlot>;
using ChargingPlan = TimeTable<ChargingSlot>;

// The arguments of the Callback operations with more than one.
struct EvIdentification {
  std::string value;
  EvIdentificationType type = EvIdentificationType::eui48;
};
struct ChargingMeasurementConstraints {
  PhaseMeasurementConstraints current, power;
  Optional<MeasurementConstraints> energy;
};
struct ChargingMeasurements {
  PhaseNumbers current, power;
  Optional<Number> energy;
};

namespace detail {

// One Callback operation as a report names it.
template <class Callback>
struct EmobilityOperation {
  const char* name;
  void (*call)(Callback& callback, const std::any& value);
};

// Calls the operation of a report of `useCase`; false for any other data.
template <class Callback>
bool dispatchReport(Callback* callback, const char* useCase, std::span<const EmobilityOperation<Callback>> operations,
                    dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data);

// Common part: the Callback and the entity's data getter.
template <class Callback>
class AdapterBase {
 public:
  explicit AdapterBase(Callback* callback) : callback_(callback) {}
  AdapterBase(const AdapterBase&) = delete;
  AdapterBase& operator=(const AdapterBase&) = delete;

  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const { return getter_; }
  Callback* callback() const { return callback_; }

 protected:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

}  // namespace detail

// Data ids of the writes.
namespace emobility_ids {
inline constexpr int kChargingSessionSummary = 20001;
inline constexpr int kChargingCurrentLimits = 20002;
inline constexpr int kSelfProducedCurrent = 20003;
inline constexpr int kPowerLimitationCurve = 20004;
inline constexpr int kIncentiveTableDescription = 20005;
inline constexpr int kIncentiveTable = 20006;
}  // namespace emobility_ids

#define DORV_EMOBILITY_ADAPTER_COMMON(Adapter)                                                                     \
 public:                                                                                                           \
  explicit Adapter(Callback* callback) : base_(callback) {}                                                       \
  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { base_.append(std::move(getter)); }         \
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const {                              \
    return base_.getSpineDataGetter();                                                                             \
  }                                                                                                                \
  /* Serves remote entities of the type with the use case's scenarios. */                                          \
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory);   \
  void receivedDatagram(dorv_datagram::CmdData::Type type,                                                         \
                        const std::shared_ptr<const dorv_datagram::CmdData>& data,                                 \
                        const std::vector<dorv_datagram::Filter>& filters);                                        \
  /* The operations in Callback order. */                                                                          \
  static std::span<const detail::EmobilityOperation<Callback>> operations();                                       \
                                                                                                                   \
 private:                                                                                                          \
  detail::AdapterBase<Callback> base_;                                                                             \
                                                                                                                   \
 public:

class EvseccAdapter {
 public:
  static constexpr const char* kUseCase = "evseCommissioningAndConfiguration";
  class Callback {
   public:
    virtual void onManufacturerInformation(const ManufacturerInformation& information) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(EvseccAdapter)
};

class EvcsAdapter {
 public:
  static constexpr const char* kUseCase = "evChargingSummary";
  class Callback {
   public:
    virtual void onRequireBillUpdate(bool required) = 0;
    virtual void onChargingSessionSummary(const ChargingSummary& summary) = 0;

   protected:
    ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(EvcsAdapter)
  core::client::Result setChargingSessionSummary(core::client::RemoteEngineActor* remote,
                                                 const ChargingSummary& summary);
};

class EvccAdapter {
 public:
  static constexpr const char* kUseCase = "evCommissioningAndConfiguration";
  class Callback {
   public:
    virtual void onCommunicationStandard(const std::string& standard) = 0;
    virtual void onAsymmetricChargingSupported(bool supported) = 0;
    virtual void onIdentification(const std::string& value, const EvIdentificationType& type) = 0;
    virtual void onManufacturerInformation(const ManufacturerInformation& information) = 0;
    virtual void onChargingPowerLimits(const PowerLimits& limits) = 0;
    virtual void onSleepMode(bool sleeping) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(EvccAdapter)
};

class EvcemAdapter {
 public:
  static constexpr const char* kUseCase = "measurementOfElectricityDuringEvCharging";
  class Callback {
   public:
    virtual void onChargingMeasurementConstraints(const PhaseMeasurementConstraints& current,
                                                  const PhaseMeasurementConstraints& power,
                                                  const Optional<MeasurementConstraints>& energy) = 0;
    virtual void onChargingMeasurements(const PhaseNumbers& current, const PhaseNumbers& power,
                                        const Optional<Number>& energy) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(EvcemAdapter)
};

class OpevAdapter {
 public:
  static constexpr const char* kUseCase = "overloadProtectionByEvChargingCurrentCurtailment";
  class Callback {
   public:
    virtual void onCurrentConstraints(const PhaseConstraints& constraints) = 0;
    virtual void onChargingCurrentLimits(const PhaseLimits& limits) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(OpevAdapter)
  core::client::Result setChargingCurrentLimits(core::client::RemoteEngineActor* remote, const PhaseLimits& limits);
};

class OscevAdapter {
 public:
  static constexpr const char* kUseCase = "optimizationOfSelfConsumptionDuringEvCharging";
  class Callback {
   public:
    virtual void onCurrentConstraints(const PhaseConstraints& constraints) = 0;
    virtual void onSelfProducedCurrent(const PhaseLimits& limits) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(OscevAdapter)
  core::client::Result setSelfProducedCurrent(core::client::RemoteEngineActor* remote, const PhaseLimits& limits);
};

class CevcAdapter {
 public:
  static constexpr const char* kUseCase = "coordinatedEvCharging";
  class Callback {
   public:
    // The vehicle asks for a new energy demand to be read (its table is
    // being rewritten); not published.
    virtual void onEnergyDemandUpdateRequired(bool required) = 0;
    virtual void onChargingEnergyDemand(const DemandTable& demand) = 0;
    virtual void onPowerLimitationCurveConstraints(const PowerLimitationCurveConstraints& constraints) = 0;
    virtual void onPowerLimitationCurve(const PowerLimitationCurve& curve) = 0;
    virtual void onRequirePowerLimitationCurveUpdate(bool required) = 0;
    virtual void onIncentiveTableDescription(const IncentiveTableDescription& description) = 0;
    virtual void onIncentiveTableConstraints(const IncentiveTableConstraints& constraints) = 0;
    virtual void onIncentiveTable(const IncentiveTable& table) = 0;
    virtual void onRequireIncentiveTableUpdate(bool required) = 0;
    virtual void onIncentiveTableWriteable(bool writeable) = 0;
    // The vehicle asks for its charging plan to be read anew; not published.
    virtual void onChargingPlanUpdateRequired(bool required) = 0;
    virtual void onChargingPlan(const ChargingPlan& plan) = 0;
    virtual ~Callback() = default;
  };
  DORV_EMOBILITY_ADAPTER_COMMON(CevcAdapter)
  core::client::Result setPowerLimitationCurve(core::client::RemoteEngineActor* remote,
                                               const PowerLimitationCurve& curve);
  core::client::Result setIncentiveTableDescription(core::client::RemoteEngineActor* remote,
                                                    const IncentiveTableDescription& description);
  core::client::Result setIncentiveTable(core::client::RemoteEngineActor* remote, const IncentiveTable& table);
};

#undef DORV_EMOBILITY_ADAPTER_COMMON

}  // namespace dorv::usecase::emobility::client
