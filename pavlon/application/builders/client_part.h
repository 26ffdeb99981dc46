#pragma once
// The client part of a domain: its client CEM with its transformer.  The
// transformer is constructed (its listener takes the CEM's discovery then,
// or, with kSetsListener, right after), the CEM joins the domain, the
// requests are bound.  Once started, the CEM reports the run's remote
// entities of the types it serves; destroying the part stops it and with
// it those reports.
#include "pavlon/application/domain_builders.h"
#include "pavlon/usecase/device/local_actor.h"

namespace dorv_application {

template <class Transformer, class Domain, bool kSetsListener = false>
class ClientPart : public DomainPart {
 public:
  explicit ClientPart(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    if constexpr (kSetsListener) cem.setDiscoveryListener(&transformer_.listener);
    if (auto* eebus = context.device.eebusDevice()) dorv::usecase::connectToDomain(eebus->getDomain<Domain>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  Transformer transformer_;
};

}  // namespace dorv_application
