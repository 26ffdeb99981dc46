#pragma once
// The scenario of a use case whose adapter takes its values from adapter
// reports: mandatory, subscribed and read, and with no selectors, since the
// stand-in decodes no SPINE records for it.
#include <string>
#include <utility>

#include "platform/dorv/framework/client_feature.h"

namespace dorv::usecase::core::client {

class ReportScenario : public Specialization {
 public:
  ReportScenario(std::string identifier, std::string name)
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

}  // namespace dorv::usecase::core::client
