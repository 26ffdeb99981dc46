/*
 * Maps the requested composition to one of three HVAC client parts, building the domain-only one
 * here and delegating the others.
 */
#include "pavlon/application/builders/hvac_client_part.h"

namespace dorv_application {

std::unique_ptr<DomainPart> buildHvacClient(ClientComposition composition, BuildContext& context) {
  switch (composition) {
    case ClientComposition::DomainOnly:
      return std::make_unique<hvac_client::Part<dorv::json_api::hvac::client::HvacOnlyTransformer>>(context);
    case ClientComposition::DomainWithGeneric:
      return hvac_client::buildFull(context);
    case ClientComposition::GenericOnly:
      return hvac_client::buildGenericOnly(context);
  }
  // Reached by a value outside the enumeration; callers get a plain DomainPart, not null.
  return std::make_unique<DomainPart>();
}

}  // namespace dorv_application
