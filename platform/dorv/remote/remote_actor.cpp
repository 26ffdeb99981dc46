/*
 * Keeps one remote entity's identity and engine actor, and resolves the futures of its writes.
 * expectResult opens a promise under a message counter, and onResult or onTimeout closes it
 * through settle. The scenario listener has a mutex of its own.
 */
#include "platform/dorv/remote/remote_actor.h"

#include <utility>

namespace dorv::usecase::core::client {

RemoteActor::~RemoteActor() = default;

void RemoteActor::setNodeInfo(const NodeInfo& info) {
  std::lock_guard lock(mutex_);
  nodeInfo_ = info;
}

NodeInfo RemoteActor::getNodeInfo() const {
  std::lock_guard lock(mutex_);
  return nodeInfo_;
}

void RemoteActor::start(RemoteEngineActor* engine) {
  std::lock_guard lock(mutex_);
  engine_ = engine;
}

RemoteEngineActor* RemoteActor::getRemoteAccess() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

void RemoteActor::notifyScenarioSupport(const ScenarioSupport& support) {
  ScenarioSupportListener listener;
  {
    // Copying the listener lets it run without the lock, so it may replace itself without
    // deadlock.
    std::lock_guard lock(listenerMutex_);
    listener = scenarioListener_;
  }
  if (listener) listener(support);
}

void RemoteActor::setScenarioSupportListener(ScenarioSupportListener listener) {
  std::lock_guard lock(listenerMutex_);
  scenarioListener_ = std::move(listener);
}

void RemoteActor::onResult(unsigned long msgCounter, unsigned int result) { settle(msgCounter, result == 0); }

void RemoteActor::onTimeout(unsigned long msgCounter) { settle(msgCounter, false); }

std::shared_future<bool> RemoteActor::expectResult(unsigned long msgCounter) {
  std::lock_guard lock(mutex_);
  auto& promise = pending_[msgCounter];
  // Reusing a counter that is still open drops the old promise, whose future then fails with
  // broken_promise.
  promise = std::promise<bool>();
  return promise.get_future().share();
}

std::size_t RemoteActor::pendingResults() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void RemoteActor::settle(unsigned long msgCounter, bool accepted) {
  std::promise<bool> promise;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(msgCounter);
    if (it == pending_.end()) return;
    promise = std::move(it->second);
    // Only the first verdict counts: after result 0 for counter 7 yields true, a time-out for 7
    // finds no entry.
    pending_.erase(it);
  }
  promise.set_value(accepted);
}

}  // namespace dorv::usecase::core::client
