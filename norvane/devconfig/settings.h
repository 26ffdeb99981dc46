#pragma once
// What the export settings handlers (CSV, FTP/SFTP, SMTP) share: whether an
// exporting application is enabled, decoding a request body, and stored
// server settings whose password is never shown and is kept when a change
// leaves it out.
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/config/config.h"
#include "foundation/json/nlohmann.h"
#include "foundation/rest/rest.h"

namespace hesk::norvane::devconfig {

// True when "heskpkg list-enabled" names one of the applications; a tool that
// cannot be run or prints no JSON array of names counts as none enabled.
bool AnyAppEnabled(std::initializer_list<const char*> apps);

// The answer on ".../enabled": 204, or 404 when no exporter is enabled.
inline rest::Response EnabledAnswer(bool enabled) { return rest::NewEmptyResponseWithStatus(enabled ? 204 : 404); }

// Decodes the first JSON value of body into out; the decoder's text when it
// cannot.
template <class T>
std::optional<std::string> DecodeBody(const std::string& body, T& out) {
  try {
    auto j = config::ParseFirst<nlohmann::json>(body);
    if (!j) return j.error().message;
    j->get_to(out);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The stored settings of one export server behind its library (ftp::Handler,
// smtp::Handler: GetConfig, AddServer, DeleteServer; SameAccount found beside
// its ServerConfig).  Reading and changing are serialised so that the reuse of
// the stored password sees the settings it is checked against.
template <class Lib>
class ServerSettings {
 public:
  explicit ServerSettings(std::unique_ptr<Lib> lib) : lib_(std::move(lib)) {}

  Lib& lib() { return *lib_; }

  // 200 with the stored settings without their password; 500 when unreadable.
  rest::Response Get() {
    std::lock_guard lock(mutex_);
    auto c = lib_->GetConfig();
    if (!c) return rest::NewOrderedJSONResponse(500, c.error().message);
    c->password.clear();
    return rest::NewOrderedJSONResponse(200, nlohmann::ordered_json(*c));
  }

  // Stores c (400 with the library's text when it refuses).  An empty
  // password keeps the stored one, but the stored secret goes only to the
  // server and account it was given for: another account is stored with the
  // empty password, or, where the settings need a password (NeedsPassword
  // beside ServerConfig), refused with 400 "No password specified".
  template <class Config>
  rest::Response Store(Config c) {
    std::lock_guard lock(mutex_);
    if (c.password.empty()) {
      auto stored = lib_->GetConfig();
      if (!stored) return rest::NewOrderedJSONResponse(500, stored.error().message);
      if (SameAccount(c, *stored)) {
        c.password = stored->password;
      } else if (!stored->password.empty() && NeedsPassword(c)) {
        return rest::NewJSONResponseWithStatus(400, "No password specified");
      }
    }
    if (auto ok = lib_->AddServer(c); !ok) return rest::NewOrderedJSONResponse(400, ok.error().message);
    return rest::NewEmptyResponse();
  }

  // Deletes the stored settings; 500 when that fails.
  rest::Response Reset() {
    std::lock_guard lock(mutex_);
    if (auto ok = lib_->DeleteServer(); !ok) return rest::NewOrderedJSONResponse(500, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Lib> lib_;
};

}  // namespace hesk::norvane::devconfig
