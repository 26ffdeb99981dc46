#pragma once
// Certificate bytes as hexadecimal text and back.
#include <string>
#include <vector>

namespace dorv_json_api::transformers::detail {

// Two lower-case digits per byte, no separators.
std::string bytesToHex(const std::vector<unsigned char>& bytes);
// Digits of either case, two per byte, no separators; the empty text gives
// no bytes.  std::invalid_argument for any other text.
std::vector<unsigned char> hexToBytes(const std::string& text);

}  // namespace dorv_json_api::transformers::detail
