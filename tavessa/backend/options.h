#pragma once
// Command line of tavessa, the charging control.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::tavessa::backend {

inline constexpr const char* kAppName = "tavessa";   // notifications, MQTT client id
inline constexpr const char* kRestBase = "/api/tavessa";

struct Options {
  std::string loglevel = "info";
  bool logconsole = false;
  bool version = false;
  bool help = false;
  std::string broker = "127.0.0.1";   // -b
  unsigned brokerPort = 1883;         // -bp
  std::string config = "config.json"; // -c, relative to the working directory
  std::string listen = ":5060";
  std::string listenprotocol = "tcp";
  std::string listengroup;
  bool shortHelp = false;  // -h
};

// The arguments after the program name; unknown options and malformed values
// give an error whose text names them.
Result<Options> ParseOptions(const std::vector<std::string>& args);
// The option list with defaults and help texts.
std::string Usage();
std::string Version();

}  // namespace hesk::tavessa::backend
