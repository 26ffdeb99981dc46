/*
 * Clears out stale temporary files through a table that pairs each folder with a file name, or
 * with an empty name for the whole folder; one loop passes each pair to the config library and
 * logs what it removed.
 */
#include "norvane/backend/leftovers.h"

#include <filesystem>
#include <string_view>

#include "foundation/config/config.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/devconfig/gundrel.h"
#include "norvane/devconfig/time.h"
#include "norvane/ftp/ftp.h"
#include "norvane/network/network.h"

namespace hesk::norvane::backend {
namespace fs = std::filesystem;

void RemoveLeftovers(const std::string& registryFile) {
  auto folderOf = [](const char* file) { return fs::path(paths::Under(file)).parent_path(); };
  std::error_code ec;
  // Made absolute because a bare "serial_config.json" has no parent folder and would be skipped
  // below.
  fs::path registry = registryFile.empty() ? fs::path() : fs::absolute(registryFile, ec);
  const struct {
    fs::path folder;
    std::string name;  // empty: every file of the folder is norvane's
  } places[] = {
      {folderOf(ftp::kConfigFile), ""},  // with SMTP, CSV, NTP, network and time zone
      {folderOf(ftp::kAuthFile), ""},    // with SMTP
      {paths::Under(devconfig::kGundrelConfigDir), ""},
      {folderOf(devconfig::kTimezoneCache), ""},
      {folderOf(network::kHostnameFile), fs::path(network::kHostnameFile).filename()},
      {registry.parent_path(), registry.filename()},
  };
  for (const auto& p : places) {
    // Reached when no registry file is given or its absolute path cannot be formed.
    if (p.folder.empty()) continue;
    for (const auto& f : config::RemoveStaleTemporaries(p.folder, p.name))
      log::Infof("removed {}, left by an interrupted write", f.string());
  }
}

}  // namespace hesk::norvane::backend
