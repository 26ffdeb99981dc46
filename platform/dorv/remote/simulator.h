#pragma once
// Remote-device simulator: stands in for the SHIP/SPINE side of the framework
// so that the engine meets remote EEBUS devices in-process.
//
// It discovers and removes remote entities of a given SPINE entity type under
// a device address with its SHIP id and SKI, and reports them to the clients
// that serve that type (as the framework's domain clients do); it keeps each
// entity's cached SPINE data, delivers datagrams and scenario support through
// the entity's engine actor, records the writes the engine sends and answers
// them or lets them time out.
//
// Actor ids are the entity address's text form ("device:[1,2]").  A removed
// entity's engine actor stays alive inside the simulator, so a test can still
// deliver a late datagram, result or time-out to it, as the framework's
// threads may do while a removal runs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dorv/framework/ship_network.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"

namespace dorv::remote_sim {

using dorv::usecase::core::client::RemoteEngineActor;
using dorv::usecase::core::client::ScenarioSupport;
using dorv::usecase::core::client::SentWrite;

struct EntitySpec {
  std::string device;
  std::vector<std::uint32_t> entity;
  dorv_datagram::EntityType type;
  std::string shipId;
  std::string ski;
  // Entity path of the parent on the same device (sub-entities such as an EV
  // under its EVSE); empty for a top-level entity.
  std::vector<std::uint32_t> parent;
};

struct RecordedWrite {
  std::string actorId;
  SentWrite write;
};

class Simulator {
 public:
  using DiscoveredFn = std::function<void(const std::string& actorId, RemoteEngineActor* engine)>;
  using RemovedFn = std::function<void(const std::string& actorId)>;
  // Told of every node identity learnt (removed = false) or forgotten (true);
  // lets a test or the engine feed its own registry of remote devices.
  using NodeObserver =
      std::function<void(const std::string& device, const std::string& shipId, const std::string& ski, bool removed)>;

  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // A client that serves remote entities of one type (several may serve one).
  // Entities already discovered are not replayed.
  void serve(const dorv_datagram::EntityType& type, DiscoveredFn discovered, RemovedFn removed);
  void setNodeObserver(NodeObserver observer);

  // Makes the entity known and reports it to the clients of its type; a
  // second discovery of the same address gives it a fresh engine actor (the
  // old one is retired).  Returns the actor id.
  std::string discover(const EntitySpec& spec);
  // Reports the entity gone (clients first, then the engine actor is
  // retired).  False when it is not known.
  bool remove(const std::string& actorId);
  // Removes every entity of the device and forgets its identity.
  void removeDevice(const std::string& device);

  // Identity of a device as a registry of remote devices answers it (empty
  // when unknown).
  std::string getShipId(const std::string& device) const;
  std::string getSki(const std::string& device) const;

  static std::string actorIdOf(const std::string& device, const std::vector<std::uint32_t>& entity);
  std::vector<std::string> entities() const;
  // The current engine actor (null when not discovered or removed).
  RemoteEngineActor* engine(const std::string& actorId) const;
  std::shared_ptr<dorv::usecase::core::client::SpineDataGetter> getter(const std::string& actorId) const;

  // Replaces the cached full list data of the entity without telling it.
  bool fillData(const std::string& actorId, std::shared_ptr<const dorv_datagram::CmdData> data);
  // Sends a notify of the data from the entity: a full list is cached first;
  // a partial one is delivered as it is.  True when a listener took it.
  bool notify(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> data, bool partial = false);
  // Delivers a datagram as it is (to a retired engine actor when the entity
  // was removed).  True when a listener took it.
  bool deliverDatagram(const std::string& actorId, const dorv_datagram::Datagram& datagram);
  bool deliverScenarioSupport(const std::string& actorId, const ScenarioSupport& support);

  // Writes the engine sent, in order (all entities when actorId is empty).
  std::vector<RecordedWrite> writes(const std::string& actorId = {}) const;
  void clearWrites();
  // Answers a write with a SPINE result code (0 accepts) or lets it time out;
  // true when a listener took it.
  bool answerWrite(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result = 0);
  bool timeOutWrite(const std::string& actorId, std::uint64_t msgCounter);
  // Answers every later write of the entity at once with this code (none:
  // writes wait for answerWrite or timeOutWrite).
  void setAutoAnswer(const std::string& actorId, std::optional<std::uint32_t> result);

  // The remote devices as SHIP nodes, for the SHIP connector.
  std::shared_ptr<dorv_uc_com_connector::ShipNetwork> shipNetwork() const { return shipNetwork_; }

 private:
  struct Entity {
    EntitySpec spec;
    std::shared_ptr<dorv::usecase::core::client::SpineDataGetter> getter;
    std::shared_ptr<RemoteEngineActor> engine;
    std::optional<std::uint32_t> autoAnswer;
  };
  struct Client {
    std::uint32_t type;
    DiscoveredFn discovered;
    RemovedFn removed;
  };

  std::shared_ptr<RemoteEngineActor> engineFor(const std::string& actorId) const;
  void onWrite(const std::string& actorId, RemoteEngineActor* engine, const SentWrite& write);
  std::vector<Client> clientsOf(std::uint32_t type) const;

  mutable std::mutex mutex_;
  std::vector<Client> clients_;
  NodeObserver observer_;
  std::map<std::string, Entity> entities_;
  std::map<std::string, std::pair<std::string, std::string>> nodes_;
  // Engine actors of removed or rediscovered entities, newest last.
  std::map<std::string, std::vector<std::shared_ptr<RemoteEngineActor>>> retired_;
  std::vector<RecordedWrite> writes_;
  const std::shared_ptr<dorv_uc_com_connector::ShipNetwork> shipNetwork_ =
      std::make_shared<dorv_uc_com_connector::ShipNetwork>();
};

}  // namespace dorv::remote_sim
