#pragma once
// JSON form of the records that travel in the engine's messages.
//
// Writing gives one object whose keys follow the record's declaration order.
// Reading is strict about kinds and ranges and lenient about presence:
// unknown keys are ignored, a missing key (or null) leaves the field as it
// was, while a value of the wrong JSON kind, or a number that does not fit
// the field (a fraction, a negative count, 300 in an 8-bit field), is a
// decoding error naming the key.  Records declare their form with
// LUMORA_RECORD(Type, field...) at the namespace of Type; the field names
// are the JSON keys.
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/nlohmann.h"

namespace hesk::lumora::record {

using Json = nlohmann::ordered_json;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline std::string KindName(const Json& j) { return j.type_name(); }

[[noreturn]] inline void Mismatch(const Json& j, const char* want) {
  throw DecodeError("cannot unmarshal " + KindName(j) + " into value of type " + want);
}

inline void Decode(const Json& j, std::string& v) {
  if (j.is_null()) return;
  if (!j.is_string()) Mismatch(j, "string");
  v = j.get<std::string>();
}

inline void Decode(const Json& j, bool& v) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Mismatch(j, "bool");
  v = j.get<bool>();
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void Decode(const Json& j, T& v) {
  if (j.is_null()) return;
  const char* name = std::is_signed_v<T> ? "int" : "uint";
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw DecodeError("cannot unmarshal number " + std::to_string(u) + " into value of type " + name +
                        std::to_string(sizeof(T) * 8));
    v = static_cast<T>(u);
    return;
  }
  if (j.is_number_integer()) {
    const auto s = j.get<std::int64_t>();
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
      throw DecodeError("cannot unmarshal number " + std::to_string(s) + " into value of type " + name +
                        std::to_string(sizeof(T) * 8));
    v = static_cast<T>(s);
    return;
  }
  if (j.is_number_float()) throw DecodeError("cannot unmarshal number " + j.dump() + " into value of type " + name);
  Mismatch(j, name);
}

inline void Decode(const Json& j, Json& v) { v = j; }

template <class T>
void Decode(const Json& j, std::vector<T>& v) {
  if (j.is_null()) {
    v.clear();
    return;
  }
  if (!j.is_array()) Mismatch(j, "array");
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    Decode(e, item);
    out.push_back(std::move(item));
  }
  v = std::move(out);
}

template <class T>
void Decode(const Json& j, std::map<std::string, T>& v) {
  if (j.is_null()) {
    v.clear();
    return;
  }
  if (!j.is_object()) Mismatch(j, "object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    T item{};
    if (auto found = v.find(it.key()); found != v.end()) item = found->second;
    Decode(it.value(), item);
    v[it.key()] = std::move(item);
  }
}

// A list written as JSON: an empty list is null (as the engine's peers
// expect for "devices") unless emptyAsArray.
template <class T>
Json ListOrNull(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  return Json(list);
}

namespace detail {
template <class T>
void Field(const Json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  try {
    Decode(*it, field);
  } catch (const DecodeError& e) {
    throw DecodeError(std::string(e.what()) + " (key \"" + key + "\")");
  }
}
inline void RequireObject(const Json& j) {
  if (!j.is_object()) Mismatch(j, "object");
}
}  // namespace detail

// Decodes a whole record from JSON into a copy first, so that on an error the
// target is left as it was.  Null leaves the target untouched.
template <class T>
void DecodeInto(const Json& j, T& target) {
  T copy = target;
  Decode(j, copy);
  target = std::move(copy);
}

}  // namespace hesk::lumora::record

#define LUMORA_RECORD_TO(f) j[#f] = t.f;
#define LUMORA_RECORD_FROM(f) ::hesk::lumora::record::detail::Field(j, #f, t.f);
#define LUMORA_RECORD(Type, ...)                                                  \
  inline void to_json(::hesk::lumora::record::Json& j, const Type& t) {           \
    j = ::hesk::lumora::record::Json::object();                                   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LUMORA_RECORD_TO, __VA_ARGS__))      \
  }                                                                               \
  inline void Decode(const ::hesk::lumora::record::Json& j, Type& t) {            \
    if (j.is_null()) return;                                                      \
    ::hesk::lumora::record::detail::RequireObject(j);                             \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LUMORA_RECORD_FROM, __VA_ARGS__))    \
  }
// A record without fields: written as {}, any object (or null) is read.
#define LUMORA_EMPTY_RECORD(Type)                                                 \
  inline void to_json(::hesk::lumora::record::Json& j, const Type&) {             \
    j = ::hesk::lumora::record::Json::object();                                   \
  }                                                                               \
  [[maybe_unused]] inline void Decode(const ::hesk::lumora::record::Json& j,      \
                                      Type&) {                                    \
    if (!j.is_null()) ::hesk::lumora::record::detail::RequireObject(j);           \
  }
