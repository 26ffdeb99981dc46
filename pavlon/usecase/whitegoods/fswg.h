#pragma once
// The client of "flexibleStartForWhiteGoods" (Fswg), the CEM side towards a
// washer, dryer or dishwasher: the appliance's power sequences as the
// framework's FswgAdapter decodes them, and the adapter's five commands.
//
// The use case owns the adapter and is its Callback: power sequences go
// unchanged to the event listener, or are dropped while none is attached.
// The remote appliance that hosts it hands it its data getter and every
// datagram.
//
// Scenario support: the appliance's announcement of the use case is passed
// on with exactly the scenarios it announced; those among 1 to 4 carry the
// flag and their name ("Announcement", "ShiftPreferred",
// "SelectAlternative", "ConfigureCurrent").  Other use cases pass unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "platform/dorv/framework/power_sequences.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/fswg_adapter.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::whitegoods::client {

namespace detail {

// The names of the use case's scenarios 1 to 4.
inline const char* fswgScenarioName(std::uint32_t scenario) {
  switch (scenario) {
    case 1:
      return "Announcement";
    case 2:
      return "ShiftPreferred";
    case 3:
      return "SelectAlternative";
    case 4:
      return "ConfigureCurrent";
    default:
      return nullptr;
  }
}

}  // namespace detail

template <class Host>
class Fswg : public Usecase, public Crtp<Host, Fswg>, public FswgAdapter::Callback {
 public:
  // The JSON API implements it; never deleted through this interface.
  class EventListener {
   public:
    virtual void onPowerSequences(const PowerSequences& sequences) = 0;

   protected:
    ~EventListener() = default;
  };

  Fswg() : adapter(this) {}

  std::string getUseCaseName() const override { return FswgAdapter::kUseCase; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "RC1"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4}; }
  // The appliance's role (node information).
  std::string getRemoteActorName() const { return "SmartAppliance"; }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  void amendScenarioSupport(core::client::ScenarioSupport& support) const {
    const auto* announced = support.getScenarios(getUseCaseName());
    if (announced == nullptr) return;
    core::client::ScenarioSupport::Scenarios named = *announced;
    for (auto& [scenario, entry] : named)
      if (const char* name = detail::fswgScenarioName(scenario)) {
        entry.flag = true;
        entry.names = {name};
      }
    support.setScenarios(getUseCaseName(), std::move(named));
  }

  void powerSequencesReceived(const PowerSequences& sequences) override {
    if (EventListener* l = listener) l->onPowerSequences(sequences);
  }

  // The commands, through the appliance's engine actor.
  core::client::Result pauseCurrent() { return adapter.pauseCurrent(this->host().getRemoteAccess()); }
  core::client::Result resumeCurrent() { return adapter.resumeCurrent(this->host().getRemoteAccess()); }
  core::client::Result stopCurrent() { return adapter.stopCurrent(this->host().getRemoteAccess()); }
  core::client::Result shiftPreferred(const dorv_datagram::DorvDateTime& startTime) {
    return adapter.shiftPreferred(this->host().getRemoteAccess(), startTime);
  }
  core::client::Result selectOptional(std::uint32_t id, const dorv_datagram::DorvDateTime& startTime) {
    return adapter.selectOptional(this->host().getRemoteAccess(), id, startTime);
  }

  // Set by the JSON side while no delivery runs; not owned.
  EventListener* listener = nullptr;
  FswgAdapter adapter;
};

}  // namespace dorv::usecase::whitegoods::client
