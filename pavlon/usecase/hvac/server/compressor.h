#pragma once
// The local compressor: an extension of a local heat pump, on a sub-entity
// of the heat pump's entity (entity type 1, path [heat pump, compressor]),
// hosting the compressor flexibility (ohpcf.h).  It is attached to its heat
// pump with connectToActor and starts with it.
//
// Start builds a new SPINE-side actor for the entity with the phases a, b, c
// as its phase names, hands it to the use case and adds the entity to the
// device; stop drops the associations, detaches the use case and takes the
// entity off the device.  disconnect stops it and forgets the heat pump (it
// stays in the heat pump's list: the caller erases it there).  Destruction
// stops it and, while it still has its heat pump, leaves it.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/hvac/server/ohpcf.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/server_actor.h"

namespace dorv::usecase::hvac::server {

inline constexpr std::uint32_t kCompressorEntityType = 1;

class Compressor : public UsecaseHost<Compressor, Ohpcf>, public Actor {
 public:
  using OhpcfUsecase = server::Ohpcf<Compressor>;

  Compressor() = default;
  ~Compressor() override { releaseFromParent(*this); }

  OhpcfUsecase& ohpcf() { return *this; }

  void disconnect() override {
    Actor::stop();
    owner = nullptr;
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return this->collectUseCaseInformation();
  }

  void onStart() override {
    dorv_datagram::EntityAddress address;
    if (owner != nullptr)
      address.setEntity({owner->ownEntity(), entityId});
    else
      address.setEntity(getEntityPath());
    coreActor = std::make_shared<core::server::Actor>(device, address, dorv_datagram::EntityType(kCompressorEntityType));
    setPhaseNames(*coreActor, phases, phaseNameExtender);
    ohpcf().setActor(coreActor);
    coreActor->addToDevice();
  }

  void onStop() override { stopSingleUseCaseServerActor(*this, coreActor, ohpcf(), nullptr); }

  // The heat pump it extends; null while unattached.
  ExtendableActor* owner = nullptr;
  std::shared_ptr<core::server::Actor> coreActor;
  core::server::ElectricalConnectionPhaseNameExtender phaseNameExtender;
  std::set<AcPhase> phases{AcPhase::a, AcPhase::b, AcPhase::c};
};

}  // namespace dorv::usecase::hvac::server
