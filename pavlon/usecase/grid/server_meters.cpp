/*
 * Builds the SPINE-side actor for a server entity and runs the connection point's start and stop
 * with it. makeCoreActor returns an actor that already has its phase names but is not yet on the
 * device. Gcp then hands that actor to mgcp() before addToDevice, and its stop clears the
 * associations before the entity is removed.
 */
#include "pavlon/usecase/grid/server_meters.h"

namespace dorv::usecase::grid::server {

namespace detail {

std::shared_ptr<core::server::Actor> makeCoreActor(Actor& actor, std::uint32_t entityType,
                                                   const std::set<AcPhase>& acPhases,
                                                   core::server::ElectricalConnectionPhaseNameExtender& phaseNames) {
  dorv_datagram::EntityAddress address;
  // The address is a list with a single level, so entityId 3 becomes [3].
  address.setEntity({actor.entityId});
  auto coreActor =
      std::make_shared<core::server::Actor>(actor.device, address, dorv_datagram::EntityType(entityType));
  std::vector<dorv_datagram::ElectricalConnectionPhaseName::Value> names;
  for (AcPhase phase : acPhases)
    names.push_back(static_cast<dorv_datagram::ElectricalConnectionPhaseName::Value>(acPhaseToSpine(phase).getValue()));
  phaseNames.setElectricalConnectionPhaseNames(std::move(names));
  // Only a pointer is handed over, so phaseNames has to outlive the actor's use of it.
  coreActor->setActorExtender(&phaseNames);
  return coreActor;
}

}  // namespace detail

Gcp::~Gcp() { releaseFromDomain(*this); }

void Gcp::disconnect() {
  stop();
  owner = nullptr;
}

std::vector<dorv_datagram::UseCaseInformationData> Gcp::getUseCaseInformation() { return collectUseCaseInformation(); }

void Gcp::onStart() {
  coreActor = detail::makeCoreActor(*this, kGcpEntityType, acPhases, phaseNames);
  mgcp().setActor(coreActor);
  coreActor->addToDevice();
  if (owner != nullptr) owner->updateDeviceModel();
}

void Gcp::onStop() {
  if (coreActor) clearAssociations(coreActor->getEntity());
  mgcp().detach();
  if (coreActor && device) device->removeEntity(coreActor->getEntityAddress().getEntity());
  if (owner != nullptr) owner->updateDeviceModel();
}

}  // namespace dorv::usecase::grid::server
