#pragma once
// The grid server CEM: the engine's own CEM entity (entity type CEM) that
// remote devices supervise and that watches their heartbeat.  It hosts the
// power-limitation server ("ControllableSystem"), the heartbeat receiver and
// the heartbeat sender.
//
// Start (run by the domain): the SPINE-side actor of the entity with the
// phase names a, b and c of its electrical connection; the power-limitation
// server puts its features on it (and, while it is enabled, a binding to
// its LoadControl feature makes the receiver look for the binding device's
// heartbeat); the receiver attaches its client feature (1001) and becomes
// the client-request listener of the actor and its provider server
// features; the sender's DeviceDiagnosis server feature (1000) joins the
// entity; then the entity joins the device and the device model is brought
// up to date.  Stop: the entity's associations are dropped, the receiver
// detaches (listeners cleared, subscriptions ended), the power-limitation
// server stops serving, the sender detaches (every subscriber is sent a
// subscription delete), the entity leaves the device.
//
// The actor takes no lock of its own: the domain runs start and stop, the
// hosted use cases guard what they share with the SPINE threads.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/generic/server/lpc.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/server_actor.h"

namespace dorv::usecase::grid::server {

inline constexpr std::uint32_t kCemEntityType = 41;

class Cem : public UsecaseHost<Cem, generic::server::Lpc, generic::server::HeartbeatReceiver,
                                generic::client::HeartbeatSender>,
            public Actor {
 public:
  using Lpc = generic::server::Lpc<Cem>;
  using Receiver = generic::server::HeartbeatReceiver<Cem>;
  using Sender = generic::client::HeartbeatSender<Cem>;

  Cem() = default;
  ~Cem() override;

  Lpc& lpc() { return *this; }
  Receiver& receiver() { return *this; }
  Sender& sender() { return *this; }

  // Stops and forgets the domain.
  void disconnect() override;
  // The announced use cases: the power-limitation server (the heartbeat
  // adds none).
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override;
  void onStart() override;
  void onStop() override;

  // The domain the actor is connected to; null while unconnected.
  Domain* owner = nullptr;
  // The SPINE-side actor of the entity; empty until the first start.
  std::shared_ptr<core::server::Actor> coreActor;
  // Tells remote clients the phase names of the entity's electrical
  // connection: always a, b and c.
  core::server::ElectricalConnectionPhaseNameExtender phaseNames;
  std::set<AcPhase> acPhases{AcPhase::a, AcPhase::b, AcPhase::c};
};

}  // namespace dorv::usecase::grid::server
