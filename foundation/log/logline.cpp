#include "foundation/log/logline.h"

#include <functional>

namespace hesk::log {
namespace {

bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Well-formed, yet a control or a line break to some readers: C1 controls
// (U+0080..U+009F) and the line and paragraph separators (U+2028, U+2029).
bool BreaksLines(const unsigned char* p, std::size_t n) {
  if (n == 2) return p[0] == 0xC2 && p[1] < 0xA0;
  return n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char e[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xF]};
  out.append(e, 4);
}

}  // namespace

void EscapeLine(std::string& out, std::string_view text, std::size_t max) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // The usual record: printable ASCII only.
  const std::size_t quick = n < max ? n : max;
  while (i < quick && Plain(p[i])) ++i;
  out.append(text.data(), i);
  if (i == n) return;

  std::size_t written = i;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t take = 1;  // input bytes of this unit
    char escape = 0;       // \n, \r, \t
    std::size_t cost = 1;  // output bytes of this unit
    bool hex = false;
    if (Plain(c)) {
    } else if (c < 0x80) {
      escape = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : 0;
      hex = escape == 0;
      cost = hex ? 4 : 2;
    } else {
      take = Utf8Length(p + i, n - i);
      if (take == 0 || BreaksLines(p + i, take)) {
        hex = true;
        take = take == 0 ? 1 : take;
        cost = 4 * take;
      } else {
        cost = take;
      }
    }
    if (written + cost > max) break;
    if (hex) {
      for (std::size_t k = 0; k < take; ++k) AppendHex(out, p[i + k]);
    } else if (escape) {
      out.push_back('\\');
      out.push_back(escape);
    } else {
      out.append(text.data() + i, take);
    }
    written += cost;
    i += take;
  }
  if (i < n) {
    out.append("\u2026[cut ");
    out.append(std::to_string(n - i));
    out.append(" bytes]");
  }
}

std::size_t RepeatFilter::Hash(int level, std::string_view tag, std::string_view text) {
  const std::size_t h = std::hash<std::string_view>{}(text);
  return h ^ (std::hash<std::string_view>{}(tag) * 31) ^ static_cast<std::size_t>(level);
}

void AppendSummary(std::string& out, const RepeatFilter::Summary& summary) {
  out.append("\u2026 repeated ");
  out.append(std::to_string(summary.count));
  out.append(summary.count == 1 ? " time: " : " times: ");
  out.append(summary.text);
}

}  // namespace hesk::log
