/*
 * Wraps heskcfg and heskpkg as typed calls on top of the command runner. Changes go through
 * RunChecked without a time-out, so a bad exit status becomes an error; queries go through Run and
 * are judged by their output alone. The factory reset is the exception: it uses Start, so success
 * says only that the tool was executed.
 */
#include "norvane/util/tools.h"

#include <fmt/format.h>

#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/paths/paths.h"
#include "norvane/util/command.h"

namespace hesk::norvane::util {

std::string HeskcfgPath() { return paths::Under("/usr/bin/heskcfg"); }
std::string HeskpkgPath() { return paths::Under("/usr/bin/heskpkg"); }
std::string SystemctlPath() { return paths::Under("/usr/bin/systemctl"); }

namespace {

// The settings tools are waited for to their end: only their outcome tells
// whether the stored settings are in force.
Result<void> Heskcfg(const char* what) {
  auto out = RunChecked(HeskcfgPath(), {what}, WaitedFor());
  // The error is rebuilt because the result types differ; its code still carries the exit status,
  // such as 2.
  if (!out) return Fail(out.error().message, out.error().code);
  return {};
}

}  // namespace

Result<void> UpdateNetwork() { return Heskcfg("update_network"); }
Result<void> UpdateNtp() { return Heskcfg("update_ntp"); }
Result<void> StartFactoryReset() { return Start(HeskcfgPath(), {"factory_reset"}); }

Result<std::vector<std::string>> ListEnabledApps() {
  // Standard error is not merged in, since a stray message there would spoil the JSON.
  auto out = Run(HeskpkgPath(), {"list-enabled"});
  if (!out) return Fail(out.error().message);
  auto doc = jsonreader::ParseOrDiscard(out->output);
  if (doc.is_discarded() || !doc.is_array()) {
    return Fail("heskpkg list-enabled: output is not a JSON array");
  }
  std::vector<std::string> names;
  for (const auto& v : doc) {
    if (!v.is_string()) return Fail("heskpkg list-enabled: output is not a JSON array of names");
    names.push_back(v.get<std::string>());
  }
  return names;
}

Result<std::string> ListApps() {
  auto out = Run(HeskpkgPath(), {"list"});
  if (!out) return Fail(out.error().message);
  return out->output;
}

UpnpState ParseUpnpStatus(const std::string& output) {
  UpnpState s;
  // A plain text search, because the merged output may mix JSON with messages. The blank counts:
  // "enabled":true does not match.
  s.enabled = output.find("\"enabled\": true") != std::string::npos;
  s.available = output.find("not found.") == std::string::npos;
  return s;
}

UpnpState GetUpnpStatus(std::chrono::milliseconds timeout) {
  RunOptions opts;
  opts.mergeStderr = true;
  opts.timeout = timeout;
  auto out = Run(HeskpkgPath(), {"status", "upnp"}, opts);
  // Returned early because parsing an empty text would report UPnP as available: it lacks "not
  // found.".
  if (!out) return {};
  return ParseUpnpStatus(out->output);
}

Result<void> SetUpnp(bool enable) {
  const char* verb = enable ? "enable" : "disable";
  auto out = RunChecked(HeskpkgPath(), {verb, "upnp"}, WaitedFor());
  if (!out) return Fail(fmt::format("cannot {} upnp service: {}", verb, out.error().message));
  return {};
}

}  // namespace hesk::norvane::util
