#include "platform/dorv/remote/system_function_adapters.h"

#include <any>
#include <string>

#include "platform/dorv/framework/adapter_report.h"

namespace dorv::usecase::hvac::client {
namespace {

// The scenario of a room's system-function monitoring; the stand-in needs no
// selectors for it.
class MonitoringSpecialization : public core::client::Specialization {
 public:
  MonitoringSpecialization(std::string identifier, std::string name)
      : identifier_(std::move(identifier)), name_(std::move(name)) {}
  std::string getIdentifier() const override { return identifier_; }
  bool isMandatory() const override { return true; }
  std::string getName() const override { return name_; }
  bool needsSubscription() const override { return true; }
  bool needsRead() const override { return true; }

 private:
  std::string identifier_;
  std::string name_;
};

// The mode of a report of `operation` of `useCase`; null for anything else.
const OperationMode* reportedMode(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data, const char* useCase,
                                  const char* operation) {
  if (type != core::client::AdapterReport::kType || !data) return nullptr;
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != useCase || report->getOperation() != operation) return nullptr;
  return std::any_cast<OperationMode>(&report->getValue());
}

}  // namespace

void MrcsfAdapter::appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(type, std::make_shared<MonitoringSpecialization>(
                                       "mrcsf", "MonitoringOfRoomCoolingSystemFunctionOperationMode"));
}

void MrcsfAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                    const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                    const std::vector<dorv_datagram::Filter>&) {
  if (callback_ == nullptr) return;
  if (const OperationMode* mode = reportedMode(type, data, kUseCase, kOperation)) callback_->onCoolingOperationMode(*mode);
}

void MrhsfAdapter::appendScenarios(const dorv_datagram::EntityType& type, core::client::RemoteActorFactory& factory) {
  factory.addUsecaseScenario(type, std::make_shared<MonitoringSpecialization>(
                                       "mrhsf", "MonitoringOfRoomHeatingSystemFunctionOperationMode"));
}

void MrhsfAdapter::receivedDatagram(dorv_datagram::CmdData::Type type,
                                    const std::shared_ptr<const dorv_datagram::CmdData>& data,
                                    const std::vector<dorv_datagram::Filter>&) {
  if (callback_ == nullptr) return;
  if (const OperationMode* mode = reportedMode(type, data, kUseCase, kOperation)) callback_->onHeatingOperationMode(*mode);
}

}  // namespace dorv::usecase::hvac::client
