#include "norvane/backend/options.h"

#include <systemd/sd-daemon.h>

#include <charconv>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace hesk::norvane::backend {
namespace {

struct Spec {
  const char* name;
  bool flag;
  const char* help;
  const char* def;
};

const Spec kSpecs[] = {
    {"loglevel", false, "set the loglevel", "info"},
    {"logconsole", true, "log to console", ""},
    {"version", true, "", ""},
    {"config", false, "Path to service configuration file.", "serial_config.json"},
    {"listen", false, "Set the listened host and port, or path in the case of UNIX sockets.", ":5051"},
    {"listenprotocol", false, "Set the listen protocol type, usually tcp or unix.", "tcp"},
    {"listengroup", false, "UNIX group for listen socket (UNIX sockets only)", ""},
    {"broker", false, "MQTT broker host", "127.0.0.1"},
    {"broker-port", false, "MQTT broker port", "1883"},
    {"help", true, "show this help", ""},
};

Result<void> Set(Options& o, const std::string& name, const std::string& value) {
  if (name == "loglevel") o.loglevel = value;
  else if (name == "config") o.config = value;
  else if (name == "listen") o.listen = value;
  else if (name == "listenprotocol") o.listenprotocol = value;
  else if (name == "listengroup") o.listengroup = value;
  else if (name == "broker") o.broker = value;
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
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') return Fail(fmt::format("unexpected argument \"{}\"", a));
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (body == "h") body = "help";
    const Spec* spec = nullptr;
    for (const auto& s : kSpecs)
      if (body == s.name) spec = &s;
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
  std::string out = "Usage of norvane:\n";
  for (const auto& s : kSpecs) {
    out += fmt::format("  -{}", s.name);
    if (!s.flag) out += " string";
    out += "\n";
    if (*s.help) out += fmt::format("    \t{}", s.help);
    if (*s.def) out += fmt::format(" (default \"{}\")", s.def);
    if (*s.help || *s.def) out += "\n";
  }
  return out;
}

Result<void> NotifyReady() {
  int r = sd_notify(1, "READY=1");
  if (r < 0) return Fail(std::strerror(-r));
  return {};
}

}  // namespace hesk::norvane::backend
