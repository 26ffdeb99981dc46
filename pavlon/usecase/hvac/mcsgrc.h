#pragma once
// The client of "monitoringAndControlOfSmartGridReadyConditions" (Mcsgrc),
// the CEM side towards a heat pump: the smart-grid-ready condition the heat
// pump reports, as the framework's McsgrcAdapter decodes it, and the write
// that sets it.
//
// The use case owns the adapter and is its Callback: each reported
// condition goes unchanged to the event listener, or is dropped while none
// is attached (nothing is kept or replayed).  The remote heat pump that
// hosts it hands the adapter its data getter and every datagram, before any
// other use case sees it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/mcsgrc_adapter.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac::client {

template <class Host>
class Mcsgrc : public Usecase, HeatPumpUsecase, public Crtp<Host, Mcsgrc>, public McsgrcAdapter::Callback {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    virtual void onSmartGridReadyCondition(const SmartGridReadyCondition& condition) = 0;

   protected:
    ~EventListener() = default;
  };

  Mcsgrc() : adapter(this) {}

  std::string getUseCaseName() const override { return McsgrcAdapter::kUseCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  // The heat pump's role (node information).
  std::string getRemoteActorName() const { return "HeatPump"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  void onSmartGridReadyCondition(const SmartGridReadyCondition& condition) override {
    if (EventListener* l = listener) l->onSmartGridReadyCondition(condition);
  }

  // Sets the condition on the heat pump, through its engine actor.
  core::client::Result setSmartGridReadyCondition(const SmartGridReadyCondition& condition) {
    return adapter.setSmartGridReadyCondition(this->host().getRemoteAccess(), condition);
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
  McsgrcAdapter adapter;
};

}  // namespace dorv::usecase::hvac::client
