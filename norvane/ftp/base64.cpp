/*
 * Turns bytes into Base64 text and back. Encode takes three bytes at a time and pads the rest;
 * Decode gathers six bits per symbol and gives out a byte whenever eight are there, then checks
 * the padding.
 */
#include "norvane/ftp/base64.h"

#include <cstdint>

namespace hesk::norvane::base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<void> Decode(std::string_view text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') break;
    int v = Value(c);
    if (v < 0) return Fail("illegal base64 data at input byte " + std::to_string(i));
    // Old bits shift out at the top, which is harmless as fewer than eight are still wanted.
    // "TWE=" gives 19, then 1238 with 12 bits, so 1238 >> 4 = 77 'M'; the next symbol gives 'a'
    // and leaves two bits unused.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Padding must complete the last group and nothing may follow it.
  size_t pad = 0;
  for (; i < text.size(); ++i, ++pad)
    if (text[i] != '=') return Fail("illegal base64 data at input byte " + std::to_string(i));
  if ((text.size() % 4) != 0 || pad > 2) return Fail("illegal base64 data at input byte " + std::to_string(text.size()));
  return {};
}

}  // namespace hesk::norvane::base64
