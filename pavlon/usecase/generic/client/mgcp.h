#pragma once
// The client of "monitoringOfGridConnectionPoint" (MGCP): what the grid
// connection point of the premises measures, and its PV feed-in limit, as
// the framework's MgcpAdapter decodes them.  Same shape and rules as the MPC
// client (mpc.h): the use case owns the adapter, is its Callback and hands
// each value unchanged to the listener operation of the same name, or drops
// it while no listener is attached.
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
class Mgcp : public Usecase, public Crtp<Host, Mgcp>, public MgcpAdapter::Callback {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    // A plain number, not a measurement.
    virtual void onPvFeedInLimit(const Number& value) = 0;
    virtual void onMomentaryPower(const Measurement& value) = 0;
    virtual void onFeedInEnergy(const Measurement& value) = 0;
    virtual void onConsumedEnergy(const Measurement& value) = 0;
    virtual void onMomentaryCurrent(const AcCurrent& value) = 0;
    virtual void onGridVoltage(const AcVoltage& value) = 0;
    virtual void onGridFrequency(const Measurement& value) = 0;

   protected:
    ~EventListener() = default;
  };

  Mgcp() : adapter(this) {}

  std::string getUseCaseName() const override { return "monitoringOfGridConnectionPoint"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override {
    return std::vector<std::uint32_t>(std::begin(kScenarios), std::end(kScenarios));
  }
  // The remote entity's role in the use case (node information).
  std::string getRemoteActorName() const { return "GridConnectionPoint"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  void onPvFeedInLimit(const Number& v) override { forward(&EventListener::onPvFeedInLimit, v); }
  void onMomentaryPower(const Measurement& v) override { forward(&EventListener::onMomentaryPower, v); }
  void onFeedInEnergy(const Measurement& v) override { forward(&EventListener::onFeedInEnergy, v); }
  void onConsumedEnergy(const Measurement& v) override { forward(&EventListener::onConsumedEnergy, v); }
  void onMomentaryCurrent(const AcCurrent& v) override { forward(&EventListener::onMomentaryCurrent, v); }
  void onGridVoltage(const AcVoltage& v) override { forward(&EventListener::onGridVoltage, v); }
  void onGridFrequency(const Measurement& v) override { forward(&EventListener::onGridFrequency, v); }

  EventListener* listener = nullptr;
  MgcpAdapter adapter;

 private:
  static constexpr std::uint32_t kScenarios[] = {1, 2, 3, 4, 5, 6, 7};

  template <class T>
  void forward(void (EventListener::*operation)(const T&), const T& value) {
    if (EventListener* l = listener) (l->*operation)(value);
  }
};

}  // namespace dorv::usecase::generic::client
