/*
 * Turns command-line arguments into writes to the caller's variables. The builder functions wrap a
 * reference to a target in a callback, and Parse cuts an argument into name and optional value,
 * finds the flag in the table and passes the text to that callback. Writes happen as the arguments
 * are read, so the last of several repeated options wins. The targets must outlive the table built
 * on them.
 */
#include "foundation/flags/flags.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace hesk::flags {

namespace {

// The first match in table order wins, and the result points into the table. The emptiness test
// keeps the empty name left by "-=x" from matching a flag that has no short name.
const Flag* Find(const std::vector<Flag>& table, const std::string& name) {
  for (const auto& f : table) {
    if (name == f.name || (!f.shortName.empty() && name == f.shortName)) return &f;
  }
  return nullptr;
}

// An index equal to the size gives an empty list, as when "--" is the last argument.
std::vector<std::string> From(const std::vector<std::string>& args, std::size_t i) {
  return {args.begin() + static_cast<std::ptrdiff_t>(i), args.end()};
}

// The logger's own names in both spellings, and the names of its quietest
// level that the help texts offer.
bool IsLoglevelName(std::string_view name) {
  // The comparison is exact, so "DEBUG" and "Critical" are both refused.
  for (std::string_view known : {"debug", "Debug", "info", "Info", "warning", "Warning", "error", "Error", "critical",
                                 "panic", "fatal"}) {
    if (name == known) return true;
  }
  return false;
}

// Leaves setValue empty, so the kind must be kBool or kMark: for kValue, Parse would call an empty
// std::function, which throws.
Flag Switch(std::string name, Kind kind, bool& target) {
  Flag f;
  f.name = std::move(name);
  f.kind = kind;
  f.setBool = [&target](bool on) { target = on; };
  return f;
}

}  // namespace

Flag String(std::string name, std::string& target) {
  Flag f;
  f.name = std::move(name);
  f.setValue = [&target](const std::string& text) {
    target = text;
    // Any text is accepted, the empty one of "-name=" included.
    return true;
  };
  return f;
}

Flag Bool(std::string name, bool& target) { return Switch(std::move(name), Kind::kBool, target); }

Flag Mark(std::string name, bool& target) { return Switch(std::move(name), Kind::kMark, target); }

Flag Port(std::string name, unsigned& target) {
  Flag f;
  f.name = std::move(name);
  f.setValue = [&target](const std::string& text) {
    auto port = ParsePort(text);
    // A refused text leaves the target at its earlier value.
    if (port) target = *port;
    return port.has_value();
  };
  return f;
}

Flag LogLevel(std::string name, std::string& target) {
  Flag f;
  f.name = std::move(name);
  f.setValue = [&target](const std::string& text) {
    if (!IsLoglevelName(text)) return false;
    target = text;
    return true;
  };
  return f;
}

Result<std::vector<std::string>> Parse(const std::vector<Flag>& table, const std::vector<std::string>& args,
                                       const Style& style) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Must come before the dash handling, which would strip "--" to an empty name and report an
    // unknown flag.
    if (a == "--") return From(args, i + 1);
    // A lone "-" counts as positional; the length test also makes a[1] below a real character.
    if (a.size() < 2 || a[0] != '-') {
      if (style.stopAtPositional) return From(args, i);
      return Fail(fmt::format("unexpected argument \"{}\"", a));
    }
    // At most two dashes go: "---name" leaves "-name", which is looked up as it stands.
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Splits at the first "=", so "-name=a=b" gives the value "a=b". The optional keeps "-name="
    // (empty value) apart from "-name" (no value).
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body.resize(eq);
    }
    const Flag* flag = Find(table, body);
    if (!flag) return Fail(fmt::format("flag provided but not defined: -{}", body));
    switch (flag->kind) {
      case Kind::kMark:
        flag->setBool(true);
        break;
      case Kind::kBool: {
        // The next argument is not consumed here: in "-verbose false", "false" is then read as a
        // positional argument.
        const std::string text = value.value_or("true");
        auto on = ParseBool(text, style);
        if (!on)
          return Fail(fmt::format("invalid boolean value \"{}\" for -{}{}", text, flag->name, style.valueErrorSuffix));
        flag->setBool(*on);
        break;
      }
      case Kind::kValue:
        if (!value) {
          if (i + 1 >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", body));
          // Stepping i takes the next argument as the value even when it starts with a dash, and
          // keeps the loop from reading it as an option.
          value = args[++i];
        }
        if (!flag->setValue(*value))
          return Fail(fmt::format("invalid value \"{}\" for flag -{}{}", *value, flag->name, style.valueErrorSuffix));
        break;
    }
  }
  return std::vector<std::string>{};
}

std::string GoUsage(std::string_view program, const std::vector<Flag>& table) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& f : table) {
    const bool value = f.kind == Kind::kValue;
    std::string names = "-" + f.name;
    if (!f.shortName.empty()) names = "-" + f.shortName + ", " + names;
    out += fmt::format("  {}{}\n    \t{}", names, value ? " string" : "", f.help);
    // A default set on a boolean flag is not printed.
    if (value && !f.defaultText.empty()) out += fmt::format(" (default \"{}\")", f.defaultText);
    out += "\n";
  }
  return out;
}

std::optional<bool> ParseBool(std::string_view text, const Style& style) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  if (style.wideBooleans) {
    if (text == "t" || text == "T" || text == "TRUE" || text == "True") return true;
    if (text == "f" || text == "F" || text == "FALSE" || text == "False") return false;
  }
  return std::nullopt;
}

std::optional<unsigned> ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars takes no sign or leading space for an unsigned number and reports overflow through
  // ec. It stops at the "a" of "12a" without an error, so the end pointer is checked as well.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace hesk::flags
