/*
 * Builds one flag table that serves both parsing and the help text, so an option added there
 * appears in both; also reports readiness to systemd.
 */
#include "norvane/backend/options.h"

#include <systemd/sd-daemon.h>

#include <cstring>

#include <fmt/format.h>

#include "foundation/flags/flags.h"

namespace hesk::norvane::backend {
namespace {

// The options, writing into o; Usage() lists them from a default Options.
std::vector<flags::Flag> Table(Options& o) {
  // The last text of Describe is only what the help prints as default; the value in effect comes
  // from Options, so change both together.
  return {
      flags::LogLevel("loglevel", o.loglevel).Describe("set the loglevel", "info"),
      flags::Bool("logconsole", o.logconsole).Describe("log to console"),
      flags::Bool("version", o.version),
      flags::String("config", o.config).Describe("Path to service configuration file.", "serial_config.json"),
      flags::String("listen", o.listen)
          .Describe("Set the listened host and port, or path in the case of UNIX sockets.", ":5051"),
      flags::String("listenprotocol", o.listenprotocol)
          .Describe("Set the listen protocol type, usually tcp or unix.", "tcp"),
      flags::String("listengroup", o.listengroup).Describe("UNIX group for listen socket (UNIX sockets only)"),
      flags::String("broker", o.broker).Describe("MQTT broker host", "127.0.0.1"),
      flags::Port("broker-port", o.brokerPort).Describe("MQTT broker port", "1883"),
      flags::Bool("help", o.help).Short("h").Describe("show this help"),  // "-h" too, unlisted
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) { return flags::ParseInto(Table, args); }

std::string Usage() {
  std::string out = "Usage of norvane:\n";
  // Only gives the table something to point at; its values are not printed.
  Options o;
  for (const auto& f : Table(o)) {
    out += fmt::format("  -{}", f.name);
    if (f.kind == flags::Kind::kValue) out += " string";
    out += "\n";
    // For "config" this gives the name line, then the indented help ending in (default
    // "serial_config.json"); "version" has neither text and stays a single line.
    if (!f.help.empty()) out += fmt::format("    \t{}", f.help);
    if (!f.defaultText.empty()) out += fmt::format(" (default \"{}\")", f.defaultText);
    if (!f.help.empty() || !f.defaultText.empty()) out += "\n";
  }
  return out;
}

Result<void> NotifyReady() {
  int r = sd_notify(1, "READY=1");
  // sd_notify returns a negative errno on failure; zero means no socket was set and counts as
  // success.
  if (r < 0) return Fail(std::strerror(-r));
  return {};
}

}  // namespace hesk::norvane::backend
