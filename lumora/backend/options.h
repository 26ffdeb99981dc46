#pragma once
// Command line of lumora, the SHIP pairing manager.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::lumora::backend {

inline constexpr const char* kAppName = "lumora";                // notifications
inline constexpr const char* kClientId = "hesk-app-lumora-app";  // MQTT

struct Options {
  std::string loglevel = "error";
  bool logconsole = false;
  bool version = false;
  bool help = false;
  std::string broker = "127.0.0.1";  // -b
  unsigned brokerPort = 1883;        // -m
  std::string listen = ":9999";
  std::string listenprotocol = "tcp";
  std::string listengroup;
};

// The arguments after the program name; an unknown option or a malformed
// value gives an error that names it.
Result<Options> ParseOptions(const std::vector<std::string>& args);
std::string Usage();
std::string Version();

}  // namespace hesk::lumora::backend
