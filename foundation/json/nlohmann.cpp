// The instantiations of nlohmann::json that unoptimised files take from here
// (nlohmann.h).
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

// Checks at compile time which containers back json and ordered_json, then expands the shared
// instance list into explicit instantiation definitions.
static_assert(std::is_same_v<nlohmann::json::array_t, std::vector<nlohmann::json>>);
static_assert(std::is_same_v<nlohmann::json::object_t, std::map<std::string, nlohmann::json, std::less<>>>);
static_assert(std::is_same_v<nlohmann::ordered_json::array_t, std::vector<nlohmann::ordered_json>>);
static_assert(std::is_same_v<nlohmann::ordered_json::object_t,
                             nlohmann::ordered_map<std::string, nlohmann::ordered_json, std::less<>>>);

// Without extern, each use of the macro defines what nlohmann.h only declares; both read the same
// list, so declarations and definitions stay matched.
#define HESK_JSON_INSTANCE template
#include "foundation/json/nlohmann_instances.inc"
