#include "pavlon/application/builders/client_part.h"

#include "pavlon/json_api/grid/client.h"

namespace dorv_application {

template <class Transformer>
using GridClientPart = ClientPart<Transformer, dorv::usecase::Grid>;

// With the generic use cases: submeters and remote CEMs, and with the grid
// use cases beside them grid connection points too; the grid use cases
// alone: grid connection points without heartbeat.
std::unique_ptr<DomainPart> buildGridClient(ClientComposition composition, BuildContext& context) {
  using dorv::json_api::grid::client::detail::GcpOnlyTransformer;
  using dorv::json_api::grid::client::detail::GenericOnlyTransformer;
  using dorv::json_api::grid::client::detail::Transformer;
  switch (composition) {
    case ClientComposition::DomainOnly:
      return std::make_unique<GridClientPart<GcpOnlyTransformer>>(context);
    case ClientComposition::DomainWithGeneric:
      return std::make_unique<GridClientPart<Transformer>>(context);
    case ClientComposition::GenericOnly:
      return std::make_unique<GridClientPart<GenericOnlyTransformer>>(context);
  }
  return std::make_unique<DomainPart>();
}

}  // namespace dorv_application
