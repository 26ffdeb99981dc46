#pragma once
// REST side of the CSV export format: GET "/csv/enabled", GET and PUT
// "/csv/config".
#include <memory>

#include "foundation/rest/rest.h"

namespace hesk::norvane::devconfig {

class CSVConfigHandler {
 public:
  virtual ~CSVConfigHandler() = default;
  virtual rest::Response GetCSVEnabled(const rest::Request&) = 0;  // 204, or 404 when no exporter is enabled
  virtual rest::Response GetCSVConfig(const rest::Request&) = 0;   // 200 with the format
  virtual rest::Response PutCSVConfig(const rest::Request&) = 0;   // 204, 400
};

// True when "heskpkg list-enabled" names one of the data-exporting
// applications (harvel, ivrane, pomeld).
bool GetCSVEnabled();

// Creates the handler and adds its three routes: GET "/csv/enabled" and
// "/csv/config" for "user", PUT "/csv/config" for "admin".
std::unique_ptr<CSVConfigHandler> NewCSVConfigHandler(rest::Server& server);

}  // namespace hesk::norvane::devconfig
