// tavessa: the charging control.  Reads its options, creates its clients and
// handlers in the order of start-up, serves REST and the Config interface,
// and on SIGINT or SIGTERM tears the handlers down in order: the wallbox
// records stop first, then the supervisor stops its cycle and sends every
// wallbox 0 mA.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/signals/start.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "foundation/rest/rest.h"
#include "tavessa/backend/options.h"
#include "tavessa/backend/routes.h"
#include "tavessa/branding/branding.h"
#include "tavessa/config/handler.h"
#include "tavessa/config/routes.h"
#include "tavessa/configdbus/configdbus.h"
#include "tavessa/evse/handler.h"
#include "tavessa/supervisor/supervisor.h"
#include "tavessa/types/newchargingqueue.h"

namespace backend = hesk::tavessa::backend;
namespace hlog = hesk::log;
namespace tav = hesk::tavessa;

int main(int argc, char** argv) {
  // Stop signals, command line ("-h" first; "-version" before "-help"), logger.
  const auto options = hesk::signals::Start(
      argc, argv, backend::ParseOptions,
      {.usage = backend::Usage(), .version = backend::Version(), .versionBeforeHelp = true});

  auto notes = hesk::notification::NewClient(backend::kAppName);
  if (!notes) hlog::Fatal(std::string("error creating notification client: ") + notes.error().message);
  std::shared_ptr<hesk::notification::Client> notifications = std::move(*notes);

  auto service = hesk::dbus::NewService(hesk::dbus::BusName(tav::configdbus::kServiceWord));
  if (!service) hlog::Fatal(std::string("error creating dbus service: ") + service.error().message);

  auto client = hesk::mqtt::NewClient(options.broker, options.brokerPort, backend::kAppName);
  if (!client) return 1;
  std::shared_ptr<hesk::mqtt::Client> mqtt = std::move(*client);

  auto branding = tav::branding::NewHandler(tav::branding::BuiltSelectableHybrid(),
                                            tav::branding::BuiltAdvancedSettings());
  const auto flags = branding->GetBrandingFlags();

  tav::config::Options configOptions;
  configOptions.configFile = options.config;
  configOptions.selectableHybridOperatingRange = flags.at(tav::branding::kSelectableHybridOperatingRange);
  auto configHandler = tav::config::NewHandler(configOptions, notifications, mqtt);
  if (!configHandler) hlog::Fatal(std::string("error creating configuration handler: ") + configHandler.error().message);
  std::shared_ptr<tav::config::Handler> config = std::move(*configHandler);

  auto queue = std::make_shared<tav::types::NewChargingProcessQueue>(tav::types::NewChargingProcessQueue::kCapacity);
  std::shared_ptr<tav::evse::Handler> evses = tav::evse::NewHandler(*mqtt, queue);
  std::shared_ptr<tav::supervisor::Supervisor> supervisor =
      tav::supervisor::NewSupervisor(mqtt.get(), config, evses, queue, service->get());

  auto routes = backend::RouteTable(tav::config::Routes(config), tav::evse::Routes(evses), supervisor,
                                    flags.at(tav::branding::kAdvancedSettingsEnable));
  if (options.listenprotocol == "unix") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options.listen).parent_path(), ec);
  }
  auto server = hesk::rest::NewServer(backend::kRestBase, options.listen, options.listenprotocol,
                                      options.listengroup, routes);
  if (!server) return 1;
  // The HTTP layer's own tasks serve the API: no task of ours waits for it.
  if (auto r = (*server)->Start(); !r) hlog::Fatal(r.error().message);

  if (auto r = (*service)->Serve(); !r) hlog::Fatal(std::string("error serving dbus service: ") + r.error().message);

  hlog::Info("CTRL+C to terminate the program");
  hesk::signals::ReturnFreedMemory();
  hesk::signals::WaitForStopSignal();

  hlog::Debug("Exiting...");
  evses->Destructor();
  supervisor->Destructor();
  config->Destructor();
  branding->Destructor();
  mqtt->Close();
  (*server)->Stop();
  // The D-Bus service and the remaining objects go with the process; a flood
  // still being counted gets its summary line first.
  hlog::Flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
