#pragma once
// The normal form of a remote node's SKI (subject key identifier), the form
// in which the security store keeps it: 40 lower-case hexadecimal digits.
#include <string>

namespace dorv_json_api::transformers {

struct Ski {
  // The SKI in normal form: upper-case digits are lowered; empty when the
  // text is not 40 hexadecimal digits.
  static std::string normalize(const std::string& ski);
};

}  // namespace dorv_json_api::transformers
