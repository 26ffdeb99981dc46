#include "pavlon/application/domain_builders.h"

#include <string>

#include "pavlon/json_api/grid/server_cem.h"
#include "pavlon/json_api/grid/server_meters.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv_application {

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
  // Simulated energy guards of a scenario run address the actor by its id.
  if (auto* remote = context.device.remoteDevices())
    remote->nameLocalActor(actorId, part->transformer.cems.at(actorId)->usecaseActor().getEntityPath());
  return part;
}

namespace {

// A grid server actor of one kind in a transformer of its own: bound to the
// messenger, added, attached to the grid domain, and named for the
// simulated clients of a scenario run.  Destroying the part stops the
// actor and takes it off the domain.
template <class TransformerT, class Kind>
class GridServerPart : public DomainPart {
 public:
  GridServerPart(const std::string& actorId, BuildContext& context,
                 TransformerT::template ActorMap<Kind> TransformerT::*map)
      : remote_(context.device.remoteDevices()), actorId_(actorId) {
    auto* actors = &(transformer.*map);
    transformer.bind(context.messenger);
    transformer.addActor(actorId, actors);
    if (auto* device = context.device.eebusDevice()) transformer.attach(device->getDomain<dorv::usecase::Grid>());
    if (remote_) remote_->nameLocalActor(actorId, actors->at(actorId)->usecaseActor().getEntityPath());
  }
  ~GridServerPart() override {
    if (remote_) remote_->forgetLocalActor(actorId_);
  }

  TransformerT transformer;

 private:
  dorv::remote_sim::Simulator* remote_;
  std::string actorId_;
};

}  // namespace

std::unique_ptr<DomainPart> buildGcpServer(const std::string& actorId, BuildContext& context) {
  using T = dorv::json_api::grid::server::GcpTransformer;
  return std::make_unique<GridServerPart<T, dorv::json_api::grid::server::Gcp>>(actorId, context, &T::gcps);
}

std::unique_ptr<DomainPart> buildSubmeterServer(const std::string& actorId, bool withLpc, BuildContext& context) {
  if (withLpc) {
    using T = dorv::json_api::grid::server::SubmeterMpcLpcTransformer;
    return std::make_unique<GridServerPart<T, dorv::json_api::grid::server::SubmeterMpcLpc>>(actorId, context,
                                                                                            &T::submeters);
  }
  using T = dorv::json_api::grid::server::SubmeterMpcTransformer;
  return std::make_unique<GridServerPart<T, dorv::json_api::grid::server::SubmeterMpc>>(actorId, context,
                                                                                       &T::submeters);
}

}  // namespace dorv_application
