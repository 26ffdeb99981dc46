#pragma once
// Stand-in of the framework's FswgAdapter ("flexibleStartForWhiteGoods"):
// the protocol side of a white-goods appliance's flexible start.  A client
// use case owns one and is its Callback; the remote appliance that hosts the
// use case appends the adapter to its SPINE data getter and hands it every
// datagram of its entity.
//
// Receiving: the stand-in decodes no power-sequence records; an appliance's
// sequences reach it as an adapter report (adapter_report.h; the scenario
// run's "report" command, operation "powerSequencesReceived"), which becomes
// one call of powerSequencesReceived, synchronously on the delivering thread.
// Every other datagram is passed by.
//
// Writing: the five commands go to the appliance through its remote engine
// actor as writes whose payload is the command (adapter_write.h: use case,
// operation and argument): "pauseCurrent", "resumeCurrent", "stopCurrent"
// without argument, "shiftPreferred" with the new start time,
// "selectOptional" with a FswgSelection.  Each returns the write's Result:
// false, and nothing sent, without an engine actor, when the engine actor
// has no listener, or when the appliance has not announced the use case.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/power_sequences.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::whitegoods::client {

// The argument of "selectOptional".
struct FswgSelection {
  std::uint32_t id = 0;
  dorv_datagram::DorvDateTime startTime;
};

class FswgAdapter {
 public:
  static constexpr const char* kUseCase = "flexibleStartForWhiteGoods";
  // The data id the commands are written through.
  static constexpr int kWriteId = 15001;

  class Callback {
   public:
    virtual void powerSequencesReceived(const PowerSequences& sequences) = 0;

   protected:
    ~Callback() = default;
  };

  explicit FswgAdapter(Callback* callback) : callback_(callback) {}
  FswgAdapter(const FswgAdapter&) = delete;
  FswgAdapter& operator=(const FswgAdapter&) = delete;

  // Keeps a share of the appliance's data getter (an empty one for the
  // short-lived appliances that only tell their use-case information).
  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const { return getter_; }
  // Serves remote entities of the type with the use case's scenario.
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory);
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);

  core::client::Result pauseCurrent(core::client::RemoteEngineActor* remote);
  core::client::Result resumeCurrent(core::client::RemoteEngineActor* remote);
  core::client::Result stopCurrent(core::client::RemoteEngineActor* remote);
  core::client::Result shiftPreferred(core::client::RemoteEngineActor* remote,
                                      const dorv_datagram::DorvDateTime& startTime);
  core::client::Result selectOptional(core::client::RemoteEngineActor* remote, std::uint32_t id,
                                      const dorv_datagram::DorvDateTime& startTime);

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

}  // namespace dorv::usecase::whitegoods::client
