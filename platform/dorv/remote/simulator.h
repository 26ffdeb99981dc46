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
// Each simulated entity also has SPINE features of its own: a
// DeviceDiagnosis server (feature 1) that answers reads from the entity's
// cached data (by default an empty heartbeat record and normal operation)
// and accepts or rejects subscriptions, and a client feature (feature 2)
// that, when asked to, subscribes to and reads every DeviceDiagnosis server
// of the engine, and binds to an engine feature.  attachEngine links the
// engine's SPINE device: what its features send to a simulated device is
// handled at once (on the sender's thread, without calling back into the
// engine); what simulated devices send the engine is queued and delivered
// on the simulator's own thread, one datagram at a time.
//
// Actor ids are the entity address's text form ("device:[1,2]").  Reports of
// discoveries and removals reach the clients one at a time, whatever thread
// asks for them, so a client handles one report after the other.  A removed
// entity's engine actor stays alive inside the simulator, so a test can still
// deliver a late datagram, result or time-out to it, as the framework's
// threads may do while a removal runs.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/ship_network.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/nodemanagement.h"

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
  // The entity's cached SPINE data, in place before its discovery is
  // reported; its DeviceDiagnosis server answers from it.
  std::vector<std::shared_ptr<const dorv_datagram::CmdData>> data;
  // Selectors that stand for the entity's whole life under these data ids,
  // over what the scenarios it is served with make (an empty list: none).
  struct PinnedSelectors {
    // The function the selectors read; none for an empty list.
    std::optional<dorv_datagram::Function> function;
    dorv::usecase::core::client::SpineDataGetter::SelectorList selectors;
  };
  std::map<int, PinnedSelectors> selectors;
  // Subscribes to and reads every DeviceDiagnosis server of the engine.
  bool subscribeDeviceDiagnosis = false;
  // SPINE result code with which its DeviceDiagnosis server answers
  // subscription requests (0 accepts).
  std::uint32_t subscriptionAnswer = 0;
};

// Feature indexes of every simulated entity.
inline constexpr std::uint32_t kDeviceDiagnosisServerIndex = 1;
inline constexpr std::uint32_t kClientFeatureIndex = 2;

struct RecordedWrite {
  std::string actorId;
  SentWrite write;
};

class Simulator : public dorv::usecase::core::client::RemoteEntitySource {
 public:
  using DiscoveredFn = std::function<void(const std::string& actorId, RemoteEngineActor* engine)>;
  using RemovedFn = std::function<void(const std::string& actorId)>;
  // Told of every node identity learnt (removed = false) or forgotten (true);
  // lets a test or the engine feed its own registry of remote devices.
  using NodeObserver =
      std::function<void(const std::string& device, const std::string& shipId, const std::string& ski, bool removed)>;
  // Told of the detailed discovery of a device whenever its entities change.
  using DiscoveryObserver = std::function<void(const std::string& device,
                                               const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery)>;
  // Told of every datagram that the engine sends to a simulated device (on
  // the sending thread, before the device handles it).
  using DatagramObserver = std::function<void(const std::string& device, const dorv_datagram::Datagram& datagram)>;

  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Told of every write the engine sends, after it is recorded (and before
  // an automatic answer), outside the simulator's lock.
  using WriteObserver = std::function<void(const RecordedWrite&)>;
  // Told of every answer to a write (automatic or not) before the engine
  // actor takes it, outside the simulator's lock.
  using ResultObserver = std::function<void(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result)>;

  // A client that serves remote entities of one type (several may serve one).
  // Entities already discovered are not replayed.  Returns the client's
  // number for unserve.
  int serve(const dorv_datagram::EntityType& type, DiscoveredFn discovered, RemovedFn removed) override;
  // Forgets a client; a report running for it ends first, none follows.
  void unserve(int client) override;
  // The device's entities now (actor id, entity type, engine actor),
  // parents before their children (by entity path).
  std::vector<Entity> entitiesOf(const std::string& remoteDevice) const override;
  void setWriteObserver(WriteObserver observer);
  void setResultObserver(ResultObserver observer);
  void setNodeObserver(NodeObserver observer);
  void setDiscoveryObserver(DiscoveryObserver observer);
  void setDatagramObserver(DatagramObserver observer);

  // Links the engine's SPINE device (replacing one linked before) and starts
  // the delivery thread; entities that subscribe to the engine's
  // DeviceDiagnosis servers do so now.
  void attachEngine(std::shared_ptr<dorv_spine::SmartDevice> device);
  // Unlinks it; datagrams still queued are dropped.
  void detachEngine();
  // Waits until every datagram queued for the engine has been delivered.
  void settle();
  // The SHIP connection of a simulated device (up when discovered; for a
  // device that is a SHIP node of shipNetwork(), as it stands there).  A
  // device that is not connected takes no datagram of the engine.  Only a
  // flag of the link: the device's entities stay (followConnection follows
  // the connector's connections instead).
  void setConnected(const std::string& device, bool connected);
  bool isConnected(const std::string& device) const;
  // The detailed discovery of a simulated device as the engine learns it.
  dorv_datagram::NodeManagementDetailedDiscoveryData detailedDiscovery(const std::string& device) const;
  // The entity's client feature asks to bind to the engine's first server
  // feature of the type; false without an engine or such a feature.
  bool bind(const std::string& actorId, const dorv_datagram::FeatureType& type);
  // Names an entity of the engine's device (a local server actor) by the
  // actor's id, so that simulated clients can address it; a second name
  // replaces the first.
  // A sub-actor (a compressor) is named by localActorKey of its id and its
  // parent's id.
  void nameLocalActor(const std::string& localActorId, const std::vector<std::uint32_t>& entity);
  static std::string localActorKey(const std::string& localActorId, const std::string& localParentId) {
    return localParentId.empty() ? localActorId : localParentId + "." + localActorId;
  }
  void forgetLocalActor(const std::string& localActorId);
  // What a simulated client asks of a local server actor.
  enum class ClientRequest { Read, Subscribe, Write };
  // The entity's client feature sends a read of the record's type, or a
  // write of it (asking for a result), to the engine's server feature of
  // type `type` on the named local actor's entity, or asks the engine's node
  // management to subscribe to that feature.  Empty when it went out, else
  // why not (unknown entity or local actor, no engine, no such feature).
  std::string requestLocal(const std::string& actorId, const std::string& localActorId, ClientRequest request,
                           const dorv_datagram::FeatureType& type, std::shared_ptr<dorv_datagram::CmdData> data);
  // The entity's client feature reads the record from the engine's node
  // management (its use-case data or detailed discovery).  Empty when it
  // went out, else why not.
  std::string readNodeManagement(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> data);
  // Datagrams the engine sent to the entity's features, in order.
  std::vector<dorv_datagram::Datagram> received(const std::string& actorId) const;
  // Engine features subscribed to the entity's DeviceDiagnosis server.
  std::vector<dorv_datagram::FeatureAddress> deviceDiagnosisSubscribers(const std::string& actorId) const;

  // Makes the entity known and reports it to the clients of its type; a
  // second discovery of the same address gives it a fresh engine actor (the
  // old one is retired).  Returns the actor id.
  std::string discover(const EntitySpec& spec);
  // Reports the entity gone (clients first, then the engine actor is
  // retired).  False when it is not known.
  bool remove(const std::string& actorId);
  // Removes every entity of the device and forgets its identity.
  void removeDevice(const std::string& device);

  // Discovers entities of a device (and does what belongs to their
  // discovery); the actor ids.
  using Attach = std::function<std::vector<std::string>()>;
  // The device's entities follow the SHIP connection of the node with the
  // SKI in shipNetwork(): `attach` runs now when that connection stands (or
  // no node has the SKI), and again each time the connector opens it; when
  // the connector closes it, every entity of the device is removed, children
  // first, while its identity stays (and with it what the engine holds of it,
  // such as its subscriptions).  Returns what `attach` discovered now.  A
  // second call for the device replaces the first.
  std::vector<std::string> followConnection(const std::string& device, const std::string& ski, Attach attach);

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
  // a partial one is delivered as it is.  It goes to the entity's remote
  // actor and, for DeviceDiagnosis data, to the engine features subscribed
  // to the entity's DeviceDiagnosis server.  True when the remote actor's
  // listener took it.
  bool notify(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> data, bool partial = false);
  // Delivers an adapter report (adapter_report.h) of the entity to its
  // remote actor, as a notify from the entity; nothing is cached and no
  // subscriber hears of it.  False when the entity is not discovered (also
  // after its removal) or its engine actor has no listener.
  bool report(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> report);
  // Delivers a datagram as it is (to a retired engine actor when the entity
  // was removed).  True when a listener took it.
  bool deliverDatagram(const std::string& actorId, const dorv_datagram::Datagram& datagram);
  bool deliverScenarioSupport(const std::string& actorId, const ScenarioSupport& support);
  // The entity now announces this support (in place of what it announced
  // before), which is delivered to its remote actor; false for an unknown
  // entity.
  bool announceScenarios(const std::string& actorId, const ScenarioSupport& support);
  // What the entity announces; empty when it announced nothing.
  ScenarioSupport announcedScenarios(const std::string& actorId) const;

  // Writes the engine sent, in order (all entities when actorId is empty).
  std::vector<RecordedWrite> writes(const std::string& actorId = {}) const;
  void clearWrites();
  // Whether the writes and the datagrams the engine sends are kept for
  // writes() and received() (the default); a scenario run, whose journal
  // has them, turns it off, so a long run does not grow.
  void setRecording(bool on);
  // Answers a write with a SPINE result code (0 accepts) or lets it time out;
  // true when a listener took it.
  bool answerWrite(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result = 0);
  bool timeOutWrite(const std::string& actorId, std::uint64_t msgCounter);
  // The same for the entity's oldest write that is not answered yet (through
  // the engine actor that sent it); false when there is none.
  bool answerOldestWrite(const std::string& actorId, std::uint32_t result);
  // Answers the write if it still waits for its answer (through the engine
  // actor that sent it); false when it does not (answered, timed out).
  bool answerPendingWrite(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result);
  bool timeOutOldestWrite(const std::string& actorId);
  // Message counters of the entity's writes not answered yet, oldest first.
  std::vector<std::uint64_t> pendingWrites(const std::string& actorId) const;
  // Answers every later write of the entity at once with this code (none:
  // writes wait for answerWrite or timeOutWrite).
  void setAutoAnswer(const std::string& actorId, std::optional<std::uint32_t> result);

  // The remote devices as SHIP nodes, for the SHIP connector.
  std::shared_ptr<dorv_uc_com_connector::ShipNetwork> shipNetwork() const { return shipNetwork_; }

 private:
  struct SimEntity {
    EntitySpec spec;
    std::shared_ptr<dorv::usecase::core::client::SpineDataGetter> getter;
    std::shared_ptr<RemoteEngineActor> engine;
    std::optional<std::uint32_t> autoAnswer;
    std::set<dorv_datagram::FeatureAddress> subscribers;
    std::vector<dorv_datagram::Datagram> received;
    ScenarioSupport scenarios;
  };
  class Link;
  struct Gate;
  struct Client {
    int id;
    std::uint32_t type;
    DiscoveredFn discovered;
    RemovedFn removed;
  };
  struct PendingWrite {
    std::string actorId;
    std::uint64_t msgCounter;
    RemoteEngineActor* engine;  // kept alive by entities_ or retired_
  };

  std::shared_ptr<RemoteEngineActor> engineFor(const std::string& actorId) const;
  void onWrite(const std::string& actorId, RemoteEngineActor* engine, const SentWrite& write);
  std::vector<Client> clientsOf(std::uint32_t type) const;
  void onShipConnection(const std::string& ski, bool connected);
  // Removes every entity of the device, children first; its identity stays.
  void removeEntitiesOf(const std::string& device);
  // SPINE side (simulator_spine.cpp).
  bool fromEngine(const dorv_datagram::Datagram& datagram);
  void handleFromEngine(const dorv_datagram::Datagram& datagram);
  void toEngine(dorv_datagram::Datagram datagram);
  void subscribeToEngine(const std::string& actorId);
  void announceDevice(const std::string& device);
  void notifySubscribers(const std::string& actorId, const std::shared_ptr<dorv_datagram::CmdData>& data,
                         bool partial);
  void deliveryLoop(std::stop_token stop);
  dorv_datagram::NodeManagementDetailedDiscoveryData detailedDiscoveryLocked(const std::string& device) const;

  void settled(const std::string& actorId, std::uint64_t msgCounter);
  void answered(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result);
  std::optional<PendingWrite> oldestPending(const std::string& actorId) const;

  // Serialises the reports to the clients (and unserve with them); taken
  // before mutex_, never while holding it.
  std::mutex reports_;
  mutable std::mutex mutex_;
  int nextClient_ = 1;
  WriteObserver writeObserver_;
  ResultObserver resultObserver_;
  // Oldest first; mostly answered in that order, so taken from the front.
  std::deque<PendingWrite> pending_;
  std::vector<Client> clients_;
  NodeObserver observer_;
  std::map<std::string, SimEntity> entities_;
  std::map<std::string, std::pair<std::string, std::string>> nodes_;
  // Engine actors of removed or rediscovered entities, newest last.
  std::map<std::string, std::vector<std::shared_ptr<RemoteEngineActor>>> retired_;
  std::vector<RecordedWrite> writes_;
  bool recording_ = true;
  const std::shared_ptr<dorv_uc_com_connector::ShipNetwork> shipNetwork_ =
      std::make_shared<dorv_uc_com_connector::ShipNetwork>();
  DiscoveryObserver discoveryObserver_;
  DatagramObserver datagramObserver_;
  std::set<std::string> disconnected_;
  std::map<std::string, std::vector<std::uint32_t>> localActors_;
  struct Follow {
    std::string ski;
    std::shared_ptr<Attach> attach;
  };
  std::map<std::string, Follow> follows_;  // by device
  std::shared_ptr<dorv_spine::SmartDevice> engineDevice_;
  std::uint64_t msgCounter_ = 0;

  // Datagrams to the engine and their delivery thread (last member: it
  // stops first).
  std::shared_ptr<Gate> gate_;
  std::mutex queueMutex_;
  std::condition_variable_any queueCond_;
  std::deque<dorv_datagram::Datagram> queue_;
  int delivering_ = 0;
  std::jthread delivery_;
};

}  // namespace dorv::remote_sim
