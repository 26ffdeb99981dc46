#include "platform/dorv/json_api/uri.h"

#include <cctype>

namespace dorv_json_api::transformers {
namespace {

constexpr std::string_view kScheme = "wss://";

// The cast matters: isalnum is undefined for a negative char. "@" is not accepted, which is what
// rejects a user part.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

bool isPathChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && c != '?' && c != '#' && c != '\\' && c != '"' && c != '<' && c != '>';
}

}  // namespace

Uri::Uri(const std::string& text) {
  // "<=" also turns away the bare scheme with nothing after it.
  if (text.size() <= kScheme.size() || text.compare(0, kScheme.size(), kScheme) != 0) return;
  std::string_view rest(text);
  rest.remove_prefix(kScheme.size());
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // A closing bracket at index 1 means "[]", an empty host.
    if (close == std::string_view::npos || close == 1) return;
    host = authority.substr(1, close - 1);
    for (char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return;
      port = after.substr(1);
      if (port.empty()) return;
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return;
    }
    if (host.empty()) return;
    for (char c : host)
      if (!isNameChar(c)) return;
  }
  unsigned long number = 0;
  if (!port.empty()) {
    // Five digits give at most 99999, so the sum below cannot overflow.
    if (port.size() > 5) return;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return;
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return;
  }
  for (char c : path)
    if (!isPathChar(c)) return;

  // Nothing is stored before this point, as all checks have passed by now.
  host_ = std::string(host);
  port_ = static_cast<std::uint16_t>(number);
  path_ = std::string(path);
  valid_ = true;
}

}  // namespace dorv_json_api::transformers
