/*
 * Keeps the simulated remote entities and passes events between them and the clients that serve
 * their type. Discoveries and removals report to clients under reports_, which is taken before
 * mutex_; mutex_ guards the state and is released before observers, clients and engine actors are
 * called. A client callback must therefore not call discover, remove or unserve, which would lock
 * reports_ again on the same thread. A write reaches onWrite through its engine actor's sink and
 * is answered at once or waits in pending_. Replaced and removed engine actors move to retired_,
 * which keeps the raw pointers in pending_ valid.
 */
#include "platform/dorv/remote/simulator.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace dorv::remote_sim {

using dorv::usecase::core::client::SpineDataGetter;

namespace {

// Compares without regard to case, so "AB12" matches "ab12". The size test comes first because
// std::equal reads as many characters of b as a has. The casts matter because tolower is undefined
// for negative char values.
bool sameSki(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Simulator::Simulator() {
  // The observer holds a plain this, which is why the destructor clears it.
  shipNetwork_->setConnectionObserver(
      [this](const std::string& ski, bool connected) { onShipConnection(ski, connected); });
}

Simulator::~Simulator() {
  // The connector may outlive the simulator: no report reaches it from now.
  shipNetwork_->setConnectionObserver(nullptr);
  detachEngine();
}

int Simulator::serve(const dorv_datagram::EntityType& type, DiscoveredFn discovered, RemovedFn removed) {
  std::lock_guard lock(mutex_);
  // Numbers count up and are not reused, so a second unserve with an old number cannot hit another
  // client.
  const int id = nextClient_++;
  clients_.push_back(Client{id, type.getValue(), std::move(discovered), std::move(removed)});
  return id;
}

void Simulator::unserve(int client) {
  // Reports run on copies of the client list, so erasing the client alone would not stop one under
  // way. Waiting for reports_ lets it finish first.
  std::lock_guard reports(reports_);
  std::lock_guard lock(mutex_);
  std::erase_if(clients_, [client](const Client& c) { return c.id == client; });
}

void Simulator::setWriteObserver(WriteObserver observer) {
  std::lock_guard lock(mutex_);
  writeObserver_ = std::move(observer);
}

void Simulator::setResultObserver(ResultObserver observer) {
  std::lock_guard lock(mutex_);
  resultObserver_ = std::move(observer);
}

void Simulator::answered(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result) {
  // Copied under the lock and called after it, so the observer may query the simulator or replace
  // itself. Callers must not hold mutex_.
  ResultObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = resultObserver_;
  }
  if (observer) observer(actorId, msgCounter, result);
}

void Simulator::setNodeObserver(NodeObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::string Simulator::actorIdOf(const std::string& device, const std::vector<std::uint32_t>& entity) {
  return dorv_datagram::EntityAddress(device, entity).toString();
}

// The caller holds mutex_. The result is a copy, so the callbacks can run after unlocking while
// serve changes clients_.
std::vector<Simulator::Client> Simulator::clientsOf(std::uint32_t type) const {
  std::vector<Client> out;
  for (const auto& c : clients_)
    if (c.type == type) out.push_back(c);
  return out;
}

std::string Simulator::discover(const EntitySpec& spec) {
  const std::string actorId = actorIdOf(spec.device, spec.entity);
  dorv_datagram::EntityAddress parent;
  // A top-level entity keeps the default-constructed address as its parent.
  if (!spec.parent.empty()) parent = dorv_datagram::EntityAddress(spec.device, spec.parent);
  auto getter = std::make_shared<SpineDataGetter>();
  // The entity's data (and its pinned selectors) are in place before anyone
  // hears of it.
  for (const auto& data : spec.data)
    if (data) getter->storeReceivedData(data);
  for (const auto& [id, pinned] : spec.selectors) getter->pinSelectors(id, pinned.function, pinned.selectors);
  std::shared_ptr<RemoteEngineActor> engine;
  // The sink reaches the engine actor through a raw pointer: the engine owns
  // the sink, so the pointer lives as long as any call through it.
  auto holder = std::make_shared<RemoteEngineActor*>(nullptr);
  // The sink is built before its actor exists, so it captures a shared cell that is filled right
  // after construction. onWrite needs that pointer to tell a current actor from a retired one with
  // the same id.
  engine = std::make_shared<RemoteEngineActor>(
      dorv_datagram::EntityAddress(spec.device, spec.entity), parent, getter,
      [this, actorId, holder](const SentWrite& write) { onWrite(actorId, *holder, write); });
  *holder = engine.get();

  // Held to the end, so reports of another discover or remove cannot mix with this one.
  std::lock_guard reports(reports_);
  std::vector<Client> clients;
  NodeObserver observer;
  {
    std::lock_guard lock(mutex_);
    nodes_[spec.device] = {spec.shipId, spec.ski};
    auto& entity = entities_[actorId];
    // On rediscovery the old actor is kept, since writes it sent may still wait in pending_ with a
    // raw pointer to it.
    if (entity.engine) retired_[actorId].push_back(entity.engine);
    // Only spec, getter and engine are replaced. The automatic answer, announced scenarios and
    // subscribers of a rediscovered entity carry over, whereas remove erases them with the entity.
    entity.spec = spec;
    entity.getter = getter;
    entity.engine = engine;
    clients = clientsOf(spec.type.getValue());
    observer = observer_;
  }
  // The identity goes out first, so a registry fed by this observer knows the device by the time a
  // client hears of the entity.
  if (observer) observer(spec.device, spec.shipId, spec.ski, false);
  announceDevice(spec.device);
  for (const auto& c : clients)
    if (c.discovered) c.discovered(actorId, engine.get());
  if (spec.subscribeDeviceDiagnosis) subscribeToEngine(actorId);
  return actorId;
}

bool Simulator::remove(const std::string& actorId) {
  std::lock_guard reports(reports_);
  std::vector<Client> clients;
  std::shared_ptr<RemoteEngineActor> engine;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end()) return false;
    clients = clientsOf(it->second.spec.type.getValue());
    engine = it->second.engine;
  }
  // The clients learn of the removal while the engine actor is still current,
  // as the framework reports an entity gone before it drops its handle.
  for (const auto& c : clients)
    if (c.removed) c.removed(actorId);
  std::string device;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    // mutex_ was free during the callbacks, so the entity is looked up again and is retired only
    // if it still has the actor whose removal was reported.
    if (it != entities_.end() && it->second.engine == engine) {
      device = it->second.spec.device;
      retired_[actorId].push_back(engine);
      entities_.erase(it);
    }
  }
  // device is filled only when an entity was erased above, so the announcement follows an actual
  // change and comes after it.
  if (!device.empty()) announceDevice(device);
  return true;
}

void Simulator::removeDevice(const std::string& device) {
  // The entities go first, so getShipId and getSki still answer while clients handle the removals.
  removeEntitiesOf(device);
  NodeObserver observer;
  std::pair<std::string, std::string> node;
  {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(device);
    // An unknown device ends here, so a second call does not tell the observer again.
    if (it == nodes_.end()) return;
    node = it->second;
    nodes_.erase(it);
    observer = observer_;
  }
  if (observer) observer(device, node.first, node.second, true);
}

std::vector<std::string> Simulator::followConnection(const std::string& device, const std::string& ski,
                                                     Attach attach) {
  // Shared ownership lets onShipConnection run the function outside the lock even if a second call
  // replaces this entry meanwhile.
  auto shared = std::make_shared<Attach>(std::move(attach));
  {
    std::lock_guard lock(mutex_);
    // Stored before the connection is looked at, so one that opens in between still finds the
    // entry.
    follows_[device] = Follow{ski, shared};
  }
  const auto node = shipNetwork_->findBySki(ski);
  if (node && !node->connected) return {};
  return (*shared)();
}

void Simulator::onShipConnection(const std::string& ski, bool connected) {
  std::vector<std::pair<std::string, std::shared_ptr<Attach>>> devices;
  {
    // The matches are only collected here. Removing entities locks mutex_ again, and it is not
    // recursive.
    std::lock_guard lock(mutex_);
    for (const auto& [device, follow] : follows_)
      if (sameSki(follow.ski, ski)) devices.emplace_back(device, follow.attach);
  }
  for (const auto& [device, attach] : devices) {
    if (connected)
      (*attach)();
    else
      removeEntitiesOf(device);
  }
}

void Simulator::removeEntitiesOf(const std::string& device) {
  // Ids are collected first because remove erases from entities_. An id that extends its parent's
  // path is longer: "dev:[1,2]" has nine characters and goes before "dev:[1]" with seven.
  // Unrelated entities may come in any order.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entity] : entities_)
      if (entity.spec.device == device) ids.push_back(id);
  }
  // Children first (longer paths), as a device takes its sub-entities down
  // before their parents.
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // An entity that another thread removed meanwhile just gives false here.
  for (const auto& id : ids) remove(id);
}

std::string Simulator::getShipId(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(device);
  // In the pair, first is the SHIP id and second the SKI, as discover stores them.
  return it == nodes_.end() ? std::string() : it->second.first;
}

std::string Simulator::getSki(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(device);
  return it == nodes_.end() ? std::string() : it->second.second;
}

std::vector<Simulator::Entity> Simulator::entitiesOf(const std::string& remoteDevice) const {
  std::lock_guard lock(mutex_);
  // These pointers into the map hold only while mutex_ is held, so the result is built before
  // returning. Paths compare element by element and a prefix comes first: {1}, {1,2}, {2}.
  std::vector<const SimEntity*> found;
  for (const auto& [id, entity] : entities_)
    if (entity.spec.device == remoteDevice) found.push_back(&entity);
  // Parents before their children: by entity path.
  std::stable_sort(found.begin(), found.end(),
                   [](const SimEntity* a, const SimEntity* b) { return a->spec.entity < b->spec.entity; });
  std::vector<Entity> out;
  for (const SimEntity* entity : found)
    out.push_back(Entity{actorIdOf(remoteDevice, entity->spec.entity), entity->spec.type.getValue(), entity->engine.get()});
  return out;
}

std::vector<std::string> Simulator::entities() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, entity] : entities_) out.push_back(id);
  return out;
}

// The raw pointer outlives a removal or rediscovery, since both move the actor to retired_.
RemoteEngineActor* Simulator::engine(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  return it == entities_.end() ? nullptr : it->second.engine.get();
}

std::shared_ptr<SpineDataGetter> Simulator::getter(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  return it == entities_.end() ? nullptr : it->second.getter;
}

std::shared_ptr<RemoteEngineActor> Simulator::engineFor(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  // The current actor wins; otherwise the last one retired under this id takes the delivery.
  if (it != entities_.end()) return it->second.engine;
  auto r = retired_.find(actorId);
  if (r != retired_.end() && !r->second.empty()) return r->second.back();
  return nullptr;
}

bool Simulator::fillData(const std::string& actorId, std::shared_ptr<const dorv_datagram::CmdData> data) {
  // Finds current entities only, so a removed one gives false although deliverDatagram would still
  // reach its retired actor.
  auto g = getter(actorId);
  if (!g) return false;
  g->storeReceivedData(std::move(data));
  return true;
}

bool Simulator::notify(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> data, bool partial) {
  auto engine = engineFor(actorId);
  if (!engine) return false;
  // A full list is stored before delivery, so a listener that reads the cache sees the new data. A
  // partial list is not stored, as it would take the place of the full one.
  if (!partial) {
    // A removed entity has no getter; its notify is still delivered to the retired actor, without
    // caching.
    if (auto g = getter(actorId)) g->storeReceivedData(data);
  }
  dorv_datagram::Header header;
  header.setAddressSource(dorv_datagram::FeatureAddress(engine->getId(), 0));
  header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
  // Must come before the std::move below, which leaves data null.
  notifySubscribers(actorId, data, partial);
  dorv_datagram::Cmd cmd(std::move(data));
  if (partial) cmd.getFilter().push_back(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
  return engine->deliverDatagram(dorv_datagram::Datagram(header, cmd));
}

bool Simulator::report(const std::string& actorId, std::shared_ptr<dorv_datagram::CmdData> report) {
  std::shared_ptr<RemoteEngineActor> current;
  {
    // Looks in entities_ alone rather than through engineFor, so a report never reaches a retired
    // actor.
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it != entities_.end()) current = it->second.engine;
  }
  if (!current) return false;
  dorv_datagram::Header header;
  header.setAddressSource(dorv_datagram::FeatureAddress(current->getId(), 0));
  header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
  return current->deliverDatagram(dorv_datagram::Datagram(header, dorv_datagram::Cmd(std::move(report))));
}

bool Simulator::deliverDatagram(const std::string& actorId, const dorv_datagram::Datagram& datagram) {
  auto engine = engineFor(actorId);
  return engine && engine->deliverDatagram(datagram);
}

bool Simulator::deliverScenarioSupport(const std::string& actorId, const ScenarioSupport& support) {
  auto engine = engineFor(actorId);
  return engine && engine->deliverScenarioSupport(support);
}

bool Simulator::announceScenarios(const std::string& actorId, const ScenarioSupport& support) {
  std::shared_ptr<RemoteEngineActor> engine;
  {
    std::lock_guard lock(mutex_);
    auto it = entities_.find(actorId);
    if (it == entities_.end()) return false;
    // Stored before delivery, so a listener that asks announcedScenarios gets the new support.
    it->second.scenarios = support;
    engine = it->second.engine;
  }
  // The result is dropped on purpose of the return value: true means the entity is known, not that
  // a listener took the support.
  engine->deliverScenarioSupport(support);
  return true;
}

ScenarioSupport Simulator::announcedScenarios(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  return it == entities_.end() ? ScenarioSupport() : it->second.scenarios;
}

void Simulator::onWrite(const std::string& actorId, RemoteEngineActor* engine, const SentWrite& write) {
  std::optional<std::uint32_t> answer;
  WriteObserver observer;
  {
    std::lock_guard lock(mutex_);
    if (recording_) writes_.push_back(RecordedWrite{actorId, write});
    auto it = entities_.find(actorId);
    // Only the current actor gets the automatic answer. A write from a retired one waits in
    // pending_, even if a rediscovered entity with the same id has a code set.
    if (it != entities_.end() && it->second.engine.get() == engine) answer = it->second.autoAnswer;
    // Queued before the observer runs, so the observer can already answer it with
    // answerPendingWrite.
    if (!answer) pending_.push_back(PendingWrite{actorId, write.msgCounter, engine});
    observer = writeObserver_;
  }
  if (observer) observer(RecordedWrite{actorId, write});
  // Uses the code read under the lock, so a setAutoAnswer made by the observer affects later
  // writes only. The result is delivered inside the sink call, before the sender gets control
  // back.
  if (answer) {
    answered(actorId, write.msgCounter, *answer);
    engine->deliverResult(write.msgCounter, *answer);
  }
}

void Simulator::settled(const std::string& actorId, std::uint64_t msgCounter) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [&](const PendingWrite& p) { return p.actorId == actorId && p.msgCounter == msgCounter; });
}

std::optional<Simulator::PendingWrite> Simulator::oldestPending(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  // New writes are appended, so the first match is the entity's oldest.
  for (const auto& p : pending_)
    if (p.actorId == actorId) return p;
  return std::nullopt;
}

std::vector<std::uint64_t> Simulator::pendingWrites(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (const auto& p : pending_)
    if (p.actorId == actorId) out.push_back(p.msgCounter);
  return out;
}

bool Simulator::answerOldestWrite(const std::string& actorId, std::uint32_t result) {
  auto p = oldestPending(actorId);
  if (!p) return false;
  // Taken off the queue before anyone is told, so a callback that asks for pending writes no
  // longer sees this one. With counters 5 and 6 waiting, this call answers 5 and the next answers
  // 6.
  settled(actorId, p->msgCounter);
  answered(actorId, p->msgCounter, result);
  // Goes to the actor that sent the write, which after a rediscovery is not the one engineFor
  // would return.
  return p->engine->deliverResult(p->msgCounter, result);
}

bool Simulator::answerPendingWrite(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result) {
  std::optional<PendingWrite> p;
  {
    // Finding and erasing happen under one lock, so of two threads answering the same write only
    // one gets past this block.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const PendingWrite& w) { return w.actorId == actorId && w.msgCounter == msgCounter; });
    if (it == pending_.end()) return false;
    p = *it;
    pending_.erase(it);
  }
  answered(actorId, msgCounter, result);
  return p->engine->deliverResult(msgCounter, result);
}

bool Simulator::timeOutOldestWrite(const std::string& actorId) {
  auto p = oldestPending(actorId);
  if (!p) return false;
  // The result observer is not called, since a time-out carries no result code.
  settled(actorId, p->msgCounter);
  return p->engine->deliverTimeout(p->msgCounter);
}

std::vector<RecordedWrite> Simulator::writes(const std::string& actorId) const {
  std::lock_guard lock(mutex_);
  if (actorId.empty()) return writes_;
  std::vector<RecordedWrite> out;
  for (const auto& w : writes_)
    if (w.actorId == actorId) out.push_back(w);
  return out;
}

void Simulator::clearWrites() {
  std::lock_guard lock(mutex_);
  // Clears the record only; writes in pending_ still wait for their answers.
  writes_.clear();
}

void Simulator::setRecording(bool on) {
  std::lock_guard lock(mutex_);
  // Turning this off stops new entries in writes_ but keeps the old ones. Observers, automatic
  // answers and pending_ work as before.
  recording_ = on;
}

bool Simulator::answerWrite(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result) {
  // The write need not be pending, so a test can send a late or repeated result. The result
  // observer is told even when no actor is found below.
  settled(actorId, msgCounter);
  answered(actorId, msgCounter, result);
  auto engine = engineFor(actorId);
  return engine && engine->deliverResult(msgCounter, result);
}

bool Simulator::timeOutWrite(const std::string& actorId, std::uint64_t msgCounter) {
  // As in answerWrite, nothing has to be pending, and the time-out goes to the newest actor under
  // the id.
  settled(actorId, msgCounter);
  auto engine = engineFor(actorId);
  return engine && engine->deliverTimeout(msgCounter);
}

void Simulator::setAutoAnswer(const std::string& actorId, std::optional<std::uint32_t> result) {
  std::lock_guard lock(mutex_);
  auto it = entities_.find(actorId);
  // Writes already in pending_ are not answered by this, and an unknown id is ignored.
  if (it != entities_.end()) it->second.autoAnswer = result;
}

}  // namespace dorv::remote_sim
