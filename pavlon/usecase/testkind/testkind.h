#pragma once
// The test domain's use-case side.
//
// Client: the use case TestWrite, hosted with the heartbeat receiver by the
// remote kinds TestActor (a Generic entity) and TestChild (a Generic entity
// below another).  It hands
// the entity's load-control limit to its listener (onValue; onNote is an
// optional event with an empty default) and writes a value to the entity as
// a SPINE write of LoadControlLimitListData through data id kTestDataId.
// The client CEM holds one registry per kind and routes the framework's
// reports of Generic entities by their parent address; it hosts a heartbeat
// sender on an entity of its own, and so does a second client CEM that has
// nothing else (SenderCem).
//
// Server: TestSetting, a server use case whose value the JSON API sets and
// which reports a remote write of it to its listener; hosted by TestHost (an
// extendable actor, like a heat pump) and TestPart (its extension, like a
// compressor).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/generic/heartbeat_receiver.h"
#include "pavlon/usecase/generic/heartbeat_sender.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::testkind {

inline constexpr int kTestDataId = 4242;

class TestActorUsecase {};
class TestChildUsecase {};

namespace client {

template <class Host>
class TestWrite : public Usecase, public Crtp<Host, TestWrite> {
 public:
  class EventListener {
   public:
    virtual void onValue(const std::string& entity, std::int64_t value) = 0;
    // Optional: a listener that does not implement it sends nothing.
    virtual void onNote(const std::string& /*entity*/, const std::string& /*note*/) {}

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return "testWrite"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  std::string getRemoteActorName() const { return "TestActor"; }

  // The first limit of a LoadControlLimitListData reaches onValue; a limit
  // without value reaches onNote.
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    if (listener == nullptr || !datagram.getPayloadIsSet()) return;
    auto limits = std::dynamic_pointer_cast<const dorv_datagram::LoadControlLimitListData>(datagram.getCmdData());
    if (!limits || limits->getList().empty()) return;
    const auto entity = this->host().getNodeInfo().entityAddress.toString();
    const auto& limit = limits->getList().front();
    if (limit.getValueIsSet())
      listener->onValue(entity, limit.getValue().getNumber());
    else
      listener->onNote(entity, "limit without value");
  }

  // Sends the value to the entity; false at once without an engine actor.
  core::client::Result writeValue(std::int64_t value) {
    auto* engine = this->host().getRemoteAccess();
    if (engine == nullptr) return core::client::Result(false);
    dorv_datagram::LoadControlLimitData limit;
    limit.setLimitId(0);
    limit.setValue(dorv_datagram::ScaledNumber(value, 0));
    auto data = std::make_shared<dorv_datagram::LoadControlLimitListData>();
    data->setLoadControlLimitData({limit});
    return engine->sendWrite(kTestDataId, dorv_datagram::Cmd(data));
  }

  // Read on the framework's delivery thread; the JSON side attaches it
  // serialised with that delivery.
  EventListener* listener = nullptr;
};

namespace remote {
template <template <class> class... UCs>
class TestActor : public detail::RemoteActorKind<TestActor<UCs...>, UCs...> {
 public:
  using detail::RemoteActorKind<TestActor<UCs...>, UCs...>::RemoteActorKind;
};
template <template <class> class... UCs>
class TestChild : public detail::RemoteChildActorKind<TestChild<UCs...>, UCs...> {
 public:
  using detail::RemoteChildActorKind<TestChild<UCs...>, UCs...>::RemoteChildActorKind;
};
}  // namespace remote

// Both kinds watch the remote entity's heartbeat, last.
using TestActor = remote::TestActor<TestWrite, generic::server::HeartbeatReceiver>;
using TestChild = remote::TestChild<TestWrite, generic::server::HeartbeatReceiver>;

class TestActorRegistry : public detail::ActorContainer<TestActor, TestActorUsecase> {};
class TestChildRegistry : public detail::ChildActorContainer<TestChild, TestChildUsecase> {};

// The local side of a test client CEM on a domain: an entity of type CEM at
// the CEM's entity id that carries its heartbeat sender's DeviceDiagnosis
// server, so remote devices can subscribe to the CEM's heartbeat.  Self
// hosts HeartbeatSender<Self> and calls releaseFromDomain in its destructor.
template <class Self>
class TestCemActor : public Actor {
 public:
  void disconnect() override {
    stop();
    owner = nullptr;
  }
  // The heartbeat is not announced.
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
  void onStart() override {
    dorv_datagram::NetworkManagementEntityDescriptionData description;
    description.setEntityAddress(dorv_datagram::EntityAddress(entityId));
    description.setEntityType(dorv_datagram::EntityType(41u));
    entity = std::make_shared<dorv_spine::Entity>(description);
    if (!device->addEntity(entity)) throw std::runtime_error("Could not add client to device");
    buildDeviceDiagnosisServerFeatureDescription(sender(), entity);
    if (owner != nullptr) owner->updateDeviceModel();
  }
  void onStop() override {
    sender().detach();
    if (entity && device) device->removeEntity(entity->getEntity());
    entity.reset();
    if (owner != nullptr) owner->updateDeviceModel();
  }

  Domain* owner = nullptr;
  std::shared_ptr<dorv_spine::Entity> entity;

 private:
  generic::client::HeartbeatSender<Self>& sender() { return static_cast<Self&>(*this); }
};

// The test domain's client CEM: its registries of remote actors and its
// heartbeat sender.
class Cem : public detail::ClientElement<TestActorRegistry>,
            public detail::ClientElement<TestChildRegistry>,
            public detail::CemContainer<Cem, generic::client::HeartbeatSender>,
            public TestCemActor<Cem> {
 public:
  ~Cem() override { releaseFromDomain(*this); }

  // A Generic entity reported by the framework: a child when it has a parent.
  template <class Infos>
  void discover(const std::string& actorId, core::client::RemoteEngineActor* engine, const Infos* infos) {
    if (engine->getParentId().getEntity().empty())
      static_cast<TestActorRegistry&>(*this).discover(actorId, engine, infos);
    else
      static_cast<TestChildRegistry&>(*this).discover(actorId, engine, infos);
  }
  void remove(const std::string& actorId) {
    if (static_cast<TestChildRegistry&>(*this).findActor(actorId))
      static_cast<TestChildRegistry&>(*this).remove(actorId);
    else
      static_cast<TestActorRegistry&>(*this).remove(actorId);
  }
};

// A second client CEM with nothing but its heartbeat sender.
class SenderCem : public detail::CemContainer<SenderCem, generic::client::HeartbeatSender>,
                  public TestCemActor<SenderCem> {
 public:
  ~SenderCem() override { releaseFromDomain(*this); }
};

}  // namespace client

namespace server {

// A value that the JSON API sets; a remote device's write of it reaches the
// listener.
template <class Host>
class TestSetting : public ServerUsecase, public Crtp<Host, TestSetting> {
 public:
  class EventListener {
   public:
    virtual void onRemoteWrite(std::int64_t value) = 0;

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return "testSetting"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "TestServer"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }

  void remoteWrite(std::int64_t v) {
    value = v;
    if (listener != nullptr) listener->onRemoteWrite(v);
  }

  std::int64_t value = 0;
  EventListener* listener = nullptr;
};

// Shared parts of the two server actors: the SPINE entity of the actor.
template <class Self, class Base, class Owner>
class TestServerActor : public UsecaseHost<Self, TestSetting>, public Base {
 public:
  void disconnect() override {
    this->stop();
    owner = nullptr;
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }
  void onStart() override {
    dorv_datagram::EntityAddress address;
    address.setEntity(this->getEntityPath());
    serverActor = std::make_shared<core::server::Actor>(this->device, address, dorv_datagram::EntityType(29u));
    if (!this->device->addEntity(serverActor->getEntity())) throw std::runtime_error("Could not add entity to device");
  }
  void onStop() override {
    stopSingleUseCaseServerActor(*this, serverActor, static_cast<TestSetting<Self>&>(*this), ownerDomain());
    serverActor.reset();
  }

  Owner* owner = nullptr;
  std::shared_ptr<core::server::Actor> serverActor;

 private:
  Domain* ownerDomain() {
    if constexpr (std::is_same_v<Owner, Domain>)
      return owner;
    else
      return nullptr;
  }
};

// Like a heat pump: an actor of its own that carries extensions.
class TestHost : public TestServerActor<TestHost, ExtendableActor, Domain> {
 public:
  ~TestHost() override { releaseFromDomain(*this); }
  void disconnect() override {
    for (Actor* child : getExtensionActors()) child->stop();
    TestServerActor::disconnect();
  }
  util::RemoteInfos* remoteInfos() override { return owner ? owner->remoteInfos() : nullptr; }
  void updateUsecaseInfos() override {
    if (owner) owner->updateUsecaseInfos();
  }
};

// Like a compressor: an extension of a TestHost.
class TestPart : public TestServerActor<TestPart, Actor, ExtendableActor> {
 public:
  ~TestPart() override { releaseFromParent(*this); }
};

}  // namespace server

}  // namespace dorv::usecase::testkind
