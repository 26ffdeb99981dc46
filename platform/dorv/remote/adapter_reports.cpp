#include "platform/dorv/remote/adapter_reports.h"

#include <stdexcept>

#include "platform/dorv/framework/measurement_adapters.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/whitegoods_converters.h"
#include "platform/dorv/remote/fswg_adapter.h"
#include "platform/dorv/remote/inverter_adapters.h"
#include "platform/dorv/remote/mcsgrc_adapter.h"

namespace dorv::remote_sim {

namespace {

using usecase::generic::client::MgcpAdapter;
using usecase::generic::client::MpcAdapter;
using usecase::generic::client::detail::ValueKind;

template <class Map, class Key>
Map readPhases(const Json::Value& value, std::optional<Key> (*keyOf)(const std::string&)) {
  if (!value.isObject()) throw std::invalid_argument("phase values are not an object");
  Map phases;
  for (const auto& name : value.getMemberNames()) {
    const auto key = keyOf(name);
    if (!key) throw std::invalid_argument("unknown phase \"" + name + "\"");
    try {
      phases.emplace(*key, json_api::toMeasurement(value[name]));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(name + ": " + e.what());
    }
  }
  return phases;
}

std::any read(ValueKind kind, const Json::Value& value) {
  switch (kind) {
    case ValueKind::number:
      return json_api::toNumber(value);
    case ValueKind::measurement:
      return json_api::toMeasurement(value);
    case ValueKind::constraints:
      return json_api::toMeasurementConstraints(value);
    case ValueKind::powerPhases:
      return readPhases<usecase::AcPower::Phases>(value, &json_api::toAcPhase);
    case ValueKind::currents:
      return readPhases<usecase::AcCurrent>(value, &json_api::toAcPhase);
    case ValueKind::voltages:
      return readPhases<usecase::AcVoltage>(value, &json_api::toAcPhasePair);
  }
  throw std::invalid_argument("no reader");
}

template <class Adapter>
std::shared_ptr<usecase::core::client::AdapterReport> reportOf(const std::string& operation, const Json::Value& value,
                                                               std::string& error) {
  for (const auto& row : Adapter::operations()) {
    if (operation != row.name) continue;
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(Adapter::kUseCase, operation,
                                                                     read(row.kind, value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  error = "unknown operation";
  return nullptr;
}

// A report of one of the inverter domain's adapters, read by the adapter's
// own reader of the operation.
template <class Adapter>
std::shared_ptr<usecase::core::client::AdapterReport> inverterReportOf(const std::string& operation,
                                                                       const Json::Value& value, std::string& error) {
  for (const auto& row : Adapter::operations()) {
    if (operation != row.name) continue;
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(Adapter::kUseCase, operation, row.read(value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  error = "unknown operation";
  return nullptr;
}

}  // namespace

std::shared_ptr<usecase::core::client::AdapterReport> makeAdapterReport(const std::string& useCase,
                                                                        const std::string& operation,
                                                                        const Json::Value& value, std::string& error) {
  if (useCase == MpcAdapter::kUseCase) return reportOf<MpcAdapter>(operation, value, error);
  if (useCase == MgcpAdapter::kUseCase) return reportOf<MgcpAdapter>(operation, value, error);
  {
    namespace inv = usecase::inverter::client;
    if (useCase == inv::CobAdapter::kUseCase) return inverterReportOf<inv::CobAdapter>(operation, value, error);
    if (useCase == inv::MoiAdapter::kUseCase) return inverterReportOf<inv::MoiAdapter>(operation, value, error);
    if (useCase == inv::MobAdapter::kUseCase) return inverterReportOf<inv::MobAdapter>(operation, value, error);
    if (useCase == inv::MpsAdapter::kUseCase) return inverterReportOf<inv::MpsAdapter>(operation, value, error);
    if (useCase == inv::VabdAdapter::kUseCase) return inverterReportOf<inv::VabdAdapter>(operation, value, error);
    if (useCase == inv::VapdAdapter::kUseCase) return inverterReportOf<inv::VapdAdapter>(operation, value, error);
  }
  if (useCase == usecase::whitegoods::client::FswgAdapter::kUseCase) {
    if (operation != "powerSequencesReceived") {
      error = "unknown operation";
      return nullptr;
    }
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(useCase, operation,
                                                                     json_api::whitegoods::toPowerSequences(value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  if (useCase == usecase::hvac::client::McsgrcAdapter::kUseCase) {
    using usecase::hvac::client::McsgrcAdapter;
    if (operation != "onSmartGridReadyCondition") {
      error = "unknown operation";
      return nullptr;
    }
    // The raw condition, 0 to 5: also the numbers no condition stands for.
    if (!value.isIntegral() || !value.isUInt() || value.asUInt() > McsgrcAdapter::kLargestReported) {
      error = "bad \"value\": not a raw condition from 0 to 5";
      return nullptr;
    }
    return std::make_shared<usecase::core::client::AdapterReport>(
        useCase, operation,
        usecase::hvac::SmartGridReadyCondition(
            static_cast<usecase::hvac::SmartGridReadyCondition::Value>(value.asUInt())));
  }
  error = "unknown use case";
  return nullptr;
}

}  // namespace dorv::remote_sim
