#pragma once
// The JSON value type that the JSON API passes to and takes from its
// handlers: JsonCpp's, under the name the engine's code uses.
#include <json/json.h>

#include <string_view>

namespace jsoncpp = Json;

namespace dorv::json_api {

// The member `key` of an object (or of null), or nullptr when it has none,
// looked up without making a string of the key.
inline const jsoncpp::Value* FindMember(const jsoncpp::Value& object, std::string_view key) {
  return object.find(key.data(), key.data() + key.size());
}

}  // namespace dorv::json_api
