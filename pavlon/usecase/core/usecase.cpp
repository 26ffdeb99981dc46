/*
 * Builds the identity record of a single use case by calling its virtual getters, actor first,
 * then appends it to the caller's list. The client form always announces; the server form can be
 * switched off or given other scenarios.
 */
#include "pavlon/usecase/core/usecase.h"

namespace dorv::usecase {

void Usecase::detach() {}

void Usecase::appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos) {
  dorv_datagram::UseCaseInformationData info;
  info.setActor(getUseCaseActor());
  dorv_datagram::UseCaseSupport support;
  support.setUseCaseName(getUseCaseName());
  support.setUseCaseVersion(getUseCaseVersion());
  support.setUseCaseDocumentSubRevision(getUseCaseDocumentSubRevision());
  support.setScenarioSupport(getScenarioSupport());
  support.setUseCaseAvailable(true);
  info.setUseCaseSupport({support});
  // Appended only once complete: a failure above leaves the list as it was.
  infos->push_back(info);
}

void ServerUsecase::appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos) {
  // Tested before any getter, so a disabled use case is not even asked for its identity.
  if (!enabled) return;
  dorv_datagram::UseCaseInformationData info;
  info.setActor(getUseCaseActor());
  dorv_datagram::UseCaseSupport support;
  support.setUseCaseName(getUseCaseName());
  support.setUseCaseVersion(getUseCaseVersion());
  support.setUseCaseDocumentSubRevision(getUseCaseDocumentSubRevision());
  support.setUseCaseAvailable(true);
  // An empty override counts as not set, so it cannot be used to announce an empty scenario list.
  support.setScenarioSupport(scenarioOverride.empty() ? getScenarioSupport() : scenarioOverride);
  info.setUseCaseSupport({support});
  infos->push_back(info);
}

}  // namespace dorv::usecase
