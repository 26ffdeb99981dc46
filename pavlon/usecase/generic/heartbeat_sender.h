#pragma once
// The heartbeat sender: the DeviceDiagnosis server feature (its Provider) of
// a local actor that remote devices subscribe to and read.  It runs no clock:
// each heartbeat and each change of the operating state comes from a JSON
// request (setHeartbeat, setErrorState) and is pushed to every subscriber
// whose device is connected.  Hosted once by every client CEM's CemActor and
// by the grid server CEM.
//
// Threads: setHeartbeat and setErrorState run on the messenger's thread, the
// Provider's read handler on the SPINE delivery thread, detach on the thread
// that stops the host.  heartbeatMutex guards the heartbeat record and the
// counter, stateMutex the state record; each is held while its record is
// changed and sent, so a read never sees a half-written record and
// notifications leave in the order of the changes.  No path holds both.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/devicediagnosis.h"

namespace dorv::usecase::generic::client {

namespace detail {

// The sender's DeviceDiagnosis server feature (index 1000 on the host's
// entity).  It grants reads, subscriptions and writes to every peer; binding
// keeps the framework's rule.
class HeartbeatSenderProvider : public dorv_spine::ServerFeature {
 public:
  HeartbeatSenderProvider();

  // Answers reads of the heartbeat (19) and state (21) records with a copy
  // taken under the record's lock; anything else is not handled.
  bool onDatagram(const dorv_spine::DatagramRecord& record) override;
  bool allowRead(const dorv_datagram::FeatureAddress& client) override;
  bool allowSubscription(const dorv_datagram::FeatureAddress& client) override;
  bool allowWrite(const dorv_datagram::FeatureAddress& client) override;

  dorv_datagram::DeviceDiagnosisHeartbeatData heartbeatData;
  dorv_datagram::DeviceDiagnosisStateData stateData;
  std::uint32_t featureIndex = 1000;
  std::mutex stateMutex;
  std::mutex heartbeatMutex;
};

// What the sender does, the same for every host.
class HeartbeatSenderCore {
 public:
  using Provider = HeartbeatSenderProvider;

  HeartbeatSenderCore();
  HeartbeatSenderCore(const HeartbeatSenderCore&) = delete;
  HeartbeatSenderCore& operator=(const HeartbeatSenderCore&) = delete;

  // Without a subscription nothing changes.  Otherwise, under
  // heartbeatMutex: time-out `timeoutSeconds`, counter + 1 (4294967295 is
  // followed by 0), timestamp now, and the whole record to the subscribers.
  void setHeartbeat(std::uint32_t timeoutSeconds);
  // Without a subscription nothing changes.  Otherwise, under stateMutex:
  // failure (2) or normal operation (0), and the record to the subscribers.
  void setErrorState(bool error);
  // Sends the command as a notify to every subscriber whose device is
  // connected; the others are skipped and stay subscribed.
  void notifySubscribers(const dorv_datagram::Cmd& cmd);
  // Sends every subscriber a subscription delete call and removes each
  // subscription, also when its call could not be sent.
  void detachSubscribers();

  std::shared_ptr<Provider> getProvider() const { return provider; }

  const std::shared_ptr<Provider> provider;
  // Heartbeats sent so far; guarded by the Provider's heartbeatMutex.
  std::uint32_t heartbeatCounter = 0;

 protected:
  ~HeartbeatSenderCore() = default;
};

}  // namespace detail

template <class Host>
class HeartbeatSender : public Usecase,
                        CemUsecase,
                        public Crtp<Host, HeartbeatSender>,
                        public detail::HeartbeatSenderCore {
 public:
  using Provider = detail::HeartbeatSenderProvider;

  // The heartbeat is never announced as a use case.
  std::string getUseCaseName() const override { return {}; }
  std::string getUseCaseVersion() const override { return {}; }
  std::string getUseCaseDocumentSubRevision() const override { return {}; }
  std::string getUseCaseActor() const override { return {}; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {}; }
  void detach() override { detachSubscribers(); }
  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>*) override {}
};

}  // namespace dorv::usecase::generic::client
