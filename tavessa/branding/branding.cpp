/*
 * Turns two build-time texts into a fixed map of feature flags and hands it out through the
 * Handler interface. NewHandler parses the texts, logs the result once and moves the map into the
 * handler; callers get copies.
 */
#include "tavessa/branding/branding.h"

#include "foundation/log/log.h"

namespace hesk::tavessa::branding {
namespace {

class BrandingHandler final : public Handler {
 public:
  explicit BrandingHandler(std::map<BFlag, bool> flags) : flagsMap_(std::move(flags)) {}
  void Destructor() override {}
  std::map<BFlag, bool> GetBrandingFlags() override { return flagsMap_; }

 private:
  const std::map<BFlag, bool> flagsMap_;  // fixed at start: no lock needed
};

}  // namespace

bool ParseBool(const std::string& t) {
  return t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True";
}

std::unique_ptr<Handler> NewHandler(const std::string& selectableHybrid, const std::string& advancedSettings) {
  std::map<BFlag, bool> flags{{kSelectableHybridOperatingRange, ParseBool(selectableHybrid)},
                              {kAdvancedSettingsEnable, ParseBool(advancedSettings)}};
  // The prefix is 4 characters long, so only entries after the first get a space before them. The
  // map sorts by key: "0" and "1" give "map[AdvancedSettingsEnable:true
  // SelectableHybridOperatingRange:false]".
  std::string text = "map[";
  for (const auto& [k, v] : flags) text += (text.size() > 4 ? " " : "") + k + ":" + (v ? "true" : "false");
  log::Info("Branding flags: " + text + "]");
  return std::make_unique<BrandingHandler>(std::move(flags));
}

const char* BuiltSelectableHybrid() { return TAVESSA_SELECTABLE_HYBRID; }
const char* BuiltAdvancedSettings() { return TAVESSA_ADVANCED_SETTINGS; }

}  // namespace hesk::tavessa::branding
