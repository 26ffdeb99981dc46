/*
 * Turns lumora's command line into an Options value and prints its help and version texts. One
 * flag table serves both parsing and help, so an option added there appears in both.
 */
#include "lumora/backend/options.h"

#include "foundation/flags/flags.h"

namespace hesk::lumora::backend {
namespace {

// Ties each flag to a field of o, so o must outlive the table. The default texts here are for the
// help only; the values come from the initialisers in Options, and the two must be kept equal.
std::vector<flags::Flag> Table(Options& o) {
  return {
      flags::String("broker", o.broker).Short("b").Describe("MQTT broker host", "127.0.0.1"),
      flags::Port("broker-port", o.brokerPort).Short("m").Describe("MQTT broker port", "1883"),
      flags::Bool("help", o.help).Short("h").Describe("Print the help message."),
      flags::String("listen", o.listen)
          .Describe("Set the listened host and port, or path in the case of UNIX sockets.", ":9999"),
      flags::String("listengroup", o.listengroup).Describe("UNIX group for listen socket (UNIX sockets only)"),
      flags::String("listenprotocol", o.listenprotocol)
          .Describe("Set the listen protocol type, usually tcp or unix.", "tcp"),
      flags::Bool("logconsole", o.logconsole).Describe("log to console"),
      flags::LogLevel("loglevel", o.loglevel).Describe("set the loglevel", "error"),
      flags::Bool("version", o.version).Describe("print the version"),
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  // Go's spellings of booleans are taken; an argument that is no option is
  // refused, not silently dropped.
  return flags::ParseInto(Table, args, {.wideBooleans = true});
}

std::string Usage() {
  // Only gives the table fields to refer to; nothing is parsed into it.
  Options o;
  return flags::GoUsage("lumora", Table(o));
}

std::string Version() { return HESK_VERSION; }

}  // namespace hesk::lumora::backend
