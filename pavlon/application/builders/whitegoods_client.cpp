#include "pavlon/application/domain_builders.h"

#include "pavlon/json_api/whitegoods/client.h"

namespace dorv_application {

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

}  // namespace dorv_application
