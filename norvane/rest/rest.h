#pragma once
// The service's REST server under "/api/norvane": its route table in the
// order the routes are matched, the build-time switches that decide which
// optional routes exist, and starting the listener.
#include <memory>
#include <optional>
#include <string>

#include "foundation/rest/rest.h"

namespace hesk::norvane::serial {
class ConfigHandler;
}
namespace hesk::norvane::network {
class Handler;
}
namespace hesk::norvane::downloadlogs {
class Handler;
}
namespace hesk::norvane::licenses {
class Handler;
}
namespace hesk::norvane::devconfig {
class StatusHandler;
class GundrelHandler;
}

// Named restapi, not rest, so that hesk::rest stays reachable as rest::.
namespace hesk::norvane::restapi {

inline constexpr const char* kBaseURL = "/api/norvane";

// Build-time values, as texts.
struct Features {
  std::string Version = "4.3.4";
  std::string DevSetCSVFeature = "true";
  std::string DevSetFTPFeature = "true";
  std::string DevSetSMTPFeature = "true";
  std::string DevSetSerialInterfacesFeature = "true";
  std::string DevSetGundrelFeature = "true";
  std::string DevSetNTPFeature = "true";
  std::string DevSetTimesyncTimerFeature = "true";
};

// The values this program was built with.
Features BuiltFeatures();

// "1", "t", "T", "TRUE", "true", "True" are true; everything else false.
bool ParseBool(const std::string& text);
// Only exactly "true".
bool IsTrue(const std::string& text);

// The handlers behind routes 1 to 21 (serial and gundrel may be null when
// their switch is off).
struct Handlers {
  std::shared_ptr<serial::ConfigHandler> serial;
  devconfig::StatusHandler* status = nullptr;
  network::Handler* network = nullptr;
  devconfig::GundrelHandler* gundrel = nullptr;
  downloadlogs::Handler* logs = nullptr;
  licenses::Handler* licenses = nullptr;
};

// Makes the server with its base and adds the device, status, firmware
// redirect, reboot and reset, network, serial-interface, gundrel, log and
// licence routes, in that order.
std::unique_ptr<rest::Server> AddRestAPI(const Handlers& handlers, bool serialInterfacesFeature,
                                         bool gundrelFeature);

// Answers 301 to the firmware-update status of the system service:
// "../../fennic/update" relative to the request path.
std::optional<rest::Response> RedirectFirmwareUpdateStatus(rest::ResponseWriter& w, const rest::Request& r);

// A relative reference resolved against an absolute path.
std::string ResolveReference(const std::string& base, const std::string& reference);

// Opens the listener and serves on a task of the server's own.  A listener
// that cannot be opened, or a server that cannot start, ends the program:
// one line at critical, status 1.
void StartRestAPI(const std::string& listen, const std::string& protocol, const std::string& group,
                  rest::Server& server);

}  // namespace hesk::norvane::restapi
