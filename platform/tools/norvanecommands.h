#pragma once
// The outside commands the configuration service starts, at the paths it
// starts them from (below the path root), so that tests and the demo can put
// the outside-command stand-in in their place in one step.
#include <string_view>

#include "platform/tools/faketools.h"

namespace hesk::platform {

inline constexpr std::string_view kNorvaneCommands[] = {
    "/usr/bin/heskcfg",                    // configuration tool
    "/usr/bin/heskpkg",                    // package tool
    "/usr/bin/systemctl",                  // LED unit of the activation trigger
    "/apps/installed/gundrel/bin/rendat",  // metering-chip command tool
    "/usr/bin/timedatectl",                // time-zone list
    "/sbin/hwclock",                       // hardware clock
    "/bin/journalctl",                     // system journal for the log download
    "/usr/bin/uptime",                     // system state
    "/sbin/ip",                            // network status of the system state
    "/sbin/reboot",                        // reboot
};

inline void InstallNorvaneCommands(const FakeTools& tools) {
  for (auto command : kNorvaneCommands) tools.Install(command);
}

}  // namespace hesk::platform
