#pragma once
// The one way JSON text from outside the process is read: MQTT payloads, REST
// bodies, D-Bus arguments that carry JSON, configuration and state files.
//
// The parser builds a document of any depth without recursing, but copying,
// comparing, converting or dumping a value walks it recursively, so a document
// nested a few hundred thousand levels deep (1.4 MB is enough) overflows the
// stack of whichever thread touches it next.  Every reader here first measures
// the nesting in one pass over the bytes, building nothing, and refuses a
// document deeper than kMaxDepth as it refuses malformed text: Parse throws the
// parser's own parse_error, ParseOrDiscard returns a discarded value and Accept
// says false, so callers keep their error paths and messages.
//
// ordered_json's own parser finds each key among the members already read by
// a linear search, so one object of n members costs n^2 / 2 key comparisons
// (300,000 members: minutes).  The readers here build an ordered_json through
// ReadOrdered instead, whose cost is linear in the text, and which keeps what
// the library's parser gives: members in the order of the text, and of a key
// given twice the last value at the place of the first.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/json/nlohmann.h"

namespace hesk::jsonreader {

// Far beyond any document of the system.
inline constexpr std::size_t kMaxDepth = 256;

// The offset of the first '[' or '{' outside a string that opens a level
// deeper than maxDepth, or nullopt.  The scan ends with the first complete
// array or object, where a parser ends a document; malformed text is left for
// the parser to refuse.
std::optional<std::size_t> TooDeepAt(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The error the readers give for a document too deep at offset, in the form of
// the parser's own ("[json.exception.parse_error.101] parse error at line L,
// column C: ...").
nlohmann::json::parse_error TooDeepError(std::string_view text, std::size_t offset);

// ordered_json::parse(text, nullptr, allowExceptions) in time linear in the
// text, without the depth bound.  Unless wholeText, only the first value is
// read and what follows it is not looked at (as a stream extraction reads).
[[nodiscard]] nlohmann::ordered_json ReadOrdered(std::string_view text, bool allowExceptions, bool wholeText = true);

// J::parse(text) with the depth bound: throws parse_error for malformed or too
// deep text.
template <class J = nlohmann::json>
[[nodiscard]] J Parse(std::string_view text) {
  if (auto at = TooDeepAt(text)) throw TooDeepError(text, *at);
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
    return ReadOrdered(text, true);
  } else {
    return J::parse(text);
  }
}

// J::parse(text, nullptr, false) with the depth bound: a discarded value for
// malformed or too deep text.
template <class J = nlohmann::json>
[[nodiscard]] J ParseOrDiscard(std::string_view text) {
  if (TooDeepAt(text)) return J(J::value_t::discarded);
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
    return ReadOrdered(text, false);
  } else {
    return J::parse(text, nullptr, false);
  }
}

// nlohmann::json::accept(text) with the depth bound.
[[nodiscard]] bool Accept(std::string_view text);

}  // namespace hesk::jsonreader
