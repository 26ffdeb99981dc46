#pragma once
// What the HVAC client use cases that read a remote entity's cached data
// through their own data ids share (the setpoints Crht, Crct, Cdt and the
// temperatures Mrt, Mdt):
//   - the use-case description: name, version 1.0.0, document sub-revision,
//     the own actor, scenario 1 as the only one, and the entity's role;
//   - the registration of the use case's one scenario for an entity type;
//   - the entity's data getter;
//   - the scenario numbers the entity announced last, and those it newly
//     announced (pending) until the use case has served them from the cache.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/remote/scenario_support.h"

namespace dorv::usecase::hvac::client::detail {

// What describes one such use case; the use cases' own settings extend it.
struct UsecaseDescription {
  const char* name;
  const char* subRevision;
  // The own side's actor.
  const char* actor;
  // The entity's role (node information).
  const char* remoteActor;
  // Makes the scenario registered for the entity type.
  std::shared_ptr<core::client::Specialization> (*scenario)();
};

template <class Scenario>
std::shared_ptr<core::client::Specialization> makeScenario() {
  return std::make_shared<Scenario>();
}

// D is a UsecaseDescription (or an extension of one) with static storage.
template <class Kind, const auto& D>
class CachedDataUsecase : public Usecase, Kind {
 public:
  std::string getUseCaseName() const override { return D.name; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return D.subRevision; }
  std::string getUseCaseActor() const override { return D.actor; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1}; }
  std::string getRemoteActorName() const { return D.remoteActor; }

  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    factory.addUsecaseScenario(dorv_datagram::EntityType(type), D.scenario());
  }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { dataGetter = std::move(getter); }

  // Scenarios the entity announces now and did not before become pending.
  void updateScenarioSupport(const core::client::ScenarioSupport& support) {
    takeScenarioSupport(support, [] {});
  }

  std::set<std::uint32_t> knownScenarios;
  std::set<std::uint32_t> pendingScenarios;
  std::shared_ptr<core::client::SpineDataGetter> dataGetter;

 protected:
  // As updateScenarioSupport; with any scenario pending, whilePending runs
  // before the announcement replaces the one kept.
  template <class WhilePending>
  void takeScenarioSupport(const core::client::ScenarioSupport& support, WhilePending&& whilePending) {
    const std::set<std::uint32_t> numbers = support.getScenarioNumbers(D.name);
    for (std::uint32_t n : numbers)
      if (knownScenarios.count(n) == 0) pendingScenarios.insert(n);
    if (!pendingScenarios.empty()) whilePending();
    knownScenarios = numbers;
  }
};

}  // namespace dorv::usecase::hvac::client::detail
