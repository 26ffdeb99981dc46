#pragma once
// The heartbeat receiver: takes the DeviceDiagnosis heartbeat and operating
// state of remote devices and reports them to its listener (the JSON layer
// publishes them as "generic.heartbeat" and "generic.errorState").  It holds
// no state between datagrams, runs no timer and supervises nothing.
//
// Two paths, one live per host:
// - remote actors pass the command data of every datagram delivered to them
//   to receivedData(type, data), last after their other use cases; the entity
//   is the remote actor's own;
// - the server actors attach the receiver's Provider (a client feature) to
//   their entity (buildHeartbeatClientFeatureDescription); when a remote
//   client binds to one of their server features of a registered type, the
//   Provider reads and subscribes to every DeviceDiagnosis server of the
//   binding entity, and the notifications that follow reach
//   receivedData(datagram) with the sender's entity.
//
// A time-out of 2^32 s or more is reported as 4294967295 s, a negative one
// as its length.
//
// Threads: the Provider's hooks and receivedData run on the SPINE delivery
// thread (or the remote actor's), detach on the thread that stops the host.
// `listener` is atomic.  The Provider can outlive the receiver (the entity
// shares it): the receiver's destructor clears the Provider's back pointer
// under the Provider's receiverMutex, which each hook holds while it uses the
// receiver, so a datagram that reaches an orphaned Provider is dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/devicediagnosis.h"

namespace dorv::usecase::generic::server {

// The receiver's events.  The JSON layer owns the object; it is never
// deleted through this interface.
class HeartbeatEventListener {
 public:
  virtual void onHeartbeat(const std::string& entity, unsigned int timeoutSeconds,
                           const dorv_datagram::DorvDateTime& timestamp) = 0;
  virtual void onErrorState(const std::string& entity, bool error) = 0;

 protected:
  ~HeartbeatEventListener() = default;
};

namespace detail {

class HeartbeatReceiverCore;

// The receiver's client feature (index 1001, type 8) and the client-request
// listener of its server actor.
class HeartbeatReceiverProvider : public dorv_spine::ClientFeature,
                                  public core::server::ClientRequestInterface {
 public:
  explicit HeartbeatReceiverProvider(HeartbeatReceiverCore* receiver);
  ~HeartbeatReceiverProvider() override;

  // Notifications go to the receiver; anything else is not handled.
  bool onDatagram(const dorv_spine::DatagramRecord& record) override;
  // The result of a subscription request: OK records the server and reads
  // its state; anything else is logged as a rejection.  Other responses go
  // to the receiver.
  bool onResponse(const dorv_spine::DatagramRecord& record, const dorv_spine::DatagramMemo& memo) override;
  // Allows every binding; one of a registered type starts the search.
  bool allowBinding(dorv_datagram::FeatureType::Value type, const dorv_datagram::FeatureAddress& client) override;
  void sendReadRequest(const dorv_datagram::FeatureAddress& server, dorv_datagram::CmdData::Type type);

  // The receiver's destructor lets go of it (under receiverMutex).
  void orphan();

  std::mutex receiverMutex;
  HeartbeatReceiverCore* receiver;
  // Filled by the host's start before the Provider becomes a listener; read
  // only afterwards.
  std::set<dorv_datagram::FeatureType::Value> bindingFeatureTypes;
  std::mutex subscriptionMutex;
  std::set<dorv_datagram::FeatureAddress> subscribedServers;
};

// What the receiver does, the same for every host.
class HeartbeatReceiverCore {
 public:
  using Provider = HeartbeatReceiverProvider;
  using EventListener = HeartbeatEventListener;

  HeartbeatReceiverCore(const HeartbeatReceiverCore&) = delete;
  HeartbeatReceiverCore& operator=(const HeartbeatReceiverCore&) = delete;

  // The Provider path: true when the datum went to the listener.
  bool receivedData(const dorv_datagram::Datagram& datagram);
  // The command-data path of a remote actor, with its entity.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                    const dorv_datagram::EntityAddress& entity);
  bool onHeartbeatData(const std::shared_ptr<const dorv_datagram::DeviceDiagnosisHeartbeatData>& data,
                       const dorv_datagram::EntityAddress& entity);
  bool onStateData(const std::shared_ptr<const dorv_datagram::DeviceDiagnosisStateData>& data,
                   const dorv_datagram::EntityAddress& entity);
  // Reads and subscribes to every DeviceDiagnosis server of the client's entity.
  void findHeartbeatSender(const dorv_datagram::FeatureAddress& client);
  // Undoes the attach: listeners cleared, subscriptions ended, feature
  // removed.  Nothing on a receiver that was never attached.
  void detachFromActor();

  std::shared_ptr<Provider> getProvider() const { return provider; }

  const std::shared_ptr<Provider> provider;
  std::atomic<EventListener*> listener{nullptr};
  std::shared_ptr<core::server::Actor> actor;

 protected:
  HeartbeatReceiverCore();
  // Clears the Provider's back pointer, detaching first when still attached.
  virtual ~HeartbeatReceiverCore();
  // The discovery cache of the host; null when it has none.
  virtual const dorv::util::RemoteInfos* heartbeatRemoteInfos() = 0;
};

// The time-out in whole seconds as the receiver reports it.
unsigned int reportedTimeout(const dorv_datagram::DorvDuration& timeout);

}  // namespace detail

template <class Host>
class HeartbeatReceiver : public Usecase,
                          public HybridUsecase,
                          public Crtp<Host, HeartbeatReceiver>,
                          public detail::HeartbeatReceiverCore {
 public:
  using Provider = detail::HeartbeatReceiverProvider;
  using EventListener = HeartbeatEventListener;
  using detail::HeartbeatReceiverCore::receivedData;

  // The scenario that a client CEM registers for each remote entity type
  // it serves: the DeviceDiagnosis heartbeat data, mandatory, read only.
  class HeartbeatSpecialization : public core::client::Specialization {
   public:
    HeartbeatSpecialization()
        : Specialization({Property{dorv_datagram::FeatureType(5u), dorv_datagram::Function(11u), true, false}}) {}
    std::string getIdentifier() const override { return "heartbeat"; }
    bool isMandatory() const override { return true; }
    std::string getName() const override { return "Heartbeat"; }
    bool needsSubscription() const override { return true; }
    bool needsRead() const override { return true; }
    bool handlesDataType(dorv_datagram::CmdData::Type type) const override {
      return type == dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData;
    }
    bool needsBinding() const override { return false; }
  };

  // The heartbeat is never announced as a use case.
  std::string getUseCaseName() const override { return {}; }
  std::string getUseCaseVersion() const override { return {}; }
  std::string getUseCaseDocumentSubRevision() const override { return {}; }
  std::string getUseCaseActor() const override { return {}; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {}; }
  void detach() override { detachFromActor(); }
  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>*) override {}

  // The remote actor's entry: its own entity, whatever the datagram's source.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    if constexpr (requires(Host& h) { h.getRemoteAccess(); }) {
      auto* engine = this->host().getRemoteAccess();
      if (engine == nullptr) return;
      const dorv_datagram::EntityAddress entity = engine->getId();
      detail::HeartbeatReceiverCore::receivedData(type, data, entity);
    }
  }

 protected:
  const dorv::util::RemoteInfos* heartbeatRemoteInfos() override {
    Host& h = this->host();
    if constexpr (requires { h.remoteInfos(); })
      return h.remoteInfos();
    else if constexpr (requires { h.owner->remoteInfos(); })
      return h.owner ? h.owner->remoteInfos() : nullptr;
    else if constexpr (requires { h.getNodeInfo(); })
      return h.getNodeInfo().remoteInfos;
    else
      return nullptr;
  }
};

}  // namespace dorv::usecase::generic::server
