#include "pavlon/application/domain_builders.h"

#include <string>

#include "pavlon/json_api/hvac/server/transformer.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv_application {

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
