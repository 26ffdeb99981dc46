// The client builder of the test build: the test domain's client side on the
// engine's remote devices, serving Generic entities.
#include "pavlon/application/domain_builders.h"
#include "pavlon/json_api/testkind/testkind_json.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_application {
namespace {

class TestClientPart : public DomainPart {
 public:
  explicit TestClientPart(BuildContext& context) : remote_(context.device.remoteDevices()) {
    transformer_.addBindings(context.messenger);
    if (remote_ == nullptr) return;
    auto* eebus = context.device.eebusDevice();
    dorv::util::RemoteInfos* infos = eebus ? &eebus->remoteInfos : nullptr;
    // The CEM's heartbeat sender sits on an entity of its own on the grid domain.
    if (eebus) dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Grid>(), transformer_.cem);
    client_ = remote_->serve(
        dorv_datagram::EntityType::Generic,
        [this, infos](const std::string& id, dorv::usecase::core::client::RemoteEngineActor* engine) {
          if (infos)
            transformer_.cem.discover(id, engine, infos);
          else
            transformer_.cem.discover(id, engine, remote_);
        },
        [this](const std::string& id) { transformer_.cem.remove(id); });
  }
  ~TestClientPart() override {
    if (remote_ != nullptr) remote_->unserve(client_);
  }

 private:
  dorv::json_api::testkind::client::detail::Transformer transformer_;
  dorv::remote_sim::Simulator* remote_;
  int client_ = 0;
};

// The second client CEM: a heartbeat sender on the grid domain and its
// requests.
class SenderClientPart : public DomainPart {
 public:
  explicit SenderClientPart(BuildContext& context) {
    transformer_.addBindings(context.messenger);
    if (auto* eebus = context.device.eebusDevice())
      dorv::usecase::connectToDomain(eebus->getDomain<dorv::usecase::Grid>(), transformer_.cem);
  }

 private:
  dorv::json_api::testkind::client::detail::SenderTransformer transformer_;
};

std::unique_ptr<DomainPart> buildSenderClient(BuildContext& context) {
  dorv_logging::log("pavlon", dorv_logging::Level::Notice, "Starting test sender CEM");
  return std::make_unique<SenderClientPart>(context);
}

std::unique_ptr<DomainPart> buildTestClient(BuildContext& context) {
  dorv_logging::log("pavlon", dorv_logging::Level::Notice, "Starting test client CEM");
  return std::make_unique<TestClientPart>(context);
}

}  // namespace

std::vector<ExtraClientBuilder> extraClientBuilders() { return {&buildTestClient, &buildSenderClient}; }

}  // namespace dorv_application
