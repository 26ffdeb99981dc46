#pragma once
// The local heat pump: the engine seen by remote EEBUS devices as a heat-pump
// appliance (entity type 15) hosting, in this order, the power-limitation
// server, the heartbeat receiver, the heartbeat sender and the
// power-consumption monitoring server.  It announces LPC, then MPC; the
// heartbeat use cases announce nothing.  Extension actors (a compressor)
// live on sub-entities of its entity and start with it.
//
// Start builds a new SPINE-side actor for the entity with the phases a, b, c
// as its phase names, hands it to the use cases in their order, adds the
// entity to the device, starts the extension actors and brings the device
// model up to date.  Stop drops the associations, detaches the use cases and
// takes the entity off the device.  The framework's stop stops the extension
// actors first.
//
// The actor takes no lock of its own: the domain runs start and stop, the
// hosted use cases guard what they share with the SPINE threads.
#include <cstdint>
#include <memory>
#include <set>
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

namespace dorv::usecase::hvac::server {

inline constexpr std::uint32_t kHeatPumpEntityType = 15;

class HeatPump : public UsecaseHost<HeatPump, generic::server::Lpc, generic::server::HeartbeatReceiver,
                                    generic::client::HeartbeatSender, generic::server::Mpc>,
                 public ExtendableActor {
 public:
  using Lpc = generic::server::Lpc<HeatPump>;
  using Receiver = generic::server::HeartbeatReceiver<HeatPump>;
  using Sender = generic::client::HeartbeatSender<HeatPump>;
  using Mpc = generic::server::Mpc<HeatPump>;

  HeatPump() = default;
  ~HeatPump() override { releaseFromDomain(*this); }

  Lpc& lpc() { return *this; }
  Receiver& receiver() { return *this; }
  Sender& sender() { return *this; }
  Mpc& mpc() { return *this; }

  void disconnect() override {
    ExtendableActor::stop();
    owner = nullptr;
  }
  util::RemoteInfos* remoteInfos() override { return owner != nullptr ? owner->remoteInfos() : nullptr; }
  void updateUsecaseInfos() override {
    if (owner != nullptr) owner->updateUsecaseInfos();
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }

  void onStart() override {
    dorv_datagram::EntityAddress address;
    address.setEntity({entityId});
    coreActor =
        std::make_shared<core::server::Actor>(device, address, dorv_datagram::EntityType(kHeatPumpEntityType));
    setPhaseNames(*coreActor, phases, phaseNameExtender);

    lpc().setActor(coreActor);
    // A device that binds to the limit (LoadControl) is an energy guard whose
    // heartbeat the receiver then looks for.
    if (lpc().enabled) receiver().getProvider()->bindingFeatureTypes.insert(dorv_datagram::FeatureType::LoadControl);
    buildHeartbeatClientFeatureDescription(receiver(), coreActor);
    buildDeviceDiagnosisServerFeatureDescription(sender(), coreActor->getEntity());
    mpc().setActor(coreActor);

    coreActor->addToDevice();
    startActors();
    if (owner != nullptr) owner->updateDeviceModel();
  }

  void onStop() override {
    if (coreActor) clearAssociations(coreActor->getEntity());
    lpc().detach();
    receiver().detach();
    sender().detach();
    mpc().detach();
    if (coreActor && device) device->removeEntity(coreActor->getEntityAddress().getEntity());
    if (owner != nullptr) owner->updateDeviceModel();
  }

  // The domain the heat pump is connected to; null while unconnected.
  Domain* owner = nullptr;
  std::shared_ptr<core::server::Actor> coreActor;
  core::server::ElectricalConnectionPhaseNameExtender phaseNameExtender;
  std::set<AcPhase> phases{AcPhase::a, AcPhase::b, AcPhase::c};
};

}  // namespace dorv::usecase::hvac::server
