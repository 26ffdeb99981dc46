/*
 * Serves the CSV format over REST: a GET or PUT of the configuration works on a fresh csv::Config
 * backed by the settings file, while the enabled answer is computed once when the handler is
 * created.
 */
#include "norvane/devconfig/csv.h"

#include "norvane/csv/csv.h"
#include "norvane/devconfig/settings.h"

namespace hesk::norvane::devconfig {
namespace {

class CSVHandler : public CSVConfigHandler {
 public:
  explicit CSVHandler(bool enabled) : csvenabled_(enabled) {}

  rest::Response GetCSVEnabled(const rest::Request&) override { return EnabledAnswer(csvenabled_); }

  rest::Response GetCSVConfig(const rest::Request&) override {
    csv::Config c;
    c.Read();
    return rest::NewOrderedJSONResponse(200, nlohmann::ordered_json(c));
  }

  rest::Response PutCSVConfig(const rest::Request& r) override {
    csv::Config c;
    if (DecodeBody(r.Body, c)) return rest::NewJSONResponseWithStatus(400, "invalid JSON body");
    // Write validates first, so an unknown separator ends here with the validation text as the 400
    // body.
    if (auto ok = c.Write(); !ok) return rest::NewOrderedJSONResponse(400, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  const bool csvenabled_;  // fixed at start
};

}  // namespace

bool GetCSVEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld"}); }

std::unique_ptr<CSVConfigHandler> NewCSVConfigHandler(rest::Server& server) {
  auto h = std::make_unique<CSVHandler>(GetCSVEnabled());
  // The routes hold this raw pointer, so the caller must keep the returned handler alive for as
  // long as the server can dispatch to them.
  auto* p = h.get();
  server.AddAuthRoute("GET", "/csv/enabled", "user", [p](const rest::Request& r) { return p->GetCSVEnabled(r); });
  server.AddAuthRoute("GET", "/csv/config", "user", [p](const rest::Request& r) { return p->GetCSVConfig(r); });
  server.AddAuthRoute("PUT", "/csv/config", "admin", [p](const rest::Request& r) { return p->PutCSVConfig(r); });
  return h;
}

}  // namespace hesk::norvane::devconfig
