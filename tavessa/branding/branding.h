#pragma once
// Build-time feature flags of the charging control.
#include <map>
#include <memory>
#include <string>

namespace hesk::tavessa::branding {

using BFlag = std::string;
inline constexpr const char* kSelectableHybridOperatingRange = "SelectableHybridOperatingRange";
inline constexpr const char* kAdvancedSettingsEnable = "AdvancedSettingsEnable";

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  virtual std::map<BFlag, bool> GetBrandingFlags() = 0;
};

// "1", "t", "T", "TRUE", "true", "True" are true; every other text is false.
bool ParseBool(const std::string& text);

std::unique_ptr<Handler> NewHandler(const std::string& selectableHybrid, const std::string& advancedSettings);

// The two texts this build was made with.
const char* BuiltSelectableHybrid();
const char* BuiltAdvancedSettings();

}  // namespace hesk::tavessa::branding
