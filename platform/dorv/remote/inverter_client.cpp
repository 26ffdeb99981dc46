// The inverter domain client of platform/dorv/framework/client_feature.h.  It
// lives beside the engine actors it hands out, which it matches with the
// registered scenarios.
#include <utility>

#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/remote/remote_engine_actor.h"

namespace dorv::usecase::inverter::client {

std::vector<InverterClient::Kind> InverterClient::kinds() const {
  using I = InverterClientInterface;
  return {{kInverterEntityType, &I::inverterDiscovered, &I::inverterRemoved},
          {kBatteryEntityType, &I::batteryDiscovered, &I::batteryRemoved},
          {kBatterySystemEntityType, &I::batterySystemDiscovered, &I::batterySystemRemoved},
          {kPvStringEntityType, &I::pvStringDiscovered, &I::pvStringRemoved},
          {kPvSystemEntityType, &I::pvSystemDiscovered, &I::pvSystemRemoved}};
}

void InverterClient::match(core::client::RemoteEngineActor* engine,
                           std::vector<std::shared_ptr<core::client::Specialization>> scenarios) {
  engine->setSpecializations(std::move(scenarios));
}

}  // namespace dorv::usecase::inverter::client
