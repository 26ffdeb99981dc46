#include "tavessa/backend/options.h"

#include <fmt/format.h>

#include "foundation/flags/flags.h"

namespace hesk::tavessa::backend {
namespace {

// The options, writing into o; Usage() lists them from a default Options.
std::vector<flags::Flag> Table(Options& o) {
  return {
      flags::String("b", o.broker).Describe("MQTT broker host", "127.0.0.1"),
      flags::Port("bp", o.brokerPort).Describe("MQTT broker port", "1883"),
      flags::String("c", o.config).Describe("Config dir", "config.json"),
      flags::Bool("help", o.help).Describe("Print the help message."),
      flags::String("listen", o.listen)
          .Describe("Set the listened host and port, or path in the case of UNIX sockets.", ":5060"),
      flags::String("listengroup", o.listengroup).Describe("UNIX group for listen socket (UNIX sockets only)"),
      flags::String("listenprotocol", o.listenprotocol)
          .Describe("Set the listen protocol type, usually tcp or unix.", "tcp"),
      flags::Bool("logconsole", o.logconsole).Describe("Log to console."),
      flags::LogLevel("loglevel", o.loglevel).Describe("Set the log level.", "info"),
      flags::Bool("version", o.version).Describe("Print the version number."),
      flags::Mark("h", o.shortHelp),  // unlisted: the short help on stderr, whatever follows "="
  };
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  // Go's spellings of booleans are taken; an argument that is no option is
  // refused, not silently dropped.
  return flags::ParseInto(Table, args, {.wideBooleans = true, .valueErrorSuffix = ": parse error"});
}

std::string Usage() {
  std::string out = "Usage of tavessa:\n";
  Options o;
  for (const auto& f : Table(o)) {
    if (f.kind == flags::Kind::kMark) continue;
    const bool value = f.kind == flags::Kind::kValue;
    out += fmt::format("  -{}{}\n    \t{}", f.name, value ? " string" : "", f.help);
    if (value && !f.defaultText.empty()) out += fmt::format(" (default \"{}\")", f.defaultText);
    out += "\n";
  }
  return out;
}

std::string Version() { return HESK_VERSION; }

}  // namespace hesk::tavessa::backend
