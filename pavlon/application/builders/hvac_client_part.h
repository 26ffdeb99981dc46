#pragma once
// The HVAC client part in each of its three variants.  Each variant's
// transformer is costly to compile, so each is built in a translation unit
// of its own (hvac_client*.cpp) and the three compile side by side.
#include <memory>

#include "pavlon/application/domain_builders.h"
#include "pavlon/json_api/hvac/client.h"

namespace dorv_application::hvac_client {

// The HVAC client CEM with its transformer, in the variant of the
// composition: construct, the CEM's discovery to the transformer's listener,
// the CEM joins the HVAC domain, the requests are bound.  The CEM reports
// the run's remote heat pumps, compressors and immersion heaters once it is
// started; destroying the part stops it and with it those reports.
template <class Transformer>
class Part : public DomainPart {
 public:
  explicit Part(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    cem.setDiscoveryListener(&transformer_.listener);
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Hvac>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  Transformer transformer_;
};

std::unique_ptr<DomainPart> buildFull(BuildContext& context);
std::unique_ptr<DomainPart> buildGenericOnly(BuildContext& context);

}  // namespace dorv_application::hvac_client
