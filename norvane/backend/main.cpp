// norvane: system configuration service.  Reads its options, creates the
// D-Bus service with its LED, SerialControl and Activation objects, the
// handlers of the settings, the REST route table, reports readiness to
// systemd, and on SIGINT or SIGTERM tears the handlers down in reverse order.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/signals/start.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "foundation/paths/paths.h"
#include "norvane/activation/activation.h"
#include "norvane/backend/leftovers.h"
#include "norvane/backend/options.h"
#include "norvane/devconfig/csv.h"
#include "norvane/devconfig/devstatus.h"
#include "norvane/devconfig/ftp.h"
#include "norvane/devconfig/gundrel.h"
#include "norvane/devconfig/smtp.h"
#include "norvane/devconfig/time.h"
#include "norvane/downloadlogs/downloadlogs.h"
#include "norvane/led/led.h"
#include "norvane/licenses/licenses.h"
#include "norvane/network/network.h"
#include "norvane/publish/publish.h"
#include "norvane/rest/rest.h"
#include "norvane/serial/serial.h"

namespace hlog = hesk::log;
namespace nv = hesk::norvane;

namespace {
// Ends the process without running static destructors: the time-zone task
// may still be running.
[[noreturn]] void ExitNow(int status) {
  hlog::Flush();  // the summary of a flood still being counted
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
}  // namespace

int main(int argc, char** argv) {
  // 1. to 3.: stop signals, command line, help and version, logger.
  const auto features = nv::restapi::BuiltFeatures();
  const auto options = hesk::signals::Start(
      argc, argv, nv::backend::ParseOptions,
      {.usage = nv::backend::Usage(), .version = features.Version, .helpTo = stdout});

  // Before anything is written: what writes cut off by a crash left behind.
  nv::backend::RemoveLeftovers(options.config);

  // 4. Fill the time-zone cache beside the start-up.
  std::thread([] {
    if (auto r = nv::devconfig::CachedTimezoneList(); !r)
      hlog::Errorf("failed to retrieve cached time zone list: {}", r.error().message);
  }).detach();

  // 5., 6., 7.
  auto service = hesk::dbus::NewService(hesk::dbus::BusName(nv::backend::kServiceWord));
  if (!service) hlog::Fatalf("failed to create DBus service: {}", service.error().message);
  auto notes = hesk::notification::NewClient(nv::backend::kAppName);
  if (!notes) hlog::Fatalf("error creating notification client: {}", notes.error().message);
  nv::devconfig::SetTimezoneFromPreset();

  // 8., 9., 10.
  auto leds = nv::led::NewLEDHandlers(**service);
  if (!leds) hlog::Fatalf("failed to create LED handlers: {}", leds.error().message);
  auto registry = nv::serial::NewConfigHandler(**service, options.config, leds->sensor);
  if (!registry) {
    hlog::Errorf("failed to create config handler: {}", registry.error().message);
    leds->service->Destructor();
    ExitNow(1);
  }
  auto activation = nv::activation::NewHandler(**service, nv::activation::Options{.networkLed = leds->network});
  if (!activation) {
    hlog::Errorf("failed to create activation handler: {}", activation.error().message);
    leds->service->Destructor();
    ExitNow(1);
  }

  // 11.
  if (auto r = (*service)->Serve(); !r) hlog::Fatalf("failed to run DBus server: {}", r.error().message);

  // 12.
  auto status = nv::devconfig::NewStatusHandler(**notes);
  auto network = nv::network::NewHandler();

  // 13. Service announcement only where the device's presets ask for it.
  std::unique_ptr<nv::publish::Handler> announcement;
  const std::string avahi = hesk::paths::Under(nv::publish::kPresetDir);
  struct stat st {};
  if (::stat(avahi.c_str(), &st) == 0 || errno != ENOENT) {
    std::shared_ptr<hesk::mqtt::Client> mqttClient;
    auto client = hesk::mqtt::NewClient(options.broker, options.brokerPort, nv::backend::kClientId);
    if (client) {
      mqttClient = std::move(*client);
    } else if (std::filesystem::exists(std::filesystem::path(avahi) / nv::publish::kModbusScript)) {
      hlog::Fatalf("failed to connect to MQTT broker: {}", client.error().message);
    }
    announcement = nv::publish::NewHandler(mqttClient, avahi);
  }

  // 14. Routes 1 to 21.
  const bool serialFeature = nv::restapi::ParseBool(features.DevSetSerialInterfacesFeature);
  const bool gundrelFeature = nv::restapi::ParseBool(features.DevSetGundrelFeature);
  std::unique_ptr<nv::devconfig::GundrelHandler> gundrel;
  if (gundrelFeature) gundrel = nv::devconfig::NewGundrelHandler();
  auto logs = nv::downloadlogs::NewHandler();
  auto licenses = nv::licenses::NewHandler();
  auto server = nv::restapi::AddRestAPI(
      {*registry, status.get(), network.get(), gundrel.get(), logs.get(), licenses.get()}, serialFeature,
      gundrelFeature);

  // 15. Routes 22 to 34.
  std::unique_ptr<nv::devconfig::CSVConfigHandler> csv;
  std::unique_ptr<nv::devconfig::FTPConfigHandler> ftp;
  std::unique_ptr<nv::devconfig::SMTPConfigHandler> smtp;
  if (nv::restapi::IsTrue(features.DevSetCSVFeature)) csv = nv::devconfig::NewCSVConfigHandler(*server);
  if (nv::restapi::IsTrue(features.DevSetFTPFeature)) ftp = nv::devconfig::NewFTPConfigHandler(*server);
  if (nv::restapi::IsTrue(features.DevSetSMTPFeature)) smtp = nv::devconfig::NewSMTPConfigHandler(*server);

  // 16. Routes 35 to 39.
  auto time = nv::devconfig::NewTimeHandler(*server, nv::restapi::ParseBool(features.DevSetNTPFeature),
                                            nv::restapi::ParseBool(features.DevSetTimesyncTimerFeature));

  // 17., 18.
  nv::restapi::StartRestAPI(options.listen, options.listenprotocol, options.listengroup, *server);
  if (auto r = nv::backend::NotifyReady(); !r) hlog::Errorf("error while notifying daemon: {}", r.error().message);

  // 19.
  hlog::Info("SIGINT or SIGTERM to terminate the program");
  hesk::signals::ReturnFreedMemory();
  hesk::signals::WaitForStopSignal();

  hlog::Warning("Exiting Program");
  if (announcement) {
    announcement->Destructor();
    hlog::Info("service announcement stopped");
  }
  (*activation)->Destructor();
  hlog::Info("activation trigger stopped");
  leds->service->Destructor();
  hlog::Info("LEDs stopped");
  // The REST server, the D-Bus connection and the other handlers end with
  // the process; the time-zone task may still wait for its tool.
  ExitNow(0);
}
