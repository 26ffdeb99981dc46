#include "norvane/devconfig/gundrel.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "foundation/config/config.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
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

// Reads what a JSON object holds into c; throws on a wrong shape.  Strict
// (a request): exactly the record, {"ct_ratio":{"primary":P,"secondary":S}}
// with either part left out for 0, no other key and no null; else (the file)
// unknown keys and nulls are passed over.
void FromJSON(const nlohmann::json& j, GundrelConfig& c, bool strict = false) {
  auto fail = [](const std::string& what) { throw std::runtime_error("json: " + what); };
  auto onlyKeys = [&](const nlohmann::json& o, std::initializer_list<const char*> keys, const std::string& prefix) {
    for (const auto& [key, value] : o.items()) {
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) fail("unknown field \"" + prefix + key + "\"");
    }
  };
  if (!j.is_object()) fail("cannot unmarshal " + std::string(j.type_name()) + " into config");
  if (strict) onlyKeys(j, {"ct_ratio"}, "");
  auto it = j.find("ct_ratio");
  if (strict && it == j.end()) fail("missing field \"ct_ratio\"");
  if (it == j.end() || (!strict && it->is_null())) return;
  if (!it->is_object()) fail("cannot unmarshal " + std::string(it->type_name()) + " into ct_ratio");
  if (strict) onlyKeys(*it, {"primary", "secondary"}, "ct_ratio.");
  auto part = [&](const char* key, int64_t& out) {
    auto p = it->find(key);
    if (p == it->end() || (!strict && p->is_null())) return;
    bool fits = p->is_number_integer() &&
                (!p->is_number_unsigned() || p->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()));
    if (!fits) fail(std::string("ct_ratio.") + key + " is not a 64-bit integer");
    out = p->get<int64_t>();
  };
  part("primary", c.ct_ratio.primary);
  part("secondary", c.ct_ratio.secondary);
}

// The ratio in the file; none when it cannot be read (a missing file holds
// no ratio).
std::optional<GundrelConfig> Stored() {
  nlohmann::json j;
  if (auto r = config::ReadJSON(paths::Under(kGundrelConfigFile), j); !r) {
    if (config::IsNotFound(r.error())) return GundrelConfig{};
    return std::nullopt;
  }
  GundrelConfig c;
  try {
    FromJSON(j, c);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return c;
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
    return rest::NewOrderedJSONResponse(200, ToJSON(Stored().value_or(GundrelConfig{})));
  }

  rest::Response HandlePutGundrelConfig(const rest::Request& r) override {
    auto c = ParseGundrelConfig(r.Body);
    if (!c) return rest::NewOrderedJSONResponse(400, c.error().message);
    std::lock_guard lock(mutex_);
    // The same ratio again leaves the daemon running and its chip as it is.
    if (Stored() == *c) return rest::NewEmptyResponse();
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
  auto j = jsonreader::ParseOrDiscard(body);
  try {
    if (j.is_discarded()) throw std::runtime_error("invalid JSON");
    FromJSON(j, c, true);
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
