#include "norvane/devconfig/csv.h"

#include <algorithm>
#include <initializer_list>

#include "norvane/csv/csv.h"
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

class CSVHandler : public CSVConfigHandler {
 public:
  explicit CSVHandler(bool enabled) : csvenabled_(enabled) {}

  rest::Response GetCSVEnabled(const rest::Request&) override {
    return rest::NewEmptyResponseWithStatus(csvenabled_ ? 204 : 404);
  }

  rest::Response GetCSVConfig(const rest::Request&) override {
    csv::Config c;
    c.Read();
    return OrderedJSON(200, nlohmann::ordered_json(c));
  }

  rest::Response PutCSVConfig(const rest::Request& r) override {
    auto j = config::ParseFirst<nlohmann::json>(r.Body);
    csv::Config c;
    try {
      if (!j) throw std::runtime_error(j.error().message);
      j->get_to(c);
    } catch (const std::exception&) {
      return rest::NewJSONResponseWithStatus(400, "invalid JSON body");
    }
    if (auto ok = c.Write(); !ok) return rest::NewJSONResponseWithStatus(400, ok.error().message);
    return rest::NewEmptyResponse();
  }

 private:
  const bool csvenabled_;  // fixed at start
};

}  // namespace

bool GetCSVEnabled() { return AnyAppEnabled({"harvel", "ivrane", "pomeld"}); }

std::unique_ptr<CSVConfigHandler> NewCSVConfigHandler(rest::Server& server) {
  auto h = std::make_unique<CSVHandler>(GetCSVEnabled());
  auto* p = h.get();
  server.AddAuthRoute("GET", "/csv/enabled", "user", [p](const rest::Request& r) { return p->GetCSVEnabled(r); });
  server.AddAuthRoute("GET", "/csv/config", "user", [p](const rest::Request& r) { return p->GetCSVConfig(r); });
  server.AddAuthRoute("PUT", "/csv/config", "admin", [p](const rest::Request& r) { return p->PutCSVConfig(r); });
  return h;
}

}  // namespace hesk::norvane::devconfig
