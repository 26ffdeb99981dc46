/*
 * Serves the FTP export settings over REST. The factory function asks once whether an exporter is
 * enabled, builds the handler around the FTP library and registers the routes that call it.
 * Reading, storing and resetting are left to ServerSettings, which serialises them and withholds
 * the password.
 */
#include "norvane/devconfig/ftp.h"

#include "norvane/devconfig/settings.h"

namespace hesk::norvane::devconfig {
namespace {

class FTPHandler : public FTPConfigHandler {
 public:
  FTPHandler(std::unique_ptr<ftp::Handler> lib, bool enabled) : settings_(std::move(lib)), ftpenabled_(enabled) {}

  rest::Response GetFTPEnabled(const rest::Request&) override { return EnabledAnswer(ftpenabled_); }

  rest::Response GetFTPConfig(const rest::Request&) override { return settings_.Get(); }

  rest::Response PostFTPConfig(const rest::Request& r) override {
    ftp::ServerConfig c;
    if (auto error = DecodeBody(r.Body, c)) return rest::NewOrderedJSONResponse(400, "error decoding" + *error);
    // An empty password in the decoded settings makes Store reuse the stored one when the account
    // matches.
    return settings_.Store(std::move(c));
  }

  rest::Response ResetFTPConfig(const rest::Request&) override { return settings_.Reset(); }

  rest::Response TestFTPConfig(const rest::Request&) override {
    // 502 sets a failed test apart from the 400 that a bad settings body gets.
    if (auto ok = settings_.lib().TestSettings(); !ok) return rest::NewOrderedJSONResponse(502, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  ServerSettings<ftp::Handler> settings_;
  const bool ftpenabled_;
};

}  // namespace

bool GetFTPEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld"}); }

std::unique_ptr<FTPConfigHandler> NewFTPConfigHandler(rest::Server& server, ftp::Options options) {
  auto h = std::make_unique<FTPHandler>(ftp::NewHandler(std::move(options)), GetFTPEnabled());
  // The routes keep this raw pointer. Returning h moves ownership but not the object, so the
  // pointer stays valid until the caller destroys the handler; no route may be called after that.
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
