/*
 * Describes kaviro's command line in one table of flags, from which both the parser and the help
 * text are made, so an option added there reaches both. ParseOptions fills an Options value from
 * the arguments, and ListenAddress afterwards settles the one default that depends on the path
 * root.
 */
#include "kaviro/backend/options.h"

#include "foundation/flags/flags.h"
#include "foundation/paths/paths.h"

namespace hesk::kaviro::backend {
namespace {

// The last text of a description is a default for the reader; the value in force is the field's
// initialiser in Options, so change the two together. Only listen differs: its field starts empty
// and ListenAddress fills it in.
std::vector<flags::Flag> Table(Options& o) {
  return {
      flags::String("broker", o.broker).Short("b").Describe("MQTT broker host", "127.0.0.1"),
      flags::Port("broker-port", o.brokerPort).Short("m").Describe("MQTT broker port", "1883"),
      flags::String("config", o.config).Short("c").Describe("Path to configuration file.", "config.json"),
      flags::Bool("help", o.help).Short("h").Describe("Print the help message."),
      flags::String("listen", o.listen).Short("l").Describe("Set the REST API listening address", kDefaultListen),
      flags::String("listengroup", o.listengroup).Short("g").Describe("User group of unix socket.", "www"),
      flags::String("listenprotocol", o.listenprotocol).Short("p").Describe("Set the REST API listening protocol.", "unix"),
      flags::Bool("logconsole", o.logconsole).Describe("Write logs to STDOUT instead of syslog"),
      flags::LogLevel("loglevel", o.loglevel)
          .Describe("Set log level. Available level: debug, info, warning, error, panic, fatal.", "error"),
      flags::Bool("version", o.version).Short("v").Describe("Show version."),
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  // Go's spellings of booleans are taken; an argument that is no option is
  // refused, not silently dropped.
  return flags::ParseInto(Table, args, {.wideBooleans = true});
}

std::string Usage() {
  // Nothing is parsed here: the default Options only gives the table fields to refer to.
  Options o;
  return flags::GoUsage("kaviro", Table(o));
}

std::string Version() { return KAVIRO_VERSION; }

std::string ListenAddress(const Options& o) {
  // A given address is returned as it stands, without the path root in front.
  if (!o.listen.empty()) return o.listen;
  return paths::Under(kDefaultListen);
}

}  // namespace hesk::kaviro::backend
