#pragma once
// Composition of a remote actor: the client roles of the use cases that one
// entity of a remote device offers, hosted in declaration order, joined to the
// framework's remote actor base, plus the entity's SPINE data getter and, for
// sub-entities (an EV under its EVSE, a battery or PV string under its
// inverter, a compressor or immersion heater under its heat pump), the text
// address of the parent.
//
// What a hosted use case may offer, each found by name at compile time:
//   void setSpineDataGetter(std::shared_ptr<SpineDataGetter>)  - takes the getter
//   void handleDatagram(const dorv_datagram::Datagram&)         - sees each datagram
//   std::string getRemoteActorName() const                      - EEBUS actor name
//   void receivedData(CmdData::Type, shared_ptr<const CmdData>)   - the command
//        data of each datagram, after every use case has seen the datagram
//   void updateScenarioSupport(const ScenarioSupport&)           - the remote
//        entity's scenario support, before the support's listener hears it
//   void amendScenarioSupport(ScenarioSupport&) const            - changes the
//        copy of the support that the support's listener hears
// The heartbeat receiver offers only the last, so it gets no getter here (it
// is bound by its own steps), adds no actor name and hears each datagram last.
//
// Each use case's step of a datagram runs on its own: what one step throws
// is logged at level 1 on "dorv_uc_api" ("Remote actor <id> failed on a
// datagram: <text>") and the later steps still see the datagram.
//
// Destruction: parent id, getter, the remote actor base, then the use cases
// from the last hosted to the first.  A remote actor is never destroyed
// through a Usecase pointer (Usecase's destructor is protected).
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_actor.h"

namespace dorv::usecase::detail {

template <class Self, template <class> class... UCs>
class RemoteActorKind : public UsecaseHost<Self, UCs...>, public core::client::RemoteActor {
 public:
  using SpineDataGetter = core::client::SpineDataGetter;

  explicit RemoteActorKind(std::shared_ptr<SpineDataGetter> getter) : spineDataGetter(std::move(getter)) {
    (giveGetter<UCs>(), ...);
  }

  // Hands the datagram to the hosted use cases in declaration order, then its
  // command data to those that take command data (the heartbeat receiver).
  void receivedDatagram(const dorv_datagram::Datagram& datagram) override {
    (forwardDatagram<UCs>(datagram), ...);
    (forwardCommandData<UCs>(datagram), ...);
  }
  // The use cases that track the announced scenarios first, in declaration
  // order, then the support's listener.
  void scenarioSupportChanged(const core::client::ScenarioSupport& support) override {
    (updateScenarios<UCs>(support), ...);
    if constexpr ((amends<UCs>() || ...)) {
      core::client::ScenarioSupport amended = support;
      (amendScenarios<UCs>(amended), ...);
      notifyScenarioSupport(amended);
    } else {
      notifyScenarioSupport(support);
    }
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }

  // The non-empty actor names of the hosted use cases.
  std::set<std::string> actorNames() const {
    std::set<std::string> names;
    (addName<UCs>(names), ...);
    return names;
  }

  const std::shared_ptr<SpineDataGetter>& getSpineDataGetter() const { return spineDataGetter; }

 protected:
  // Runs one use case's step of a datagram; what it throws is logged and
  // goes no further.
  template <class F>
  void datagramStep(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      logFailedStep(e.what());
    } catch (...) {
      logFailedStep("unknown exception");
    }
  }

  std::shared_ptr<SpineDataGetter> spineDataGetter;

 private:
  void logFailedStep(const char* what) const {
    const auto* engine = this->getRemoteAccess();
    dorv_logging::log("dorv_uc_api", dorv_logging::Level::Error, "Remote actor ",
                      engine ? engine->getId().toString() : std::string("(not started)"), " failed on a datagram: ",
                      what);
  }

  // A hosted use case, reached as a base of this class: the constructor
  // hands out the getter before the derived kind exists, so the way must not
  // lead through Self.
  template <template <class> class UC>
  UC<Self>& part() {
    return static_cast<UC<Self>&>(*this);
  }
  template <template <class> class UC>
  const UC<Self>& part() const {
    return static_cast<const UC<Self>&>(*this);
  }
  template <template <class> class UC>
  void giveGetter() {
    if constexpr (requires(UC<Self>& u, std::shared_ptr<SpineDataGetter> g) { u.setSpineDataGetter(g); })
      part<UC>().setSpineDataGetter(spineDataGetter);
  }
  template <template <class> class UC>
  void forwardDatagram(const dorv_datagram::Datagram& datagram) {
    if constexpr (requires(UC<Self>& u, const dorv_datagram::Datagram& d) { u.handleDatagram(d); })
      datagramStep([&] { part<UC>().handleDatagram(datagram); });
  }
  template <template <class> class UC>
  void forwardCommandData(const dorv_datagram::Datagram& datagram) {
    if constexpr (requires(UC<Self>& u, dorv_datagram::CmdData::Type t,
                           const std::shared_ptr<const dorv_datagram::CmdData>& d) { u.receivedData(t, d); })
      datagramStep([&] { part<UC>().receivedData(datagram.getCmdDataType(), datagram.getCmdData()); });
  }
  template <template <class> class UC>
  void updateScenarios(const core::client::ScenarioSupport& support) {
    if constexpr (requires(UC<Self>& u, const core::client::ScenarioSupport& s) { u.updateScenarioSupport(s); })
      part<UC>().updateScenarioSupport(support);
  }
  template <template <class> class UC>
  static constexpr bool amends() {
    return requires(const UC<Self>& u, core::client::ScenarioSupport& s) { u.amendScenarioSupport(s); };
  }
  template <template <class> class UC>
  void amendScenarios(core::client::ScenarioSupport& support) const {
    if constexpr (requires(const UC<Self>& u, core::client::ScenarioSupport& s) { u.amendScenarioSupport(s); })
      part<UC>().amendScenarioSupport(support);
  }
  template <template <class> class UC>
  void addName(std::set<std::string>& names) const {
    if constexpr (requires(const UC<Self>& u) { u.getRemoteActorName(); }) {
      std::string name = part<UC>().getRemoteActorName();
      if (!name.empty()) names.insert(std::move(name));
    }
  }
};

// A remote actor of a sub-entity: keeps the text address of its parent.
template <class Self, template <class> class... UCs>
class RemoteChildActorKind : public RemoteActorKind<Self, UCs...> {
 public:
  RemoteChildActorKind(std::shared_ptr<core::client::SpineDataGetter> getter, std::string parent)
      : RemoteActorKind<Self, UCs...>(std::move(getter)), parentId(std::move(parent)) {}

  const std::string& getParentId() const { return parentId; }

 protected:
  std::string parentId;
};

}  // namespace dorv::usecase::detail

// The remote actor kinds of the domains (the HVAC kinds route datagrams in
// an order of their own: pavlon/usecase/hvac/remote_kinds.h), each a class template over the
// use cases that the creating client CEM hosts on it.
#define DORV_REMOTE_KIND(ns, Kind)                                                                   \
  namespace dorv::usecase::ns::client::remote {                                                    \
  template <template <class> class... UCs>                                                         \
  class Kind : public dorv::usecase::detail::RemoteActorKind<Kind<UCs...>, UCs...> {               \
   public:                                                                                         \
    using dorv::usecase::detail::RemoteActorKind<Kind<UCs...>, UCs...>::RemoteActorKind;           \
  };                                                                                               \
  }
#define DORV_REMOTE_CHILD_KIND(ns, Kind)                                                             \
  namespace dorv::usecase::ns::client::remote {                                                    \
  template <template <class> class... UCs>                                                         \
  class Kind : public dorv::usecase::detail::RemoteChildActorKind<Kind<UCs...>, UCs...> {          \
   public:                                                                                         \
    using dorv::usecase::detail::RemoteChildActorKind<Kind<UCs...>, UCs...>::RemoteChildActorKind; \
  };                                                                                               \
  }

DORV_REMOTE_KIND(emobility, Evse)
DORV_REMOTE_CHILD_KIND(emobility, Ev)
DORV_REMOTE_KIND(inverter, Inverter)
DORV_REMOTE_CHILD_KIND(inverter, PvString)
DORV_REMOTE_KIND(inverter, PvSystem)
DORV_REMOTE_CHILD_KIND(inverter, Battery)
DORV_REMOTE_KIND(inverter, BatterySystem)
DORV_REMOTE_KIND(grid, Gcp)
DORV_REMOTE_KIND(grid, Submeter)
DORV_REMOTE_KIND(grid, Cem)
DORV_REMOTE_KIND(whitegoods, Washer)
DORV_REMOTE_KIND(whitegoods, Dryer)
DORV_REMOTE_KIND(whitegoods, Dishwasher)

#undef DORV_REMOTE_KIND
#undef DORV_REMOTE_CHILD_KIND
