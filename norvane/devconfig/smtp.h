#pragma once
// REST side of the mail settings: GET "/smtp/enabled", GET and POST
// "/smtp/config", POST "/smtp/config/reset", PUT "/smtp/test".
#include <memory>

#include "foundation/rest/rest.h"
#include "norvane/smtp/smtp.h"

namespace hesk::norvane::devconfig {

class SMTPConfigHandler {
 public:
  virtual ~SMTPConfigHandler() = default;
  virtual rest::Response GetSMTPEnabled(const rest::Request&) = 0;
  virtual rest::Response GetSMTPConfig(const rest::Request&) = 0;
  virtual rest::Response PostSMTPConfig(const rest::Request&) = 0;
  virtual rest::Response ResetSMTPConfig(const rest::Request&) = 0;
  virtual rest::Response TestSMTPConfig(const rest::Request&) = 0;
};

// True when "heskpkg list-enabled" names harvel, ivrane, pomeld or vitomar.
bool GetSMTPEnabled();

// Creates the handler and adds its five routes: GET "/smtp/enabled" and
// "/smtp/config" and PUT "/smtp/test" for "user", POST "/smtp/config" and
// "/smtp/config/reset" for "admin".
std::unique_ptr<SMTPConfigHandler> NewSMTPConfigHandler(rest::Server& server, smtp::Options options = {});

}  // namespace hesk::norvane::devconfig
