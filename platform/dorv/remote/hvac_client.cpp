// The HVAC domain client of platform/dorv/framework/client_feature.h.  It
// lives beside the engine actors it hands out, which it matches with the
// registered scenarios.
#include <utility>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::hvac::client {

std::vector<HvacClient::Kind> HvacClient::kinds() const {
  using I = HvacClientInterface;
  return {{kHeatPumpEntityType, &I::heatPumpAdded, &I::heatPumpRemoved},
          {kHvacRoomEntityType, &I::hvacRoomAdded, &I::hvacRoomRemoved},
          {kDhwCircuitEntityType, &I::dhwCircuitAdded, &I::dhwCircuitRemoved},
          {kOutdoorTemperatureSensorEntityType, &I::outdoorTemperatureSensorAdded,
           &I::outdoorTemperatureSensorRemoved},
          {kCompressorEntityType, &I::compressorAdded, &I::compressorRemoved},
          {kElectricalImmersionHeaterEntityType, &I::electricalImmersionHeaterAdded,
           &I::electricalImmersionHeaterRemoved}};
}

void HvacClient::match(core::client::RemoteEngineActor* engine,
                       std::vector<std::shared_ptr<core::client::Specialization>> scenarios) {
  engine->setSpecializations(std::move(scenarios));
}

}  // namespace dorv::usecase::hvac::client
