#pragma once
// The SMTP server and recipient of the device's mail: settings
// ("/cfglog/system/smtp.json") and credentials ("/cfglog/auth/smtp.json",
// owner-only, password in Base64), and sending a message through libcurl,
// with STARTTLS and PLAIN login when configured.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/error/error.h"
#include "norvane/ftp/credentials.h"

namespace hesk::norvane::smtp {

// Below the path root.
inline constexpr const char* kConfigFile = "/cfglog/system/smtp.json";
inline constexpr const char* kAuthFile = "/cfglog/auth/smtp.json";

struct ServerGeneralConfig {
  std::string recipient;
  std::string server;
  int port = 0;
  bool tls = false;
  bool authentication = false;
  bool operator==(const ServerGeneralConfig&) const = default;
};
HESK_JSON_FIELDS(ServerGeneralConfig, recipient, server, port, tls, authentication)

// User name and password, with the settings they were stored with.
using ServerAuth = credentials::Credentials<ServerGeneralConfig>;

struct ServerConfig {
  std::string recipient;
  std::string server;
  int port = 0;
  bool tls = false;
  bool authentication = false;
  std::string username;
  std::string password;
  bool operator==(const ServerConfig&) const = default;
};
HESK_JSON_FIELDS(ServerConfig, recipient, server, port, tls, authentication, username, password)

// True when both name the same server and account, so that a stored password
// may be reused for them.
bool SameAccount(const ServerConfig& a, const ServerConfig& b);

// Only a server that wants a login needs a password.
inline bool NeedsPassword(const ServerConfig& c) { return c.authentication; }

bool ValidRecipient(const std::string& address);
Result<void> ValidateServerConfig(const ServerConfig& c);

// The MIME part of one attachment (.csv or .zip), Base64 in lines of 76.
Result<std::string> CreateAttachment(const std::string& path);
std::string PrepareAttachment(const std::string& bytes);

// The test message: From (host name and recipient), To, Subject (CR and LF
// removed), an empty line and the body.
std::string TestMessage(const std::string& hostname, const std::string& recipient, const std::string& subject,
                        const std::string& body);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> AddServer(ServerConfig c) = 0;
  virtual Result<void> DeleteServer() = 0;
  // Creates both files with empty settings when they are missing.  Without
  // credentials (empty user name and password) when those were stored with
  // other settings.
  virtual Result<ServerConfig> GetConfig() = 0;
  virtual Result<void> SendMail(const std::string& message, const std::vector<std::string>& attachments) = 0;
};

struct Options {
  std::string configFile;  // kConfigFile under the root when empty
  std::string authFile;    // kAuthFile under the root when empty
  std::string caFile;      // certificate authorities; the system's when empty
  std::chrono::seconds timeout{30};
};

std::unique_ptr<Handler> NewHandler(Options options = {});

}  // namespace hesk::norvane::smtp
