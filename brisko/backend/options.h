#pragma once
// Command line of brisko.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::brisko::backend {

// Names the program goes by.
inline constexpr const char* kAppName = "brisko";            // health service and serial registry
inline constexpr const char* kServiceWord = "brisko1";       // D-Bus
inline constexpr const char* kClientId = "hesk-app-brisko";  // MQTT
inline constexpr const char* kRestBase = "/api/brisko";
inline constexpr const char* kManufacturer = "waltherwerke";
inline constexpr const char* kDefaultListen = "/run/hesk/apps/brisko/socket";  // below the path root

struct Options {
  std::string loglevel = "error";
  bool logconsole = false;
  bool version = false;
  bool help = false;
  std::string broker = "127.0.0.1";
  unsigned brokerPort = 1883;
  std::string listen;  // empty: the default socket below the path root
  std::string listenprotocol = "unix";
  std::string listengroup = "www";
  std::string config = "config.json";
};

// The arguments after the program name.  Unknown options and bad values give
// an error whose text names them.
Result<Options> ParseOptions(const std::vector<std::string>& args);

// The help text and the version text.
std::string Usage();
std::string Version();

// The REST listening address: the option's value, or the default socket
// below the path root.
std::string ListenAddress(const Options& o);

}  // namespace hesk::brisko::backend
