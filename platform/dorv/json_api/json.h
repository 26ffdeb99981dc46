#pragma once
// The JSON value type that the JSON API passes to and takes from its
// handlers: JsonCpp's, under the name the engine's code uses.
#include <json/json.h>

namespace jsoncpp = Json;
