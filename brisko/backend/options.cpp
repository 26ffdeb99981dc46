/*
 * Turns command-line arguments into an Options value and produces the help, version and
 * listening-address texts. One table binds each option name to a field of an Options object, and
 * parser and help both go through it, so an option added there reaches both. The default texts in
 * the table are separate from the field initialisers, so the two must be changed together.
 */
#include "brisko/backend/options.h"

#include <fmt/format.h>

#include "foundation/flags/flags.h"
#include "foundation/paths/paths.h"

namespace hesk::brisko::backend {

namespace {

// The options, writing into o; Usage() lists them from a default Options.
std::vector<flags::Flag> Table(Options& o) {
  return {
      flags::LogLevel("loglevel", o.loglevel)
          .Describe("Set log level. Available level: debug, info, warning, error, panic, fatal.", "error"),
      flags::Bool("logconsole", o.logconsole).Describe("Write logs to STDOUT instead of syslog"),
      flags::Bool("version", o.version).Short("v").Describe("Show version."),
      flags::String("broker", o.broker).Short("b").Describe("MQTT broker host", "127.0.0.1"),
      flags::Port("broker-port", o.brokerPort).Short("m").Describe("MQTT broker port", "1883"),
      flags::String("listen", o.listen).Short("l").Describe("Set the REST API listening address", kDefaultListen),
      flags::String("listenprotocol", o.listenprotocol)
          .Short("p")
          .Describe("Set the REST API listening protocol.", "unix"),
      flags::String("listengroup", o.listengroup).Short("g").Describe("User group of unix socket.", "www"),
      flags::String("config", o.config).Short("c").Describe("Path to configuration file.", "config.json"),
      flags::Bool("help", o.help).Short("h").Describe("Show this help."),
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) { return flags::ParseInto(Table, args); }

std::string Usage() {
  std::string out = "Usage: brisko [options]\nDriver of Walther-Werke wallboxes on RS-485 lines (Modbus RTU).\n";
  Options o;
  for (const auto& f : Table(o)) {
    // Four spaces stand in for a missing short form, which keeps the long names in one column.
    std::string names =
        f.shortName.empty() ? fmt::format("    --{}", f.name) : fmt::format("-{}, --{}", f.shortName, f.name);
    std::string def = f.kind == flags::Kind::kValue ? fmt::format(" (default \"{}\")", f.defaultText) : "";
    out += fmt::format("  {:<22} {}{}\n", names, f.help, def);
  }
  return out;
}

std::string Version() { return fmt::format("brisko {}", HESK_VERSION); }

// The path root is applied here and not while parsing, so a root set after parsing still counts.
// An explicit value such as ":8080" is returned unchanged.
std::string ListenAddress(const Options& o) {
  return o.listen.empty() ? paths::Under(kDefaultListen) : o.listen;
}

}  // namespace hesk::brisko::backend
