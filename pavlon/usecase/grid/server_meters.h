#pragma once
// The grid server actors that are monitored: the grid connection point
// (entity type GridConnectionPointOfPremises, hosting the Mgcp server) and
// the submeter (entity type SubMeterElectricity) in two kinds: Mpc alone,
// or Mpc, the power-limitation server and the heartbeat receiver and sender.
//
// Both announce the phases a, b, c of their electrical connection: start
// builds the entity's SPINE-side actor, gives it the phase names through
// the actor's phase-name extender, then hands it to the hosted use cases
// in their order (the heartbeat receiver attaches its client feature and
// becomes the client-request listener of the actor and its provider
// server features; the sender adds its DeviceDiagnosis server feature),
// adds the entity to the device and brings the device model up to date.
// Stop: the associations are dropped, the use cases detach, the entity
// leaves the device.
//
// The actors take no lock of their own: the domain runs start and stop,
// the hosted use cases guard what they share with the SPINE threads.
#include <cstdint>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/generic/server/lpc.h"
#include "pavlon/usecase/generic/server/measurement.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/server_actor.h"

namespace dorv::usecase::grid::server {

inline constexpr std::uint32_t kGcpEntityType = 35;
inline constexpr std::uint32_t kSubmeterEntityType = 29;

namespace detail {

// The SPINE-side actor of a server actor's entity with the actor's phases.
std::shared_ptr<core::server::Actor> makeCoreActor(Actor& actor, std::uint32_t entityType,
                                                   const std::set<AcPhase>& acPhases,
                                                   core::server::ElectricalConnectionPhaseNameExtender& phaseNames);

}  // namespace detail

class Gcp : public UsecaseHost<Gcp, generic::server::Mgcp>, public Actor {
 public:
  using Mgcp = generic::server::Mgcp<Gcp>;

  Gcp() = default;
  ~Gcp() override;

  Mgcp& mgcp() { return *this; }

  void disconnect() override;
  // The announced use cases: MGCP while it is switched on.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override;
  void onStart() override;
  void onStop() override;

  // The domain the actor is connected to; null while unconnected.
  Domain* owner = nullptr;
  std::shared_ptr<core::server::Actor> coreActor;
  core::server::ElectricalConnectionPhaseNameExtender phaseNames;
  std::set<AcPhase> acPhases{AcPhase::a, AcPhase::b, AcPhase::c};
};

// The submeter with the use cases in `UCs` (Mpc first; with Lpc, the
// heartbeat receiver and sender in that order).
template <template <class> class... UCs>
class Submeter : public UsecaseHost<Submeter<UCs...>, UCs...>, public Actor {
 public:
  using Mpc = generic::server::Mpc<Submeter>;

  Submeter() = default;
  ~Submeter() override { releaseFromDomain(*this); }

  Mpc& mpc() { return *this; }

  void disconnect() override {
    stop();
    owner = nullptr;
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }

  void onStart() override {
    coreActor = detail::makeCoreActor(*this, kSubmeterEntityType, acPhases, phaseNames);
    mpc().setActor(coreActor);
    if constexpr (kWithLpc) {
      lpc().setActor(coreActor);
      // A device that binds to the limit (LoadControl) is an energy guard
      // whose heartbeat the receiver then looks for.
      if (lpc().enabled)
        receiver().getProvider()->bindingFeatureTypes.insert(dorv_datagram::FeatureType::LoadControl);
      buildHeartbeatClientFeatureDescription(receiver(), coreActor);
      buildDeviceDiagnosisServerFeatureDescription(sender(), coreActor->getEntity());
    }
    coreActor->addToDevice();
    if (owner != nullptr) owner->updateDeviceModel();
  }

  void onStop() override {
    if (coreActor) clearAssociations(coreActor->getEntity());
    mpc().detach();
    if constexpr (kWithLpc) {
      lpc().detach();
      receiver().detach();
      sender().detach();
    }
    if (coreActor && device) device->removeEntity(coreActor->getEntityAddress().getEntity());
    if (owner != nullptr) owner->updateDeviceModel();
  }

  Domain* owner = nullptr;
  std::shared_ptr<core::server::Actor> coreActor;
  core::server::ElectricalConnectionPhaseNameExtender phaseNames;
  std::set<AcPhase> acPhases{AcPhase::a, AcPhase::b, AcPhase::c};

 private:
  static constexpr bool kWithLpc = sizeof...(UCs) > 1;
  auto& lpc() { return static_cast<generic::server::Lpc<Submeter>&>(*this); }
  auto& receiver() { return static_cast<generic::server::HeartbeatReceiver<Submeter>&>(*this); }
  auto& sender() { return static_cast<generic::client::HeartbeatSender<Submeter>&>(*this); }
};

using SubmeterMpc = Submeter<generic::server::Mpc>;
using SubmeterMpcLpc = Submeter<generic::server::Mpc, generic::server::Lpc, generic::server::HeartbeatReceiver,
                                generic::client::HeartbeatSender>;

}  // namespace dorv::usecase::grid::server
