/*
 * Builds the route table of the service's REST server and starts serving it. AddRestAPI ties each
 * path to a handler and, for most routes, to the role it requires; the serial and gundrel routes
 * appear only when their switch is on and a handler is given. StartRestAPI then opens the
 * listener, hands it to that server and starts it, so the routes have to be added first. The old
 * firmware-update path is answered with a redirect whose target ResolveReference works out from
 * the request path.
 */
#include "norvane/rest/rest.h"

#include <vector>

#include "foundation/log/log.h"
#include "norvane/devconfig/devinfos.h"
#include "norvane/devconfig/devstatus.h"
#include "norvane/devconfig/gundrel.h"
#include "norvane/downloadlogs/downloadlogs.h"
#include "norvane/licenses/licenses.h"
#include "norvane/network/network.h"
#include "norvane/serial/serial.h"

#ifndef NORVANE_VERSION
// Each of these values can be set by the build. A definition given there has to be a quoted
// string, as it initialises a std::string.
#define NORVANE_VERSION "4.3.4"
#endif
#ifndef NORVANE_CSV_FEATURE
#define NORVANE_CSV_FEATURE "true"
#endif
#ifndef NORVANE_FTP_FEATURE
#define NORVANE_FTP_FEATURE "true"
#endif
#ifndef NORVANE_SMTP_FEATURE
#define NORVANE_SMTP_FEATURE "true"
#endif
#ifndef NORVANE_SERIAL_FEATURE
#define NORVANE_SERIAL_FEATURE "true"
#endif
#ifndef NORVANE_GUNDREL_FEATURE
#define NORVANE_GUNDREL_FEATURE "true"
#endif
#ifndef NORVANE_NTP_FEATURE
#define NORVANE_NTP_FEATURE "true"
#endif
#ifndef NORVANE_TIMESYNC_FEATURE
#define NORVANE_TIMESYNC_FEATURE "true"
#endif

namespace hesk::norvane::restapi {

// The values are assigned by position, so their order must match the members of Features. A swap
// would still compile, since all of them are texts.
Features BuiltFeatures() {
  return Features{NORVANE_VERSION,        NORVANE_CSV_FEATURE,     NORVANE_FTP_FEATURE, NORVANE_SMTP_FEATURE,
                  NORVANE_SERIAL_FEATURE, NORVANE_GUNDREL_FEATURE, NORVANE_NTP_FEATURE, NORVANE_TIMESYNC_FEATURE};
}

bool ParseBool(const std::string& t) {
  return t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True";
}

bool IsTrue(const std::string& t) { return t == "true"; }

// For "/api/norvane/firmware/update" and "../../fennic/update" the folder parts are api, norvane,
// firmware. Two ".." leave api, then fennic is added and update becomes the last element, giving
// "/api/fennic/update". The base must begin with a slash.
std::string ResolveReference(const std::string& base, const std::string& reference) {
  if (!reference.empty() && reference.front() == '/') return reference;
  // Start from the base's folder, then walk the reference's elements.
  std::vector<std::string> parts;
  // Starting at 1 skips the leading slash. The text after the base's last slash is never added, so
  // "/a/b" contributes only "a".
  size_t start = 1;
  for (size_t slash; (slash = base.find('/', start)) != std::string::npos; start = slash + 1)
    parts.push_back(base.substr(start, slash - start));
  start = 0;
  std::string last;
  for (;;) {
    size_t slash = reference.find('/', start);
    std::string part = reference.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool end = slash == std::string::npos;
    // A ".." above the root is ignored. Empty elements in the middle are dropped, but an empty
    // last one is kept, so "x/" retains its trailing slash.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !(part.empty() && !end)) {
      if (end)
        last = part;
      else
        parts.push_back(part);
    }
    if (end) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out + "/" + last;
}

// The empty result goes with a response already written through w, so there is no Response to
// return.
std::optional<rest::Response> RedirectFirmwareUpdateStatus(rest::ResponseWriter& w, const rest::Request& r) {
  constexpr const char* kTarget = "../../fennic/update";
  log::Debugf("Redirect deprecated request {} to fennic app ({})", r.Path, kTarget);
  std::string location = ResolveReference(r.Path, kTarget);
  w.SetHeader("Location", location);
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  // The short HTML body is for GET only; other methods get just the status and headers.
  if (r.Method == "GET") w.Write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
  return std::nullopt;
}

std::unique_ptr<rest::Server> AddRestAPI(const Handlers& h, bool serialInterfacesFeature, bool gundrelFeature) {
  auto server = rest::MakeServer(kBaseURL);
  // The lambdas capture these pointers by value because they run long after h may be gone. The
  // objects behind them must outlive the server.
  auto* status = h.status;
  auto* net = h.network;
  server->AddAuthRoute("GET", "", "user", devconfig::HandleGetDeviceInfos);
  server->AddRoute("GET", "/creationyear", devconfig::HandleGetCreationYear);
  server->AddAuthRoute("GET", "/status", "user", [status](const rest::Request& r) { return status->HandleGetSystemStatus(r); });
  server->AddAuthRoute("GET", "/devicestatus", "user",
                       [status](const rest::Request& r) { return status->HandleGetDeviceStatus(r); });
  server->AddAuthRoute("GET", "/deviceusage", "user",
                       [status](const rest::Request& r) { return status->HandleGetDeviceUsage(r); });
  server->AddAuthRouteWithWriter("GET", "/firmware/update", "user", RedirectFirmwareUpdateStatus);
  server->AddAuthRoute("POST", "/reboot", "admin", [status](const rest::Request& r) { return status->HandlePostReboot(r); });
  server->AddAuthRoute("POST", "/factoryreset", "admin",
                       [status](const rest::Request& r) { return status->HandlePostFactoryReset(r); });
  server->AddAuthRoute("GET", "/network", "user", [net](const rest::Request& r) { return net->HandleGetNetwork(r); });
  server->AddAuthRoute("PUT", "/network", "admin", [net](const rest::Request& r) { return net->HandlePutNetwork(r); });
  // Without both the switch and a handler the route is not added at all. The same holds for the
  // gundrel pair below.
  if (serialInterfacesFeature && h.serial) server->AddAuthRoute("GET", "/serial-interfaces", "user", serial::ListingHandler(h.serial));
  if (gundrelFeature && h.gundrel) {
    auto* g = h.gundrel;
    server->AddAuthRoute("GET", "/gundrel/config", "admin", [g](const rest::Request& r) { return g->HandleGetGundrelConfig(r); });
    server->AddAuthRoute("PUT", "/gundrel/config", "admin", [g](const rest::Request& r) { return g->HandlePutGundrelConfig(r); });
  }
  // Both references are formed here, so logs and licenses must not be null whatever the switches
  // say.
  downloadlogs::AddRoutes(*server, *h.logs);
  licenses::AddRoutes(*server, *h.licenses);
  return server;
}

void StartRestAPI(const std::string& listen, const std::string& protocol, const std::string& group,
                  rest::Server& server) {
  log::Info("Listening on: " + protocol + ":" + listen + " with URI: " + kBaseURL);
  // Fatalf ends the program, so the listener is moved from only when it was opened.
  auto listener = rest::Listen(protocol, listen, group);
  if (!listener) log::Fatalf("cannot serve REST: {}", listener.error().message);
  server.SetListener(std::move(*listener));
  if (auto ok = server.Start(); !ok) log::Fatalf("failed to start http server: {}", ok.error().message);
}

}  // namespace hesk::norvane::restapi
