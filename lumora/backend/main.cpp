// lumora: the SHIP pairing manager.  Reads its options, takes its two D-Bus
// names (so that a second instance ends before it touches the broker or the
// engine), creates its handlers in the order of start-up (MQTT client, value
// publisher, notification client, configuration, pairing handler with the
// SHIP channel, supervision and heartbeat manager), serves the SHIP and
// Heartbeat interfaces and REST, and on SIGINT or SIGTERM tears the handlers
// down in reverse order: the pairing handler stops the engine's SHIP server
// before the MQTT client closes.
#include <cstdio>
#include <memory>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "foundation/paths/paths.h"
#include "foundation/signals/start.h"
#include "lumora/backend/options.h"
#include "lumora/configuration/configuration.h"
#include "lumora/dbuscomm/dbusconnect/dbusconnect.h"
#include "lumora/dbuscomm/dbusheartbeat/dbusheartbeat.h"
#include "lumora/eebus/eebus.h"
#include "lumora/httprestcomm/httprestcomm.h"
#include "lumora/localmqttpublish/localmqttpublish.h"
#include "lumora/rest/rest.h"

namespace backend = hesk::lumora::backend;
namespace hlog = hesk::log;
namespace lu = hesk::lumora;

int main(int argc, char** argv) {
  // 1. to 4.: stop signals, command line, help and version, logger.
  const auto options = hesk::signals::Start(argc, argv, backend::ParseOptions,
                                            {.usage = backend::Usage(), .version = backend::Version()});

  // 10. The names first: a second instance must not take over the first's
  // broker session (same client id) nor drive the engine before it ends.
  const std::string shipName = hesk::dbus::BusName(lu::dbuscomm::kShipServiceWord);
  const std::string heartbeatName = hesk::dbus::BusName(lu::dbuscomm::kHeartbeatServiceWord);
  auto shipService = hesk::dbus::NewService(shipName);
  if (!shipService) hlog::Fatalf("Failed to make DBus service {}: {}", shipName, shipService.error().message);
  auto heartbeatService = hesk::dbus::NewService(heartbeatName);
  if (!heartbeatService)
    hlog::Fatalf("Failed to make DBus service {}: {}", heartbeatName, heartbeatService.error().message);

  // 5., 6.
  auto client = hesk::mqtt::NewClient(options.broker, options.brokerPort, backend::kClientId);
  if (!client) hlog::Fatalf("Cannot connect to the MQTT broker: {}", client.error().message);
  std::shared_ptr<hesk::mqtt::Client> mqtt = std::move(*client);
  std::shared_ptr<lu::localmqttpublish::Handler> publisher = lu::localmqttpublish::NewHandler(mqtt);

  // 7.
  auto notes = hesk::notification::NewClient(backend::kAppName);
  if (!notes) hlog::Fatal("error creating notification client: " + notes.error().message);
  std::shared_ptr<hesk::notification::Client> notifications = std::move(*notes);

  // 8.
  std::shared_ptr<lu::configuration::Handler> config =
      lu::configuration::NewHandler(lu::configuration::LoadPreset(hesk::paths::Under(lu::configuration::kPresetFile)));

  // 9.
  std::shared_ptr<lu::shipinterface::Handler> pairing =
      lu::eebus::NewHandler(mqtt, notifications, config, publisher);

  // 11., 12.
  auto shipFace = lu::dbuscomm::NewDbusConnectHandler(**shipService, config, pairing, publisher);
  if (!shipFace) hlog::Fatalf("Failed to run DBus service: {}", shipFace.error().message);
  auto heartbeatFace = lu::dbuscomm::NewDbusHeartbeatHandler(**heartbeatService, config, pairing);
  if (!heartbeatFace) hlog::Fatalf("Failed to run DBus service: {}", heartbeatFace.error().message);
  if (auto r = (*shipService)->Serve(); !r) hlog::Fatalf("Failed to run DBus service: {}", r.error().message);
  if (auto r = (*heartbeatService)->Serve(); !r) hlog::Fatalf("Failed to run DBus service: {}", r.error().message);

  // 13.
  std::shared_ptr<lu::httprestcomm::Handler> restHandler = lu::httprestcomm::NewHandler(pairing);
  auto server = lu::restapi::StartRestAPI(options.listen, options.listenprotocol, options.listengroup, restHandler);

  // 14.
  hlog::Info("SIGINT or SIGTERM to terminate the program");
  hesk::signals::ReturnFreedMemory();
  hesk::signals::WaitForStopSignal();

  hlog::Warning("exiting");
  restHandler->Destructor();
  (*heartbeatFace)->Destructor();
  (*shipFace)->Destructor();
  pairing->Destructor();
  config->Destructor();
  publisher->Destructor();
  mqtt->Close();
  // The REST server and the D-Bus connection end with the process; a flood
  // still being counted gets its summary line first.
  hlog::Flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
