#include "lumora/eebus/eebus.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "lumora/eebuserror/eebuserror.h"

namespace hesk::lumora::eebus {
namespace {

namespace mt = msgtypes;
using mt::NormalSki;
using Record = std::shared_ptr<mt::RemoteDevice>;
using Table = std::map<std::string, Record>;  // lower-case SKI -> record

template <class T>
Result<T> Expect(const Result<mt::Reply>& reply, const std::string& what) {
  if (!reply) return tl::unexpected(reply.error());
  if (auto* r = std::get_if<T>(&*reply)) return *r;
  return Fail("cannot read received EEBus message: " + what);
}

// The outcome of a request answered with "result".
Result<void> Outcome(const Result<mt::Reply>& reply) {
  auto r = Expect<mt::ResultMessage>(reply, "resultMessage");
  if (!r) return tl::unexpected(r.error());
  if (r->errorNumber != 0) return Fail(fmt::format("{}: {}", r->errorNumber, r->description));
  return {};
}

mt::DeviceTable Copy(const Table& table) {
  mt::DeviceTable out;
  for (const auto& [ski, record] : table) out[ski] = *record;
  return out;
}

class Pairing final : public shipinterface::Handler {
 public:
  Pairing(std::shared_ptr<mqtt::Client> client, std::shared_ptr<notification::Client> notifications,
          std::shared_ptr<const configuration::Handler> config, std::shared_ptr<localmqttpublish::Handler> publisher,
          Options options)
      : client_(client),
        notifications_(std::move(notifications)),
        config_(std::move(config)),
        publisher_(std::move(publisher)),
        options_(std::move(options)) {
    if (!options_.clock) options_.clock = clock::NewSystemClock();
    auto host = options_.hostname ? options_.hostname() : initship::Hostname();
    if (host && !host->empty()) {
      localDeviceIdentifier_ = *host;
    } else {
      log::Errorf("Unable to determine hostname: {}, use static device identifier instead: {}",
                  host ? "empty host name" : host.error().message, kStaticDeviceIdentifier);
      localDeviceIdentifier_ = kStaticDeviceIdentifier;
    }
    // Trusted devices stay listed while they are offline, also across restarts.
    for (auto& [ski, device] : config_->GetTrustedDevices()) {
      auto record = std::make_shared<mt::RemoteDevice>(device);
      record->trusted = true;
      record->connected = false;
      trustedDevices_[NormalSki(ski.empty() ? device.ski : ski)] = record;
      remoteDevs_[NormalSki(ski.empty() ? device.ski : ski)] = record;
    }
    ship_ = msghandler::NewMsgHandler("ship");
    channel_ = shipcomm::NewShipCommHandler(
        client, ship_, [this](const mt::ConnectionInfo& c) { OnConnection(c); },
        [this](const msghandler::Message& m, const mt::OnTrustCertificateMessage&) { OnTrustCertificate(m); },
        localDeviceIdentifier_, options_.channel);
    auto device = options_.device ? options_.device : std::shared_ptr<const deviceinfo::Reader>(deviceinfo::NewReader());
    // The supervision's task runs this after every step that went well; it
    // does something only while the connections are not known.
    options_.init.afterStep = [this] {
      if (auto r = LearnConnections(); !r) log::Error("Cannot learn the EEBus connections:", r.error().message);
    };
    init_ = initship::NewInitShipHandler(channel_, publisher_, notifications_, config_, device, options_.init);
    heartbeat_ = heartbeat::NewHandler(client, options_.heartbeat);
    // Last: the engine's presence may come at once (it is retained).
    if (client) {
      auto sub = client->Subscribe(msghandler::FromEebusTopic(msghandler::kEngineStateWord, msghandler::kEngineStateName),
                                   [this](const std::string&, const std::string& p) { OnEngineState(p); });
      if (sub)
        engineState_ = std::move(*sub);
      else
        log::Error(sub.error().message);
    }
  }

  ~Pairing() override { Destructor(); }

  void Destructor() override {
    if (done_) return;
    done_ = true;
    if (engineState_) engineState_->Unsubscribe();
    if (auto r = channel_->Command("stopShipServer", mt::EmptyRecord{}); !r)
      log::Error("Error sending mqtt message 'stopShipServer':", r.error().message);
    channel_->Destructor();
    init_->Destructor();
    heartbeat_->Destructor();
  }

  // --- scans

  Result<void> ScanDiscoveredDevices() override {
    auto reply = Expect<mt::GetDiscoveredServicesReply>(channel_->Request("getDiscoveredServices", mt::EmptyRecord{}),
                                                        "getDiscoveredServicesReply");
    if (!reply) return tl::unexpected(reply.error());
    {
      std::unique_lock lock(mutex_);
      Table fresh;
      for (const auto& item : reply->nodes) {
        fresh[NormalSki(item.ski)] = std::make_shared<mt::RemoteDevice>(
            mt::RemoteDevice{item.hostname, item.ski, item.brand, item.model, item.nodeId, item.port, false, false,
                             item.shipId});
      }
      for (const auto& [ski, record] : trustedDevices_) fresh.try_emplace(ski, record);
      remoteDevs_ = std::move(fresh);
    }
    if (auto r = SetTrustedState(); !r) return r;
    std::unique_lock lock(mutex_);
    std::lock_guard conn(connMutex_);
    ApplyConnections();
    return {};
  }

  Result<void> SetTrustedState() override {
    const std::uint64_t run = engineRuns_.load();
    auto pre = channel_->Request("getPreTrustList", mt::EmptyRecord{});
    {
      std::unique_lock lock(mutex_);
      auto list = Expect<mt::PreTrustListReply>(pre, "preTrustListReply");
      if (!list) return tl::unexpected(list.error());
      // After a new run of the engine the trust of the devices kept is what
      // that run lists, not what an earlier run said: until both lists of
      // the run have been read, every scan starts them untrusted again.
      if (trustRun_ != run)
        for (const auto& [ski, record] : trustedDevices_) record->trusted = false;
      for (const auto& entry : list->nodes) MarkTrusted(NormalSki(entry.ski));
    }
    auto trusted = channel_->Request("getTrustedNodes", mt::EmptyRecord{});
    std::unique_lock lock(mutex_);
    auto nodes = Expect<mt::TrustedNodesReply>(trusted, "trustedNodesReply");
    if (!nodes) return tl::unexpected(nodes.error());
    // The trusted table gains the engine's new trusted nodes only once the
    // file holds them; until then every scan tries again.
    Table next = trustedDevices_;
    bool changed = false;
    for (const auto& node : nodes->nodes) {
      const std::string ski = NormalSki(node.ski);
      auto it = remoteDevs_.find(ski);
      if (it == remoteDevs_.end()) continue;
      MarkTrusted(ski);
      if (next.try_emplace(ski, it->second).second) changed = true;
    }
    trustRun_ = run;
    if (changed) (void)StoreTrusted(std::move(next));
    return {};
  }

  // --- pairing operations

  Result<void> AddPreTrust(const mt::RemoteDevice& device) override {
    std::unique_lock lock(mutex_);
    const std::string key = NormalSki(device.ski);
    auto it = remoteDevs_.find(key);
    if (it == remoteDevs_.end()) return Fail("device does not exist");
    // Already trusted: nothing to ask.  A restarted engine connects the
    // devices it trusts by itself once it is initialised; one whose
    // connection was closed waits for a connect.
    if (it->second->trusted) return {};
    if (ConnectionLimitReached()) return Fail("Maximum number of EEBus Connections reached");
    if (auto r = Outcome(channel_->Request("addPreTrustEntry", mt::SkiMsg{it->second->ski})); !r) return r;
    it->second->trusted = true;
    return {};
  }

  Result<void> RevokeTrusts(const std::string& ski) override {
    const std::string key = NormalSki(ski);
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      auto list = Expect<mt::PreTrustListReply>(channel_->Request("getPreTrustList", mt::EmptyRecord{}),
                                                "preTrustListReply");
      if (!list) {
        failed = true;
      } else {
        for (const auto& entry : list->nodes) {
          if (NormalSki(entry.ski) != key) continue;
          if (Outcome(channel_->Request("removePreTrustEntry", mt::SkiMsg{entry.ski}))) {
            if (auto it = remoteDevs_.find(key); it != remoteDevs_.end()) it->second->trusted = false;
          } else {
            failed = true;
          }
        }
      }
    }
    options_.clock->SleepFor(options_.revokePause, std::stop_token{});
    {
      std::unique_lock lock(mutex_);
      auto nodes = Expect<mt::TrustedNodesReply>(channel_->Request("getTrustedNodes", mt::EmptyRecord{}),
                                                 "trustedNodesReply");
      if (!nodes) {
        failed = true;
      } else {
        bool engineTrusts = false;
        for (const auto& node : nodes->nodes) {
          if (NormalSki(node.ski) != key) continue;
          if (Outcome(channel_->Request("revokeTrustNode", mt::RevokeTrustNodeMsg{node.ski, node.shipId}))) {
            if (auto it = remoteDevs_.find(key); it != remoteDevs_.end()) it->second->trusted = false;
          } else {
            failed = true;
            engineTrusts = true;
          }
        }
        // A device the engine no longer trusts leaves the trusted table once
        // the file no longer lists it; a failed write fails the revoke, and
        // the next revoke removes it without asking the engine again.
        if (!engineTrusts && trustedDevices_.contains(key)) {
          Table next = trustedDevices_;
          next.erase(key);
          if (!StoreTrusted(std::move(next))) failed = true;
        }
      }
    }
    if (failed) return Fail("Revoke of trust failed");
    return {};
  }

  Result<void> Connect(const mt::RemoteDevice& device) override {
    std::unique_lock lock(mutex_);
    auto it = remoteDevs_.find(NormalSki(device.ski));
    if (it == remoteDevs_.end()) return Fail("device does not exist");
    const mt::RemoteDevice& known = *it->second;
    if (IsConnected(it->first)) return {};
    if (!known.trusted) return eebuserror::FailEebus("Device has to be trusted first", 1);
    // Where to connect comes from discovery, never from the caller's body.
    auto uri = ShipUri(known.hostname, known.port);
    if (!uri) return tl::unexpected(uri.error());
    return Outcome(channel_->Request("connectTo", mt::ConnectToMsg{*uri}));
  }

  Result<void> Disconnect(const mt::RemoteDevice& device) override {
    std::unique_lock lock(mutex_);
    auto it = remoteDevs_.find(NormalSki(device.ski));
    if (it == remoteDevs_.end()) return Fail("device does not exist");
    if (!it->second->connected) return {};
    auto reply = Expect<mt::ConnectedReply>(channel_->Request("isConnected", mt::SkiMsg{it->second->ski}),
                                            "connectedReply");
    if (!reply) return tl::unexpected(reply.error());
    if (!reply->connected || NormalSki(reply->ski) != it->first) return {};
    auto closed = channel_->Request("closeConnection", mt::SkiMsg{it->second->ski});
    if (!closed) return tl::unexpected(closed.error());
    auto* result = std::get_if<mt::ResultMessage>(&*closed);
    if (!result) return Fail("cannot read received EEBus message: " + shipcomm::ReplyName(*closed));
    if (result->errorNumber != 0) return Fail(fmt::format("{}: {}", result->errorNumber, result->description));
    it->second->connected = false;
    return {};
  }

  // --- reads

  std::shared_ptr<heartbeat::Handler> GetHeartbeatHandler() override { return heartbeat_; }
  std::string GetLocalDeviceIdentifier() override { return localDeviceIdentifier_; }
  std::string GetLocalSKI() override { return init_->GetSki(); }

  mt::DeviceTable GetRemoteDevices() override {
    std::shared_lock lock(mutex_);
    return Copy(remoteDevs_);
  }
  mt::DeviceTable GetTrustedDevices() override {
    std::shared_lock lock(mutex_);
    return Copy(trustedDevices_);
  }

  Result<void> InitializeExternally(const std::string& shipID, const std::string& instanceName,
                                    const std::string& brand, const std::string& modelName,
                                    const std::string& deviceType) override {
    return init_->InitializeExternally(shipID, instanceName, brand, modelName, deviceType);
  }

  bool IsDeviceTrusted(const std::string& ski) override {
    std::shared_lock lock(mutex_);
    auto it = remoteDevs_.find(NormalSki(ski));
    return it != remoteDevs_.end() && it->second->trusted;
  }

  // Takes only the connection lock: it runs on the network thread too.
  void PublishConnectedDevices() override {
    mt::ConnectedDevices list;
    {
      std::lock_guard conn(connMutex_);
      for (const auto& [ski, info] : connectionInfos_)
        if (info.isConnected) list.devices.push_back({info.ski, info.shipId});
    }
    if (!publisher_->Publish(localmqttpublish::kConnectedDevicesTopic, list, true))
      log::Errorf("Cannot publish MQTT message for topic: {}", localmqttpublish::kConnectedDevicesTopic);
  }

 private:
  // After lumora's start and after a new run of the engine no report tells
  // of the connections that already stand: the engine is asked for each
  // device it may be connected to (those listed here and the nodes it
  // trusts), and the list is published.  No scan: the remote devices stay
  // those of the last one.  Runs on the supervision's task; a report or a
  // run of the engine that comes meanwhile wins over the answers.
  Result<void> LearnConnections() {
    if (!connectionsUnknown_.exchange(false)) return {};
    auto unknown = [this](const Error& e) -> Result<void> {
      connectionsUnknown_ = true;
      return tl::unexpected(e);
    };
    std::uint64_t epoch = 0;
    {
      std::lock_guard conn(connMutex_);
      epoch = engineEpoch_;
      reported_.clear();
      learning_ = true;
    }
    struct Found {
      std::string key, ski, shipId;
      bool connected;
    };
    std::vector<Found> found;
    Result<void> asked;
    auto nodes = Expect<mt::TrustedNodesReply>(channel_->Request("getTrustedNodes", mt::EmptyRecord{}),
                                               "trustedNodesReply");
    if (!nodes) asked = tl::unexpected(nodes.error());
    if (asked) {
      std::map<std::string, std::pair<std::string, std::string>> devices;  // key -> SKI, ship ID
      {
        std::shared_lock lock(mutex_);
        for (const auto& [key, record] : remoteDevs_) devices[key] = {record->ski, record->shipId};
      }
      for (const auto& node : nodes->nodes)
        if (!node.ski.empty()) devices.try_emplace(NormalSki(node.ski), node.ski, node.shipId);
      for (const auto& [key, device] : devices) {
        auto reply = Expect<mt::ConnectedReply>(channel_->Request("isConnected", mt::SkiMsg{device.first}),
                                                "connectedReply");
        if (!reply) {
          asked = tl::unexpected(reply.error());
          break;
        }
        // An answer about another SKI tells nothing of this one.
        if (NormalSki(reply->ski) == key) found.push_back({key, device.first, device.second, reply->connected});
      }
    }
    {
      std::unique_lock lock(mutex_);
      std::lock_guard conn(connMutex_);
      learning_ = false;
      // A new run or the engine's going cleared the table (and asks anew).
      if (engineEpoch_ != epoch) return {};
      if (!asked) return unknown(asked.error());
      for (const auto& f : found) {
        if (reported_.count(f.key)) continue;
        if (f.connected) {
          auto& info = connectionInfos_[f.key];
          if (!info.isConnected) info = mt::ConnectionInfo{.shipId = f.shipId, .ski = f.ski, .isConnected = true};
        } else {
          connectionInfos_.erase(f.key);
        }
      }
      ApplyConnections();
    }
    PublishConnectedDevices();
    return {};
  }

  // The records' "connected" flags from the connection table.  Under the
  // pairing lock and the connection lock.
  void ApplyConnections() {
    for (auto* table : {&remoteDevs_, &trustedDevices_}) {
      for (auto& [ski, record] : *table) {
        auto c = connectionInfos_.find(ski);
        record->connected = c != connectionInfos_.end() && c->second.isConnected;
      }
    }
  }

  // The device is trusted: its record among the remote devices and the one
  // of the trusted table (two records once discovery found it again).
  // Under the pairing lock.
  void MarkTrusted(const std::string& key) {
    if (auto it = remoteDevs_.find(key); it != remoteDevs_.end()) it->second->trusted = true;
    if (auto it = trustedDevices_.find(key); it != trustedDevices_.end()) it->second->trusted = true;
  }

  // Under the pairing lock.
  bool ConnectionLimitReached() {
    const unsigned limit = config_->GetMaxNumberConnections();
    if (limit == 0) return false;
    std::lock_guard conn(connMutex_);
    if (connectionInfos_.size() >= limit) return true;
    unsigned count = 0;
    for (const auto& [ski, record] : remoteDevs_) {
      auto c = connectionInfos_.find(ski);
      if (record->trusted || (c != connectionInfos_.end() && c->second.isConnected)) ++count;
    }
    return count >= limit;
  }

  // Under the pairing lock.
  // Writes the table and takes it once stored (the caller holds the lock).
  bool StoreTrusted(Table next) {
    if (!config_->WriteTrustedDevices(Copy(next))) return false;
    trustedDevices_ = std::move(next);
    return true;
  }

  // Whether the engine reported a standing connection to the device.
  bool IsConnected(const std::string& key) {
    std::lock_guard conn(connMutex_);
    auto c = connectionInfos_.find(key);
    return c != connectionInfos_.end() && c->second.isConnected;
  }

  // On the network thread: the engine's presence.  Gone, or a new run of it:
  // no connection it reported stands any more (a new run reports its own);
  // a new run also needs its identity again and tells its trust anew.
  void OnEngineState(const std::string& payload) {
    auto state = msghandler::ReadEngineState(payload);
    if (!state) {
      log::Error("Cannot read the EEBus stack's state:", state.error().message);
      return;
    }
    bool anew = false;
    bool back = false;
    {
      std::lock_guard g(engineMutex_);
      anew = state->online && !engineInstance_.empty() && state->instance != engineInstance_;
      back = state->online && !anew && engineGone_;
      engineGone_ = !state->online;
      engineInstance_ = state->instance;
    }
    if (back) {
      // The same run back on the broker (it lost it for a while, or was
      // stopped): its connections may stand still, but the table was
      // cleared when it went.  They are asked for at once.
      log::Info("The EEBus stack is back");
      connectionsUnknown_ = true;
      init_->StepSoon();
      return;
    }
    if (state->online && !anew) return;
    log::Info(anew ? "The EEBus stack runs anew" : "The EEBus stack has gone");
    {
      std::lock_guard conn(connMutex_);
      connectionInfos_.clear();
      ++engineEpoch_;
    }
    PublishConnectedDevices();
    if (anew) {
      ++engineRuns_;
      // A new run may hold connections it made before any report of ours
      // could tell of them; they are asked for once it is initialised.
      connectionsUnknown_ = true;
      init_->EngineRestarted();
    }
  }

  // On the network thread.
  void OnConnection(const mt::ConnectionInfo& info) {
    if (info.trustLevel.userTrustLevel == 0 && notifications_) {
      if (auto r = notifications_->Send(notification::Severity::Warning, kNoteConnectionError, ""); !r)
        log::Error("Cannot send notification", std::string(kNoteConnectionError) + ":", r.error().message);
    }
    {
      std::lock_guard conn(connMutex_);
      const std::string key = NormalSki(info.ski);
      if (learning_) reported_.insert(key);
      if (info.isConnected) {
        connectionInfos_[key] = info;
      } else if (connectionInfos_.erase(key) == 0) {
        log::Debug("Cannot remove unknown device");
      }
    }
    PublishConnectedDevices();
  }

  // On the network thread: takes no lock of the handler.
  void OnTrustCertificate(const msghandler::Message& m) {
    auto reply = ship_->MarshalReply("userTrust", localDeviceIdentifier_, m.ID, mt::UserTrustMessage{0});
    if (!reply) {
      log::Error("Error in marshalling userTrust message");
      return;
    }
    // Straight on the client: the channel may not be in place yet when the
    // first question comes.
    if (auto r = client_->PublishRaw(msghandler::kToEebus, 0, false, reply->bytes); !r)
      log::Error("Cannot send userTrust message:", r.error().message);
  }

  std::shared_ptr<mqtt::Client> client_;
  std::shared_ptr<notification::Client> notifications_;
  std::shared_ptr<const configuration::Handler> config_;
  std::shared_ptr<localmqttpublish::Handler> publisher_;
  Options options_;
  std::string localDeviceIdentifier_;
  std::shared_ptr<msghandler::MsgHandler> ship_;
  std::shared_ptr<shipcomm::Handler> channel_;
  std::unique_ptr<initship::Handler> init_;
  std::shared_ptr<heartbeat::Handler> heartbeat_;
  bool done_ = false;

  std::shared_mutex mutex_;  // the pairing lock
  Table remoteDevs_;
  Table trustedDevices_;
  std::mutex connMutex_;  // the connection lock: short holders only
  std::map<std::string, mt::ConnectionInfo> connectionInfos_;
  std::uint64_t engineEpoch_ = 0;  // the table's clearings by the engine's presence
  bool learning_ = false;          // the connections are being asked for
  std::set<std::string> reported_;  // SKIs reported meanwhile
  std::atomic<bool> connectionsUnknown_{true};
  std::mutex engineMutex_;  // short holders only
  std::string engineInstance_;  // the engine's run last seen
  bool engineGone_ = false;     // its last presence said offline
  std::atomic<std::uint64_t> engineRuns_{0};  // the new runs of the engine seen
  std::uint64_t trustRun_ = 0;                // the run whose trust lists were read (pairing lock)
  std::shared_ptr<mqtt::Subscription> engineState_;
};

}  // namespace

Result<std::string> ShipUri(const std::string& hostname, std::uint16_t port) {
  bool bad = hostname.empty();
  for (unsigned char c : hostname)
    if (c == '/' || c == '@' || c == '?' || c == '#' || std::isspace(c) || c < 0x20) bad = true;
  if (bad) return Fail("invalid host name of the device: \"" + hostname + "\"");
  return "wss://" + hostname + ":" + std::to_string(port) + "/ship/";
}

std::unique_ptr<shipinterface::Handler> NewHandler(std::shared_ptr<mqtt::Client> client,
                                                   std::shared_ptr<notification::Client> notifications,
                                                   std::shared_ptr<const configuration::Handler> config,
                                                   std::shared_ptr<localmqttpublish::Handler> publisher,
                                                   Options options) {
  return std::make_unique<Pairing>(std::move(client), std::move(notifications), std::move(config),
                                   std::move(publisher), std::move(options));
}

}  // namespace hesk::lumora::eebus
