#include "pavlon/application/engine_device.h"

#include <stdexcept>

#include "pavlon/application/logmessage.h"

namespace dorv_application {
namespace {

using pavlon::logging::Level;
using pavlon::logging::log;

constexpr const char* kLogger = "dorv_uc_api";

class StandInDevice : public EngineDevice {
 public:
  ~StandInDevice() override { stop(); }

  void configure(const dorv::eebus::DeviceConfiguration& configuration) override {
    configuration_ = configuration;
    configured_ = true;
  }
  void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) override {
    securityHandler_ = std::move(handler);
    securityHandlerSet_ = true;
    if (started_) {
      stop();
      start();
    }
  }
  void start() override {
    if (started_) {
      log(kLogger, Level::Notice, "Device already started, doing nothing");
      return;
    }
    if (!configured_) throw std::runtime_error("Configure your device before starting it");
    if (!securityHandler_ && !securityHandlerSet_) throw std::runtime_error("Security handler was not set");
    if (!securityHandler_) log(kLogger, Level::Warning, "No security handler given, starting without SHIP");
    started_ = true;
    connectorUp_ = static_cast<bool>(securityHandler_);
  }
  bool isStarted() const override { return started_; }
  void requireConnector() const override {
    if (!started_) throw std::runtime_error("You must start the device before you can obtain a connector");
  }
  void shutdownConnector() override { connectorUp_ = false; }
  void stop() override {
    if (!started_) return;
    started_ = false;
    connectorUp_ = false;
  }

 private:
  dorv::eebus::DeviceConfiguration configuration_;
  std::shared_ptr<dorv_uc_com_connector::SecurityInterface> securityHandler_;
  bool configured_ = false;
  bool securityHandlerSet_ = false;
  bool started_ = false;
  bool connectorUp_ = false;
};

}  // namespace

std::unique_ptr<EngineDevice> makeEngineDevice() { return std::make_unique<StandInDevice>(); }

}  // namespace dorv_application
