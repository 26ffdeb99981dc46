#pragma once
// The scenario of a use case whose adapter takes its values from adapter
// reports: mandatory, subscribed and read, and with no selectors, since the
// stand-in decodes no SPINE records for it.
#include <string>
#include <utility>

#include "platform/dorv/framework/scenario_base.h"

namespace dorv::usecase::core::client {

class ReportScenario : public ScenarioBase {
 public:
  ReportScenario(std::string identifier, std::string name)
      : ScenarioBase(std::move(identifier), std::move(name), true) {}
};

}  // namespace dorv::usecase::core::client
