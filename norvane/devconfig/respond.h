#pragma once
// JSON answers whose keys keep the order the record declares, and texts as
// JSON answers (util::JSONText).
#include <nlohmann/json.hpp>

#include "foundation/rest/rest.h"
#include "norvane/util/answer.h"

namespace hesk::norvane::devconfig {

inline rest::Response OrderedJSON(int status, const nlohmann::ordered_json& j) {
  // Texts from outside (host names, library strings) never fail the answer.
  return rest::Response{"application/json", status, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

using util::JSONText;

}  // namespace hesk::norvane::devconfig
