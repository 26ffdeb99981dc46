// The instantiations of nlohmann::json that unoptimised files take from here
// (nlohmann.h).
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

static_assert(std::is_same_v<nlohmann::json::array_t, std::vector<nlohmann::json>>);
static_assert(std::is_same_v<nlohmann::json::object_t, std::map<std::string, nlohmann::json, std::less<>>>);

#define HESK_JSON_INSTANCE template
#include "foundation/json/nlohmann_instances.inc"
