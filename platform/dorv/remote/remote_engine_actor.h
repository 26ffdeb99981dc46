#pragma once
// The framework's handle of one discovered remote entity: its address, its
// parent's address, its SPINE data getter, the listener (the remote actor)
// that receives the entity's datagrams, scenario support, write results and
// time-outs, and the write path of the use cases.
//
// Delivery and setListener are serialised: setListener waits until a delivery
// that is running on another thread has returned, so once setListener(nullptr)
// has returned no datagram, result or time-out reaches the old listener.  The
// lock is recursive, so a listener may send writes (or even clear itself)
// from inside a delivery.
//
// What a listener throws from a delivery is caught and logged at level 1 on
// "dorv_uc_api" ("Remote actor <id> failed on <what>: <text>"); the delivery
// counts as taken, and the delivering thread goes on.
//
// The use-case scenarios that the entity was matched with
// (setSpecializations) make their selectors from the entity's cached data
// before each datagram reaches the listener.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/core.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase::core::client {

// What the engine actor calls on its listener.
class RemoteActorInterface {
 public:
  virtual ~RemoteActorInterface() = default;
  virtual void receivedDatagram(const dorv_datagram::Datagram& datagram) = 0;
  virtual void scenarioSupportChanged(const ScenarioSupport& support) = 0;
  virtual void onResult(unsigned long msgCounter, unsigned int result) = 0;
  virtual void onTimeout(unsigned long msgCounter) = 0;
  virtual std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() = 0;
  // Called by sendWrite before the write leaves: the listener keeps the
  // promise of the verdict of msgCounter and hands out its future.
  virtual std::shared_future<bool> expectResult(unsigned long msgCounter) = 0;
};

// One write as it left the engine.
struct SentWrite {
  std::uint64_t msgCounter = 0;
  int id = 0;
  dorv_datagram::EntityAddress destination;
  dorv_datagram::Cmd cmd;
  dorv_datagram::Header header;
};

class RemoteEngineActor {
 public:
  // Takes each write after its verdict is expected; the framework side
  // (the remote-device simulator) records or answers it.
  using WriteSink = std::function<void(const SentWrite&)>;

  RemoteEngineActor(dorv_datagram::EntityAddress id, dorv_datagram::EntityAddress parentId,
                    std::shared_ptr<SpineDataGetter> getter, WriteSink sink = {});
  RemoteEngineActor(const RemoteEngineActor&) = delete;
  RemoteEngineActor& operator=(const RemoteEngineActor&) = delete;
  ~RemoteEngineActor();

  const dorv_datagram::EntityAddress& getId() const { return id_; }
  // Empty for a top-level entity.
  const dorv_datagram::EntityAddress& getParentId() const { return parentId_; }
  std::shared_ptr<SpineDataGetter> getSpineDataGetter() const { return getter_; }

  // Waits for a delivery running on another thread before it swaps.
  void setListener(RemoteActorInterface* listener);
  // The scenarios the entity is served with (replacing earlier ones); each
  // makes its selectors at once.
  void setSpecializations(std::vector<std::shared_ptr<Specialization>> specializations);
  RemoteActorInterface* getListener() const;
  // Runs f while no delivery runs: one running on another thread ends first,
  // none starts before f has returned (f may itself deliver or send).
  template <class F>
  void serialise(F&& f) {
    std::lock_guard lock(delivery_);
    f();
  }

  // Sends the command as a SPINE write to the entity.  True with a verdict
  // to come when it went out; false when no listener takes the verdict.
  Result sendWrite(int id, const dorv_datagram::Cmd& cmd, const dorv_datagram::Header& header = {});

  // Framework side: each returns whether a listener took the call.
  bool deliverDatagram(const dorv_datagram::Datagram& datagram);
  bool deliverScenarioSupport(const ScenarioSupport& support);
  bool deliverResult(std::uint64_t msgCounter, std::uint32_t result);
  bool deliverTimeout(std::uint64_t msgCounter);
  std::optional<std::vector<dorv_datagram::UseCaseInformationData>> requestUseCaseInformation();

  // Whether the scenario support last delivered names the use case (the
  // adapters refuse to write a use case that the entity does not announce).
  bool announcesUseCase(const std::string& useCaseName) const;

 private:
  const dorv_datagram::EntityAddress id_;
  const dorv_datagram::EntityAddress parentId_;
  const std::shared_ptr<SpineDataGetter> getter_;
  const WriteSink sink_;
  mutable std::recursive_mutex delivery_;
  RemoteActorInterface* listener_ = nullptr;
  std::vector<std::shared_ptr<Specialization>> specializations_;
  std::uint64_t msgCounter_ = 0;
  ScenarioSupport announced_;
};

}  // namespace dorv::usecase::core::client
