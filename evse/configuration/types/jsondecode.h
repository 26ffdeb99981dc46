#pragma once
// Strict decoding of record fields from JSON: a missing key leaves the field
// as it was, a value that does not fit the field's type (a negative or too
// large number, text for a number, a fraction) throws nlohmann::json::exception.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/nlohmann.h"

namespace hesk::evse::jsondecode {

// Throws unless j is an object or null (null decodes to no change).
inline bool ExpectObject(const nlohmann::json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
  }
  return true;
}

template <class T>
void DecodeValue(const nlohmann::json& v, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw nlohmann::json::type_error::create(302, std::string("type must be boolean, but is ") + v.type_name(), &v);
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) {
      throw nlohmann::json::type_error::create(302, std::string("type must be an integer number, but is ") + v.type_name(), &v);
    }
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw nlohmann::json::out_of_range::create(406, "number " + std::to_string(u) + " does not fit its field", &v);
      }
      out = static_cast<T>(u);
    } else {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) throw nlohmann::json::out_of_range::create(406, "number " + std::to_string(s) + " does not fit its field", &v);
      } else {
        if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          throw nlohmann::json::out_of_range::create(406, "number " + std::to_string(s) + " does not fit its field", &v);
        }
      }
      out = static_cast<T>(s);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw nlohmann::json::type_error::create(302, std::string("type must be string, but is ") + v.type_name(), &v);
    out = v.get<std::string>();
  } else {
    v.get_to(out);
  }
}

// A list: null gives an empty list, an array replaces the whole list.
template <class T>
void DecodeValue(const nlohmann::json& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + v.type_name(), &v);
  std::vector<T> result;
  result.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    DecodeValue(e, item);
    result.push_back(std::move(item));
  }
  out = std::move(result);
}

template <class T>
void DecodeField(const nlohmann::json& obj, const char* key, T& field) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  DecodeValue(*it, field);
}

}  // namespace hesk::evse::jsondecode
