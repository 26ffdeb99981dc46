#pragma once
// The scenarios that one remote entity announced, per use-case name.
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace dorv::usecase::core::client {

class ScenarioSupport {
 public:
  void setScenarioNumbers(const std::string& useCaseName, std::set<std::uint32_t> scenarios) {
    scenarios_[useCaseName] = std::move(scenarios);
  }
  // Empty when the entity announced nothing for the use case.
  std::set<std::uint32_t> getScenarioNumbers(const std::string& useCaseName) const {
    auto it = scenarios_.find(useCaseName);
    return it == scenarios_.end() ? std::set<std::uint32_t>{} : it->second;
  }
  const std::map<std::string, std::set<std::uint32_t>>& all() const { return scenarios_; }
  bool operator==(const ScenarioSupport&) const = default;

 private:
  std::map<std::string, std::set<std::uint32_t>> scenarios_;
};

}  // namespace dorv::usecase::core::client
