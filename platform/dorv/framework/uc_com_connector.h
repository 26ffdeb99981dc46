#pragma once
// Stand-in of the framework's SHIP connector.  It opens no socket and
// announces nothing on a network; its remote SHIP nodes are those of its
// ShipNetwork (a run's scenario file).  It keeps real state: the SHIP
// server, service discovery and announcement flags, connections to the
// nodes, PINs and PIN penalty times of remote nodes.  Blacklist, pre-trust
// list and trusted nodes are kept by the security handler, so the files
// behind it stay the truth.
//
// Threads: every operation may be called from any thread; the connector's
// lock guards only its own state and is never held while the security
// handler or the status interface runs.  Status events come from the
// connector's own event thread (started by initialize), one at a time,
// never from inside an operation; the trust question may block that thread
// until the status interface answers.  shutdown abandons a pending question
// (its stop token) and joins the thread: no event comes after shutdown has
// returned.  shutdown must not be called from a status event.
//
// The road of connectTo(uri) on the event thread: no node has the address:
// closed; a node that is trusted (user trust above 0) or pre-trusted: its
// trust is stored with user trust 100, the connection stands and data
// exchange is enabled; any other node: the trust question first, and an
// answer with a user trust of 1 to 100 is stored and goes on, while any
// other answer closes.  A blacklisted node is refused at once.  Each
// connection opened or closed is reported to the ShipNetwork's observer on
// the event thread, after the status event.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/dorv/framework/security_interface.h"
#include "platform/dorv/framework/ship_network.h"
#include "platform/dorv/framework/ship_records.h"
#include "platform/dorv/framework/uc_com_configuration.h"

namespace dorv_spine {
class SmartDevice;
}

namespace dorv_uc_com_connector {

// Close codes of the connector's onClose events.
inline constexpr int kCloseRequested = 1000;     // closeConnection
inline constexpr int kCloseTrustRefused = 4001;  // the trust question was not answered with trust
inline constexpr int kCloseUnreachable = 4002;   // no SHIP node at the address

// Where the connector reports its connections; called on its event thread.
class StatusInterface {
 public:
  virtual ~StatusInterface() = default;
  virtual void onClose(int code, const std::string& reason, const ConnectionInfo& connection) = 0;
  virtual void onDataExchangeEnabled(const ConnectionInfo& connection) = 0;
  // The node's certificate is not trusted yet: the trust that the user
  // gives it (user trust 0: none).  Return early, without trust, when
  // `abandon` is asked to stop (the connector shuts down).
  virtual TrustLevel onTrustCertificate(const ConnectionInfo& connection, const std::string& ski,
                                        const std::vector<unsigned char>& certificate, std::stop_token abandon) = 0;
};

class UcComConnector {
 public:
  using StatusInterface = dorv_uc_com_connector::StatusInterface;

  explicit UcComConnector(std::shared_ptr<dorv_spine::SmartDevice> device = nullptr);
  ~UcComConnector();
  UcComConnector(const UcComConnector&) = delete;
  UcComConnector& operator=(const UcComConnector&) = delete;

  void setSecurityHandler(std::shared_ptr<SecurityInterface> handler);
  std::shared_ptr<SecurityInterface> getSecurityHandler() const;
  // The remote SHIP nodes the connector reaches (none without).
  void setShipNetwork(std::shared_ptr<ShipNetwork> network);
  // Takes the configuration, reads the own certificate, key and SKI from
  // the security handler and starts the event thread; then connects every
  // node of the network that is not connected, does not wait for connectTo
  // and is trusted (user trust above 0) or pre-trusted, as a SHIP node that
  // finds its trusted partner again does.  False without a
  // handler, without an own certificate, without a private key (unless the
  // key lies in a hardware key engine) or when the failure hook is set.
  bool initialize(const Configuration& configuration);
  bool isInitialized() const;
  Configuration getConfiguration() const;
  // The SKI read from the security handler at initialisation.
  std::string getOwnSki() const;
  void setStatusInterface(StatusInterface* statusInterface);
  StatusInterface* getStatusInterface() const;
  // Stops server, discovery and announcement, abandons the event thread's
  // work and joins it.  Idempotent.
  void shutdown();
  bool isShutDown() const;
  std::shared_ptr<dorv_spine::SmartDevice> getSpineDevice() const { return device_; }

  // False before initialize and after shutdown.
  bool startShipServer();
  void stopShipServer();
  bool isShipServerStarted() const;
  void startServiceDiscovery();
  void stopServiceDiscovery();
  bool isServiceDiscoveryStarted() const;
  void startServiceAnnouncement();
  void stopServiceAnnouncement();
  bool isServiceAnnouncementStarted() const;
  void setRegisterFlag(bool flag);
  bool getRegisterFlag() const;
  // The nodes' services while discovery runs, none otherwise.
  std::vector<ShipService> getDiscoveredServices() const;

  // Accepted: the connection road runs on the event thread.  False before
  // initialize, after shutdown and for a blacklisted node.
  bool connectTo(const std::string& uri, const std::string& serverName);
  bool isConnected(const std::string& ski) const;
  // Closes a standing connection (onClose follows); nothing otherwise.
  // The node then waits for connectTo.
  void closeConnection(const std::string& ski);

  bool addBlacklistEntry(const std::string& ski);
  bool removeBlacklistEntry(const std::string& ski);
  std::vector<std::string> getBlacklist() const;
  // A node of the network that is not connected and does not wait for
  // connectTo is then connected (the road of connectTo).
  bool addPreTrustEntry(const std::string& ski);
  bool removePreTrustEntry(const std::string& ski);
  std::vector<std::string> getPreTrustList() const;

  // Stores the node under its SHIP id and its certificate's SKI; the store
  // refuses a certificate without one.
  bool setTrustNode(const TrustedNode& node);
  // Also closes a standing connection to the node, as closeConnection does
  // (reason "trust revoked").
  bool revokeTrustNode(const std::string& shipId, const std::string& ski);
  // The store's nodes in its order.
  std::vector<TrustedNode> getTrustedNodes() const;

  // The PIN of a remote node, kept in memory only and never logged.
  bool setPin(const std::string& ski, const std::string& pin);
  // Whether the PIN is the one set for the node.
  bool checkPin(const std::string& ski, const std::string& pin) const;
  bool setPinPenaltyTime(const std::string& ski, std::int64_t penaltyTime);
  // The penalty time set for the node; 0 when none.
  std::int64_t getPinPenaltyTime(const std::string& ski) const;

  // Test hooks and journal: "setSecurityHandler", "initialize", "setStatusInterface", "shutdown".
  void failInitialize(bool fail);
  std::vector<std::string> journal() const;

 private:
  using Task = std::function<void(std::stop_token)>;
  // Queues work for the event thread; dropped (false) when no thread runs.
  bool post(Task task);
  // Closes a standing connection: onClose with the reason, then the
  // network's report; the node waits for connectTo from then on.
  void close(const std::string& ski, const std::string& reason);
  void runEvents(std::stop_token stop);
  void connectRoad(const std::string& uri, std::stop_token stop);
  ConnectionInfo connectionOf(const ShipNode& node, const std::string& uri) const;
  StatusInterface* statusTarget(const std::stop_token& stop) const;

  const std::shared_ptr<dorv_spine::SmartDevice> device_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::shared_ptr<SecurityInterface> securityHandler_;
  std::shared_ptr<ShipNetwork> network_;
  Configuration configuration_;
  StatusInterface* statusInterface_ = nullptr;
  std::string ownSki_;
  bool initialized_ = false;
  bool shutDown_ = false;
  bool failInitialize_ = false;
  bool serverStarted_ = false;
  bool discoveryStarted_ = false;
  bool announcementStarted_ = false;
  bool registerFlag_ = false;
  std::map<std::string, std::string> pins_;
  std::map<std::string, std::int64_t> penaltyTimes_;
  std::vector<std::string> journal_;
  std::deque<Task> tasks_;
  std::jthread events_;
};

}  // namespace dorv_uc_com_connector
