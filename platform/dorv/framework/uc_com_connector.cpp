/*
 * Runs connection requests, trust decisions and close notices for SHIP nodes as queued tasks on
 * one event thread, while flags, PINs and penalty times are read and written directly under
 * mutex_. A security handler has to be set before initialize, which starts the thread; connectTo
 * and close then queue lambdas through post, and runEvents takes them off in order. Code that
 * needs the handler or the network copies the shared_ptr under the lock and calls it after
 * release, so a replaced object lives until the call ends. shutdown empties the queue and joins
 * the thread, and a later initialize can start a new one.
 */
#include "platform/dorv/framework/uc_com_connector.h"

#include <utility>

#include "platform/dorv/json_api/x509_certificate.h"

namespace dorv_uc_com_connector {
namespace {

// SKIs as keys of the connector's own maps: in one case.
std::string skiKey(const std::string& ski) {
  // Only the letters A to Z change: "AB12" and "ab12" share the key "ab12", while separators stay
  // and make a different key.
  std::string key = ski;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Highest user trust accepted as an answer, and the value stored for a node that is already
// trusted or pre-trusted.
constexpr std::uint16_t kUserTrustMax = TrustLevel::TRUST_VALUE_USER_COMMISSIONED_MAX;

}  // namespace

// No thread runs yet, so post refuses work until initialize has succeeded.
UcComConnector::UcComConnector(std::shared_ptr<dorv_spine::SmartDevice> device) : device_(std::move(device)) {}

// After an earlier shutdown this finds no joinable thread and skips the join. It must not run on
// the event thread, which cannot join itself.
UcComConnector::~UcComConnector() { shutdown(); }

void UcComConnector::setSecurityHandler(std::shared_ptr<SecurityInterface> handler) {
  std::lock_guard lock(mutex_);
  journal_.push_back("setSecurityHandler");
  securityHandler_ = std::move(handler);
}

std::shared_ptr<SecurityInterface> UcComConnector::getSecurityHandler() const {
  std::lock_guard lock(mutex_);
  return securityHandler_;
}

void UcComConnector::setShipNetwork(std::shared_ptr<ShipNetwork> network) {
  std::lock_guard lock(mutex_);
  network_ = std::move(network);
}

bool UcComConnector::initialize(const Configuration& configuration) {
  std::shared_ptr<SecurityInterface> handler;
  {
    std::lock_guard lock(mutex_);
    journal_.push_back("initialize");
    // This and the two checks below return before any state but the journal has changed, so a
    // failed call leaves an earlier configuration and a running thread as they were.
    if (failInitialize_ || !securityHandler_) return false;
    handler = securityHandler_;
  }
  // The handler is called outside the connector's lock: it may take its own.
  // Without its own certificate and key SHIP cannot open a TLS connection.
  if (handler->getOwnCertificate().empty()) return false;
  if (!handler->useTPM2Engine() && handler->getOwnPrivateKey().empty()) return false;
  auto ski = handler->getOwnSki();
  std::shared_ptr<ShipNetwork> network;
  {
    // Configuration, SKI and flag change in one locked step, so nobody sees initialized_ set
    // together with an outdated SKI.
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
    ownSki_ = std::move(ski);
    initialized_ = true;
    shutDown_ = false;
    // A repeated initialize keeps the running thread and its queue; after shutdown events_ is
    // empty and a new thread starts. That thread first waits for mutex_ in runEvents until this
    // block ends.
    if (!events_.joinable()) events_ = std::jthread([this](std::stop_token stop) { runEvents(stop); });
    network = network_;
  }
  // Trusted partners are found again: a node within reach that the store
  // trusts (or that is pre-trusted) and that does not wait for connectTo is
  // connected, as after its pre-trust.
  if (network) {
    for (const auto& node : network->nodes()) {
      if (node.connected || node.waitForConnectTo || handler->isBlacklisted(node.service.ski)) continue;
      // Nodes with neither trust nor pre-trust are not queued, as their road would put the trust
      // question to the status interface.
      if (handler->getTrustLevel(node.service.shipId, node.service.ski).userTrust > 0 ||
          handler->isPreTrusted(node.service.ski))
        connectTo(serviceUri(node.service), "");
    }
  }
  return true;
}

bool UcComConnector::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

Configuration UcComConnector::getConfiguration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::string UcComConnector::getOwnSki() const {
  std::lock_guard lock(mutex_);
  return ownSki_;
}

// The pointer is not owned. An event already running goes on with the old interface, and this call
// does not wait for it, so the old object has to live until that event ends.
void UcComConnector::setStatusInterface(StatusInterface* statusInterface) {
  std::lock_guard lock(mutex_);
  journal_.push_back("setStatusInterface");
  statusInterface_ = statusInterface;
}

StatusInterface* UcComConnector::getStatusInterface() const {
  std::lock_guard lock(mutex_);
  return statusInterface_;
}

// Once events_ has been moved out, post finds nothing joinable and refuses new tasks, so the
// cleared queue stays empty until the next initialize.
void UcComConnector::shutdown() {
  std::jthread events;
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit shutdown, adds no further entry.
    if (!shutDown_ || initialized_) journal_.push_back("shutdown");
    initialized_ = false;
    shutDown_ = true;
    serverStarted_ = false;
    discoveryStarted_ = false;
    announcementStarted_ = false;
    tasks_.clear();
    events = std::move(events_);
  }
  // Joined outside the lock: the thread may be inside a status event.
  if (events.joinable()) {
    // The same token reaches the wait in runEvents and the task being run, so an idle thread and a
    // pending trust question both see the request.
    events.request_stop();
    wake_.notify_all();
    events.join();
  }
}

bool UcComConnector::isShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

bool UcComConnector::startShipServer() {
  std::lock_guard lock(mutex_);
  // Only the server depends on initialize; the discovery and announcement flags can be set without
  // it.
  if (!initialized_) return false;
  serverStarted_ = true;
  return true;
}

void UcComConnector::stopShipServer() {
  std::lock_guard lock(mutex_);
  serverStarted_ = false;
}

bool UcComConnector::isShipServerStarted() const {
  std::lock_guard lock(mutex_);
  return serverStarted_;
}

void UcComConnector::startServiceDiscovery() {
  std::lock_guard lock(mutex_);
  discoveryStarted_ = true;
}

void UcComConnector::stopServiceDiscovery() {
  std::lock_guard lock(mutex_);
  discoveryStarted_ = false;
}

bool UcComConnector::isServiceDiscoveryStarted() const {
  std::lock_guard lock(mutex_);
  return discoveryStarted_;
}

void UcComConnector::startServiceAnnouncement() {
  std::lock_guard lock(mutex_);
  announcementStarted_ = true;
}

void UcComConnector::stopServiceAnnouncement() {
  std::lock_guard lock(mutex_);
  announcementStarted_ = false;
}

bool UcComConnector::isServiceAnnouncementStarted() const {
  std::lock_guard lock(mutex_);
  return announcementStarted_;
}

void UcComConnector::setRegisterFlag(bool flag) {
  std::lock_guard lock(mutex_);
  registerFlag_ = flag;
}

bool UcComConnector::getRegisterFlag() const {
  std::lock_guard lock(mutex_);
  return registerFlag_;
}

std::vector<ShipService> UcComConnector::getDiscoveredServices() const {
  std::shared_ptr<ShipNetwork> network;
  {
    std::lock_guard lock(mutex_);
    if (!discoveryStarted_) return {};
    network = network_;
  }
  // Connected nodes are listed too; the connection state plays no part here.
  std::vector<ShipService> services;
  if (network)
    for (const auto& node : network->nodes()) services.push_back(node.service);
  return services;
}

// The server name is not used. The blacklist is asked on the caller's thread, and only when the
// URI leads to a node: an unknown URI is accepted here and ends later in onClose with
// kCloseUnreachable.
bool UcComConnector::connectTo(const std::string& uri, const std::string& /*serverName*/) {
  std::shared_ptr<ShipNetwork> network;
  std::shared_ptr<SecurityInterface> security;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return false;
    network = network_;
    security = securityHandler_;
  }
  if (network && security) {
    if (auto node = network->findByUri(uri); node && security->isBlacklisted(node->service.ski)) return false;
  }
  // The URI is captured by value because the task can run after this call has returned; this stays
  // valid because the destructor joins the thread first.
  post([this, uri](std::stop_token stop) { connectRoad(uri, stop); });
  return true;
}

// Trust level, connected flag and data exchange flag are left for the caller to set. It locks
// mutex_ itself, so it must not be called with the lock held.
ConnectionInfo UcComConnector::connectionOf(const ShipNode& node, const std::string& uri) const {
  ConnectionInfo connection;
  connection.destUri = uri;
  connection.ipAddr = node.service.hostname;
  {
    std::lock_guard lock(mutex_);
    connection.pinRequirement = configuration_.getShipPinRequirement().value_or("none");
  }
  connection.shipId = node.service.shipId;
  connection.ski = node.service.ski;
  connection.isClient = true;
  return connection;
}

// Asked anew before each event, so a stop request or a changed interface takes effect between the
// steps of one task. Null means that no event is sent, and callers have to check for it.
StatusInterface* UcComConnector::statusTarget(const std::stop_token& stop) const {
  if (stop.stop_requested()) return nullptr;
  return getStatusInterface();
}

// Finds the node, settles its trust, stores it, marks the connection and only then sends events.
// The node is looked up again because the network may have changed since the URI was queued. Each
// failing path returns before setConnected and sends at most one onClose.
void UcComConnector::connectRoad(const std::string& uri, std::stop_token stop) {
  std::shared_ptr<ShipNetwork> network;
  std::shared_ptr<SecurityInterface> security;
  {
    std::lock_guard lock(mutex_);
    network = network_;
    security = securityHandler_;
  }
  auto node = network ? network->findByUri(uri) : std::nullopt;
  if (!node || !security) {
    ConnectionInfo connection;
    connection.destUri = uri;
    connection.isClient = true;
    if (auto* target = statusTarget(stop)) target->onClose(kCloseUnreachable, "no SHIP node at " + uri, connection);
    return;
  }
  ConnectionInfo connection = connectionOf(*node, uri);
  const std::string& shipId = node->service.shipId;
  const std::string& ski = node->service.ski;
  TrustLevel trust = security->getTrustLevel(shipId, ski);
  connection.trustLevel = trust;
  if (trust.userTrust > 0 || security->isPreTrusted(ski)) {
    // A stored user trust of 8, for instance, is written back as kUserTrustMax; the other fields
    // of the trust level are kept.
    trust.userTrust = kUserTrustMax;
  } else {
    StatusInterface* target = statusTarget(stop);
    // This call can block for as long as the answer takes, so no lock may be held here. Without a
    // status interface a default TrustLevel goes through the same range check as an answer.
    const TrustLevel answer = target ? target->onTrustCertificate(connection, ski, node->certificate, stop)
                                     : TrustLevel{};
    // A stop during the question voids the answer: nothing is stored and no onClose is sent.
    if (stop.stop_requested()) return;
    // With a maximum of 100, answers of 1 and 100 pass, while 0 and 101 close the connection.
    if (answer.userTrust == 0 || answer.userTrust > kUserTrustMax) {
      if (auto* t = statusTarget(stop)) t->onClose(kCloseTrustRefused, "trust refused", connection);
      return;
    }
    trust = answer;
  }
  // Stored before the connection is marked, so that none is opened on trust the store has refused.
  if (!security->setTrustLevel(shipId, ski, node->certificate, trust)) {
    if (auto* t = statusTarget(stop)) t->onClose(kCloseTrustRefused, "trust not stored", connection);
    return;
  }
  network->setConnected(ski, true);
  connection.trustLevel = trust;
  connection.isConnected = true;
  connection.isDataExchangeEnabled = true;
  if (auto* t = statusTarget(stop)) t->onDataExchangeEnabled(connection);
  // A connection that stood already was only confirmed.
  if (!node->connected && !stop.stop_requested()) network->reportConnection(ski, true);
}

bool UcComConnector::isConnected(const std::string& ski) const {
  std::shared_ptr<ShipNetwork> network;
  {
    std::lock_guard lock(mutex_);
    network = network_;
  }
  auto node = network ? network->findBySki(ski) : std::nullopt;
  // An unknown SKI or an absent network counts as not connected.
  return node && node->connected;
}

void UcComConnector::closeConnection(const std::string& ski) { close(ski, "connection closed"); }

// The node is marked closed on the caller's thread; only onClose and the report wait for the event
// thread. When markClosed returns false, neither follows.
void UcComConnector::close(const std::string& ski, const std::string& reason) {
  std::shared_ptr<ShipNetwork> network;
  {
    std::lock_guard lock(mutex_);
    network = network_;
  }
  auto node = network ? network->findBySki(ski) : std::nullopt;
  if (!node || !network->markClosed(ski)) return;
  ConnectionInfo connection = connectionOf(*node, serviceUri(node->service));
  const std::string nodeSki = node->service.ski;
  // The task keeps its own reference to the network, so the report goes to the one where the node
  // was marked, even if setShipNetwork has replaced it since.
  const bool posted = post([this, network, connection, nodeSki, reason](std::stop_token stop) {
    if (auto* target = statusTarget(stop)) target->onClose(kCloseRequested, reason, connection);
    // Reported even when a stop request or an absent interface has suppressed onClose.
    network->reportConnection(nodeSki, false);
  });
  // Without the event thread there is no event, but the connection is gone.
  if (!posted) network->reportConnection(nodeSki, false);
}

// False without a security handler. The connector consults the list when a connection is to be
// opened; this call closes none itself.
bool UcComConnector::addBlacklistEntry(const std::string& ski) {
  auto security = getSecurityHandler();
  return security && security->addBlacklistEntry(ski);
}

bool UcComConnector::removeBlacklistEntry(const std::string& ski) {
  auto security = getSecurityHandler();
  return security && security->removeBlacklistEntry(ski);
}

std::vector<std::string> UcComConnector::getBlacklist() const {
  auto security = getSecurityHandler();
  return security ? security->getBlacklist() : std::vector<std::string>{};
}

bool UcComConnector::addPreTrustEntry(const std::string& ski) {
  auto security = getSecurityHandler();
  if (!security || !security->addPreTrustEntry(ski)) return false;
  // A node within reach that does not wait for connectTo is connected now.
  std::shared_ptr<ShipNetwork> network;
  {
    std::lock_guard lock(mutex_);
    network = network_;
  }
  auto node = network ? network->findBySki(ski) : std::nullopt;
  // The result of connectTo is ignored: the entry stays even if the connection is refused, as it
  // is before initialize or for a blacklisted node.
  if (node && !node->connected && !node->waitForConnectTo) connectTo(serviceUri(node->service), "");
  return true;
}

bool UcComConnector::removePreTrustEntry(const std::string& ski) {
  auto security = getSecurityHandler();
  return security && security->removePreTrustEntry(ski);
}

std::vector<std::string> UcComConnector::getPreTrustList() const {
  auto security = getSecurityHandler();
  return security ? security->getPreTrustList() : std::vector<std::string>{};
}

// Needs no network and starts no connection, so a node can be trusted before it is within reach.
bool UcComConnector::setTrustNode(const TrustedNode& node) {
  auto security = getSecurityHandler();
  if (!security) return false;
  const std::string ski = dorv_json_api::transformers::X509Certificate(node.getCertificate()).getSki();
  return security->setTrustLevel(node.getShipId(), ski, node.getCertificate(), node.getTrustLevel());
}

bool UcComConnector::revokeTrustNode(const std::string& shipId, const std::string& ski) {
  auto security = getSecurityHandler();
  // If the store refuses the revocation, the connection is left standing.
  if (!security || !security->revokeTrust(shipId, ski)) return false;
  // A node without trust keeps no connection.
  close(ski, "trust revoked");
  return true;
}

std::vector<TrustedNode> UcComConnector::getTrustedNodes() const {
  auto security = getSecurityHandler();
  std::vector<TrustedNode> nodes;
  if (!security) return nodes;
  for (const auto& id : security->getTrustStoreEntryIds()) {
    // Entry ids are "<SHIP id>.<SKI>"; SHIP ids may hold dots, SKIs do not.
    const auto dot = id.rfind('.');
    // An id without a dot cannot be split and is left out of the result.
    if (dot == std::string::npos) continue;
    // Split at the last dot: "a.b.12ab" gives the SHIP id "a.b" and the SKI "12ab".
    const std::string shipId = id.substr(0, dot);
    const std::string ski = id.substr(dot + 1);
    TrustedNode node;
    node.setShipId(shipId);
    node.setCertificate(security->getCertificate(shipId, ski));
    node.setTrustLevel(security->getTrustLevel(shipId, ski));
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// A later PIN for the same SKI replaces the earlier one. Neither the node nor the form of the PIN
// is checked, so the result is always true.
bool UcComConnector::setPin(const std::string& ski, const std::string& pin) {
  std::lock_guard lock(mutex_);
  pins_[skiKey(ski)] = pin;
  return true;
}

bool UcComConnector::checkPin(const std::string& ski, const std::string& pin) const {
  std::lock_guard lock(mutex_);
  auto it = pins_.find(skiKey(ski));
  // A node without a PIN never matches, not even against an empty text. The penalty time is not
  // considered here.
  return it != pins_.end() && it->second == pin;
}

bool UcComConnector::setPinPenaltyTime(const std::string& ski, std::int64_t penaltyTime) {
  std::lock_guard lock(mutex_);
  penaltyTimes_[skiKey(ski)] = penaltyTime;
  return true;
}

std::int64_t UcComConnector::getPinPenaltyTime(const std::string& ski) const {
  std::lock_guard lock(mutex_);
  auto it = penaltyTimes_.find(skiKey(ski));
  // Uses find, so that a query creates no entry.
  return it == penaltyTimes_.end() ? 0 : it->second;
}

bool UcComConnector::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Check and push share one lock with the clearing in shutdown, so no task can slip into the
    // queue after it was emptied.
    if (!events_.joinable()) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

void UcComConnector::runEvents(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // The wait yields false only when a stop is requested and the queue is empty. shutdown
      // clears the queue before it requests the stop, so the loop ends instead of working through
      // old tasks.
      if (!wake_.wait(lock, stop, [&] { return !tasks_.empty(); })) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, since tasks take mutex_ themselves and a status event may call
    // connectTo, which posts again. A task must let no exception out, as that would end the
    // program.
    task(stop);
  }
}

// The setting stays until it is changed again and affects only later initialize calls.
void UcComConnector::failInitialize(bool fail) {
  std::lock_guard lock(mutex_);
  failInitialize_ = fail;
}

std::vector<std::string> UcComConnector::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

}  // namespace dorv_uc_com_connector
