#include "pavlon/application/engine_device.h"

namespace dorv_application {
namespace {

class EebusEngineDevice : public EngineDevice {
 public:
  void configure(const dorv::eebus::DeviceConfiguration& configuration) override { device_.configure(configuration); }
  void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) override {
    device_.setSecurityHandler(std::move(handler));
  }
  void start() override { device_.start(); }
  bool isStarted() const override { return device_.isStarted(); }
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const override {
    return device_.getConnector();
  }
  void shutdownConnector() override {
    if (auto connector = device_.getConnector()) connector->shutdown();
  }
  void stop() override { device_.stop(); }
  EebusDevice* eebusDevice() override { return &device_; }

 private:
  EebusDevice device_;
};

}  // namespace

std::unique_ptr<EngineDevice> makeEngineDevice() { return std::make_unique<EebusEngineDevice>(); }

}  // namespace dorv_application
