#pragma once
// Command-line options in the manner of Go's flag package, shared by the
// service programs: "-name value", "-name=value", the same with two dashes,
// and boolean options that take a value only as "-name=value".  Each program
// lists its options in a table whose entries write straight into its own
// Options struct; the program keeps its own help text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::flags {

enum class Kind {
  kValue,  // takes a value: "-name value" or "-name=value"
  kBool,   // "-name" is true; "-name=value" takes a boolean spelling
  kMark,   // "-name" is true; anything after "=" is ignored
};

struct Flag {
  std::string name;
  std::string shortName;  // empty when there is none
  Kind kind = Kind::kValue;
  // kValue: takes the text; false when it is no valid value for the option.
  std::function<bool(const std::string&)> setValue;
  // kBool and kMark.
  std::function<void(bool)> setBool;
  // For the program's help text only.
  std::string help;
  std::string defaultText;

  // For building a table: String("broker", o.broker).Short("b").Describe(...).
  Flag Short(std::string s) && {
    shortName = std::move(s);
    return std::move(*this);
  }
  Flag Describe(std::string text, std::string def = {}) && {
    help = std::move(text);
    defaultText = std::move(def);
    return std::move(*this);
  }
};

// Options that write into a variable the caller keeps alive while parsing.
Flag String(std::string name, std::string& target);
Flag Bool(std::string name, bool& target);
Flag Mark(std::string name, bool& target);
// A TCP port, 1 to 65535 (see ParsePort).
Flag Port(std::string name, unsigned& target);
// A log level name: "debug", "info", "warning", "error" (each also
// capitalised), "critical", "panic" or "fatal".  Any other text is refused
// like a malformed value, where the logger would take it for its quietest
// level and the program would log nearly nothing.
Flag LogLevel(std::string name, std::string& target);

// What differs between the programs' command lines.
struct Style {
  // false: a positional argument is an error ("unexpected argument \"x\"");
  // true: the first one ends the options, it and the rest are returned.
  bool stopAtPositional = false;
  // Also accept t, T, TRUE, True, f, F, FALSE and False as boolean values
  // (besides true, false, 1 and 0).
  bool wideBooleans = false;
  // Appended to the texts of rejected values, e.g. ": parse error".
  std::string valueErrorSuffix;
};

// Parses args (without the program name) against the table.  The result is
// what follows "--" or, with Style::stopAtPositional, the first positional
// argument; otherwise empty.  Errors name the option as it was written:
//   flag provided but not defined: -x
//   flag needs an argument: -x
//   invalid boolean value "v" for -name
//   invalid value "v" for flag -name
// (the last two with the long name and the style's suffix).  Options before
// the error have been set.
Result<std::vector<std::string>> Parse(const std::vector<Flag>& table, const std::vector<std::string>& args,
                                       const Style& style = {});

// Parses args into a default T through table(T&), a function that lists the
// options writing into that T; arguments left over are dropped.
template <class T>
Result<T> ParseInto(std::vector<Flag> (*table)(T&), const std::vector<std::string>& args, const Style& style = {}) {
  T into;
  if (auto r = Parse(table(into), args, style); !r) return tl::unexpected(r.error());
  return into;
}

// The help text in Go's manner, for programs whose table is their whole help:
//   Usage of <program>:
//     -b, -broker string
//       \t<help> (default "<default>")
// (value options say "string" and their default; boolean ones neither).
std::string GoUsage(std::string_view program, const std::vector<Flag>& table);

// Boolean spellings: true/1 and false/0, with Style::wideBooleans also
// t/T/TRUE/True and f/F/FALSE/False.
std::optional<bool> ParseBool(std::string_view text, const Style& style = {});

// A TCP port: decimal digits only, 1 to 65535.
std::optional<unsigned> ParsePort(std::string_view text);

}  // namespace hesk::flags
