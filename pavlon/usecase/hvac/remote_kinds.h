#pragma once
// The remote HVAC actors: one per heat pump, HVAC room, domestic-hot-water
// circuit, outdoor temperature sensor, compressor and electrical immersion
// heater that the HVAC client CEM serves, each a class template over the
// use cases the CEM's variant hosts on it (declaration order).  Compressor
// and immersion heater keep the text address of their heat pump.
//
// Datagrams: one step per hosted use case, in declaration order: a use case
// behind a framework adapter hands the whole datagram to its adapter
// (handleDatagram); the others take its type and data (receivedData), the
// heartbeat receiver (always last) among them.  Every step sees every
// datagram; what one step throws is logged and the later steps still run.
// The power-limitation client reports the limit in force on the first
// datagram after its scenario 1 was newly announced (a limit description,
// type 45) and forgets the newly announced scenarios after every datagram.
//
// Scenario support: the use cases that track scenarios update themselves in
// declaration order, then the support's listener hears it.
//
// A throw-away instance (no getter, empty parent id) only answers its use
// cases' information and actor names.
#include <memory>
#include <string>

#include "pavlon/usecase/remote/remote_actor_kind.h"

namespace dorv::usecase::hvac::client::detail {

template <class Self, class Base, template <class> class... UCs>
class HvacRouting : public Base {
 public:
  using Base::Base;

  void receivedDatagram(const dorv_datagram::Datagram& datagram) override {
    const auto type = datagram.getCmdDataType();
    const auto data = datagram.getCmdData();
    (step<UCs>(datagram, type, data), ...);
  }

 private:
  template <template <class> class UC>
  void step(const dorv_datagram::Datagram& datagram, dorv_datagram::CmdData::Type type,
            const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    auto& usecase = static_cast<UC<Self>&>(static_cast<Self&>(*this));
    if constexpr (requires { usecase.handleDatagram(datagram); })
      this->datagramStep([&] { usecase.handleDatagram(datagram); });
    else if constexpr (requires { usecase.receivedData(type, data); })
      this->datagramStep([&] { usecase.receivedData(type, data); });
  }
};

}  // namespace dorv::usecase::hvac::client::detail

#define DORV_HVAC_REMOTE_KIND(Kind, Base)                                                                   \
  template <template <class> class... UCs>                                                                  \
  class Kind : public detail::HvacRouting<Kind<UCs...>, usecase::detail::Base<Kind<UCs...>, UCs...>, UCs...> { \
   public:                                                                                                  \
    using detail::HvacRouting<Kind<UCs...>, usecase::detail::Base<Kind<UCs...>, UCs...>, UCs...>::HvacRouting; \
  };

namespace dorv::usecase::hvac::client::remote {

DORV_HVAC_REMOTE_KIND(HeatPump, RemoteActorKind)
DORV_HVAC_REMOTE_KIND(HvacRoom, RemoteActorKind)
DORV_HVAC_REMOTE_KIND(DhwCircuit, RemoteActorKind)
DORV_HVAC_REMOTE_KIND(OutdoorTemperatureSensor, RemoteActorKind)
DORV_HVAC_REMOTE_KIND(Compressor, RemoteChildActorKind)
DORV_HVAC_REMOTE_KIND(ElectricalImmersionHeater, RemoteChildActorKind)

}  // namespace dorv::usecase::hvac::client::remote

#undef DORV_HVAC_REMOTE_KIND
