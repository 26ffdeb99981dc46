#pragma once
// The whole engine as one object: the EEBUS device, the MQTT transport and
// JSON messenger of the JSON API, the SHIP security store, the SHIP control
// binding, one JSON client transformer per enabled client CEM and one JSON
// server transformer per enabled server actor.
//
// start builds everything in a fixed order and starts the transport last, so
// that no request arrives before every handler is registered; stop stops the
// transport first.  The destructor stops and tears down in reverse order.
// All of it runs on the main thread, except the transport's connection-state
// callback: on the transport's network thread it loads the run's remote
// devices (PAVLON_REMOTE_SCENARIO) at the first connection.
#include <atomic>
#include <memory>
#include <vector>

#include "pavlon/application/app_configuration.h"
#include "pavlon/application/domain_builders.h"
#include "pavlon/application/engine_device.h"
#include "pavlon/application/securitystore/ship_security.h"
#include "pavlon/json_api/ship/ship_transformer.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/scenario_file.h"
#include "platform/dorv/transport/mqtt_transport.h"

namespace dorv_application {

class ClientApplication {
 public:
  ClientApplication();
  explicit ClientApplication(std::unique_ptr<EngineDevice> device);
  ~ClientApplication();
  ClientApplication(const ClientApplication&) = delete;
  ClientApplication& operator=(const ClientApplication&) = delete;

  // True when the engine runs; every std::exception is logged as
  // "Start failed: <text>" and gives false.
  bool start(const AppConfiguration& configuration);
  // Builds the engine up to the SHIP control binding; may throw.
  bool initializeClient(const AppConfiguration& configuration);
  // Stops transport, SHIP connector and device; may be called again.
  void stop();
  // Client sides beyond the domains' (a test build's), built after them;
  // set before start.
  void setExtraClientBuilders(std::vector<ExtraClientBuilder> builders) {
    extraClientBuilders = std::move(builders);
  }

 private:
  void buildClient(std::unique_ptr<DomainPart> (*builder)(ClientComposition, BuildContext&),
                                          bool domainOn, bool genericOn, const char* name, BuildContext& context,
                                          std::unique_ptr<DomainPart>& domainOnly,
                                          std::unique_ptr<DomainPart>& withGeneric,
                                          std::unique_ptr<DomainPart>& genericOnly);
  // The scenario file named by PAVLON_REMOTE_SCENARIO into the device's
  // remote devices; failures are logged.
  void loadRemoteScenario();

  // Members in the order of construction; destroyed in reverse, the device last.
  std::unique_ptr<EngineDevice> device;
  std::shared_ptr<dorv_json_api::transport::MqttTransport> mqttTransport;
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger;
  // Lives as long as the application: the connector keeps a plain pointer
  // to its status handler (its events end when stop shuts the connector down).
  dorv_json_api::transformers::ShipTransformer shipTransformer;
  std::unique_ptr<DomainPart> emobilityClient;
  std::unique_ptr<DomainPart> emobilityWithGenericClient;
  std::unique_ptr<DomainPart> emobilityGenericOnlyClient;
  std::unique_ptr<DomainPart> inverterClient;
  std::unique_ptr<DomainPart> inverterWithGenericClient;
  std::unique_ptr<DomainPart> inverterGenericOnlyClient;
  std::unique_ptr<DomainPart> whitegoodsClient;
  std::unique_ptr<DomainPart> hvacClient;
  std::unique_ptr<DomainPart> hvacWithGenericClient;
  std::unique_ptr<DomainPart> hvacGenericOnlyClient;
  std::unique_ptr<DomainPart> gridClient;
  std::unique_ptr<DomainPart> gridWithGenericClient;
  std::unique_ptr<DomainPart> gridGenericOnlyClient;
  std::vector<ExtraClientBuilder> extraClientBuilders;
  std::vector<std::unique_ptr<DomainPart>> extraClients;
  std::unique_ptr<DomainPart> heatpumpServer;
  std::unique_ptr<DomainPart> heatpumpWithCompressorServer;
  std::unique_ptr<DomainPart> gcpServer;
  std::unique_ptr<DomainPart> submeterMpcServer;
  std::unique_ptr<DomainPart> submeterMpcLpcServer;
  std::unique_ptr<DomainPart> cemServer;
  std::shared_ptr<dorv_default_file_security_store::ShipSecurity> securityStore;
  // Made on the transport's thread at the first connection.
  std::unique_ptr<dorv::remote_sim::ScenarioRun> scenarioRun;
  std::atomic<bool> remoteScenarioLoaded{false};
};

}  // namespace dorv_application
