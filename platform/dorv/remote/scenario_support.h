#pragma once
// The scenarios that one remote entity announced, per use-case name; each
// scenario with a flag and a set of names (both empty unless someone sets
// them, e.g. an appliance that names the scenarios of its use case).
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace dorv::usecase::core::client {

class ScenarioSupport {
 public:
  struct Entry {
    bool flag = false;
    std::set<std::string> names;
    bool operator==(const Entry&) const = default;
  };
  using Scenarios = std::map<std::uint32_t, Entry>;

  // The use case's scenarios, each without flag and names (replacing what
  // the use case had).
  void setScenarioNumbers(const std::string& useCaseName, const std::set<std::uint32_t>& scenarios) {
    Scenarios& entries = scenarios_[useCaseName];
    entries.clear();
    for (std::uint32_t n : scenarios) entries.emplace(n, Entry{});
  }
  // Replaces the use case's scenarios with their entries.
  void setScenarios(const std::string& useCaseName, Scenarios scenarios) {
    scenarios_[useCaseName] = std::move(scenarios);
  }
  // Empty when the entity announced nothing for the use case.
  std::set<std::uint32_t> getScenarioNumbers(const std::string& useCaseName) const {
    std::set<std::uint32_t> numbers;
    auto it = scenarios_.find(useCaseName);
    if (it != scenarios_.end())
      for (const auto& [n, entry] : it->second) numbers.insert(n);
    return numbers;
  }
  // Null when the use case was not announced.
  const Scenarios* getScenarios(const std::string& useCaseName) const {
    auto it = scenarios_.find(useCaseName);
    return it == scenarios_.end() ? nullptr : &it->second;
  }
  bool hasUseCase(const std::string& useCaseName) const { return scenarios_.count(useCaseName) != 0; }
  // Use-case name -> scenario numbers.
  std::map<std::string, std::set<std::uint32_t>> all() const {
    std::map<std::string, std::set<std::uint32_t>> out;
    for (const auto& [name, entries] : scenarios_) out[name] = getScenarioNumbers(name);
    return out;
  }
  const std::map<std::string, Scenarios>& entries() const { return scenarios_; }
  bool operator==(const ScenarioSupport&) const = default;

 private:
  std::map<std::string, Scenarios> scenarios_;
};

}  // namespace dorv::usecase::core::client
