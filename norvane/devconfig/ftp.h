#pragma once
// REST side of the FTP/SFTP export server: GET "/ftp/enabled", GET and POST
// "/ftp/config", POST "/ftp/config/reset", PUT "/ftp/test".
#include <memory>

#include "foundation/rest/rest.h"
#include "norvane/ftp/ftp.h"

namespace hesk::norvane::devconfig {

class FTPConfigHandler {
 public:
  virtual ~FTPConfigHandler() = default;
  virtual rest::Response GetFTPEnabled(const rest::Request&) = 0;
  virtual rest::Response GetFTPConfig(const rest::Request&) = 0;
  virtual rest::Response PostFTPConfig(const rest::Request&) = 0;
  virtual rest::Response ResetFTPConfig(const rest::Request&) = 0;
  virtual rest::Response TestFTPConfig(const rest::Request&) = 0;
};

// True when "heskpkg list-enabled" names harvel, ivrane or pomeld.
bool GetFTPEnabled();

// Creates the handler and adds its five routes: GET "/ftp/enabled" and
// "/ftp/config" and PUT "/ftp/test" for "user", POST "/ftp/config" and
// "/ftp/config/reset" for "admin".
std::unique_ptr<FTPConfigHandler> NewFTPConfigHandler(rest::Server& server, ftp::Options options = {});

}  // namespace hesk::norvane::devconfig
