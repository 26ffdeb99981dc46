#include "pavlon/application/builders/client_part.h"

#include "pavlon/json_api/inverter/client.h"

namespace dorv_application {

template <dorv::usecase::inverter::client::Composition C>
using InverterClientPart =
    ClientPart<dorv::json_api::inverter::client::detail::Transformer<C>, dorv::usecase::InverterDomain>;

// With the inverter use cases (with or without the generic ones beside
// them) all five kinds; with the generic use cases alone inverters only.
std::unique_ptr<DomainPart> buildInverterClient(ClientComposition composition, BuildContext& context) {
  using dorv::usecase::inverter::client::Composition;
  switch (composition) {
    case ClientComposition::DomainOnly:
      return std::make_unique<InverterClientPart<Composition::Full>>(context);
    case ClientComposition::DomainWithGeneric:
      return std::make_unique<InverterClientPart<Composition::FullWithGeneric>>(context);
    case ClientComposition::GenericOnly:
      return std::make_unique<InverterClientPart<Composition::GenericOnly>>(context);
  }
  return std::make_unique<DomainPart>();
}

}  // namespace dorv_application
