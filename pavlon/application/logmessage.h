#pragma once
// One log message of a named logger, built only when its level is active.
#include <string>
#include <string_view>

#include "platform/dorv/logging/logger.h"

namespace pavlon::logging {

using dorv_logging::Level;

template <class... Parts>
void log(std::string_view logger, Level level, const Parts&... parts) {
  if (!dorv_logging::Logger::isLevelActive(logger, level)) return;
  dorv_logging::Logger message{std::string(logger)};
  message << level;
  (message << ... << parts);
}

}  // namespace pavlon::logging
