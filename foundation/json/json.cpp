#include "foundation/json/json.h"

#include <algorithm>
#include <cstring>

namespace hesk::jsonreader {

std::optional<std::size_t> TooDeepAt(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '"': {
        // Skip the string: brackets in it are text.  It ends at the first quote
        // after an even number of backslashes.
        const std::size_t open = i;
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(text.data() + i + 1, '"', n - i - 1));
          if (quote == nullptr) return std::nullopt;  // unterminated: the parser's to refuse
          i = static_cast<std::size_t>(quote - text.data());
          std::size_t backslashes = 0;
          while (i - backslashes - 1 > open && text[i - backslashes - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0 && --depth == 0) return std::nullopt;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

nlohmann::json::parse_error TooDeepError(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto head = text.substr(0, offset);
  const auto lineStart = head.rfind('\n');
  nlohmann::detail::position_t at;
  at.chars_read_total = offset + 1;
  at.lines_read = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  at.chars_read_current_line = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return nlohmann::json::parse_error::create(
      101, at, "document nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
}

bool Accept(std::string_view text) { return !TooDeepAt(text) && nlohmann::json::accept(text); }

}  // namespace hesk::jsonreader
