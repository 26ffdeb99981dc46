/*
 * Turns a matching adapter report into one call of the owner's callback, and a new condition into
 * a write through the heat pump's engine actor. An incoming datagram has to pass a chain of
 * checks, and the first mismatch drops it silently. The outgoing path depends on the use case
 * having been announced and hands back the engine actor's own Result.
 */
#include "platform/dorv/remote/mcsgrc_adapter.h"

#include <any>
#include <string>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/framework/adapter_write.h"

namespace dorv::usecase::hvac::client {
namespace {

// The scenario of the smart-grid-ready condition; the stand-in needs no
// selectors for it.
class McsgrcSpecialization : public core::client::Specialization {
 public:
  std::string getIdentifier() const override { return "mcsgrc"; }
  bool isMandatory() const override { return true; }
  std::string getName() const override { return "MonitoringAndControlOfSmartGridReadyConditions"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
};

}  // namespace

void McsgrcAdapter::appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(type, std::make_shared<McsgrcSpecialization>());
}

void McsgrcAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                     const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                     const std::vector<dorv_datagram::Filter>&) {
  // Testing the type first spares other datagrams the cast; null data and an adapter without a
  // callback end here too.
  if (type != core::client::AdapterReport::kType || !data || callback_ == nullptr) return;
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != kUseCase || report->getOperation() != "onSmartGridReadyCondition")
    return;
  // This form of any_cast throws std::bad_any_cast when the report holds another type, and the
  // exception passes to the caller.
  callback_->onSmartGridReadyCondition(std::any_cast<const SmartGridReadyCondition&>(report->getValue()));
}

core::client::Result McsgrcAdapter::setSmartGridReadyCondition(core::client::RemoteEngineActor* remote,
                                                              const SmartGridReadyCondition& condition) {
  if (remote == nullptr || !remote->announcesUseCase(kUseCase)) return core::client::Result(false);
  dorv_datagram::Cmd cmd(
      std::make_shared<core::client::AdapterWrite>(kUseCase, "setSmartGridReadyCondition", std::any(condition)));
  // The Result can still be false here, since sendWrite refuses without a listener.
  return remote->sendWrite(kWriteId, cmd, dorv_datagram::Header());
}

}  // namespace dorv::usecase::hvac::client
