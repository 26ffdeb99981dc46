#pragma once
// What writes cut off by a crash or a kill leave in norvane's folders.
#include <string>

namespace hesk::norvane::backend {

// Removes the temporary files of interrupted replacements (see
// config::RemoveStaleTemporaries) in the folders norvane writes: the system
// settings, the credentials, the metering daemon's configuration and its own
// run-time folder, and beside the files it writes elsewhere (the host name,
// the serial-interface registry `registryFile`).  Called at start, before
// anything is written; each removal is logged.
void RemoveLeftovers(const std::string& registryFile);

}  // namespace hesk::norvane::backend
