#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/inverter/client.h"

namespace dorv_application {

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
  return std::make_unique<DomainPart>();
}

}  // namespace dorv_application
