// kaviro: the EEBUS wallbox driver.  Reads its options, takes its D-Bus name
// (so that a second instance ends before it touches the broker), creates the
// MQTT client, the configuration list, the heartbeat manager's object and the
// EEBUS client with its exported object, serves MaxChargingCurrent and REST,
// and on SIGINT or SIGTERM tears down in reverse order: the run loop stops,
// the client checks out at the heartbeat manager, then the MQTT client closes.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/rest/rest.h"
#include "foundation/signals/start.h"
#include "kaviro/backend/options.h"
#include "kaviro/configuration/configuration.h"
#include "kaviro/eebus/eebus.h"
#include "kaviro/evsehandler/evsehandler.h"

namespace backend = hesk::kaviro::backend;
namespace hlog = hesk::log;
namespace kv = hesk::kaviro;

namespace {
[[noreturn]] void ExitNow(int status) {
  hlog::Flush();  // the summary of a flood still being counted
  std::fflush(nullptr);
  std::_Exit(status);
}
}  // namespace

int main(int argc, char** argv) {
  // 1. to 3.: stop signals, command line, help and version, logger.
  const auto options = hesk::signals::Start(argc, argv, backend::ParseOptions,
                                            {.usage = backend::Usage(), .version = backend::Version()});

  // 4.
  auto service = hesk::dbus::NewService(hesk::dbus::BusName(kv::evsehandler::kServiceWord));
  if (!service) {
    hlog::Error(service.error().message);
    ExitNow(1);
  }

  // 5., 6.
  auto client = hesk::mqtt::NewClient(options.broker, options.brokerPort, backend::kClientId);
  if (!client) ExitNow(1);
  std::shared_ptr<hesk::mqtt::Client> mqtt = std::move(*client);
  // The first records wait until the engine has told what it holds.
  auto config = kv::configuration::NewHandler(options.config, mqtt, kv::evsehandler::kManufacturer, false);

  // 7., 8.
  auto bus = hesk::dbus::SystemBus();
  if (!bus) hlog::Fatalf("D-Bus error: cannot establish connection to system bus: {}", bus.error().message);
  auto heartbeat = std::make_shared<hesk::dbus::Proxy>(*bus, hesk::dbus::BusName("lumora_heartbeat1"),
                                                       hesk::dbus::ObjectPath("lumora_heartbeat1"));

  // 9.
  auto eebus = kv::eebus::NewEEBus(mqtt, config, heartbeat);
  auto evse = kv::evsehandler::NewEVSE(eebus, service->get());
  if (!evse) {
    hlog::Error(evse.error().message);
    ExitNow(1);
  }

  // 10.
  const std::string listen = backend::ListenAddress(options);
  if (options.listenprotocol == "unix") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(listen).parent_path(), ec);
  }
  auto server = hesk::rest::NewServer(backend::kRestBase, listen, options.listenprotocol, options.listengroup,
                                      kv::evsehandler::Routes(*evse));
  if (!server) ExitNow(1);
  // The HTTP layer's own tasks serve the API: no task of ours waits for it.
  if (auto r = (*server)->Start(); !r) hlog::Fatal(r.error().message);

  // 11.
  if (auto r = (*service)->Serve(); !r) {
    hlog::Error(r.error().message);
    ExitNow(1);
  }

  // 12.
  hlog::Info("SIGINT or SIGTERM to terminate the program");
  hesk::signals::ReturnFreedMemory();
  hesk::signals::WaitForStopSignal();

  // 13.
  hlog::Warning("exiting");
  (*evse)->Destructor();
  config->Destructor();
  mqtt->Close();
  (*server)->Stop();
  // The D-Bus service and connection go with the process.
  ExitNow(0);
}
