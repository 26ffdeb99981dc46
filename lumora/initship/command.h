#pragma once
// Runs an outside command with an argument vector (never a shell) and waits
// for its end.  Errors: "exit status N", "signal: <name>" (as "signal:
// terminated" for SIGTERM), or the start's own failure.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::lumora::initship {

Result<void> RunCommand(const std::vector<std::string>& argv);

}  // namespace hesk::lumora::initship
