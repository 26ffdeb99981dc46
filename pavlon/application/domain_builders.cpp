#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/grid/client.h"
#include "pavlon/json_api/grid/server_cem.h"

namespace dorv_application {
namespace {

std::unique_ptr<DomainPart> emptyPart() { return std::make_unique<DomainPart>(); }

}  // namespace

std::unique_ptr<DomainPart> buildEmobilityClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildInverterClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildHvacClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext&) { return emptyPart(); }

namespace {

// The grid client CEM with its transformer: the client CEM's discovery goes
// to the transformer's listener (its construction), the CEM joins the grid
// domain, the requests are bound; then the run's remote CEMs (entity type
// CEM) are reported to it.  Destroying the part first stops those reports.
class GridClientPart : public DomainPart {
 public:
  explicit GridClientPart(BuildContext& context) : remote_(context.device.remoteDevices()) {
    auto* eebus = context.device.eebusDevice();
    if (eebus) dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Grid>(), transformer_.cem);
    transformer_.addBindings(context.messenger);
    if (remote_ == nullptr) return;
    dorv::util::RemoteInfos* infos = eebus ? &eebus->remoteInfos : nullptr;
    client_ = remote_->serve(
        dorv_datagram::EntityType::CEM,
        [this, infos](const std::string& id, dorv::usecase::core::client::RemoteEngineActor* engine) {
          if (infos)
            transformer_.cem.remoteCemDiscovered(id, engine, infos);
          else
            transformer_.cem.remoteCemDiscovered(id, engine, remote_);
        },
        [this](const std::string& id) { transformer_.cem.remoteCemRemoved(id); });
  }
  ~GridClientPart() override {
    if (remote_ != nullptr) remote_->unserve(client_);
  }

 private:
  dorv::json_api::grid::client::detail::Transformer transformer_;
  dorv::remote_sim::Simulator* remote_;
  int client_ = 0;
};

}  // namespace

// The remote CEMs come with the generic use cases; grid connection points
// (the grid kinds alone) are not served yet.
std::unique_ptr<DomainPart> buildGridClient(ClientComposition composition, BuildContext& context) {
  if (composition == ClientComposition::DomainOnly) return emptyPart();
  return std::make_unique<GridClientPart>(context);
}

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
