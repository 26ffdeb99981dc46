#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/grid/client.h"

namespace dorv_application {

namespace {

// A grid client CEM with its transformer: the client CEM's discovery goes
// to the transformer's listener (its construction), the CEM joins the grid
// domain, the requests are bound.  Once started, the CEM reports the run's
// remote entities of the types its kind serves; destroying the part stops
// it and with it those reports.
template <class Transformer>
class GridClientPart : public DomainPart {
 public:
  explicit GridClientPart(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Grid>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  Transformer transformer_;
};

}  // namespace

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
