#include "norvane/devconfig/ftp.h"

#include <mutex>

#include <algorithm>
#include <initializer_list>

#include "norvane/devconfig/respond.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {
namespace {

// True when "heskpkg list-enabled" names one of the applications; a tool that
// cannot be run or prints no JSON array of names counts as none enabled.
bool AnyAppEnabled(std::initializer_list<const char*> apps) {
  auto enabled = util::ListEnabledApps();
  if (!enabled) return false;
  for (const char* app : apps)
    if (std::find(enabled->begin(), enabled->end(), app) != enabled->end()) return true;
  return false;
}

class FTPHandler : public FTPConfigHandler {
 public:
  FTPHandler(std::unique_ptr<ftp::Handler> lib, bool enabled) : ftplib_(std::move(lib)), ftpenabled_(enabled) {}

  rest::Response GetFTPEnabled(const rest::Request&) override {
    return rest::NewEmptyResponseWithStatus(ftpenabled_ ? 204 : 404);
  }

  rest::Response GetFTPConfig(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    auto c = ftplib_->GetConfig();
    if (!c) return rest::NewJSONResponseWithStatus(500, c.error().message);
    c->password.clear();
    return OrderedJSON(200, nlohmann::ordered_json(*c));
  }

  rest::Response PostFTPConfig(const rest::Request& r) override {
    ftp::ServerConfig c;
    try {
      auto j = config::ParseFirst<nlohmann::json>(r.Body);
      if (!j) throw std::runtime_error(j.error().message);
      j->get_to(c);
    } catch (const std::exception& e) {
      return rest::NewJSONResponseWithStatus(400, std::string("error decoding") + e.what());
    }
    // Changes are serialised so that the reuse of the stored password below
    // sees the settings it is checked against.
    std::lock_guard lock(mutex_);
    if (c.password.empty()) {
      auto stored = ftplib_->GetConfig();
      if (!stored) return rest::NewJSONResponseWithStatus(500, stored.error().message);
      // The stored secret goes only to the server and account it was given for.
      if (!stored->password.empty() && !ftp::SameAccount(c, *stored))
        return rest::NewJSONResponseWithStatus(400, "No password specified");
      c.password = stored->password;
    }
    if (auto ok = ftplib_->AddServer(c); !ok) return rest::NewJSONResponseWithStatus(400, ok.error().message);
    return rest::NewEmptyResponse();
  }

  rest::Response ResetFTPConfig(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    if (auto ok = ftplib_->DeleteServer(); !ok) return rest::NewJSONResponseWithStatus(500, ok.error().message);
    return rest::NewEmptyResponse();
  }

  rest::Response TestFTPConfig(const rest::Request&) override {
    if (auto ok = ftplib_->TestSettings(); !ok) return rest::NewJSONResponseWithStatus(502, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<ftp::Handler> ftplib_;
  const bool ftpenabled_;
};

}  // namespace

bool GetFTPEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld"}); }

std::unique_ptr<FTPConfigHandler> NewFTPConfigHandler(rest::Server& server, ftp::Options options) {
  auto h = std::make_unique<FTPHandler>(ftp::NewHandler(std::move(options)), GetFTPEnabled());
  auto* p = h.get();
  server.AddAuthRoute("GET", "/ftp/enabled", "user", [p](const rest::Request& r) { return p->GetFTPEnabled(r); });
  server.AddAuthRoute("GET", "/ftp/config", "user", [p](const rest::Request& r) { return p->GetFTPConfig(r); });
  server.AddAuthRoute("POST", "/ftp/config", "admin", [p](const rest::Request& r) { return p->PostFTPConfig(r); });
  server.AddAuthRoute("POST", "/ftp/config/reset", "admin",
                      [p](const rest::Request& r) { return p->ResetFTPConfig(r); });
  server.AddAuthRoute("PUT", "/ftp/test", "user", [p](const rest::Request& r) { return p->TestFTPConfig(r); });
  return h;
}

}  // namespace hesk::norvane::devconfig
