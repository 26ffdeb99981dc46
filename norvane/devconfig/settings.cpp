/*
 * Checks a list of application names against the enabled ones; one match is enough, and a failed
 * query counts as no match.
 */
#include "norvane/devconfig/settings.h"

#include <algorithm>

#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {

bool AnyAppEnabled(std::initializer_list<const char*> apps) {
  auto enabled = util::ListEnabledApps();
  if (!enabled) return false;
  for (const char* app : apps)
    if (std::find(enabled->begin(), enabled->end(), app) != enabled->end()) return true;
  return false;
}

}  // namespace hesk::norvane::devconfig
