#pragma once
// Stand-in of the framework's use-case layer: domains with their actors, the
// actor bases of the engine's local actors, entity-id allocation, the cache
// of what remote devices reported, and the device implementation that keeps
// the SHIP connector.
//
// The engine's EEBUS device (dorv::eebus::DeviceInterface) is the engine's
// own class; the framework only calls back into it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/core/actor_value_store.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/framework/uc_com_connector.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::eebus {
class DeviceInterface;
}

namespace dorv::util {

// Hands out entity ids: the lowest free id from 1 on (0 is the device
// information entity); remitted ids are handed out again.
class Addressor {
 public:
  std::uint32_t get();
  void remit(std::uint32_t id);
  std::set<std::uint32_t> taken() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::uint32_t> taken_;
};

// What is known about remote devices: their detailed discoveries, use-case
// data and SHIP identity, by device address.  It is the SPINE device's
// callback listener and passes use-case discoveries on to the EEBUS device.
class RemoteInfos : public dorv_spine::DeviceCallbackListener {
 public:
  void setEebusDevice(dorv::eebus::DeviceInterface* device);
  void setSpineDevice(std::shared_ptr<dorv_spine::SmartDevice> device);
  void setConnector(std::shared_ptr<dorv_uc_com_connector::UcComConnector> connector);
  std::shared_ptr<dorv_spine::SmartDevice> getSpineDevice() const;
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const;
  // Forgets every remote device and both handles.
  void clear();

  void setNodeIdentity(const std::string& remoteDevice, const std::string& shipId, const std::string& ski);
  std::string getShipId(const std::string& remoteDevice) const;
  std::string getSki(const std::string& remoteDevice) const;
  // The use-case data the device announced; empty when none is known.
  dorv_datagram::NodeManagementUseCaseData getUseCaseData(const std::string& remoteDevice) const;
  // Throws std::out_of_range when nothing is known of the device.
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) const;
  std::vector<std::string> getRemoteDevices() const;

  void onRemoteDetailedDiscovery(const std::string& remoteDevice,
                                 const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) override;
  // Keeps the data and hands it to the EEBUS device as a use-case discovery.
  void onRemoteUseCaseData(const std::string& remoteDevice,
                           const dorv_datagram::NodeManagementUseCaseData& data) override;
  void onRemoteDeviceRemoved(const std::string& remoteDevice) override;

 private:
  struct Node {
    std::string shipId, ski;
    bool hasDiscovery = false;
    dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
    dorv_datagram::NodeManagementUseCaseData useCaseData;
  };
  mutable std::mutex mutex_;
  dorv::eebus::DeviceInterface* eebusDevice_ = nullptr;
  std::shared_ptr<dorv_spine::SmartDevice> spineDevice_;
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> connector_;
  std::map<std::string, Node> nodes_;
};

}  // namespace dorv::util

namespace dorv::eebus {

// Creates and keeps the SHIP connector of the device.
class DeviceImpl {
 public:
  // A new connector on the SPINE device, replacing an earlier one.
  void createConnector(std::shared_ptr<dorv_spine::SmartDevice> device);
  // Empty before the first createConnector.
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const;

 private:
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> connector_;
};

}  // namespace dorv::eebus

namespace dorv::usecase {

class Domain;
class ExtendableActor;

// Base of the engine's local actors.
class Actor {
 public:
  Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  virtual ~Actor() = default;

  // Appends the actor's use-case information.
  virtual void fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos);
  // Runs onStop when the actor runs; a stopped actor stays as it is.
  virtual void stop();
  // Stops the actor and forgets its owner.
  virtual void disconnect() = 0;
  // A remote device's use-case discovery; nothing by default.
  virtual void propagateUseCaseDiscovery(const std::string& remoteDevice,
                                         const dorv_datagram::UseCaseDiscovery& discovery);
  virtual std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() = 0;
  // Builds the actor's entity and features on `device`.
  virtual void onStart() = 0;
  // Takes them down again; runs also after a failed onStart.
  virtual void onStop() = 0;

  // Keeps the device, marks the actor started and runs onStart (an
  // exception of onStart passes on; the actor then counts as started).
  void start(std::shared_ptr<dorv_spine::SmartDevice> spineDevice);
  // Drops the actor's associations with an entity it is taking down.
  void clearAssociations(const std::shared_ptr<dorv_spine::Entity>& entity);
  // Leaves the extendable actor it was inserted into and returns its id.
  void disconnectFrom(ExtendableActor& parent);
  // The actor's entity path: its id, below its parent's path for an extension.
  std::vector<std::uint32_t> getEntityPath() const;
  ActorValueStore& getStore() { return store_; }
  ExtendableActor* getParentActor() const { return parentActor_; }
  // Entities whose associations were cleared, in order (for tests).
  std::vector<std::vector<std::uint32_t>> clearedAssociations() const;

  // Read and written directly by the engine's local actors.
  std::shared_ptr<dorv_spine::SmartDevice> device;
  std::atomic<bool> started{false};
  std::uint32_t entityId = 0;

 protected:
  // Starts the extension actors of an extendable actor.
  virtual void startExtensions() {}

 private:
  friend class ExtendableActor;
  ActorValueStore store_;
  ExtendableActor* parentActor_ = nullptr;
  mutable std::mutex associationsMutex_;
  std::vector<std::vector<std::uint32_t>> clearedAssociations_;
};

// An actor that carries extension actors below its own entity.
class ExtendableActor : public Actor {
 public:
  void fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos) override;
  // Stops the extension actors in order, then itself.
  void stop() override;
  void propagateUseCaseDiscovery(const std::string& remoteDevice,
                                 const dorv_datagram::UseCaseDiscovery& discovery) override;
  // The remote infos of its domain.
  virtual dorv::util::RemoteInfos* remoteInfos() = 0;
  // Refreshes its domain's use-case information.
  virtual void updateUsecaseInfos() = 0;

  // Ids of the extension actors.
  dorv::util::Addressor& entityAddress() { return addressor_; }
  // Its own entity number, the first element of its extensions' paths.
  std::uint32_t ownEntity() const { return entityId; }
  void insertActor(Actor* actor);
  void removeActor(Actor* actor);
  void eraseActor(Actor* actor) { removeActor(actor); }
  // Starts the extension actors that are not running yet, on its device;
  // an actor that starts them from its onStart has each started once.
  void startActors();
  std::vector<Actor*> getExtensionActors() const;

 protected:
  void startExtensions() override;

 private:
  dorv::util::Addressor addressor_;
  mutable std::mutex actorsMutex_;
  std::vector<Actor*> actors_;
};

// A domain: the actors of one kind on the engine's SPINE device.
class Domain {
 public:
  Domain() = default;
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;
  virtual ~Domain() = default;

  void connect(dorv::eebus::DeviceInterface* device);
  // Keeps the SPINE device, marks the domain started and starts its actors
  // in the order they were registered.
  void start(std::shared_ptr<dorv_spine::SmartDevice> spineDevice);
  // Marks the domain stopped and stops its actors.
  void stop();
  void fillUseCaseDiscovery(std::vector<dorv_datagram::UseCaseInformationData>& infos);
  void propagateUseCaseDiscovery(const std::string& remoteDevice, const dorv_datagram::UseCaseDiscovery& discovery);
  void registerActor(Actor* actor);
  void unregisterActor(Actor* actor);
  // Has the EEBUS device publish the use-case information anew.
  void updateUsecaseInfos();
  // Brings the device model up to date after entities or features changed.
  void updateDeviceModel();
  // The device's entity ids once the domain is connected, its own before.
  dorv::util::Addressor& entityAddress() { return *addressor_; }
  // Remote infos of the EEBUS device the domain is connected to (null before).
  dorv::util::RemoteInfos* remoteInfos();
  dorv::eebus::DeviceInterface* getDeviceInterface() const { return deviceInterface_; }

  std::vector<Actor*> getActors() const;
  bool isRegistered(const Actor* actor) const;
  // Calls so far, for tests.
  int useCaseInfoUpdates() const { return useCaseInfoUpdates_.load(); }
  int deviceModelUpdates() const { return deviceModelUpdates_.load(); }

  // Read directly by the engine: the started flag, then the SPINE device
  // (valid only while the flag is set).
  std::atomic<bool> started{false};
  std::shared_ptr<dorv_spine::SmartDevice> device;

 private:
  dorv::eebus::DeviceInterface* deviceInterface_ = nullptr;
  dorv::util::Addressor ownAddressor_;
  dorv::util::Addressor* addressor_ = &ownAddressor_;
  mutable std::mutex actorsMutex_;
  std::vector<Actor*> actors_;
  std::atomic<int> useCaseInfoUpdates_{0};
  std::atomic<int> deviceModelUpdates_{0};
};

// The five domains of the engine's device.
class Emobility : public Domain {};
class Grid : public Domain {};
class Whitegoods : public Domain {};
class InverterDomain : public Domain {};
class Hvac : public Domain {};

}  // namespace dorv::usecase
