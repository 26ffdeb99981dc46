/*
 * Puts an entity that serves the limit and exchanges heartbeats onto the device and takes it off
 * again. Start and stop both work on coreActor, which is made first and joins the device only once
 * its features are in place. Both end by refreshing the owner's device model.
 */
#include "pavlon/usecase/grid/server_cem.h"

#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/grid/server_meters.h"

namespace dorv::usecase::grid::server {

Cem::~Cem() { releaseFromDomain(*this); }

void Cem::disconnect() {
  // Stopping comes first because onStop still needs owner to refresh the device model.
  stop();
  owner = nullptr;
}

std::vector<dorv_datagram::UseCaseInformationData> Cem::getUseCaseInformation() { return collectUseCaseInformation(); }

void Cem::onStart() {
  coreActor = detail::makeCoreActor(*this, kCemEntityType, acPhases, phaseNames);
  lpc().setActor(coreActor);
  // A device that binds to the limit (LoadControl) is an energy guard whose
  // heartbeat the receiver then looks for.
  if (lpc().enabled) receiver().getProvider()->bindingFeatureTypes.insert(dorv_datagram::FeatureType::LoadControl);
  buildHeartbeatClientFeatureDescription(receiver(), coreActor);
  buildDeviceDiagnosisServerFeatureDescription(sender(), coreActor->getEntity());
  coreActor->addToDevice();
  if (owner != nullptr) owner->updateDeviceModel();
}

void Cem::onStop() {
  if (coreActor) clearAssociations(coreActor->getEntity());
  receiver().detach();
  lpc().detach();
  sender().detach();
  if (coreActor && device) device->removeEntity(coreActor->getEntityAddress().getEntity());
  if (owner != nullptr) owner->updateDeviceModel();
}

}  // namespace dorv::usecase::grid::server
