#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/grid/server_cem.h"

namespace dorv_application {
namespace {

std::unique_ptr<DomainPart> emptyPart() { return std::make_unique<DomainPart>(); }

}  // namespace

std::unique_ptr<DomainPart> buildEmobilityClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildInverterClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildHvacClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildGridClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext&) { return emptyPart(); }

namespace {

// The grid server CEM: its transformer with the actor, bound to the
// messenger and attached to the grid domain.  Destroying the part stops the
// actor (its subscribers are sent subscription deletes) and takes it off the
// domain.
class CemServerPart : public DomainPart {
 public:
  dorv::json_api::grid::server::CemTransformer transformer;
};

}  // namespace

std::unique_ptr<DomainPart> buildCemServer(const std::string& actorId, BuildContext& context) {
  auto part = std::make_unique<CemServerPart>();
  part->transformer.bind(context.messenger);
  part->transformer.addActor(actorId, &part->transformer.cems);
  if (auto* device = context.device.eebusDevice()) part->transformer.attach(device->getDomain<dorv::usecase::Grid>());
  return part;
}
std::unique_ptr<DomainPart> buildGcpServer(const std::string&, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildSubmeterServer(const std::string&, bool, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildHeatpumpServer(const std::string&, const std::string&, BuildContext&) {
  return emptyPart();
}

}  // namespace dorv_application
