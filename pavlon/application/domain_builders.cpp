#include "pavlon/application/domain_builders.h"

#include <string>
#include <vector>

#include "pavlon/json_api/emobility/transformer.h"
#include "pavlon/json_api/grid/client.h"
#include "pavlon/json_api/grid/server_cem.h"
#include "pavlon/json_api/grid/server_meters.h"
#include "pavlon/json_api/hvac/client.h"
#include "pavlon/json_api/hvac/server/transformer.h"
#include "pavlon/json_api/inverter/client.h"
#include "pavlon/json_api/whitegoods/client.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv_application {
namespace {

std::unique_ptr<DomainPart> emptyPart() { return std::make_unique<DomainPart>(); }

}  // namespace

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
  return emptyPart();
}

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
  return emptyPart();
}

namespace {

// The HVAC client CEM with its transformer, in the variant of the
// composition: construct, the CEM's discovery to the transformer's listener,
// the CEM joins the HVAC domain, the requests are bound.  The CEM reports
// the run's remote heat pumps, compressors and immersion heaters once it is
// started; destroying the part stops it and with it those reports.
template <class Transformer>
class HvacClientPart : public DomainPart {
 public:
  explicit HvacClientPart(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    cem.setDiscoveryListener(&transformer_.listener);
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Hvac>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  Transformer transformer_;
};

}  // namespace

std::unique_ptr<DomainPart> buildHvacClient(ClientComposition composition, BuildContext& context) {
  using namespace dorv::json_api::hvac::client;
  switch (composition) {
    case ClientComposition::DomainOnly:
      return std::make_unique<HvacClientPart<HvacOnlyTransformer>>(context);
    case ClientComposition::DomainWithGeneric:
      return std::make_unique<HvacClientPart<FullTransformer>>(context);
    case ClientComposition::GenericOnly:
      return std::make_unique<HvacClientPart<GenericOnlyTransformer>>(context);
  }
  return emptyPart();
}

namespace {

// The white-goods client CEM with its transformer, wired as the grid
// client's: the transformer's listener, the CEM on the white-goods domain,
// the requests bound; once started, the CEM reports the run's washers,
// dryers and dishwashers.  Destroying the part stops it and with it those
// reports.
class WhitegoodsClientPart : public DomainPart {
 public:
  explicit WhitegoodsClientPart(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Whitegoods>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  dorv::json_api::whitegoods::client::detail::Transformer transformer_;
};

}  // namespace

std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext& context) {
  return std::make_unique<WhitegoodsClientPart>(context);
}

namespace {

// The inverter client CEM with its transformer in the composition:
// construct (the CEM's discovery goes to the transformer's listener), the
// CEM joins the inverter domain, the requests are bound.  The CEM reports
// the run's inverters (and, when the composition serves them, batteries,
// battery systems, PV strings and PV systems) once it is started;
// destroying the part stops it and with it those reports.
template <dorv::usecase::inverter::client::Composition C>
class InverterClientPart : public DomainPart {
 public:
  explicit InverterClientPart(BuildContext& context) {
    auto& cem = transformer_.cem;
    cem.remoteEntities = context.device.remoteDevices();
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::InverterDomain>(), cem);
    transformer_.addBindings(context.messenger);
  }

 private:
  dorv::json_api::inverter::client::detail::Transformer<C> transformer_;
};

}  // namespace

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
  return emptyPart();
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
namespace {

// The local heat pump in the HVAC server transformer, with its compressor
// when one is configured: the transformer bound to the messenger, the heat
// pump added, the compressor added below it, the transformer attached to
// the hvac domain (which connects the heat pump, and the heat pump starts
// its compressor), and both named for the simulated clients of a scenario
// run (the compressor by its id and its heat pump's).  Destroying the part
// stops and removes every actor of the transformer.
template <class TransformerT>
class HeatpumpServerPart : public DomainPart {
 public:
  HeatpumpServerPart(const std::string& heatpumpId, const std::string& compressorId, BuildContext& context)
      : remote_(context.device.remoteDevices()), actorId_(heatpumpId), compressorId_(compressorId) {
    transformer.bind(context.messenger);
    transformer.addActor(heatpumpId, &transformer.heatPumps);
    if constexpr (requires { transformer.compressors.at(std::string())->usecaseActor(); })
      transformer.addSubActor(compressorId, heatpumpId, &transformer.compressors, &transformer.heatPumps);
    if (auto* device = context.device.eebusDevice()) transformer.attach(device->getDomain<dorv::usecase::Hvac>());
    if (!remote_) return;
    remote_->nameLocalActor(heatpumpId, transformer.heatPumps.at(heatpumpId)->usecaseActor().getEntityPath());
    if constexpr (requires { transformer.compressors.at(std::string())->usecaseActor(); })
      remote_->nameLocalActor(
          dorv::remote_sim::Simulator::localActorKey(compressorId, heatpumpId),
          transformer.compressors.at(heatpumpId + "." + compressorId)->usecaseActor().getEntityPath());
  }
  ~HeatpumpServerPart() override {
    if (!remote_) return;
    remote_->forgetLocalActor(actorId_);
    if (!compressorId_.empty())
      remote_->forgetLocalActor(dorv::remote_sim::Simulator::localActorKey(compressorId_, actorId_));
  }

  TransformerT transformer;

 private:
  dorv::remote_sim::Simulator* remote_;
  std::string actorId_;
  std::string compressorId_;
};

}  // namespace

std::unique_ptr<DomainPart> buildHeatpumpServer(const std::string& heatpumpId, const std::string& compressorId,
                                                BuildContext& context) {
  using namespace dorv::json_api::hvac::server;
  if (compressorId.empty())
    return std::make_unique<HeatpumpServerPart<HeatPumpTransformer>>(heatpumpId, std::string(), context);
  return std::make_unique<HeatpumpServerPart<HeatPumpWithCompressorTransformer>>(heatpumpId, compressorId, context);
}

}  // namespace dorv_application
