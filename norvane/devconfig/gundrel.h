#pragma once
// The metering daemon's current-transformer ratio: read, and changed with the
// daemon's unit stopped, the chip's registers cleared and the unit started
// again (also after a failed clearing or writing step).
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/rest/rest.h"
#include "norvane/devconfig/systemd.h"

namespace hesk::norvane::devconfig {

inline constexpr const char* kGundrelUnit = "hesk-app-gundrel.service";
// Below the path root.
inline constexpr const char* kGundrelConfigDir = "/cfglog/apps/gundrel";
inline constexpr const char* kGundrelConfigFile = "/cfglog/apps/gundrel/config.json";
inline constexpr const char* kRendatTool = "/apps/installed/gundrel/bin/rendat";

struct CTRatio {
  int64_t primary = 0;    // 0: not set
  int64_t secondary = 0;  // 0: not set
  bool operator==(const CTRatio&) const = default;
};

struct GundrelConfig {
  CTRatio ct_ratio;
  bool operator==(const GundrelConfig&) const = default;
};

class GundrelHandler {
 public:
  virtual ~GundrelHandler() = default;
  // GET "/gundrel/config": the stored ratio ({"ct_ratio":{}} when none).
  virtual rest::Response HandleGetGundrelConfig(const rest::Request&) = 0;
  // PUT "/gundrel/config": 204, 400 for a bad body or ratio, 500 when a step
  // fails; the ratio already stored is answered 204 without touching anything.
  virtual rest::Response HandlePutGundrelConfig(const rest::Request&) = 0;
};

// Overlapping PUTs run one after the other.
std::unique_ptr<GundrelHandler> NewGundrelHandler(SystemdFactory connect = [] { return ConnectSystemd(); });

// The body's record, {"ct_ratio":{"primary":P,"secondary":S}} (a part left
// out or 0 is unset) and nothing else; both parts > 0, or both unset.
// Anything else fails.
Result<GundrelConfig> ParseGundrelConfig(const std::string& body);

}  // namespace hesk::norvane::devconfig
