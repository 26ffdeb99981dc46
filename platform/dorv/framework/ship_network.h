#pragma once
// The remote SHIP nodes within the stand-in connector's reach: it speaks no
// SHIP on a network, so a run's remote devices (the scenario file) are put
// here, each with the service it announces, its certificate and whether a
// connection to it stands.  The connector discovers, connects and closes
// against this list, and reports each connection it opens or closes to the
// connection observer (the remote devices, whose entities follow it).  All
// operations are safe from any thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dorv/framework/ship_records.h"

namespace dorv_uc_com_connector {

struct ShipNode {
  ShipService service;
  std::vector<unsigned char> certificate;
  bool connected = true;
  // A node that is not connected is connected by the connector once it is
  // pre-trusted, unless it waits for an explicit connectTo; a node whose
  // connection the connector closed waits from then on.
  bool waitForConnectTo = false;
};

class ShipNetwork {
 public:
  // Adds the node, replacing one with the same SKI (in any case).
  void add(ShipNode node);
  // Every node, in the order they were added.
  std::vector<ShipNode> nodes() const;
  // The node whose service address is the URI; none when no node has it.
  std::optional<ShipNode> findByUri(const std::string& uri) const;
  // The node with the SKI, compared without regard to case.
  std::optional<ShipNode> findBySki(const std::string& ski) const;
  // Marks the connection to the node as standing or gone; false when no
  // node has the SKI.
  bool setConnected(const std::string& ski, bool connected);
  // Marks a standing connection gone and the node waiting for connectTo;
  // false when no connection to the node stood.
  bool markClosed(const std::string& ski);

  // Told of each connection that the connector opened (true, after data
  // exchange was enabled) or closed (false), with the node's own SKI.
  using ConnectionObserver = std::function<void(const std::string& ski, bool connected)>;
  // Replaces the observer; waits until a report that runs has ended.  Must
  // not be called from the observer.
  void setConnectionObserver(ConnectionObserver observer);
  // Tells the observer, on the caller's thread; one report at a time.
  void reportConnection(const std::string& ski, bool connected);

 private:
  std::mutex observerMutex_;
  ConnectionObserver observer_;
  mutable std::mutex mutex_;
  std::vector<ShipNode> nodes_;
};

}  // namespace dorv_uc_com_connector
