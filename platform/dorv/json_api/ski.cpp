#include "platform/dorv/json_api/ski.h"

namespace dorv_json_api::transformers {

std::string Ski::normalize(const std::string& ski) {
  if (ski.size() != 40) return {};
  std::string normal = ski;
  for (char& c : normal) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return normal;
}

}  // namespace dorv_json_api::transformers
