#include "brisko/backend/options.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "foundation/paths/paths.h"

namespace hesk::brisko::backend {

namespace {

struct Spec {
  const char* name;
  const char* shortName;  // "" when there is none
  bool flag;
  const char* help;
};

const Spec kSpecs[] = {
    {"loglevel", "", false, "Set log level. Available level: debug, info, warning, error, panic, fatal."},
    {"logconsole", "", true, "Write logs to STDOUT instead of syslog"},
    {"version", "v", true, "Show version."},
    {"broker", "b", false, "MQTT broker host"},
    {"broker-port", "m", false, "MQTT broker port"},
    {"listen", "l", false, "Set the REST API listening address"},
    {"listenprotocol", "p", false, "Set the REST API listening protocol."},
    {"listengroup", "g", false, "User group of unix socket."},
    {"config", "c", false, "Path to configuration file."},
    {"help", "h", true, "Show this help."},
};

const char* kDefaults[] = {"error", "false", "false", "127.0.0.1", "1883", kDefaultListen, "unix", "www",
                           "config.json", "false"};

Result<void> Set(Options& o, const std::string& name, const std::string& value) {
  if (name == "loglevel") o.loglevel = value;
  else if (name == "broker") o.broker = value;
  else if (name == "listen") o.listen = value;
  else if (name == "listenprotocol") o.listenprotocol = value;
  else if (name == "listengroup") o.listengroup = value;
  else if (name == "config") o.config = value;
  else if (name == "broker-port") {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535)
      return Fail(fmt::format("invalid value \"{}\" for flag -broker-port", value));
    o.brokerPort = port;
  }
  return {};
}

Result<void> SetFlag(Options& o, const std::string& name, const std::string& value) {
  bool on;
  if (value == "true" || value == "1") on = true;
  else if (value == "false" || value == "0") on = false;
  else return Fail(fmt::format("invalid boolean value \"{}\" for -{}", value, name));
  if (name == "logconsole") o.logconsole = on;
  else if (name == "version") o.version = on;
  else if (name == "help") o.help = on;
  return {};
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--" ) break;
    if (a.size() < 2 || a[0] != '-') return Fail(fmt::format("unexpected argument \"{}\"", a));
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const Spec* spec = nullptr;
    for (const auto& s : kSpecs) {
      if (body == s.name || (*s.shortName && body == s.shortName)) spec = &s;
    }
    if (!spec) return Fail(fmt::format("flag provided but not defined: -{}", body));
    if (spec->flag) {
      if (auto r = SetFlag(o, spec->name, value.value_or("true")); !r) return tl::unexpected(r.error());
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
  std::string out = "Usage: brisko [options]\nDriver of Walther-Werke wallboxes on RS-485 lines (Modbus RTU).\n";
  size_t i = 0;
  for (const auto& s : kSpecs) {
    std::string names = *s.shortName ? fmt::format("-{}, --{}", s.shortName, s.name) : fmt::format("    --{}", s.name);
    std::string def = s.flag ? "" : fmt::format(" (default \"{}\")", kDefaults[i]);
    out += fmt::format("  {:<22} {}{}\n", names, s.help, def);
    ++i;
  }
  return out;
}

std::string Version() { return fmt::format("brisko {}", HESK_VERSION); }

std::string ListenAddress(const Options& o) {
  return o.listen.empty() ? paths::Under(kDefaultListen) : o.listen;
}

}  // namespace hesk::brisko::backend
