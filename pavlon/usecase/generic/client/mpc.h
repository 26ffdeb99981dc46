#pragma once
// The client of "monitoringOfPowerConsumption" (MPC): what a remote device
// that consumes or produces power measures, as the framework's MpcAdapter
// decodes it from the device's SPINE data.  The use case owns the adapter and
// is its Callback; each value the adapter reports goes, as the very object
// the adapter passed, to the listener operation of the same name, or nowhere
// while no listener is attached.  Nothing is compared, kept or converted on
// the way, and nothing is caught: what the listener throws reaches the
// adapter's caller.
//
// The host (a remote actor kind) gives the adapter the entity's data getter
// (setSpineDataGetter, after its other parts are built) and hands it every
// datagram of the entity (handleDatagram, before the use cases that take
// command data).  `listener` is read on the thread that delivers the
// entity's datagrams; the JSON side attaches it serialised with that
// delivery, and detaches it the same way before the listener goes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "platform/dorv/framework/measurement_adapters.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::generic::client {

template <class Host>
class Mpc : public Usecase, public Crtp<Host, Mpc>, public MpcAdapter::Callback {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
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
    ~EventListener() = default;
  };

  Mpc() : adapter(this) {}

  std::string getUseCaseName() const override { return "monitoringOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override {
    return std::vector<std::uint32_t>(std::begin(kScenarios), std::end(kScenarios));
  }
  // The remote entity's role in the use case (node information).
  std::string getRemoteActorName() const { return "MonitoredUnit"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  void onPowerTotal(const Measurement& v) override { forward(&EventListener::onPowerTotal, v); }
  void onPowerTotalConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onPowerTotalConstraints, v);
  }
  void onPowerPhases(const AcPower::Phases& v) override { forward(&EventListener::onPowerPhases, v); }
  void onPowerPhasesConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onPowerPhasesConstraints, v);
  }
  void onEnergyConsumedTotal(const Measurement& v) override { forward(&EventListener::onEnergyConsumedTotal, v); }
  void onEnergyConsumedTotalConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onEnergyConsumedTotalConstraints, v);
  }
  void onEnergyProducedTotal(const Measurement& v) override { forward(&EventListener::onEnergyProducedTotal, v); }
  void onEnergyProducedTotalConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onEnergyProducedTotalConstraints, v);
  }
  void onCurrentPhases(const AcCurrent& v) override { forward(&EventListener::onCurrentPhases, v); }
  void onCurrentPhasesConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onCurrentPhasesConstraints, v);
  }
  void onVoltage(const AcVoltage& v) override { forward(&EventListener::onVoltage, v); }
  void onVoltageConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onVoltageConstraints, v);
  }
  void onFrequency(const Measurement& v) override { forward(&EventListener::onFrequency, v); }
  void onFrequencyConstraints(const MeasurementConstraints& v) override {
    forward(&EventListener::onFrequencyConstraints, v);
  }

  EventListener* listener = nullptr;
  MpcAdapter adapter;

 private:
  static constexpr std::uint32_t kScenarios[] = {1, 2, 3, 4, 5};

  template <class T>
  void forward(void (EventListener::*operation)(const T&), const T& value) {
    if (EventListener* l = listener) (l->*operation)(value);
  }
};

}  // namespace dorv::usecase::generic::client
