#pragma once
// The device-wide format of exported CSV files: field separator, decimal
// mark and an optional UTF-8 byte-order mark, kept in one settings file.
#include <string>

#include "foundation/config/config.h"
#include "foundation/error/error.h"

namespace hesk::norvane::csv {

// Below the path root.
inline constexpr const char* kConfigFile = "/cfglog/system/csv.json";

struct Config {
  std::string csvseparator;      // "comma", "semicolon" or "tab"
  std::string decimalseparator;  // "dot" or "comma"
  bool bomutf8 = false;

  // Reads the file (under the path root); any failure gives the defaults
  // "semicolon", "dot", true.  Reports nothing.
  void Read();
  // Validates, then writes the file; the file stays as it was when
  // validation fails.
  Result<void> Write() const;
  // "Invalid csv separator" / "Invalid decimal separator".
  Result<void> Validate() const;

  bool operator==(const Config&) const = default;
};
HESK_JSON_FIELDS(Config, csvseparator, decimalseparator, bomutf8)

Config Defaults();

}  // namespace hesk::norvane::csv
