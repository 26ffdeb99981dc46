/*
 * Converts bytes to lower-case hexadecimal text and back, two digits per byte with the high half
 * first; reading accepts either case and raises std::invalid_argument for an odd length or a
 * foreign character, while empty input gives empty output.
 */
#include "platform/dorv/json_api/hex.h"

#include <stdexcept>

namespace dorv_json_api::transformers::detail {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string bytesToHex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

std::vector<unsigned char> hexToBytes(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("odd number of hexadecimal digits");
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("not a hexadecimal digit");
    // "af" gives 10 << 4 | 15, which is 175; the sign check above keeps digitValue's -1 out of
    // this shift.
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace dorv_json_api::transformers::detail
