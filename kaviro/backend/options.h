#pragma once
// Command line of kaviro, the EEBUS wallbox driver.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::kaviro::backend {

inline constexpr const char* kClientId = "hesk-app-kaviro";  // MQTT
inline constexpr const char* kRestBase = "/api/kaviro";
inline constexpr const char* kDefaultListen = "/run/hesk/apps/kaviro/socket";  // below the path root

struct Options {
  std::string loglevel = "error";
  bool logconsole = false;
  bool version = false;
  bool help = false;
  std::string broker = "127.0.0.1";  // -b
  unsigned brokerPort = 1883;        // -m
  std::string listen;                // -l; empty: the default socket below the path root
  std::string listenprotocol = "unix";  // -p
  std::string listengroup = "www";      // -g
  std::string config = "config.json";   // -c, kept, never read
};

// The arguments after the program name; an unknown option or a malformed
// value gives an error that names it.
Result<Options> ParseOptions(const std::vector<std::string>& args);
std::string Usage();
std::string Version();
// The REST listening address: the option's value, or the default socket
// below the path root.
std::string ListenAddress(const Options& o);

}  // namespace hesk::kaviro::backend
