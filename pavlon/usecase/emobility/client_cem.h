#pragma once
// The EV charging client CEM: the engine's local CEM actor as the client of
// remote wallboxes (EVSE, entity type 39) and the vehicles plugged into them
// (EV, entity type 38).  One template over a list of use cases, three
// instantiations:
//
//   CombinedCem      EVSE: Evsecc, Evcs, MPC, LPC, heartbeat receiver
//                    EV:   Evcc, Evcem, Opev, Oscev, Cevc, Evsoc, receiver
//   EmobilityCem     EVSE: Evsecc, Evcs, receiver; EV as above
//   GenericCem       EVSE: MPC, LPC, receiver; no EVs (their reports do
//                    nothing)
//
// The remote EVSE type hosts the list's use cases that carry the EvseUsecase
// marker, in list order, then the heartbeat receiver; the EV type those with
// the EvUsecase marker, then the receiver.  The CEM's own use case is the
// heartbeat sender.
//
// Start (run by the domain): the client entity (type CEM) with its use-case
// client feature, factory and EV charging client; the scenarios of entity
// type 39 (Evsecc, Evcs, MPC, LPC as hosted, the heartbeat), then of type 38
// (Evcc, Evcem, Opev, Oscev, Cevc, the four state-of-charge scenarios, the
// heartbeat); the heartbeat sender's DeviceDiagnosis server; the device
// model; then the client serves the run's remote devices and the devices the
// domain already knows are replayed to it.  Stop: the sender detaches, the
// client stops reporting, the entity goes, the device model follows; the
// remote actors stay in their containers.
//
// Discovery (the client's reports, one at a time): the remote actor is built
// with its node information and the roles of its use cases, stored in the
// container of its kind under the actor id (replacing one of the same id)
// and told to the discovery listener, or logged when none is set (level 2,
// "dorv_uc_api").  An EV is stored and reported with its parent's id whether
// or not that EVSE is stored; an EVSE removal leaves its EVs.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "pavlon/usecase/device/client_entity.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/emobility/usecases.h"
#include "pavlon/usecase/generic/client/lpc.h"
#include "pavlon/usecase/generic/client/mpc.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/evsoc_scenarios.h"
#include "platform/dorv/remote/emobility_client.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::usecase::emobility::client {

namespace detail {

// A use-case template as a type.
template <template <class> class UC>
struct Tpl {};
template <class... T>
struct Pack {};

// A host that lets a use case's class be looked at (its bases) without an
// actor.
struct ProbeHost {};

template <class Marker, class Out, class... In>
struct Select;
template <class Marker, class... Out>
struct Select<Marker, Pack<Out...>> {
  using type = Pack<Out...>;
};
template <class Marker, class... Out, template <class> class UC, class... Rest>
struct Select<Marker, Pack<Out...>, Tpl<UC>, Rest...> {
  using type = typename std::conditional_t<std::is_base_of_v<Marker, UC<ProbeHost>>,
                                           Select<Marker, Pack<Out..., Tpl<UC>>, Rest...>,
                                           Select<Marker, Pack<Out...>, Rest...>>::type;
};

template <template <template <class> class...> class Kind, class P>
struct Apply;
template <template <template <class> class...> class Kind, template <class> class... UCs>
struct Apply<Kind, Pack<Tpl<UCs>...>> {
  using type = Kind<UCs..., generic::server::HeartbeatReceiver>;
};

template <class P>
struct IsEmpty : std::false_type {};
template <>
struct IsEmpty<Pack<>> : std::true_type {};

template <class Evse>
class EvseContainer : public usecase::detail::ActorContainer<Evse, EvseUsecase> {};
template <class Ev>
class EvContainer : public usecase::detail::ChildActorContainer<Ev, EvUsecase> {};

}  // namespace detail

// The generic client use cases as an EVSE hosts them.
template <class Host>
using EvseMpc = dorv::usecase::detail::tag_usecase<Host, generic::client::Mpc, EvseUsecase>;
template <class Host>
using EvseLpc = dorv::usecase::detail::tag_usecase<Host, generic::client::Lpc, EvseUsecase>;

template <template <class> class... UCs>
class Cem;

template <template <class> class... UCs>
struct CemTypes {
  using EvsePack = typename detail::Select<EvseUsecase, detail::Pack<>, detail::Tpl<UCs>...>::type;
  using EvPack = typename detail::Select<EvUsecase, detail::Pack<>, detail::Tpl<UCs>...>::type;
  static constexpr bool kHasEv = !detail::IsEmpty<EvPack>::value;
  using Evse = typename detail::Apply<remote::Evse, EvsePack>::type;
  // Without EV use cases a placeholder type that is never built.
  using Ev = typename detail::Apply<remote::Ev, std::conditional_t<kHasEv, EvPack, detail::Pack<detail::Tpl<Evcc>>>>::type;
  using EvseRegistry = detail::EvseContainer<Evse>;
  using EvRegistry = detail::EvContainer<Ev>;
};

template <template <class> class... UCs>
class Cem : public Actor,
            public EMobilityClientInterface,
            public usecase::detail::ClientElement<typename CemTypes<UCs...>::EvseRegistry>,
            public usecase::detail::ClientElement<typename CemTypes<UCs...>::EvRegistry, CemTypes<UCs...>::kHasEv>,
            public usecase::detail::CemContainer<Cem<UCs...>, generic::client::HeartbeatSender> {
 public:
  using Types = CemTypes<UCs...>;
  using Evse = typename Types::Evse;
  using Ev = typename Types::Ev;
  using EvseRegistry = typename Types::EvseRegistry;
  using EvRegistry = typename Types::EvRegistry;
  using EvsePart = usecase::detail::ClientElement<EvseRegistry>;
  using EvPart = usecase::detail::ClientElement<EvRegistry, Types::kHasEv>;
  using Sender = generic::client::HeartbeatSender<Cem>;
  static constexpr bool kHasEv = Types::kHasEv;

  Cem() = default;
  ~Cem() override { releaseFromDomain(*this); }

  Sender& sender() { return *this; }
  EvsePart& evses() { return *this; }
  EvPart& evs() { return *this; }

  // Binds both containers' callbacks to the listener's parts (null clears).
  template <class Listener>
  void setDiscoveryListener(Listener* listener) {
    evses().setListener(listener);
    if constexpr (kHasEv) evs().setListener(listener);
  }

  void disconnect() override {
    stop();
    owner = nullptr;
  }

  // The EVSE's use cases, then (with EVs) the EV's, with the scenario
  // overrides applied; the heartbeat announces nothing.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    std::vector<dorv_datagram::UseCaseInformationData> infos = Evse(nullptr).getUseCaseInformation();
    if constexpr (kHasEv) {
      auto more = Ev(nullptr, std::string()).getUseCaseInformation();
      infos.insert(infos.end(), more.begin(), more.end());
    }
    this->applyScenarioOverrides(infos);
    return infos;
  }

  void onStart() override {
    auto factory =
        createClientEntity(clientEntity, this->entityId, this->device, static_cast<EMobilityClientInterface*>(this));
    if (!factory) throw std::runtime_error("Could not add client to device");
    registerEvseScenarios(*factory, typename Types::EvsePack());
    factory->addUsecaseScenario(dorv_datagram::EntityType(kEvseEntityType),
                                std::make_shared<typename generic::server::HeartbeatReceiver<Evse>::HeartbeatSpecialization>());
    if constexpr (kHasEv) {
      const auto ev = dorv_datagram::EntityType::EV;
      EvccAdapter::appendScenarios(ev, *factory);
      EvcemAdapter::appendScenarios(ev, *factory);
      OpevAdapter::appendScenarios(ev, *factory);
      OscevAdapter::appendScenarios(ev, *factory);
      CevcAdapter::appendScenarios(ev, *factory);
      const dorv_datagram::EntityType type(kEvEntityType);
      factory->addUsecaseScenario(type, std::make_shared<EvStateOfChargeStateOfCharge>());
      factory->addUsecaseScenario(type, std::make_shared<EvStateOfChargeStateOfHealth>());
      factory->addUsecaseScenario(type, std::make_shared<EvStateOfChargeTravelRange>());
      factory->addUsecaseScenario(type, std::make_shared<EvStateOfChargeNominalCapacity>());
      factory->addUsecaseScenario(type,
                                  std::make_shared<typename generic::server::HeartbeatReceiver<Ev>::HeartbeatSpecialization>());
    }
    buildDeviceDiagnosisServerFeatureDescription(sender(), clientEntity.entity);
    if (owner != nullptr) owner->updateDeviceModel();
    clientEntity.client->attach(remoteDevices);
    replayKnownDevices();
  }

  void onStop() override {
    sender().detach();
    if (clientEntity.client) clientEntity.client->detach();
    stopClientCem(clientEntity, this->entityId, this->device, owner);
  }

  // ---- EMobilityClientInterface ----
  void onEvseDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    evses().discover(actorId, engine, infos());
  }
  void onEvseRemoved(const std::string& actorId) override { evses().remove(actorId); }
  void onEvDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) override {
    if constexpr (kHasEv) evs().discover(actorId, engine, infos());
  }
  void onEvRemoved(const std::string& actorId) override {
    if constexpr (kHasEv) evs().remove(actorId);
  }
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& device) override {
    if (owner == nullptr || owner->remoteInfos() == nullptr)
      throw std::runtime_error("Cem needs to be attached to a domain");
    return owner->remoteInfos()->getDetailedDiscovery(device);
  }

  Domain* owner = nullptr;
  // The remote devices of the run that the client serves; set before the
  // CEM joins its domain (null: none).
  remote_sim::Simulator* remoteDevices = nullptr;
  ClientEntityParts<EMobilityClient> clientEntity;

 private:
  const dorv::util::RemoteInfos* infos() const { return owner ? owner->remoteInfos() : nullptr; }

  template <template <class> class... Hosted>
  void registerEvseScenarios(core::client::RemoteActorFactory& factory, detail::Pack<detail::Tpl<Hosted>...>) {
    (registerEvseScenario<Hosted>(factory), ...);
  }
  template <template <class> class UC>
  void registerEvseScenario(core::client::RemoteActorFactory& factory) {
    const auto evse = dorv_datagram::EntityType::EVSE;
    using U = UC<detail::ProbeHost>;
    if constexpr (std::is_base_of_v<generic::client::Mpc<detail::ProbeHost>, U>)
      generic::client::MpcAdapter::appendScenarios(evse, factory);
    else if constexpr (std::is_base_of_v<generic::client::Lpc<detail::ProbeHost>, U>)
      generic::client::Lpc<Evse>::appendScenarios(evse, factory);
    else if constexpr (std::is_same_v<U, Evsecc<detail::ProbeHost>>)
      EvseccAdapter::appendScenarios(evse, factory);
    else if constexpr (std::is_same_v<U, Evcs<detail::ProbeHost>>)
      EvcsAdapter::appendScenarios(evse, factory);
  }

  // The devices the domain knows already, to the client (which reports
  // what it had not reported).
  void replayKnownDevices() {
    dorv::util::RemoteInfos* remote = owner ? owner->remoteInfos() : nullptr;
    if (remote == nullptr || !clientEntity.client) return;
    for (const auto& device : remote->getRemoteDevices()) {
      dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
      try {
        discovery = remote->getDetailedDiscovery(device);
      } catch (const std::out_of_range&) {
        continue;
      }
      clientEntity.client->onDetailedDiscovery(device, discovery);
    }
  }
};

// The three client CEMs of EV charging.
using CombinedCem = Cem<Evsecc, Evcc, Evcem, Evcs, Opev, Oscev, Cevc, Evsoc, EvseMpc, EvseLpc,
                        generic::server::HeartbeatReceiver, generic::client::HeartbeatSender>;
using EmobilityCem = Cem<Evsecc, Evcc, Evcem, Evcs, Opev, Oscev, Cevc, Evsoc, generic::server::HeartbeatReceiver,
                         generic::client::HeartbeatSender>;
using GenericCem = Cem<EvseMpc, EvseLpc, generic::server::HeartbeatReceiver, generic::client::HeartbeatSender>;

}  // namespace dorv::usecase::emobility::client
