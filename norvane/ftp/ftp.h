#pragma once
// The FTP or SFTP server that the device's exporting applications upload to:
// its settings ("/cfglog/system/ftp.json") and credentials
// ("/cfglog/auth/ftp.json", owner-only, password in Base64), a login test
// and the upload itself.  FTP and SFTP go through libcurl; an SFTP server's
// host key must be listed in the device's known-hosts file.
#include <chrono>
#include <memory>
#include <string>

#include "foundation/config/config.h"
#include "foundation/error/error.h"
#include "norvane/ftp/credentials.h"

namespace hesk::norvane::ftp {

// Below the path root.
inline constexpr const char* kConfigFile = "/cfglog/system/ftp.json";
inline constexpr const char* kAuthFile = "/cfglog/auth/ftp.json";
// The SSH host keys the device trusts (OpenSSH known_hosts format); a server
// whose key is not listed here is refused.
inline constexpr const char* kKnownHostsFile = "/cfglog/auth/ssh_known_hosts";

enum Protocol : int { kFTP = 0, kSFTP = 1 };

struct ServerGeneralConfig {
  int protocol = 0;
  std::string server;
  int port = 0;
  std::string ftpmode;  // "passive" or active
  bool operator==(const ServerGeneralConfig&) const = default;
};
HESK_JSON_FIELDS(ServerGeneralConfig, protocol, server, port, ftpmode)

// User name and password, with the settings they were stored with.
using ServerAuth = credentials::Credentials<ServerGeneralConfig>;

struct ServerConfig {
  int protocol = 0;
  std::string server;
  int port = 0;
  std::string ftpmode;
  std::string username;
  std::string password;
  bool operator==(const ServerConfig&) const = default;
};
HESK_JSON_FIELDS(ServerConfig, protocol, server, port, ftpmode, username, password)

// True when both configurations name the same server and account, so that a
// stored password may be reused for them.
bool SameAccount(const ServerConfig& a, const ServerConfig& b);

// An FTP or SFTP password may be empty.
inline bool NeedsPassword(const ServerConfig&) { return false; }

// "Invalid protocol specified", "No FTP server specified", "Invalid port
// number", "No username specified".
Result<void> Validate(const ServerConfig& c);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> AddServer(ServerConfig c) = 0;
  virtual Result<void> DeleteServer() = 0;
  // Creates both files with empty settings when they are missing.  Without
  // credentials (empty user name and password) when those were stored with
  // other settings.
  virtual Result<ServerConfig> GetConfig() = 0;
  // Logs in to the stored server.
  virtual Result<void> TestSettings() = 0;
  virtual Result<void> Upload(const std::string& localPath, const std::string& remoteDir) = 0;
};

struct Options {
  std::string configFile;  // kConfigFile under the root when empty
  std::string authFile;    // kAuthFile under the root when empty
  std::string knownHosts;  // kKnownHostsFile under the root when empty
  std::chrono::seconds timeout{10};
};

std::unique_ptr<Handler> NewHandler(Options options = {});

}  // namespace hesk::norvane::ftp
