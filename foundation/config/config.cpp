#include "foundation/config/config.h"

namespace hesk::config {
namespace {

// Characters that JSON embedded in HTML must not carry literally.  Outside
// strings they cannot occur in JSON text, so every occurrence is in a string.
std::string EscapeHtml(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string Marshal(const nlohmann::ordered_json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string Marshal(const nlohmann::json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
}  // namespace hesk::config
