#pragma once
// Every fixed absolute path of the system ("/cfglog/...", "/run/hesk/...",
// "/apps/installed/presets/...", "/dev/tty...", "/sys/class/leds") is taken
// through Under(), so that tests and the demo can move the whole tree into a
// folder of their own by setting HESK_ROOT.  On the device HESK_ROOT is unset
// and the root is "/".
#include <string>
#include <string_view>

namespace hesk::paths {

inline constexpr const char* kRootVariable = "HESK_ROOT";

// The root folder, without a trailing slash ("" for "/").
std::string Root();

// The absolute path moved under the root: Under("/cfglog/x") is
// "<root>/cfglog/x", or "/cfglog/x" itself when the root is "/".
std::string Under(std::string_view absolute);

}  // namespace hesk::paths
