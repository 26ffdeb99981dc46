#pragma once
// The credentials file beside an export server's settings (FTP/SFTP, mail).
//
// The credentials record names the settings it was stored with: the two files
// are replaced one after the other, and credentials whose settings are not
// those of the settings file (a crash between the two writes) are not used,
// so a password never goes to a server it was not given for.  Files of older
// versions carry no settings and are taken as they are.
#include <optional>
#include <string>

#include "foundation/config/config.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"

namespace hesk::norvane::credentials {

template <class Settings>
struct Credentials {
  std::string username;
  std::string password;  // Base64 in the file, plain everywhere else
  std::optional<Settings> settings;
  bool operator==(const Credentials&) const = default;

  // Forgets user name and password (and logs why) when they were stored with
  // other settings than `current`, those of `configFile`.
  void KeepOnlyFor(const Settings& current, const std::string& authFile, const std::string& configFile) {
    if (!settings || *settings == current || (username.empty() && password.empty())) return;
    log::Warningf("The credentials in {} were stored with other settings than those in {}; they are not used.",
                  authFile, configFile);
    username.clear();
    password.clear();
  }
};

template <class BasicJsonType, class Settings,
          std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>
void to_json(BasicJsonType& j, const Credentials<Settings>& a) {
  j = BasicJsonType::object();
  j["username"] = a.username;
  j["password"] = a.password;
  if (a.settings) j["settings"] = *a.settings;
}

template <class BasicJsonType, class Settings,
          std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>
void from_json(const BasicJsonType& j, Credentials<Settings>& a) {
  config::detail::RequireObject(j);
  if (auto it = j.find("username"); it != j.end()) it->get_to(a.username);
  if (auto it = j.find("password"); it != j.end()) it->get_to(a.password);
  if (auto it = j.find("settings"); it != j.end()) a.settings = it->template get<Settings>();
}

}  // namespace hesk::norvane::credentials
