/*
 * Keeps the CSV format in one JSON file, where Read falls back to Defaults and Write lets Validate
 * refuse a format before the file is touched.
 */
#include "norvane/csv/csv.h"

#include "foundation/paths/paths.h"

namespace hesk::norvane::csv {

Config Defaults() { return Config{"semicolon", "dot", true}; }

void Config::Read() {
  // Parsing into a local keeps half-read fields out of *this when ReadJSON fails.
  Config read;
  if (!config::ReadJSON(paths::Under(kConfigFile), read)) {
    *this = Defaults();
    return;
  }
  *this = read;
}

Result<void> Config::Validate() const {
  if (csvseparator != "comma" && csvseparator != "semicolon" && csvseparator != "tab")
    return Fail("Invalid csv separator");
  if (decimalseparator != "dot" && decimalseparator != "comma") return Fail("Invalid decimal separator");
  return {};
}

Result<void> Config::Write() const {
  if (auto ok = Validate(); !ok) return ok;
  return config::WriteJSON(paths::Under(kConfigFile), *this);
}

}  // namespace hesk::norvane::csv
