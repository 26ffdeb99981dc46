/*
 * Builds the whitegoods client part, which has a single variant and therefore takes no
 * composition, unlike the other client builders.
 */
#include "pavlon/application/builders/client_part.h"

#include "pavlon/json_api/whitegoods/client.h"

namespace dorv_application {

using WhitegoodsClientPart =
    ClientPart<dorv::json_api::whitegoods::client::detail::Transformer, dorv::usecase::Whitegoods>;

std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext& context) {
  return std::make_unique<WhitegoodsClientPart>(context);
}

}  // namespace dorv_application
