/*
 * Keeps the list of remote nodes and passes connection changes on to one observer. Nodes are
 * looked up by SKI without regard to case or by their service URI, and lookups return copies, so a
 * change needs setConnected, markClosed or another add. The node list and the observer have
 * separate mutexes, and changing a node's state does not report it: the caller does that with
 * reportConnection.
 */
#include "platform/dorv/framework/ship_network.h"

#include <algorithm>
#include <cctype>

namespace dorv_uc_com_connector {
namespace {

bool sameSki(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because std::tolower is undefined for negative values, which a plain
           // char can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string serviceUri(const ShipService& service) {
  return "wss://" + service.hostname + ":" + std::to_string(service.port) + service.path;
}

void ShipNetwork::add(ShipNode node) {
  std::lock_guard lock(mutex_);
  for (auto& existing : nodes_) {
    if (sameSki(existing.service.ski, node.service.ski)) {
      // Replaced in place, so the node keeps its position in the order that nodes() returns.
      existing = std::move(node);
      return;
    }
  }
  nodes_.push_back(std::move(node));
}

std::vector<ShipNode> ShipNetwork::nodes() const {
  std::lock_guard lock(mutex_);
  return nodes_;
}

std::optional<ShipNode> ShipNetwork::findByUri(const std::string& uri) const {
  std::lock_guard lock(mutex_);
  for (const auto& node : nodes_)
    if (serviceUri(node.service) == uri) return node;
  return std::nullopt;
}

std::optional<ShipNode> ShipNetwork::findBySki(const std::string& ski) const {
  std::lock_guard lock(mutex_);
  for (const auto& node : nodes_)
    if (sameSki(node.service.ski, ski)) return node;
  return std::nullopt;
}

bool ShipNetwork::setConnected(const std::string& ski, bool connected) {
  std::lock_guard lock(mutex_);
  for (auto& node : nodes_) {
    if (sameSki(node.service.ski, ski)) {
      node.connected = connected;
      return true;
    }
  }
  return false;
}

bool ShipNetwork::markClosed(const std::string& ski) {
  std::lock_guard lock(mutex_);
  for (auto& node : nodes_) {
    if (sameSki(node.service.ski, ski)) {
      // A second close of the same connection ends here, so only the first caller gets true.
      if (!node.connected) return false;
      node.connected = false;
      node.waitForConnectTo = true;
      return true;
    }
  }
  return false;
}

void ShipNetwork::setConnectionObserver(ConnectionObserver observer) {
  std::lock_guard lock(observerMutex_);
  observer_ = std::move(observer);
}

void ShipNetwork::reportConnection(const std::string& ski, bool connected) {
  std::lock_guard lock(observerMutex_);
  // Runs under observerMutex_ only, so the observer may call the node methods, which lock mutex_.
  if (observer_) observer_(ski, connected);
}

}  // namespace dorv_uc_com_connector
