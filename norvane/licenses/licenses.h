#pragma once
// Licence downloads: ZIP archives of the system's licence documents and of
// those of the installed applications.
#include <memory>
#include <optional>

#include "foundation/clock/clock.h"
#include "foundation/rest/rest.h"

namespace hesk::norvane::licenses {

// Below the path root, with the leading parts cut from the entry names.
inline constexpr const char* kSystemLicenses = "/usr/share/common-licenses";  // names "common-licenses/..."
inline constexpr const char* kAppLicenses = "/apps/licenses";                // names "licenses/..."

class Handler {
 public:
  virtual ~Handler() = default;
  // GET "/licenses/system" and GET "/licenses/app".
  virtual std::optional<rest::Response> DownloadSystemLicenses(rest::ResponseWriter& w, const rest::Request& r) = 0;
  virtual std::optional<rest::Response> DownloadAppLicenses(rest::ResponseWriter& w, const rest::Request& r) = 0;
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<clock::Clock> clock = clock::NewSystemClock());

// Adds "/licenses/system" and "/licenses/app" (role "admin") in this order.
// The handler must outlive the server.
void AddRoutes(rest::Server& server, Handler& handler);

}  // namespace hesk::norvane::licenses
