#include "norvane/devconfig/gundrel.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/config/config.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/devconfig/respond.h"
#include "norvane/util/command.h"

namespace hesk::norvane::devconfig {

namespace {

nlohmann::ordered_json ToJSON(const GundrelConfig& c) {
  nlohmann::ordered_json ratio = nlohmann::ordered_json::object();
  if (c.ct_ratio.primary != 0) ratio["primary"] = c.ct_ratio.primary;
  if (c.ct_ratio.secondary != 0) ratio["secondary"] = c.ct_ratio.secondary;
  nlohmann::ordered_json j;
  j["ct_ratio"] = std::move(ratio);
  return j;
}

// Reads what a JSON object holds into c; throws on a wrong shape.
void FromJSON(const nlohmann::json& j, GundrelConfig& c) {
  if (!j.is_object()) throw std::runtime_error("json: cannot unmarshal " + std::string(j.type_name()) + " into config");
  auto it = j.find("ct_ratio");
  if (it == j.end() || it->is_null()) return;
  if (!it->is_object()) throw std::runtime_error("json: cannot unmarshal " + std::string(it->type_name()) + " into ct_ratio");
  auto part = [&](const char* key, int64_t& out) {
    auto p = it->find(key);
    if (p == it->end() || p->is_null()) return;
    if (!p->is_number_integer()) throw std::runtime_error(std::string("json: ct_ratio.") + key + " is not an integer");
    out = p->get<int64_t>();
  };
  part("primary", c.ct_ratio.primary);
  part("secondary", c.ct_ratio.secondary);
}

Result<void> ClearRegisters() {
  // Waited for to its end: the unit stays stopped until the chip is cleared.
  auto out = util::RunChecked(paths::Under(kRendatTool), {"SPI_CMD_CLEAR_REGISTERS"}, util::WaitedFor());
  if (!out) return Fail("clearing the metering chip's registers failed: " + out.error().message);
  return {};
}

Result<void> Store(const GundrelConfig& c) {
  std::string dir = paths::Under(kGundrelConfigDir);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail("cannot create " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
  }
  return config::WriteJSON<nlohmann::ordered_json>(paths::Under(kGundrelConfigFile), ToJSON(c));
}

class Handler final : public GundrelHandler {
 public:
  explicit Handler(SystemdFactory connect) : connect_(std::move(connect)) {}

  rest::Response HandleGetGundrelConfig(const rest::Request&) override {
    GundrelConfig c;
    nlohmann::json j;
    if (config::ReadJSON(paths::Under(kGundrelConfigFile), j)) {
      try {
        FromJSON(j, c);
      } catch (const std::exception&) {
        c = {};
      }
    }
    return OrderedJSON(200, ToJSON(c));
  }

  rest::Response HandlePutGundrelConfig(const rest::Request& r) override {
    auto c = ParseGundrelConfig(r.Body);
    if (!c) return rest::NewJSONResponseWithStatus(400, c.error().message);
    std::lock_guard lock(mutex_);
    if (auto done = Update(*c); !done) return rest::InternalError(done.error());
    return rest::NewEmptyResponse();
  }

 private:
  Result<void> Update(const GundrelConfig& c) {
    auto systemd = connect_();
    if (!systemd) return tl::unexpected(systemd.error());
    auto& sd = **systemd;
    if (auto r = sd.StopUnit(kGundrelUnit, true); !r) return r;
    if (auto r = ClearRegisters(); !r) {
      (void)sd.StartUnit(kGundrelUnit, true);
      return r;
    }
    if (auto r = Store(c); !r) {
      (void)sd.StartUnit(kGundrelUnit, true);
      return r;
    }
    return sd.StartUnit(kGundrelUnit, true);
  }

  SystemdFactory connect_;
  std::mutex mutex_;
};

}  // namespace

Result<GundrelConfig> ParseGundrelConfig(const std::string& body) {
  GundrelConfig c;
  auto j = nlohmann::json::parse(body, nullptr, false);
  try {
    if (j.is_discarded()) throw std::runtime_error("invalid JSON");
    FromJSON(j, c);
  } catch (const std::exception& e) {
    return Fail(std::string("could not decode request body: ") + e.what());
  }
  const auto& ratio = c.ct_ratio;
  bool bothSet = ratio.primary > 0 && ratio.secondary > 0;
  bool bothUnset = ratio.primary == 0 && ratio.secondary == 0;
  // A one-sided ratio would make the daemon refuse to start or read 100
  // times too high.
  if (!bothSet && !bothUnset) return Fail("invalid ct_ratio");
  return c;
}

std::unique_ptr<GundrelHandler> NewGundrelHandler(SystemdFactory connect) {
  return std::make_unique<Handler>(std::move(connect));
}

}  // namespace hesk::norvane::devconfig
