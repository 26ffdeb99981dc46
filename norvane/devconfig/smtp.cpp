#include "norvane/devconfig/smtp.h"

#include <unistd.h>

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

struct TestMail {
  std::string subject;
  std::string body;
};
HESK_JSON_FIELDS(TestMail, subject, body)

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

class SMTPHandler : public SMTPConfigHandler {
 public:
  SMTPHandler(std::unique_ptr<smtp::Handler> lib, bool enabled) : smtplib_(std::move(lib)), smtpenabled_(enabled) {}

  rest::Response GetSMTPEnabled(const rest::Request&) override {
    return rest::NewEmptyResponseWithStatus(smtpenabled_ ? 204 : 404);
  }

  rest::Response GetSMTPConfig(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    auto c = smtplib_->GetConfig();
    if (!c) return rest::NewJSONResponseWithStatus(500, c.error().message);
    c->password.clear();
    return OrderedJSON(200, nlohmann::ordered_json(*c));
  }

  rest::Response PostSMTPConfig(const rest::Request& r) override {
    smtp::ServerConfig c;
    try {
      auto j = config::ParseFirst<nlohmann::json>(r.Body);
      if (!j) throw std::runtime_error(j.error().message);
      j->get_to(c);
    } catch (const std::exception& e) {
      return rest::NewJSONResponseWithStatus(400, std::string(e.what()));
    }
    std::lock_guard lock(mutex_);
    if (c.password.empty()) {
      auto stored = smtplib_->GetConfig();
      if (!stored) return rest::NewJSONResponseWithStatus(500, stored.error().message);
      // The stored secret goes only to the server and account it was given for.
      if (!stored->password.empty() && !smtp::SameAccount(c, *stored))
        return rest::NewJSONResponseWithStatus(400, "No password specified");
      c.password = stored->password;
    }
    if (auto ok = smtplib_->AddServer(c); !ok) return rest::NewJSONResponseWithStatus(400, ok.error().message);
    return rest::NewEmptyResponse();
  }

  rest::Response ResetSMTPConfig(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    if (auto ok = smtplib_->DeleteServer(); !ok) return rest::NewJSONResponseWithStatus(500, ok.error().message);
    return rest::NewEmptyResponse();
  }

  rest::Response TestSMTPConfig(const rest::Request& r) override {
    TestMail mail;
    try {
      auto j = config::ParseFirst<nlohmann::json>(r.Body);
      if (!j) throw std::runtime_error(j.error().message);
      j->get_to(mail);
    } catch (const std::exception&) {
      return rest::NewJSONResponseWithStatus(400, "invalid JSON body");
    }
    auto c = smtplib_->GetConfig();
    if (!c) return rest::NewJSONResponseWithStatus(500, c.error().message);
    auto message = smtp::TestMessage(HostName(), c->recipient, mail.subject, mail.body);
    if (auto ok = smtplib_->SendMail(message, {}); !ok) return rest::NewJSONResponseWithStatus(502, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<smtp::Handler> smtplib_;
  const bool smtpenabled_;
};

}  // namespace

bool GetSMTPEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld", "vitomar"}); }

std::unique_ptr<SMTPConfigHandler> NewSMTPConfigHandler(rest::Server& server, smtp::Options options) {
  auto h = std::make_unique<SMTPHandler>(smtp::NewHandler(std::move(options)), GetSMTPEnabled());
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
