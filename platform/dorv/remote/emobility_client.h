#pragma once
// Stand-in of the framework's EV charging domain client: it tells the client
// CEM that created it (through EMobilityClientInterface) of every remote
// wallbox (EVSE, entity type 39) and vehicle (EV, entity type 38) and of
// their removal.  In this stand-in the remote entities are the remote-device
// simulator's (attach); an actor id is the text of the entity's address
// (EntityAddress::toString, "d:wallbox-1:[1]"), so an EV's parent id, the
// text of its parent's address, is its EVSE's actor id.
//
// Before an entity is reported, its engine actor is given the scenarios that
// the CEM registered for its type on the client's factory (their selectors).
// The detailed discovery of a device (onDetailedDiscovery: the CEM's start
// replays what its domain already knows) reports the device's EVSE and EV
// entities that the simulator holds and that were not reported with their
// current engine actor yet.
//
// Every report of one client reaches the CEM one at a time, whatever thread
// it comes on (simulator reports and the start's replay alike), so the JSON
// side's maps of listener bundles, which have no lock, change on one thread
// at a time.  detach (also the destructor) ends the reports: one running
// ends first, none follows.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::remote_sim {
class Simulator;
}

namespace dorv::usecase::emobility::client {

inline constexpr std::uint32_t kEvEntityType = 38;
inline constexpr std::uint32_t kEvseEntityType = 39;

class EMobilityClientInterface {
 public:
  virtual ~EMobilityClientInterface() = default;
  virtual void onEvseDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void onEvseRemoved(const std::string& actorId) = 0;
  virtual void onEvDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void onEvRemoved(const std::string& actorId) = 0;
  virtual dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& device) = 0;
};

class EMobilityClient : public core::client::RemoteActorHandler {
 public:
  EMobilityClient(std::shared_ptr<core::client::RemoteActorFactory> factory, EMobilityClientInterface* cem);
  ~EMobilityClient() override;
  EMobilityClient(const EMobilityClient&) = delete;
  EMobilityClient& operator=(const EMobilityClient&) = delete;

  // Serves the simulator's EVSE and EV entities from now on (entities it
  // already holds come with the replay).  Once only; null serves nothing.
  void attach(remote_sim::Simulator* simulator);
  // Ends the reports (waiting for one that runs); later reports are dropped.
  void detach();

  void onDetailedDiscovery(const std::string& remoteDevice,
                           const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) override;
  void onRemoteDeviceRemoved(const std::string& remoteDevice) override;

  const std::shared_ptr<core::client::RemoteActorFactory>& getFactory() const { return factory_; }
  EMobilityClientInterface* getClientInterface() const { return cem_; }
  // Remote devices whose detailed discovery reached the client, in order.
  std::vector<std::string> getDiscoveredDevices() const;

 private:
  void discovered(std::uint32_t type, const std::string& actorId, core::client::RemoteEngineActor* engine);
  void removed(std::uint32_t type, const std::string& actorId);

  const std::shared_ptr<core::client::RemoteActorFactory> factory_;
  EMobilityClientInterface* const cem_;
  // One report at a time; never held while waiting for the simulator.
  std::mutex reports_;
  bool detached_ = false;
  std::map<std::string, core::client::RemoteEngineActor*> reported_;
  mutable std::mutex mutex_;
  remote_sim::Simulator* simulator_ = nullptr;
  std::vector<int> served_;
  std::vector<std::string> devices_;
};

}  // namespace dorv::usecase::emobility::client
