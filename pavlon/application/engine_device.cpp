#include "pavlon/application/engine_device.h"

#include "platform/dorv/remote/remote_infos_feed.h"

namespace dorv_application {
namespace {

class EebusEngineDevice : public EngineDevice {
 public:
  EebusEngineDevice() { dorv::remote_sim::feedRemoteInfos(simulator_, device_.remoteInfos); }

  void configure(const dorv::eebus::DeviceConfiguration& configuration) override { device_.configure(configuration); }
  void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) override {
    device_.setSecurityHandler(std::move(handler));
  }
  void start() override {
    device_.start();
    device_.getConnector()->setShipNetwork(simulator_.shipNetwork());
    // The SPINE traffic between the engine's features and the remote devices.
    simulator_.attachEngine(device_.getSmartDevice());
  }
  bool isStarted() const override { return device_.isStarted(); }
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const override {
    return device_.getConnector();
  }
  void shutdownConnector() override {
    if (auto connector = device_.getConnector()) connector->shutdown();
  }
  // The actors' last datagrams (subscription deletes) still reach the
  // remote devices; then the link goes.
  void stop() override {
    device_.stop();
    simulator_.detachEngine();
  }
  EebusDevice* eebusDevice() override { return &device_; }
  dorv::remote_sim::Simulator* remoteDevices() override { return &simulator_; }

 private:
  EebusDevice device_;
  // Fed into the device's registry of remote devices; goes first.
  dorv::remote_sim::Simulator simulator_;
};

}  // namespace

std::unique_ptr<EngineDevice> makeEngineDevice() { return std::make_unique<EebusEngineDevice>(); }

}  // namespace dorv_application
