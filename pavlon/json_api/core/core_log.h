#pragma once
// Log lines of the JSON API framework: messages of the named loggers
// "pavlon" and "dorv_uc_api"; request ids and actor ids come from outside and
// pass through loggable before they are logged.
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::detail {

using dorv_logging::Level;
using dorv_logging::log;
using dorv_logging::loggable;

inline constexpr const char* kLogger = "pavlon";
inline constexpr const char* kUcLogger = "dorv_uc_api";

}  // namespace dorv::json_api::detail
