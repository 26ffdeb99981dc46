#include "lumora/backend/options.h"

#include <fmt/format.h>

#include "foundation/flags/flags.h"

namespace hesk::lumora::backend {
namespace {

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
      flags::String("loglevel", o.loglevel).Describe("set the loglevel", "error"),
      flags::Bool("version", o.version).Describe("print the version"),
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  return flags::ParseInto(Table, args, {.stopAtPositional = true, .wideBooleans = true});
}

std::string Usage() {
  std::string out = "Usage of lumora:\n";
  Options o;
  for (const auto& f : Table(o)) {
    const bool value = f.kind == flags::Kind::kValue;
    std::string names = "-" + f.name;
    if (!f.shortName.empty()) names = "-" + f.shortName + ", " + names;
    out += fmt::format("  {}{}\n    \t{}", names, value ? " string" : "", f.help);
    if (value && !f.defaultText.empty()) out += fmt::format(" (default \"{}\")", f.defaultText);
    out += "\n";
  }
  return out;
}

std::string Version() { return HESK_VERSION; }

}  // namespace hesk::lumora::backend
