#pragma once
// Stand-in of the framework's client side of a client CEM's entity: the
// use-case client feature (through which remote actors send), the
// remote-actor factory with the use-case scenarios per remote entity type,
// and the domain clients that handle remote actors.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase::core::client {

class RemoteEngineActor;

// The send service of remote actors.
class RemoteActorServiceInterface {
 public:
  virtual ~RemoteActorServiceInterface() = default;
  // Sends a datagram from the feature; returns its message counter.
  virtual std::uint64_t send(const dorv_datagram::Datagram& datagram) = 0;
};

// Handles the remote actors that the framework finds for a client entity.
class RemoteActorHandler {
 public:
  virtual ~RemoteActorHandler() = default;
  virtual void onDetailedDiscovery(const std::string& remoteDevice,
                                   const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) = 0;
  virtual void onRemoteDeviceRemoved(const std::string& remoteDevice) = 0;
};

// A use-case scenario that remote entities of one type are served with: the
// SPINE functions it needs of an entity and the answers that the
// remote-actor factory asks of it when it matches a remote entity against
// the scenario.  The base answers empty texts and false.
class Specialization {
 public:
  // One function of a feature type that the scenario needs.
  struct Property {
    dorv_datagram::FeatureType featureType;
    dorv_datagram::Function function;
    // The entity must offer the function.
    bool mandatory = false;
    // The scenario writes the function.
    bool writable = false;
  };

  Specialization() = default;
  explicit Specialization(std::vector<Property> properties) : properties_(std::move(properties)) {}
  virtual ~Specialization();
  const std::vector<Property>& getProperties() const { return properties_; }

  // Short identifier of the scenario ("heartbeat").
  virtual std::string getIdentifier() const;
  // Whether an entity without the scenario's functions is not served.
  virtual bool isMandatory() const;
  // Display name of the scenario ("Heartbeat").
  virtual std::string getName() const;
  // Whether the factory subscribes to the scenario's features.
  virtual bool needsSubscription() const;
  // Whether the factory reads the scenario's data once the entity is found.
  virtual bool needsRead() const;
  // Whether data of this type belong to the scenario.
  virtual bool handlesDataType(dorv_datagram::CmdData::Type type) const;
  // Whether the factory binds to the scenario's features.
  virtual bool needsBinding() const;
  // The stand-in's share of matching an entity: makes the selectors of the
  // scenario's data ids from the entity's cached data; the engine actor runs
  // it before each datagram of the entity reaches the remote actor.  Nothing
  // by default.
  virtual void makeSelectors(SpineDataGetter& getter) const;

 private:
  std::vector<Property> properties_;
};

class UseCaseClientFeature : public dorv_spine::ClientFeature, public RemoteActorServiceInterface {
 public:
  void setFeatureSpineAddress(const dorv_datagram::FeatureAddress& address);
  dorv_datagram::FeatureAddress getFeatureSpineAddress() const;
  void setRemoteActorHandler(std::shared_ptr<RemoteActorHandler> handler);
  std::shared_ptr<RemoteActorHandler> getRemoteActorHandler() const;

  std::set<dorv_datagram::FeatureAddress> getSubscriptions() const;
  std::set<dorv_datagram::FeatureAddress> getBindings() const;
  void subscribe(const dorv_datagram::FeatureAddress& server);
  void bind(const dorv_datagram::FeatureAddress& server);
  void unsubscribe(const dorv_datagram::FeatureAddress& server);
  void unbind(const dorv_datagram::FeatureAddress& server);

  std::uint64_t send(const dorv_datagram::Datagram& datagram) override;
  std::vector<dorv_datagram::Datagram> sentDatagrams() const;
  // "subscribe <address>", "unsubscribe <address>", "bind ...", "unbind ..." in order.
  std::vector<std::string> journal() const;

 private:
  mutable std::mutex mutex_;
  dorv_datagram::FeatureAddress address_;
  std::shared_ptr<RemoteActorHandler> handler_;
  std::set<dorv_datagram::FeatureAddress> subscriptions_;
  std::set<dorv_datagram::FeatureAddress> bindings_;
  std::vector<dorv_datagram::Datagram> sent_;
  std::uint64_t msgCounter_ = 0;
  std::vector<std::string> journal_;
};

class RemoteActorFactory {
 public:
  RemoteActorFactory() = default;
  RemoteActorFactory(const RemoteActorFactory&) = delete;
  RemoteActorFactory& operator=(const RemoteActorFactory&) = delete;

  void setSendService(RemoteActorServiceInterface* service);
  RemoteActorServiceInterface* getSendService() const;
  void addUsecaseScenario(const dorv_datagram::EntityType& type, std::shared_ptr<Specialization> specialization);
  // The scenarios registered for an entity type, in registration order.
  std::vector<std::shared_ptr<Specialization>> getUsecaseScenarios(const dorv_datagram::EntityType& type) const;

 private:
  mutable std::mutex mutex_;
  RemoteActorServiceInterface* sendService_ = nullptr;
  std::map<std::uint32_t, std::vector<std::shared_ptr<Specialization>>> scenarios_;
};

// Common shell of a domain client: the factory and the client CEM's interface.
template <class Interface>
class DomainClient : public RemoteActorHandler {
 public:
  DomainClient(std::shared_ptr<RemoteActorFactory> factory, Interface* clientInterface)
      : factory_(std::move(factory)), interface_(clientInterface) {}

  void onDetailedDiscovery(const std::string& remoteDevice,
                           const dorv_datagram::NodeManagementDetailedDiscoveryData&) override {
    std::lock_guard lock(mutex_);
    discovered_.push_back(remoteDevice);
  }
  void onRemoteDeviceRemoved(const std::string& remoteDevice) override {
    std::lock_guard lock(mutex_);
    std::erase(discovered_, remoteDevice);
  }

  const std::shared_ptr<RemoteActorFactory>& getFactory() const { return factory_; }
  Interface* getClientInterface() const { return interface_; }
  // Remote devices whose detailed discovery reached the client, in order.
  std::vector<std::string> getDiscoveredDevices() const {
    std::lock_guard lock(mutex_);
    return discovered_;
  }

 private:
  const std::shared_ptr<RemoteActorFactory> factory_;
  Interface* const interface_;
  mutable std::mutex mutex_;
  std::vector<std::string> discovered_;
};

// Where the stand-in's domain clients learn of remote entities (the
// remote-device simulator): reports of the entities of one type as they are
// found and go, and the entities a remote device has now.  Engine actors stay
// valid as long as the source lives.
class RemoteEntitySource {
 public:
  RemoteEntitySource() = default;
  RemoteEntitySource(const RemoteEntitySource&) = delete;
  RemoteEntitySource& operator=(const RemoteEntitySource&) = delete;

  struct Entity {
    std::string actorId;
    std::uint32_t type = 0;
    RemoteEngineActor* engine = nullptr;
  };
  using FoundFn = std::function<void(const std::string& actorId, RemoteEngineActor* engine)>;
  using GoneFn = std::function<void(const std::string& actorId)>;

  // Reports of the type's entities found and gone from now on, one report at
  // a time; returns the client's number for unserve.
  virtual int serve(const dorv_datagram::EntityType& type, FoundFn found, GoneFn gone) = 0;
  // No report reaches the client once this has returned.
  virtual void unserve(int client) = 0;
  // The device's entities now, parents before their children.
  virtual std::vector<Entity> entitiesOf(const std::string& remoteDevice) const = 0;

  virtual ~RemoteEntitySource() = default;
};

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::hvac::client {

// What the framework calls on the HVAC client CEM: a remote entity of one of
// the six HVAC kinds found (with the stable id and engine actor of the
// entity) or gone (with the same id), and the detailed discovery of a remote
// device.
class HvacClientInterface {
 public:
  virtual ~HvacClientInterface() = default;
  virtual void heatPumpAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void heatPumpRemoved(const std::string& id) = 0;
  virtual void hvacRoomAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void hvacRoomRemoved(const std::string& id) = 0;
  virtual void dhwCircuitAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void dhwCircuitRemoved(const std::string& id) = 0;
  virtual void outdoorTemperatureSensorAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void outdoorTemperatureSensorRemoved(const std::string& id) = 0;
  virtual void compressorAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void compressorRemoved(const std::string& id) = 0;
  virtual void electricalImmersionHeaterAdded(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void electricalImmersionHeaterRemoved(const std::string& id) = 0;
  virtual dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) = 0;
};

// Entity types of the six HVAC kinds.
inline constexpr std::uint32_t kHeatPumpEntityType = 15;
inline constexpr std::uint32_t kHvacRoomEntityType = 20;
inline constexpr std::uint32_t kDhwCircuitEntityType = 3;
inline constexpr std::uint32_t kOutdoorTemperatureSensorEntityType = 30;
inline constexpr std::uint32_t kCompressorEntityType = 1;
inline constexpr std::uint32_t kElectricalImmersionHeaterEntityType = 7;

}  // namespace dorv::usecase::hvac::client

namespace dorv::usecase::core::client {

// A domain client that learns of remote entities from a source: once it
// watches one, every entity of its served kinds for which the factory holds
// scenarios is matched with them (the client's share of the matching runs
// first) and reported to the kind's found operation, its removal to the
// kind's gone operation (only when its discovery was reported).
// A detailed discovery reports the device's entities of those types that
// were not reported yet (the replay of known devices at the CEM's start).
// Reports reach the interface one at a time.  The most derived client stops
// watching in its destructor.
template <class Interface>
class WatchingDomainClient : public DomainClient<Interface> {
 public:
  using DomainClient<Interface>::DomainClient;

  // A served entity type and the interface operations of its entities found
  // and gone.
  struct Kind {
    std::uint32_t type;
    void (Interface::*found)(const std::string& actorId, RemoteEngineActor* engine);
    void (Interface::*gone)(const std::string& actorId);
  };

  // Serves the client's types on the source (one source at a time; null
  // stops).
  void watch(RemoteEntitySource* source) {
    stopWatching();
    if (source == nullptr) return;
    std::vector<int> clients;
    for (const Kind& kind : kinds())
      clients.push_back(source->serve(
          dorv_datagram::EntityType(kind.type),
          [this, kind](const std::string& id, RemoteEngineActor* engine) { found(id, kind, engine); },
          [this, kind](const std::string& id) { gone(id, kind); }));
    std::lock_guard lock(watchMutex_);
    source_ = source;
    served_ = std::move(clients);
  }

  // No report follows once this has returned.
  void stopWatching() {
    RemoteEntitySource* source = nullptr;
    std::vector<int> clients;
    {
      std::lock_guard lock(watchMutex_);
      source = std::exchange(source_, nullptr);
      clients = std::exchange(served_, {});
    }
    if (source == nullptr) return;
    for (int client : clients) source->unserve(client);
  }

  void onDetailedDiscovery(const std::string& remoteDevice,
                           const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) override {
    DomainClient<Interface>::onDetailedDiscovery(remoteDevice, discovery);
    RemoteEntitySource* source = nullptr;
    {
      std::lock_guard lock(watchMutex_);
      source = source_;
    }
    if (source == nullptr) return;
    const auto served = kinds();
    for (const auto& entity : source->entitiesOf(remoteDevice)) {
      const auto kind = std::find_if(served.begin(), served.end(),
                                     [&entity](const Kind& k) { return k.type == entity.type; });
      if (entity.engine == nullptr || kind == served.end()) continue;
      {
        std::lock_guard lock(reportMutex_);
        if (reported_.count(entity.actorId) != 0) continue;
      }
      found(entity.actorId, *kind, entity.engine);
    }
  }

 protected:
  // The kinds the client serves.
  virtual std::vector<Kind> kinds() const = 0;
  // The client's share of matching a found entity with the type's scenarios,
  // run before the report; nothing by default (the CEM's found operation
  // gives the engine actor the scenarios).
  virtual void match(RemoteEngineActor* /*engine*/, std::vector<std::shared_ptr<Specialization>> /*scenarios*/) {}

 private:
  void found(const std::string& actorId, const Kind& kind, RemoteEngineActor* engine) {
    auto scenarios = this->getFactory()->getUsecaseScenarios(dorv_datagram::EntityType(kind.type));
    if (scenarios.empty()) return;  // nothing registered for the type
    std::lock_guard lock(reportMutex_);
    match(engine, std::move(scenarios));
    reported_[actorId] = kind.type;
    (this->getClientInterface()->*kind.found)(actorId, engine);
  }
  void gone(const std::string& actorId, const Kind& kind) {
    std::lock_guard lock(reportMutex_);
    if (reported_.erase(actorId) == 0) return;
    (this->getClientInterface()->*kind.gone)(actorId);
  }

  std::mutex watchMutex_;
  RemoteEntitySource* source_ = nullptr;
  std::vector<int> served_;
  // Held while a report runs; guards reported_.
  std::mutex reportMutex_;
  std::map<std::string, std::uint32_t> reported_;
};

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::hvac::client {

// The HVAC domain client: reports the watched source's entities of the six
// HVAC kinds of the types the factory holds scenarios for; it gives their
// engine actors the scenarios itself.
class HvacClient : public core::client::WatchingDomainClient<HvacClientInterface> {
 public:
  using WatchingDomainClient::WatchingDomainClient;
  ~HvacClient() override { stopWatching(); }

 protected:
  std::vector<Kind> kinds() const override;
  void match(core::client::RemoteEngineActor* engine,
             std::vector<std::shared_ptr<core::client::Specialization>> scenarios) override;
};

}  // namespace dorv::usecase::hvac::client

namespace dorv::usecase::grid::client {

// Entity types of the remote grid kinds.
inline constexpr std::uint32_t kGcpEntityType = 35;
inline constexpr std::uint32_t kSubmeterEntityType = 29;
inline constexpr std::uint32_t kRemoteCemEntityType = 41;

// What the framework calls on the grid client CEM: a remote grid connection
// point, submeter or CEM found (with the stable id and engine actor of the
// entity) or gone (with the same id), and the detailed discovery of a remote
// device.
class GridClientInterface {
 public:
  virtual ~GridClientInterface() = default;
  virtual void gcpDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void gcpRemoved(const std::string& actorId) = 0;
  virtual void submeterDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void submeterRemoved(const std::string& actorId) = 0;
  virtual void remoteCemDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void remoteCemRemoved(const std::string& actorId) = 0;
  virtual dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) = 0;
};

// The grid domain client: reports the watched source's grid connection
// points, submeters and CEMs of the types the factory holds scenarios for.
class GridClient : public core::client::WatchingDomainClient<GridClientInterface> {
 public:
  using WatchingDomainClient::WatchingDomainClient;
  ~GridClient() override { stopWatching(); }

 protected:
  std::vector<Kind> kinds() const override {
    using I = GridClientInterface;
    return {{kGcpEntityType, &I::gcpDiscovered, &I::gcpRemoved},
            {kSubmeterEntityType, &I::submeterDiscovered, &I::submeterRemoved},
            {kRemoteCemEntityType, &I::remoteCemDiscovered, &I::remoteCemRemoved}};
  }
};

}  // namespace dorv::usecase::grid::client

namespace dorv::usecase::whitegoods::client {

// Entity types of the white-goods kinds.
inline constexpr std::uint32_t kWasherEntityType = 31;
inline constexpr std::uint32_t kDryerEntityType = 6;
inline constexpr std::uint32_t kDishwasherEntityType = 5;

// What the framework calls on the white-goods client CEM: a washer, dryer or
// dishwasher found (with the stable id and engine actor of the entity) or
// gone, and the detailed discovery of a remote device.
class WhitegoodsClientInterface {
 public:
  virtual ~WhitegoodsClientInterface() = default;
  virtual void washerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void washerRemoved(const std::string& actorId) = 0;
  virtual void dryerDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void dryerRemoved(const std::string& actorId) = 0;
  virtual void dishwasherDiscovered(const std::string& actorId, core::client::RemoteEngineActor* engine) = 0;
  virtual void dishwasherRemoved(const std::string& actorId) = 0;
  virtual dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) = 0;
};

// The white-goods domain client: reports the watched source's washers,
// dryers and dishwashers of the types the factory holds scenarios for.
class WhitegoodsClient : public core::client::WatchingDomainClient<WhitegoodsClientInterface> {
 public:
  using WatchingDomainClient::WatchingDomainClient;
  ~WhitegoodsClient() override { stopWatching(); }

 protected:
  std::vector<Kind> kinds() const override {
    using I = WhitegoodsClientInterface;
    return {{kWasherEntityType, &I::washerDiscovered, &I::washerRemoved},
            {kDryerEntityType, &I::dryerDiscovered, &I::dryerRemoved},
            {kDishwasherEntityType, &I::dishwasherDiscovered, &I::dishwasherRemoved}};
  }
};

}  // namespace dorv::usecase::whitegoods::client

// The client interfaces that each domain's client CEM implements, and the
// domain clients built on them (the EV charging client is
// platform/dorv/remote/emobility_client.h).
#define DORV_DOMAIN_CLIENT(ns, Client)                                                      \
  namespace dorv::usecase::ns::client {                                                     \
  class Client##Interface {                                                                 \
   public:                                                                                  \
    virtual ~Client##Interface() = default;                                                 \
  };                                                                                        \
  class Client : public dorv::usecase::core::client::DomainClient<Client##Interface> {      \
   public:                                                                                  \
    using DomainClient::DomainClient;                                                       \
  };                                                                                        \
  }
#undef DORV_DOMAIN_CLIENT

namespace dorv::usecase::inverter::client {

// What the framework calls on the inverter client CEM: a remote inverter,
// battery, battery system, PV string or PV system found (with the stable id
// and engine actor of the entity) or gone (with the same id), and the
// detailed discovery of a remote device.
class InverterClientInterface {
 public:
  virtual ~InverterClientInterface() = default;
  virtual void inverterDiscovered(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void inverterRemoved(const std::string& id) = 0;
  virtual void batteryDiscovered(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void batteryRemoved(const std::string& id) = 0;
  virtual void batterySystemDiscovered(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void batterySystemRemoved(const std::string& id) = 0;
  virtual void pvStringDiscovered(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void pvStringRemoved(const std::string& id) = 0;
  virtual void pvSystemDiscovered(const std::string& id, core::client::RemoteEngineActor* engine) = 0;
  virtual void pvSystemRemoved(const std::string& id) = 0;
  virtual dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string& remoteDevice) = 0;
};

// Entity types of the five kinds.
inline constexpr std::uint32_t kInverterEntityType = 22;
inline constexpr std::uint32_t kBatteryEntityType = 0;
inline constexpr std::uint32_t kBatterySystemEntityType = 32;
inline constexpr std::uint32_t kPvStringEntityType = 45;
inline constexpr std::uint32_t kPvSystemEntityType = 37;

// The inverter domain client: reports the watched source's inverters,
// batteries, battery systems, PV strings and PV systems of the types the
// factory holds scenarios for; it gives their engine actors the scenarios
// itself.
class InverterClient : public core::client::WatchingDomainClient<InverterClientInterface> {
 public:
  using WatchingDomainClient::WatchingDomainClient;
  ~InverterClient() override { stopWatching(); }

 protected:
  std::vector<Kind> kinds() const override;
  void match(core::client::RemoteEngineActor* engine,
             std::vector<std::shared_ptr<core::client::Specialization>> scenarios) override;
};

}  // namespace dorv::usecase::inverter::client
