#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/emobility/transformer.h"

namespace dorv_application {

namespace {

// The EV charging client CEM with its transformer of the composition's kind:
// the discovery goes to the transformer's listener (its construction), the
// CEM serves the run's remote devices and joins the emobility domain, the
// requests are bound.  Destroying the part stops the CEM (and with it the
// reports of remote wallboxes and vehicles) before the transformer's
// containers go.
template <class T>
class EmobilityClientPart : public DomainPart {
 public:
  explicit EmobilityClientPart(BuildContext& context) {
    transformer_.cem.remoteDevices = context.device.remoteDevices();
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Emobility>(), transformer_.cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  T transformer_;
};

}  // namespace

std::unique_ptr<DomainPart> buildEmobilityClient(ClientComposition composition, BuildContext& context) {
  using namespace dorv::json_api::emobility::client;
  switch (composition) {
    case ClientComposition::DomainOnly:
      return std::make_unique<EmobilityClientPart<EmobilityTransformer>>(context);
    case ClientComposition::DomainWithGeneric:
      return std::make_unique<EmobilityClientPart<FullTransformer>>(context);
    case ClientComposition::GenericOnly:
      return std::make_unique<EmobilityClientPart<GenericTransformer>>(context);
  }
  return std::make_unique<DomainPart>();
}

}  // namespace dorv_application
