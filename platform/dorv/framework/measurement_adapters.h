// Stand-in of the framework's measurement adapters: MpcAdapter
// ("monitoringOfPowerConsumption"), MgcpAdapter
// ("monitoringOfGridConnectionPoint") and MotAdapter
// ("monitoringOfOutdoorTemperature": onTemperature, onTemperatureConstraints,
// as reported, with no unit applied).  A client use case owns one and is its
// Callback; the remote actor that hosts the use case appends the adapter to
// its SPINE data getter and hands it every datagram of its entity, and the
// adapter calls the Callback with the values it finds.
//
// The stand-in decodes no SPINE measurement list: the values reach it as
// adapter reports (adapter_report.h; the scenario's "report" command).  A
// report of the adapter's use case becomes one call of the named Callback
// operation with the reported value, synchronously on the thread that
// delivers the datagram; whatever the Callback throws passes to that caller.
// Every other datagram is passed by.
//
// The Callback interfaces hold no data and are never deleted through; their
// operations, in this order, are those of the use cases' listeners.
#pragma once

#include <any>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::generic::client {

namespace detail {

// The argument types of the Callback operations.
enum class ValueKind { number, measurement, constraints, powerPhases, currents, voltages };

// One Callback operation as a report names it: the type of its argument and
// how the Callback is called with a report's value.
template <class Callback>
struct AdapterOperation {
  const char* name;
  ValueKind kind;
  void (*call)(Callback& callback, const std::any& value);
};

// One measurement adapter.  UseCase names the use case (kUseCase), its
// Callback interface, the Callback operations in Callback order
// (operations) and how remote entities are served with the use case's
// scenario (appendScenarios).
template <class UseCase>
class MeasurementAdapter {
 public:
  static constexpr const char* kUseCase = UseCase::kUseCase;
  using Callback = typename UseCase::Callback;

  explicit MeasurementAdapter(Callback* callback) : callback_(callback) {}
  MeasurementAdapter(const MeasurementAdapter&) = delete;
  MeasurementAdapter& operator=(const MeasurementAdapter&) = delete;

  // Keeps a share of the remote actor's data getter (an empty one for the
  // short-lived actors that only tell their use-case information).
  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const { return getter_; }
  // Serves remote entities of the type with the use case's scenario.
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    UseCase::appendScenarios(type, factory);
  }
  // Calls the operation of a report of the use case; passes anything else by.
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);

  // The operations in Callback order.
  static std::span<const AdapterOperation<Callback>> operations() { return UseCase::operations(); }

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

struct MpcUseCase {
  static constexpr const char* kUseCase = "monitoringOfPowerConsumption";

  class Callback {
   public:
    virtual void onPowerTotal(const Measurement& value) = 0;
    virtual void onPowerTotalConstraints(const MeasurementConstraints& value) = 0;
    virtual void onPowerPhases(const AcPower::Phases& value) = 0;
    virtual void onPowerPhasesConstraints(const MeasurementConstraints& value) = 0;
    virtual void onEnergyConsumedTotal(const Measurement& value) = 0;
    virtual void onEnergyConsumedTotalConstraints(const MeasurementConstraints& value) = 0;
    virtual void onEnergyProducedTotal(const Measurement& value) = 0;
    virtual void onEnergyProducedTotalConstraints(const MeasurementConstraints& value) = 0;
    virtual void onCurrentPhases(const AcCurrent& value) = 0;
    virtual void onCurrentPhasesConstraints(const MeasurementConstraints& value) = 0;
    virtual void onVoltage(const AcVoltage& value) = 0;
    virtual void onVoltageConstraints(const MeasurementConstraints& value) = 0;
    virtual void onFrequency(const Measurement& value) = 0;
    virtual void onFrequencyConstraints(const MeasurementConstraints& value) = 0;

   protected:
    ~Callback() = default;
  };

  static std::span<const AdapterOperation<Callback>> operations();
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory);
};

struct MgcpUseCase {
  static constexpr const char* kUseCase = "monitoringOfGridConnectionPoint";

  class Callback {
   public:
    virtual void onPvFeedInLimit(const Number& value) = 0;
    virtual void onMomentaryPower(const Measurement& value) = 0;
    virtual void onFeedInEnergy(const Measurement& value) = 0;
    virtual void onConsumedEnergy(const Measurement& value) = 0;
    virtual void onMomentaryCurrent(const AcCurrent& value) = 0;
    virtual void onGridVoltage(const AcVoltage& value) = 0;
    virtual void onGridFrequency(const Measurement& value) = 0;

   protected:
    ~Callback() = default;
  };

  static std::span<const AdapterOperation<Callback>> operations();
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory);
};

}  // namespace detail

using MpcAdapter = detail::MeasurementAdapter<detail::MpcUseCase>;
using MgcpAdapter = detail::MeasurementAdapter<detail::MgcpUseCase>;

}  // namespace dorv::usecase::generic::client

namespace dorv::usecase::hvac::client {

namespace detail {

struct MotUseCase {
  static constexpr const char* kUseCase = "monitoringOfOutdoorTemperature";

  class Callback {
   public:
    virtual void onTemperature(const Measurement& value) = 0;
    virtual void onTemperatureConstraints(const MeasurementConstraints& value) = 0;

   protected:
    ~Callback() = default;
  };

  static std::span<const generic::client::detail::AdapterOperation<Callback>> operations();
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory);
};

}  // namespace detail

using MotAdapter = generic::client::detail::MeasurementAdapter<detail::MotUseCase>;

}  // namespace dorv::usecase::hvac::client
