/*
 * Picks the operation mode out of a datagram's data if it is an adapter report of the wanted use
 * case and operation; RoomModeAdapter calls it for what it receives.
 */
#include "platform/dorv/remote/system_function_adapters.h"

#include <any>

#include "platform/dorv/framework/adapter_report.h"

namespace dorv::usecase::hvac::client::detail {

const OperationMode* reportedMode(dorv_datagram::CmdData::Type type,
                                  const std::shared_ptr<const dorv_datagram::CmdData>& data, const char* useCase,
                                  const char* operation) {
  if (type != core::client::AdapterReport::kType || !data) return nullptr;
  const auto* report = dynamic_cast<const core::client::AdapterReport*>(data.get());
  if (report == nullptr || report->getUseCase() != useCase || report->getOperation() != operation) return nullptr;
  // any_cast on a pointer yields null for another held type instead of throwing. The result points
  // into the report, so data must outlive it.
  return std::any_cast<OperationMode>(&report->getValue());
}

}  // namespace dorv::usecase::hvac::client::detail
