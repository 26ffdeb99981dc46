#pragma once
// Which applications use the export settings: the answer of the
// "…/enabled" routes of the CSV, FTP and SMTP settings.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {

// True when "heskpkg list-enabled" names one of the applications; a tool that
// cannot be run or prints no JSON array of names counts as none enabled.
inline bool AnyAppEnabled(std::initializer_list<const char*> apps) {
  auto enabled = util::ListEnabledApps();
  if (!enabled) return false;
  for (const char* app : apps)
    if (std::find(enabled->begin(), enabled->end(), app) != enabled->end()) return true;
  return false;
}

}  // namespace hesk::norvane::devconfig
