#pragma once
// JSON files of the service programs (configuration and state files).
//
// ReadJSON decodes the first JSON value of a file into a target whose fields
// the caller has filled with defaults: keys the target does not know are
// ignored, fields without a key keep their values.
//
// WriteJSON writes compact JSON (object keys in the order the type declares
// them, map keys sorted, <, > and & escaped as \u003c, \u003e, \u0026) and
// exactly one trailing newline.  It never leaves a torn file behind: the text
// goes to a temporary file in the same folder, which is flushed to disk and
// then renamed over the target (and the folder is flushed too), so after a
// power cut or a kill the file holds either the old or the new content.
//
// Types describe their JSON form with HESK_JSON_FIELDS (below) or with their
// own to_json/from_json templates over the JSON type.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/config/atomicfile.h"
#include "foundation/error/error.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"

namespace hesk::config {


// The compact text WriteJSON puts into a file, without the trailing newline.
// Invalid UTF-8 in strings is replaced by U+FFFD rather than failing.
std::string Marshal(const nlohmann::ordered_json& j);
std::string Marshal(const nlohmann::json& j);


// Decodes the first JSON value of `text` (text after it is not looked at).  A
// value nested deeper than jsonreader::kMaxDepth fails as malformed text does.
template <class J = nlohmann::json>
Result<J> ParseFirst(std::string_view text);

inline bool IsNotFound(const Error& e) { return e.code == ENOENT; }

// A file that a program could not read, and that it starts without (on
// defaults, a preset or an empty list), is kept: before anything can write
// that name again, it is renamed to "<name>.unreadable-<UTC time>" in the same
// folder (a symbolic link is followed to the file it names; "-2", "-3"... are
// added when that name is taken), and one line at error level names both
// files and the reason.  Nothing is done for a missing file (`why` is "not
// found") or for something that is not a regular file.  Gives the new name,
// or nothing when the file stays where it is (a failed rename is logged).
std::optional<std::filesystem::path> KeepUnreadable(
    const std::filesystem::path& path, const Error& why,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes value as JSON; J is the JSON type the value is converted through
// (ordered_json keeps the declared key order).
template <class J = nlohmann::ordered_json, class T>
Result<> WriteJSON(const std::filesystem::path& path, const T& value, FileMode mode = FileMode::kShared) {
  std::string text;
  try {
    J j = value;
    text = Marshal(j);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  text.push_back('\n');
  return WriteFileAtomic(path, text, mode);
}

// Reads the file's first JSON value into target.  On any error target is left
// as it was (the value is decoded into a copy first).  J is the JSON type the
// text is parsed into; a target that is itself a JSON value is parsed as its
// own type (an ordered_json target keeps the file's key order).
template <class J = nlohmann::json, class T>
Result<> ReadJSON(const std::filesystem::path& path, T& target) {
  auto text = ReadFile(path);
  if (!text) return tl::unexpected(text.error());
  if constexpr (nlohmann::detail::is_basic_json<T>::value) {
    auto j = ParseFirst<T>(*text);
    if (!j) return tl::unexpected(j.error());
    target = std::move(*j);
  } else {
    auto j = ParseFirst<J>(*text);
    if (!j) return tl::unexpected(j.error());
    try {
      if constexpr (std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>) {
        T copy = target;
        j->get_to(copy);
        target = std::move(copy);
      } else {
        j->get_to(target);
      }
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  return {};
}

template <class J>
Result<J> ParseFirst(std::string_view text) {
  if (auto at = jsonreader::TooDeepAt(text)) return Fail(jsonreader::TooDeepError(text, *at).what());
  try {
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      return jsonreader::ReadOrdered(text, true, false);
    } else {
      // Stream extraction parses one value and leaves whatever follows it.
      std::istringstream in{std::string(text)};
      J j;
      in >> j;
      return j;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

namespace detail {
template <class J>
void RequireObject(const J& j) {
  if (!j.is_object())
    throw nlohmann::detail::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
}

// Reads one field.  A number goes into an integer field only when it fits
// (a fraction is cut toward zero as before); one that does not fails as out
// of range instead of wrapping or, from a floating-point value, being
// undefined.
template <class J, class T>
void ReadField(const J& j, T& out) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (j.is_number()) {
      bool fits = false;
      if (j.is_number_unsigned()) {
        fits = std::in_range<T>(j.template get<std::uint64_t>());
      } else if (j.is_number_integer()) {
        fits = std::in_range<T>(j.template get<std::int64_t>());
      } else {
        // [lo, hi) as doubles, exactly: hi is 2^digits, one above the largest value.
        const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lo = std::is_signed_v<T> ? -hi : 0.0;
        const double whole = std::trunc(j.template get<double>());
        fits = whole >= lo && whole < hi;  // false for NaN
      }
      if (!fits) throw nlohmann::detail::out_of_range::create(406, "number " + j.dump() + " is out of range", &j);
    }
  }
  j.get_to(out);
}
}  // namespace detail

}  // namespace hesk::config

// HESK_JSON_FIELDS(Type, field1, field2, ...) at namespace scope of Type
// declares its JSON form: an object with one key per field, named like the
// field, in this order.  Reading ignores unknown keys and keeps the current
// value of fields without a key; a non-object fails.  Works with both
// nlohmann::json and nlohmann::ordered_json.  For keys that differ from the
// field names write to_json/from_json by hand in the same shape.
#define HESK_JSON_TO_FIELD(f) j[#f] = t.f;
#define HESK_JSON_FROM_FIELD(f) \
  if (auto it = j.find(#f); it != j.end()) ::hesk::config::detail::ReadField(*it, t.f);
#define HESK_JSON_FIELDS(Type, ...)                                                              \
  template <class BasicJsonType,                                                                 \
            std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0> \
  void to_json(BasicJsonType& j, const Type& t) {                                                \
    j = BasicJsonType::object();                                                                 \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(HESK_JSON_TO_FIELD, __VA_ARGS__))                   \
  }                                                                                              \
  template <class BasicJsonType,                                                                 \
            std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0> \
  void from_json(const BasicJsonType& j, Type& t) {                                              \
    ::hesk::config::detail::RequireObject(j);                                                    \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(HESK_JSON_FROM_FIELD, __VA_ARGS__))                 \
  }
