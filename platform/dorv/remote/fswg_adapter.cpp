/*
 * Carries the flexible start of a white-goods appliance in both directions. Inbound,
 * receivedDatagram picks the one report it knows out of the datagrams and hands the sequences to
 * the callback. Outbound, the five commands share the helper write, which wraps an operation name
 * and its argument as a command for the engine actor. FswgSpecialization is the scenario that
 * appendScenarios registers for an entity type.
 */
#include "platform/dorv/remote/fswg_adapter.h"

#include <any>
#include <string>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/framework/adapter_write.h"

namespace dorv::usecase::whitegoods::client {
namespace {

using Property = core::client::Specialization::Property;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

// The scenario of the flexible start: the appliance's power sequences.
class FswgSpecialization : public core::client::Specialization {
 public:
  FswgSpecialization()
      : Specialization({Property{FeatureType(FeatureType::SmartEnergyManagementPs),
                                 Function(Function::smartEnergyManagementPsData), true, true}}) {}
  std::string getIdentifier() const override { return "fswg"; }
  bool isMandatory() const override { return true; }
  std::string getName() const override { return "FlexibleStartForWhiteGoods"; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }
  bool handlesDataType(dorv_datagram::CmdData::Type type) const override {
    return type == dorv_datagram::CmdData::Type::smartEnergyManagementPsData;
  }
  bool needsBinding() const override { return true; }
};

// Null is tested first, as the use case is asked of the engine actor itself. Commands without an
// argument leave value empty, so a receiver must tell them apart by the operation name alone.
core::client::Result write(core::client::RemoteEngineActor* remote, const char* operation, std::any value = {}) {
  if (remote == nullptr || !remote->announcesUseCase(FswgAdapter::kUseCase)) return core::client::Result(false);
  dorv_datagram::Cmd cmd(std::make_shared<core::client::AdapterWrite>(FswgAdapter::kUseCase, operation,
                                                                       std::move(value)));
  return remote->sendWrite(FswgAdapter::kWriteId, cmd, dorv_datagram::Header());
}

}  // namespace

void FswgAdapter::appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(type, std::make_shared<FswgSpecialization>());
}

void FswgAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                   const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                   const std::vector<dorv_datagram::Filter>&) {
  if (type != core::client::AdapterReport::kType || !data || callback_ == nullptr) return;
  // A matching type tag does not prove the class, so the cast is checked before the report is
  // read.
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != kUseCase || report->getOperation() != "powerSequencesReceived")
    return;
  // The callback gets a reference that is good for this call only, so it must copy what it keeps.
  // A report value of another type makes the cast throw std::bad_any_cast.
  callback_->powerSequencesReceived(std::any_cast<const PowerSequences&>(report->getValue()));
}

core::client::Result FswgAdapter::pauseCurrent(core::client::RemoteEngineActor* remote) {
  return write(remote, "pauseCurrent");
}
core::client::Result FswgAdapter::resumeCurrent(core::client::RemoteEngineActor* remote) {
  return write(remote, "resumeCurrent");
}
core::client::Result FswgAdapter::stopCurrent(core::client::RemoteEngineActor* remote) {
  return write(remote, "stopCurrent");
}
core::client::Result FswgAdapter::shiftPreferred(core::client::RemoteEngineActor* remote,
                                                 const dorv_datagram::DorvDateTime& startTime) {
  return write(remote, "shiftPreferred", startTime);
}
core::client::Result FswgAdapter::selectOptional(core::client::RemoteEngineActor* remote, std::uint32_t id,
                                                 const dorv_datagram::DorvDateTime& startTime) {
  // Both arguments travel as one value: id 3 with a start time becomes FswgSelection{3,
  // startTime}, and a reader has to cast to exactly that type.
  return write(remote, "selectOptional", FswgSelection{id, startTime});
}

}  // namespace dorv::usecase::whitegoods::client
