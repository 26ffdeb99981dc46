#pragma once
// Log lines of the JSON API framework: one message of a named logger
// ("pavlon", "dorv_uc_api"), built only when its level is active.
#include <string>
#include <string_view>

#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::detail {

using dorv_logging::Level;

inline constexpr const char* kLogger = "pavlon";
inline constexpr const char* kUcLogger = "dorv_uc_api";

template <class... Parts>
void log(std::string_view logger, Level level, const Parts&... parts) {
  if (!dorv_logging::Logger::isLevelActive(logger, level)) return;
  dorv_logging::Logger message{std::string(logger)};
  message << level;
  (message << ... << parts);
}

// Request ids and actor ids come from outside: shortened and without control
// characters before they are logged.
inline std::string loggable(std::string_view text) {
  constexpr std::size_t kMax = 120;
  std::string out(text.substr(0, kMax));
  if (text.size() > kMax) out += "...";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace dorv::json_api::detail
