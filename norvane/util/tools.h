#pragma once
// The device's configuration tool "heskcfg" and package tool "heskpkg".  Each
// is run with one of the fixed argument lists below and nothing a request
// carries.  Their paths are taken under the path root, so tests and the demo
// run stand-ins.
#include <string>
#include <vector>

#include "foundation/error/error.h"
#include "norvane/util/command.h"

namespace hesk::norvane::util {

std::string HeskcfgPath();    // "/usr/bin/heskcfg" under the root
std::string HeskpkgPath();    // "/usr/bin/heskpkg" under the root
std::string SystemctlPath();  // "/usr/bin/systemctl" under the root

// "heskcfg update_network", waited for to its end however long it takes:
// success means the stored network file has been applied; any other outcome
// (a failure status, a kill) is the error.
Result<void> UpdateNetwork();

// "heskcfg update_ntp", waited for to its end: success means the stored NTP
// settings have been applied.
Result<void> UpdateNtp();

// "heskcfg factory_reset", started and not waited for.
Result<void> StartFactoryReset();

// "heskpkg list-enabled": the names of the enabled applications.  A tool that
// cannot be run, or output that is not one JSON array of names, gives the
// error (callers treat it as no application being enabled).
Result<std::vector<std::string>> ListEnabledApps();

// "heskpkg list": the tool's standard output as it stands (the installed
// applications, for the system-state download).
Result<std::string> ListApps();

// "heskpkg status upnp", standard output and standard error read together,
// also after a non-zero exit status.
struct UpnpState {
  bool available = false;  // the output lacks "not found."
  bool enabled = false;    // the output holds "enabled": true
};
UpnpState ParseUpnpStatus(const std::string& output);
// A tool that cannot be run, or that has not answered within the time-out,
// means UPnP is neither available nor enabled.
UpnpState GetUpnpStatus(std::chrono::milliseconds timeout = kCommandTimeout);

// "heskpkg enable upnp" or "heskpkg disable upnp", waited for to its end; a
// non-zero exit status or a kill is a failure ("cannot enable upnp service:
// exit status 1").
Result<void> SetUpnp(bool enable);

}  // namespace hesk::norvane::util
