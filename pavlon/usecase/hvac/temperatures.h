#pragma once
// The temperatures of remote HVAC entities: the room air temperature of a
// room (Mrt, "monitoringOfRoomTemperature"), the water temperature of a
// hot-water circuit (Mdt, "monitoringOfDhwTemperature") and the outdoor
// temperature of an outdoor sensor (Mot, "monitoringOfOutdoorTemperature").
// Each reports a temperature and the temperature's constraints (minimum,
// maximum, step size) to its listener.
//
// Mrt and Mdt read the entity's measurement data through the data ids of
// platform/dorv/framework/temperature_scenarios.h (room 84 constraints, 85
// descriptions, 86 measurements; hot water 70, 71, 72) and report in
// degrees Celsius, converted with the unit of the entity's measurement
// description (toCelsius; a step size as a difference).  The unit held
// starts as "none" (0xFFFFFFFF) and changes only through a description that
// carries one; it is never reset.
//
// Per datagram (receivedData, on the delivery thread):
//   - scenario 1 newly announced (pending): the cached data instead of the
//     datagram: the first described unit is taken, then the first cached
//     constraints and the first cached temperature are reported; the pending
//     scenarios are forgotten;
//   - otherwise by type: 50 descriptions (each picked one takes its unit and
//     republishes the first cached temperature), 51 measurements (each
//     picked one reported), 49 constraints (each picked one reported).
// Without a listener nothing is converted, logged or reported (descriptions
// still set the unit).  A value that a conversion or the listener refuses
// (std::invalid_argument) is logged at level 5 on "dorv_uc_api" ("Ignoring
// invalid room air temperature: ...", "Ignoring invalid Hvac Room
// temperature constraints: ...", "Ignoring invalid DHW temperature: ...",
// "Ignoring invalid DHW temperature constraints: ...") and nothing of it is
// reported; other exceptions pass to the host.  Constraints without any of
// minimum, maximum and step size report nothing.
//
// Mot leaves the entity's data to the framework's MotAdapter and forwards
// its two events to the listener, as the adapter made them.
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/hvac/scenario_usecase.h"
#include "platform/dorv/framework/measurement_adapters.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/temperature_scenarios.h"
#include "platform/dorv/framework/temperature_values.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::hvac::client {

namespace detail {

// What tells Mrt and Mdt apart: their description, the data ids of their
// measurement constraints, descriptions and measurements, and the starts of
// their log lines for a refused temperature and refused constraints.
struct TemperatureUsecase : UsecaseDescription {
  int constraints;
  int descriptions;
  int measurements;
  const char* invalidTemperature;
  const char* invalidConstraints;
};

inline constexpr TemperatureUsecase kMrt{
    {"monitoringOfRoomTemperature", "RC1", "MonitoringAppliance", "HVACRoom",
     &makeScenario<MonitoringOfRoomTemperatureTemperature>},
    temperature_ids::kRoomConstraints,
    temperature_ids::kRoomDescriptions,
    temperature_ids::kRoomMeasurements,
    "Ignoring invalid room air temperature: ",
    "Ignoring invalid Hvac Room temperature constraints: "};
inline constexpr TemperatureUsecase kMdt{
    {"monitoringOfDhwTemperature", "RC1", "MonitoringAppliance", "DHWCircuit",
     &makeScenario<MonitoringOfDhwTemperatureTemperature>},
    temperature_ids::kDhwConstraints,
    temperature_ids::kDhwDescriptions,
    temperature_ids::kDhwMeasurements,
    "Ignoring invalid DHW temperature: ",
    "Ignoring invalid DHW temperature constraints: "};

inline constexpr const char* kUcLogger = "dorv_uc_api";

// The shared design of Mrt and Mdt; Self is the use-case template itself.
template <class Host, template <class> class Self, class Kind, const TemperatureUsecase& C>
class MeasuredTemperature : public CachedDataUsecase<Kind, C>, public Crtp<Host, Self> {
  using Base = CachedDataUsecase<Kind, C>;

 public:
  using Unit = dorv_datagram::UnitOfMeasurement;
  static constexpr std::uint32_t kNoUnit = 0xFFFFFFFFu;

  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    virtual void onTemperature(const Measurement& temperature) = 0;
    virtual void onTemperatureConstraints(const MeasurementConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  using Base::dataGetter;
  using Base::pendingScenarios;

  // The use case's step of each datagram of the entity.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    using Type = dorv_datagram::CmdData::Type;
    if (pendingScenarios.count(1) != 0) {
      evaluateCachedMeasurements();
      pendingScenarios.clear();
      return;
    }
    switch (type) {
      case Type::measurementDescriptionListData:
        handleMeasurementDescriptions(data);
        break;
      case Type::measurementListData:
        handleMeasurements(data);
        break;
      case Type::measurementConstraintsListData:
        handleMeasurementConstraints(data);
        break;
      default:
        break;
    }
  }

  void handleMeasurementConstraints(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    core::client::handleListData<dorv_datagram::MeasurementConstraintsListData>(
        dataGetter, data, C.constraints,
        [this](const dorv_datagram::MeasurementConstraintsData& c) { updateTemperatureConstraints(c); });
  }
  void handleMeasurementDescriptions(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    core::client::handleListData<dorv_datagram::MeasurementDescriptionListData>(
        dataGetter, data, C.descriptions,
        [this](const dorv_datagram::MeasurementDescriptionData& d) { takeDescription(d); });
  }
  void handleMeasurements(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    core::client::handleListData<dorv_datagram::MeasurementListData>(
        dataGetter, data, C.measurements,
        [this](const dorv_datagram::MeasurementData& m) { updateTemperature(m); });
  }

  void updateTemperature(const dorv_datagram::MeasurementData& element) {
    EventListener* l = listener;
    if (l == nullptr) return;
    try {
      Measurement temperature(element);
      temperature.setValue(core::client::toCelsius(element.getValue(), Unit(unit)));
      l->onTemperature(temperature);
    } catch (const std::invalid_argument& e) {
      dorv_logging::log(kUcLogger, dorv_logging::Level::Debug, C.invalidTemperature, e.what());
    }
  }

  void updateTemperatureConstraints(const dorv_datagram::MeasurementConstraintsData& element) {
    EventListener* l = listener;
    if (l == nullptr) return;
    if (!element.getValueRangeMinIsSet() && !element.getValueRangeMaxIsSet() && !element.getValueStepSizeIsSet())
      return;
    try {
      std::optional<Number> min, max, step;
      if (element.getValueRangeMinIsSet()) min = core::client::toCelsius(element.getValueRangeMin(), Unit(unit));
      if (element.getValueRangeMaxIsSet()) max = core::client::toCelsius(element.getValueRangeMax(), Unit(unit));
      if (element.getValueStepSizeIsSet())
        step = core::client::toCelsiusDifference(element.getValueStepSize(), Unit(unit));
      l->onTemperatureConstraints(MeasurementConstraints(min, max, step));
    } catch (const std::invalid_argument& e) {
      dorv_logging::log(kUcLogger, dorv_logging::Level::Debug, C.invalidConstraints, e.what());
    }
  }

  // The cache after scenario 1 was newly announced: the first described
  // unit, then the first constraints and the first temperature.
  void evaluateCachedMeasurements() {
    if (!dataGetter) return;
    const auto descriptions =
        dataGetter->template getData<dorv_datagram::MeasurementDescriptionListData>(C.descriptions);
    if (!descriptions.empty()) takeUnit(descriptions.front());
    const auto constraints =
        dataGetter->template getData<dorv_datagram::MeasurementConstraintsListData>(C.constraints);
    if (!constraints.empty()) updateTemperatureConstraints(constraints.front());
    const auto measurements = dataGetter->template getData<dorv_datagram::MeasurementListData>(C.measurements);
    if (!measurements.empty()) updateTemperature(measurements.front());
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
  std::uint32_t unit = kNoUnit;

 private:
  // A description without a unit leaves the held unit as it is.
  void takeUnit(const dorv_datagram::MeasurementDescriptionData& description) {
    if (description.getUnitIsSet()) unit = description.getUnit().getValue();
  }

  // Takes the description's unit, then republishes the first cached
  // temperature under it.
  void takeDescription(const dorv_datagram::MeasurementDescriptionData& description) {
    takeUnit(description);
    if (!dataGetter) return;
    const auto measurements = dataGetter->template getData<dorv_datagram::MeasurementListData>(C.measurements);
    if (!measurements.empty()) updateTemperature(measurements.front());
  }
};

}  // namespace detail

template <class Host>
class Mrt : public detail::MeasuredTemperature<Host, Mrt, HvacRoomUsecase, detail::kMrt> {};

template <class Host>
class Mdt : public detail::MeasuredTemperature<Host, Mdt, DhwCircuitUsecase, detail::kMdt> {};

template <class Host>
class Mot : public Usecase,
            OutdoorTemperatureSensorUsecase,
            public Crtp<Host, Mot>,
            public MotAdapter::Callback {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    virtual void onTemperature(const Measurement& temperature) = 0;
    virtual void onTemperatureConstraints(const MeasurementConstraints& constraints) = 0;

   protected:
    ~EventListener() = default;
  };

  Mot() : adapter(this) {}

  std::string getUseCaseName() const override { return MotAdapter::kUseCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }
  std::string getRemoteActorName() const { return "OutdoorTemperatureSensor"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  void onTemperature(const Measurement& temperature) override {
    if (EventListener* l = listener) l->onTemperature(temperature);
  }
  void onTemperatureConstraints(const MeasurementConstraints& constraints) override {
    if (EventListener* l = listener) l->onTemperatureConstraints(constraints);
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
  MotAdapter adapter;
};

}  // namespace dorv::usecase::hvac::client
