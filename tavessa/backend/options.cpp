#include "tavessa/backend/options.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace hesk::tavessa::backend {
namespace {

struct Spec {
  const char* name;
  bool flag;
  const char* def;
  const char* help;
};

const Spec kSpecs[] = {
    {"b", false, "127.0.0.1", "MQTT broker host"},
    {"bp", false, "1883", "MQTT broker port"},
    {"c", false, "config.json", "Config dir"},
    {"help", true, "false", "Print the help message."},
    {"listen", false, ":5060", "Set the listened host and port, or path in the case of UNIX sockets."},
    {"listengroup", false, "", "UNIX group for listen socket (UNIX sockets only)"},
    {"listenprotocol", false, "tcp", "Set the listen protocol type, usually tcp or unix."},
    {"logconsole", true, "false", "Log to console."},
    {"loglevel", false, "info", "Set the log level."},
    {"version", true, "false", "Print the version number."},
};

Result<void> Set(Options& o, const std::string& name, const std::string& value) {
  if (name == "b") o.broker = value;
  else if (name == "c") o.config = value;
  else if (name == "listen") o.listen = value;
  else if (name == "listengroup") o.listengroup = value;
  else if (name == "listenprotocol") o.listenprotocol = value;
  else if (name == "loglevel") o.loglevel = value;
  else if (name == "bp") {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535)
      return Fail(fmt::format("invalid value \"{}\" for flag -bp: parse error", value));
    o.brokerPort = port;
  }
  return {};
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (body == "h") {
      o.shortHelp = true;
      continue;
    }
    const Spec* spec = nullptr;
    for (const auto& s : kSpecs) {
      if (body == s.name) spec = &s;
    }
    if (!spec) return Fail(fmt::format("flag provided but not defined: -{}", body));
    if (spec->flag) {
      const std::string v = value.value_or("true");
      bool on;
      if (v == "true" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "True") on = true;
      else if (v == "false" || v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "False") on = false;
      else return Fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", v, body));
      if (body == "logconsole") o.logconsole = on;
      else if (body == "version") o.version = on;
      else if (body == "help") o.help = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", body));
      value = args[++i];
    }
    if (auto r = Set(o, spec->name, *value); !r) return tl::unexpected(r.error());
  }
  return o;
}

std::string Usage() {
  std::string out = "Usage of tavessa:\n";
  for (const auto& s : kSpecs) {
    out += fmt::format("  -{}{}\n    \t{}", s.name, s.flag ? "" : " string", s.help);
    if (!s.flag && *s.def) out += fmt::format(" (default \"{}\")", s.def);
    out += "\n";
  }
  return out;
}

std::string Version() { return HESK_VERSION; }

}  // namespace hesk::tavessa::backend
