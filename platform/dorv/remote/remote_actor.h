#pragma once
// Base of every remote actor: the CEM's representative of one entity of a
// remote device.  The framework part keeps the entity's identity record, the
// engine actor it was started with, the promises of the writes whose verdict
// is still to come, and the scenario-support listener.
//
// Destroying the actor abandons the open verdicts (their futures fail with
// std::future_error).  It does not withdraw itself from its engine actor: the
// owner clears the engine actor's listener before it lets the actor go.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dorv/remote/node_info.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/scenario_support.h"

namespace dorv::usecase::core::client {

class RemoteActor : public RemoteActorInterface {
 public:
  using ScenarioSupportListener = std::function<void(const ScenarioSupport&)>;

  RemoteActor() = default;
  RemoteActor(const RemoteActor&) = delete;
  RemoteActor& operator=(const RemoteActor&) = delete;
  ~RemoteActor() override;

  void setNodeInfo(const NodeInfo& info);
  NodeInfo getNodeInfo() const;
  // Remembers the engine actor through which the hosted use cases write.
  void start(RemoteEngineActor* engine);
  RemoteEngineActor* getRemoteAccess() const;

  // Passes the support on to the listener; nothing without one.
  void notifyScenarioSupport(const ScenarioSupport& support);
  void setScenarioSupportListener(ScenarioSupportListener listener);

  // A result code of 0 (SPINE "OK") accepts the write, any other rejects it;
  // a time-out rejects it.  An unknown counter is ignored.
  void onResult(unsigned long msgCounter, unsigned int result) override;
  void onTimeout(unsigned long msgCounter) override;
  std::shared_future<bool> expectResult(unsigned long msgCounter) override;
  // Number of writes whose verdict is still to come.
  std::size_t pendingResults() const;

 private:
  void settle(unsigned long msgCounter, bool accepted);

  mutable std::mutex mutex_;
  NodeInfo nodeInfo_;
  RemoteEngineActor* engine_ = nullptr;
  std::map<unsigned long, std::promise<bool>> pending_;
  mutable std::mutex listenerMutex_;
  ScenarioSupportListener scenarioListener_;
};

}  // namespace dorv::usecase::core::client
