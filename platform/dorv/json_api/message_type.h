#pragma once
// Full message types of the JSON API: one fixed prefix, shared by every
// program of the system, followed by a short name
// ("emobility.opev.chargingCurrentLimits" -> "org.hesk.emobility.opev.chargingCurrentLimits").
#include <string>
#include <string_view>

namespace dorv::json_api {

inline constexpr std::string_view kMessageTypePrefix = "org.hesk.";

inline std::string prefixedMessageType(std::string_view shortName) {
  std::string type(kMessageTypePrefix);
  type += shortName;
  return type;
}

}  // namespace dorv::json_api
