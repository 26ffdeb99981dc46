#pragma once
// Process-wide levelled logger.  Levels are the syslog severities.  A program
// calls InitLogger once at start (before other tasks run); every later call
// only reads the threshold and the connection.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hesk::log {

enum Level : int { kCritical = 2, kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

// "Debug"/"debug" 7, "Info"/"info" 6, "Warning"/"warning" 4, "Error"/"error" 3,
// anything else 2.
int ParseLoglevel(std::string_view name);

// console: write to standard error; otherwise to the local syslog with the
// invocation name as identity (falling back to standard error if that fails).
void InitLogger(std::string_view level, bool console);

int Threshold();
inline bool Enabled(int level) { return level <= Threshold(); }

// Writes one record; console text gets a newline, syslog text is sent as is.
// Either is first made one bounded line and a flood of one text summarised
// (logline.h), since log texts carry outside input.
void Write(int level, std::string_view consoleText, std::string_view syslogText);

// Writes the summaries of floods still being counted.  Runs by itself at exit
// and before Fatal ends the process.
void Flush();

namespace detail {
template <class T>
constexpr bool IsString = std::is_convertible_v<const T&, std::string_view>;

template <class T>
std::string ToText(const T& v) {
  if constexpr (IsString<T>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (requires { v.what(); }) {
    return std::string(v.what());
  } else {
    return fmt::format("{}", v);
  }
}

// Standard error: values separated by single blanks.  Syslog: joined without
// separator, except a blank between two neighbouring values that are both not
// strings.
template <class... A>
void Emit(int level, const A&... values) {
  std::string console, sys;
  bool first = true, prevString = true;
  auto add = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    std::string text = ToText(v);
    bool isString = IsString<T>;
    if (!first) {
      console.push_back(' ');
      if (!isString && !prevString) sys.push_back(' ');
    }
    console += text;
    sys += text;
    first = false;
    prevString = isString;
  };
  (add(values), ...);
  Write(level, console, sys);
}

template <class... A>
void EmitF(int level, fmt::format_string<A...> f, A&&... a) {
  std::string text = fmt::format(f, std::forward<A>(a)...);
  Write(level, text, text);
}

[[noreturn]] void ExitFatal();
[[noreturn]] void ThrowPanic(const std::string& text);
}  // namespace detail

template <class... A> void Debug(const A&... v) { if (Enabled(kDebug)) detail::Emit(kDebug, v...); }
template <class... A> void Info(const A&... v) { if (Enabled(kInfo)) detail::Emit(kInfo, v...); }
template <class... A> void Warning(const A&... v) { if (Enabled(kWarning)) detail::Emit(kWarning, v...); }
template <class... A> void Error(const A&... v) { if (Enabled(kError)) detail::Emit(kError, v...); }
template <class... A> void Critical(const A&... v) { if (Enabled(kCritical)) detail::Emit(kCritical, v...); }

template <class... A> void Debugf(fmt::format_string<A...> f, A&&... a) { if (Enabled(kDebug)) detail::EmitF(kDebug, f, std::forward<A>(a)...); }
template <class... A> void Infof(fmt::format_string<A...> f, A&&... a) { if (Enabled(kInfo)) detail::EmitF(kInfo, f, std::forward<A>(a)...); }
template <class... A> void Warningf(fmt::format_string<A...> f, A&&... a) { if (Enabled(kWarning)) detail::EmitF(kWarning, f, std::forward<A>(a)...); }
template <class... A> void Errorf(fmt::format_string<A...> f, A&&... a) { if (Enabled(kError)) detail::EmitF(kError, f, std::forward<A>(a)...); }
template <class... A> void Criticalf(fmt::format_string<A...> f, A&&... a) { if (Enabled(kCritical)) detail::EmitF(kCritical, f, std::forward<A>(a)...); }

// Logs at level 2 and ends the process at once with status 1.
template <class... A> [[noreturn]] void Fatal(const A&... v) { detail::Emit(kCritical, v...); detail::ExitFatal(); }
template <class... A> [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) { detail::EmitF(kCritical, f, std::forward<A>(a)...); detail::ExitFatal(); }

// Logs at level 2, then throws std::runtime_error with the same text.
template <class... A> [[noreturn]] void Panic(const A&... v) {
  std::string sys;
  bool first = true, prevString = true;
  auto add = [&](const auto& x) {
    bool isString = detail::IsString<std::decay_t<decltype(x)>>;
    if (!first && !isString && !prevString) sys.push_back(' ');
    sys += detail::ToText(x);
    first = false;
    prevString = isString;
  };
  (add(v), ...);
  Write(kCritical, sys, sys);
  detail::ThrowPanic(sys);
}

}  // namespace hesk::log
