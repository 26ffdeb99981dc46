/*
 * Serves the mail settings over REST, with reading, storing and resetting left to ServerSettings.
 * The test route goes straight to the library instead: it takes the recipient from the stored
 * settings, builds a message from the request's subject and body and sends it. Whether an exporter
 * is enabled is asked once, when the handler is made.
 */
#include "norvane/devconfig/smtp.h"

#include <unistd.h>

#include "norvane/devconfig/settings.h"

namespace hesk::norvane::devconfig {
namespace {

struct TestMail {
  std::string subject;
  std::string body;
};
HESK_JSON_FIELDS(TestMail, subject, body)

std::string HostName() {
  // Zeroed and passed one byte short, so a name cut at 255 bytes still ends in a null.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

class SMTPHandler : public SMTPConfigHandler {
 public:
  SMTPHandler(std::unique_ptr<smtp::Handler> lib, bool enabled) : settings_(std::move(lib)), smtpenabled_(enabled) {}

  rest::Response GetSMTPEnabled(const rest::Request&) override { return EnabledAnswer(smtpenabled_); }

  rest::Response GetSMTPConfig(const rest::Request&) override { return settings_.Get(); }

  rest::Response PostSMTPConfig(const rest::Request& r) override {
    smtp::ServerConfig c;
    if (auto error = DecodeBody(r.Body, c)) return rest::NewOrderedJSONResponse(400, *error);
    return settings_.Store(std::move(c));
  }

  rest::Response ResetSMTPConfig(const rest::Request&) override { return settings_.Reset(); }

  // The status tells the failing step: 400 for the body, 500 for unreadable settings, 502 when
  // sending fails.
  rest::Response TestSMTPConfig(const rest::Request& r) override {
    TestMail mail;
    if (DecodeBody(r.Body, mail)) return rest::NewJSONResponseWithStatus(400, "invalid JSON body");
    auto& lib = settings_.lib();
    auto c = lib.GetConfig();
    if (!c) return rest::NewOrderedJSONResponse(500, c.error().message);
    auto message = smtp::TestMessage(HostName(), c->recipient, mail.subject, mail.body);
    if (auto ok = lib.SendMail(message, {}); !ok) return rest::NewOrderedJSONResponse(502, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  ServerSettings<smtp::Handler> settings_;
  const bool smtpenabled_;
};

}  // namespace

// vitomar counts here but not in GetFTPEnabled, so with only vitomar enabled "/smtp/enabled"
// answers 204 and "/ftp/enabled" 404.
bool GetSMTPEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld", "vitomar"}); }

std::unique_ptr<SMTPConfigHandler> NewSMTPConfigHandler(rest::Server& server, smtp::Options options) {
  auto h = std::make_unique<SMTPHandler>(smtp::NewHandler(std::move(options)), GetSMTPEnabled());
  // Captured by the routes in place of h, whose ownership goes to the caller; the handler must
  // live as long as the routes can be called.
  auto* p = h.get();
  server.AddAuthRoute("GET", "/smtp/enabled", "user", [p](const rest::Request& r) { return p->GetSMTPEnabled(r); });
  server.AddAuthRoute("GET", "/smtp/config", "user", [p](const rest::Request& r) { return p->GetSMTPConfig(r); });
  server.AddAuthRoute("POST", "/smtp/config", "admin", [p](const rest::Request& r) { return p->PostSMTPConfig(r); });
  server.AddAuthRoute("POST", "/smtp/config/reset", "admin",
                      [p](const rest::Request& r) { return p->ResetSMTPConfig(r); });
  server.AddAuthRoute("PUT", "/smtp/test", "user", [p](const rest::Request& r) { return p->TestSMTPConfig(r); });
  return h;
}

}  // namespace hesk::norvane::devconfig
