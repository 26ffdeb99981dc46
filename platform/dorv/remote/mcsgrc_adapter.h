#pragma once
// Stand-in of the framework's McsgrcAdapter
// ("monitoringAndControlOfSmartGridReadyConditions"): the protocol side of a
// heat pump's smart-grid-ready condition, and the condition's value type.
// A client use case owns one adapter and is its Callback; the remote heat
// pump that hosts the use case appends the adapter to its SPINE data getter
// and hands it every datagram of its entity.
//
// Receiving: the stand-in decodes no SPINE records; a heat pump's condition
// reaches it as an adapter report (adapter_report.h; the scenario run's
// "report" command, operation "onSmartGridReadyCondition" with the raw
// value, any of 0 to 5), which becomes one call of onSmartGridReadyCondition,
// synchronously on the delivering thread.  Every other datagram is passed by.
//
// Writing: setSmartGridReadyCondition sends one write through the heat
// pump's remote engine actor whose payload is the command (adapter_write.h:
// use case, operation "setSmartGridReadyCondition", the condition) and
// returns its Result: false, and nothing sent, without an engine actor or
// while the heat pump has not announced the use case.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/spine/core.h"

namespace dorv::usecase::hvac {

// A smart-grid-ready condition as the heat pump's protocol numbers it (the
// raw number is kept whatever it is).
class SmartGridReadyCondition {
 public:
  enum class Value : std::uint32_t {};

  SmartGridReadyCondition() = default;
  explicit SmartGridReadyCondition(Value value) : value_(value) {}
  Value getValue() const { return value_; }
  void setValue(Value value) { value_ = value; }
  std::uint32_t raw() const { return static_cast<std::uint32_t>(value_); }
  bool operator==(const SmartGridReadyCondition&) const = default;

 private:
  Value value_{};
};

namespace client {

class McsgrcAdapter {
 public:
  static constexpr const char* kUseCase = "monitoringAndControlOfSmartGridReadyConditions";
  // The data id the condition is written through.
  static constexpr int kWriteId = 17001;
  // The largest raw value a report may carry.
  static constexpr std::uint32_t kLargestReported = 5;

  class Callback {
   public:
    virtual void onSmartGridReadyCondition(const SmartGridReadyCondition& condition) = 0;

   protected:
    ~Callback() = default;
  };

  explicit McsgrcAdapter(Callback* callback) : callback_(callback) {}
  McsgrcAdapter(const McsgrcAdapter&) = delete;
  McsgrcAdapter& operator=(const McsgrcAdapter&) = delete;

  void append(std::shared_ptr<core::client::SpineDataGetter> getter) { getter_ = std::move(getter); }
  const std::shared_ptr<core::client::SpineDataGetter>& getSpineDataGetter() const { return getter_; }
  // Serves remote entities of the type with the use case's scenario.
  static void appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory);
  void receivedDatagram(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data,
                        const std::vector<dorv_datagram::Filter>& filters);

  core::client::Result setSmartGridReadyCondition(core::client::RemoteEngineActor* remote,
                                                  const SmartGridReadyCondition& condition);

 private:
  Callback* const callback_;
  std::shared_ptr<core::client::SpineDataGetter> getter_;
};

}  // namespace client
}  // namespace dorv::usecase::hvac
