#pragma once
// Texts as JSON answers.
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/rest/rest.h"

namespace hesk::norvane::util {

// A text as a JSON string.  Texts that repeat a request's bytes (a decoder's
// message quotes what it read, a path segment) may hold bytes that are not
// UTF-8: those are replaced by U+FFFD, so the answer is still the readable
// text rather than a failed encoding.
inline rest::Response JSONText(int status, const std::string& text) {
  return rest::Response{"application/json", status,
                        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace hesk::norvane::util
