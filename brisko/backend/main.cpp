// brisko: driver of Walther-Werke wallboxes on RS-485 lines.  Reads its
// options, creates its clients and the EVSE driver library's handlers with
// the Walther-Werke driver, serves REST and D-Bus, and tears everything down
// in reverse order on SIGINT or SIGTERM.

#include <cstdio>
#include <filesystem>

#include "brisko/backend/options.h"
#include "brisko/evse/evse.h"
#include "evse/configuration/wallboxes/wallboxes.h"
#include "evse/evsehandler/evsehandler.h"
#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/signals/start.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "foundation/rest/rest.h"
#include "foundation/serial/serial.h"

namespace backend = hesk::brisko::backend;
namespace hlog = hesk::log;

int main(int argc, char** argv) {
  // Stop signals, command line, help and version, logger.
  const auto options = hesk::signals::Start(
      argc, argv, backend::ParseOptions, {.usage = backend::Usage(), .version = backend::Version(), .helpTo = stdout});

  auto notes = hesk::notification::NewClient(backend::kAppName);
  if (!notes) hlog::Fatal("error creating notification client: ", notes.error().message);

  auto service = hesk::dbus::NewService(hesk::dbus::BusName(backend::kServiceWord));
  if (!service) {
    hlog::Error(service.error().message);
    return 1;
  }
  auto serialClient = hesk::serial::NewClient(backend::kAppName);
  if (!serialClient) {
    hlog::Error(serialClient.error().message);
    return 1;
  }
  auto mqttClient = hesk::mqtt::NewClient(options.broker, options.brokerPort, backend::kClientId);
  if (!mqttClient) return 1;

  auto config = hesk::evse::configuration::NewHandler(options.config, notes->get(), mqttClient->get(),
                                                      backend::kManufacturer);
  auto evse = hesk::evse::evsehandler::NewSerialEVSEHandler(
      *config, hesk::brisko::evse::MakeSerialConstructor({}), mqttClient->get(), serialClient->get(), service->get(),
      backend::kManufacturer);

  const std::string listen = backend::ListenAddress(options);
  if (options.listenprotocol == "unix") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(listen).parent_path(), ec);
  }
  auto server = hesk::rest::NewServer(backend::kRestBase, listen, options.listenprotocol, options.listengroup,
                                      hesk::evse::evsehandler::Routes(*evse));
  if (!server) return 1;
  // The HTTP layer's own tasks serve the API: no task of ours waits for it.
  if (auto r = (*server)->Start(); !r) hlog::Fatal(r.error().message);

  if (auto r = (*service)->Serve(); !r) {
    hlog::Error(r.error().message);
    hlog::Flush();
    std::_Exit(1);
  }

  hlog::Info("SIGINT or SIGTERM to terminate the program");
  hesk::signals::ReturnFreedMemory();
  hesk::signals::WaitForStopSignal();

  hlog::Warning("exiting");
  if (auto r = evse->Destructor(); !r) hlog::Errorf("Error from evse handler destructor: {}", r.error().message);
  if (auto r = config->Destructor(); !r) {
    hlog::Errorf("Error from configuration handle destructor: {}", r.error().message);
  }
  (*mqttClient)->Close();
  (*server)->Stop();
  // The D-Bus object and the handlers go with the process; a flood still
  // being counted gets its summary line first.
  hlog::Flush();
  std::_Exit(0);
}
