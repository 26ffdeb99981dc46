/*
 * Instantiates the HVAC client part whose transformer covers domain and generic use cases
 * together.
 */
#include "pavlon/application/builders/hvac_client_part.h"

namespace dorv_application::hvac_client {

std::unique_ptr<DomainPart> buildFull(BuildContext& context) {
  return std::make_unique<Part<dorv::json_api::hvac::client::FullTransformer>>(context);
}

}  // namespace dorv_application::hvac_client
